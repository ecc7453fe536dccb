// A little-endian binary stream format for the persistence protocol (docs/persistence-format.md):
// the magic "VRLNPERS", a format version, then one typed record per protocol call, with every
// text and array prefixed by its length. Doubles are stored as their IEEE bits, so every value
// (signed zeros, infinities, NaN payloads, subnormals) comes back bit for bit.
//
//   TBinaryWriter::ClassType() is the WriterClass of SaveToFile / SaveToStream;
//   TBinaryReader reads such a stream back (and writes like the writer).
//
// The reader treats its input as untrusted: every tag, length, count and nesting depth is
// checked against the bytes that remain and against the limits below before anything is
// allocated. A stream it cannot accept, or whose content a load hook refuses, raises
// EPersistenceFormatError naming the byte offset and what is wrong; a failing stream raises
// EReadError, whatever exceptions the stream has enabled. A load that fails leaves nothing behind.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "voralin/matrix/BaseMathPersistence.h"

namespace voralin {

inline constexpr char kBinaryFormatMagic[8] = {'V', 'R', 'L', 'N', 'P', 'E', 'R', 'S'};
inline constexpr uint32_t kBinaryFormatVersion = 1;
// Objects open at once: the stored object and the objects nested inside it.
inline constexpr int32_t kMaxBinaryObjectDepth = 64;
// Bytes of a property name, list name, header name or class identifier.
inline constexpr uint32_t kMaxBinaryNameLength = 1024;
// Bytes of a text value.
inline constexpr uint32_t kMaxBinaryTextLength = uint32_t{1} << 24;
// Elements of a double or integer array: the most a 32-bit size can count.
inline constexpr uint32_t kMaxBinaryArrayLength = 0x7FFFFFFF;

// Writes the binary format. It refuses (EWriteError) what its reader would reject: names and
// texts over the limits, deeper nesting, nested lists, list entries outside a list or in another
// number than announced. Failures of the stream raise EWriteError (or the stream's own exception
// when it has them enabled).
class TBinaryWriter : public TCustomMathPersistenceIO {
public:
    void BeginWrite() override;
    void EndWrite() override;
    void WriteObjectHeader(const std::string& Name, const std::string& Value) override;
    void WriteBeginList(const std::string& Name, int32_t count) override;
    void WriteEndList() override;
    void WriteDouble(const std::string& Name, double Value) override;
    void WriteString(const std::string& Name, const std::string& Value) override;
    void WriteInt(const std::string& Name, int32_t Value) override;
    void WriteDoubleArr(const std::string& Name, std::span<const double> Values) override;
    void WriteListIntArr(std::span<const int32_t> Values) override;
    // Both run the save flow of Obj recursively, inside this stream.
    void WriteListObject(TBaseMathPersistence& Obj) override;
    void WriteObject(const std::string& Name, TBaseMathPersistence& Obj) override;

    // Starts from a clean state, also after a save that failed half-way.
    void SaveToStream(TBaseMathPersistence& aMathObj, std::ostream& aStream) override;

    static TCustomMathPersistenceIOClass ClassType() noexcept;

private:
    // One per object being written.
    struct TFrame {
        bool inList = false;
        std::string listName;
        int32_t announced = 0;
        int32_t written = 0;
    };

    TFrame& Current();
    void CountListEntry(bool isObject);
    void Put(const void* bytes, size_t count);
    void PutTag(uint8_t tag);
    void PutU32(uint32_t value);
    void PutText(const std::string& text, uint32_t limit, const char* what);

    std::vector<TFrame> fFrames;
};

// Reads the binary format. Each stored object is created empty from the class registry by the
// identifier in its header, gets every stored property through its load hooks in the stored
// order (checked against PropTypeOfName where the class knows the name), and finally
// OnLoadFinished. Nested objects are delivered through OnLoadObject / OnLoadListObject; one that
// the hook did not keep is freed. Several objects may follow each other in one stream: each
// LoadFromStream reads exactly one and leaves the stream behind it.
class TBinaryReader : public TBinaryWriter {
public:
    [[nodiscard]] TBaseMathPersistence* LoadFromStream(std::istream& aStream) override;

    static TCustomMathPersistenceIOClass ClassType() noexcept;
};

} // namespace voralin
