/*
 * Turns the calls of the save protocol into tagged little-endian records and rebuilds the objects
 * from them. A stream holds a magic, a format version and one root object; an object is a header
 * record, its property and list records and an end record, with nested objects embedded in the
 * same shape. The writer keeps a stack of frames, one per open object, to check list counts and
 * nesting while it emits bytes. The reader recurses instead: TByteSource checks lengths and counts
 * bytes, and TObjectLoader creates each object from the class registry and feeds its load hooks.
 * Both sides apply the same limits on names, texts, arrays and depth, so a change to a record or
 * limit must be made on both.
 */
#include "voralin/matrix/BinaryPersistence.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>

namespace voralin {

namespace {

// One record per protocol call; the values are part of the format.
enum TRecordTag : uint8_t {
    tagObjectHeader = 0x01, // name, class identifier
    tagObjectEnd = 0x02,
    tagBeginList = 0x03,  // name, int32 count
    tagEndList = 0x04,    //
    tagDouble = 0x05,     // name, 8 bytes
    tagInt = 0x06,        // name, int32
    tagString = 0x07,     // name, text
    tagDoubleArr = 0x08,  // name, uint32 count, count * 8 bytes
    tagListIntArr = 0x09, // uint32 count, count * 4 bytes
    // The nested object follows as a full run from header to end record, without a magic or
    // version of its own.
    tagListObject = 0x0A, // object
    tagObject = 0x0B,     // name, object
};

constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;
// Elements swapped per step where the host order differs; bytes read per step where the
// stream size is unknown.
constexpr size_t kChunkElements = size_t{1} << 16;
// 524288 bytes, which makes 65536 doubles or 131072 32-bit integers per step.
constexpr size_t kChunkBytes = size_t{1} << 19;

// Each round moves the lowest byte of v to the low end of r: 0x11223344 gives r = 0x44 after the
// first round and 0x44332211 after the fourth. U must be unsigned, so that the right shift brings
// in zeros.
template <typename U>
U ByteSwapped(U v) noexcept {
    U r = 0;
    for (size_t i = 0; i < sizeof(U); ++i) {
        r = static_cast<U>((r << 8) | (v & 0xFF));
        v = static_cast<U>(v >> 8);
    }
    return r;
}

// Swapping is its own inverse, so the same function converts from host order when writing and back
// to it when reading.
template <typename U>
U ToLittle(U v) noexcept {
    if constexpr (kLittleEndianHost)
        return v;
    else
        return ByteSwapped(v);
}

const char* KindName(TPersistPropType kind) noexcept {
    switch (kind) {
    case pkDouble:
        return "a double";
    case pkInteger:
        return "an integer";
    case pkString:
        return "a text";
    case pkObject:
        return "an object";
    case pkNone:
        break;
    }
    return "nothing";
}

// List entries: integer arrays (pkInteger) or objects (pkObject).
const char* EntriesName(TPersistPropType kind) noexcept {
    return kind == pkInteger ? "integer arrays" : "objects";
}

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// ---- reading ----

// The untrusted bytes: counts what was consumed (for messages) and, for a seekable stream, what
// is left, so that no length is believed before the bytes behind it are known to exist.
class TByteSource {
public:
    // Measures from the current position, not from the start of the stream, so an object stored
    // behind other data can be read. What remains includes whatever follows the object.
    explicit TByteSource(std::istream& in) : fIn(in) {
        // A stream with exceptions enabled throws where a failed seek would only set failbit:
        // either way its size stays unknown.
        try {
            const std::streampos start = in.tellg();
            if (start == std::streampos(-1)) return;
            in.seekg(0, std::ios::end);
            const std::streampos end = in.tellg();
            in.seekg(start);
            // The size is given up but the stream is not: the error state is cleared and the
            // position restored, and reading goes on with fRemaining at -1.
            if (end == std::streampos(-1) || !in) {
                in.clear();
                in.seekg(start);
                return;
            }
            fRemaining = static_cast<int64_t>(end - start);
        } catch (const std::ios_base::failure&) {
            in.clear();
        }
    }

    int64_t Offset() const noexcept { return fOffset; }
    // Bytes still unread; -1 when the stream cannot tell.
    int64_t Remaining() const noexcept { return fRemaining; }

    // The offset passed in is usually the start of the offending record, not the point reading has
    // reached, and counts from where this source began.
    [[noreturn]] void Fail(int64_t at, const std::string& detail) const {
        throw EPersistenceFormatError("Malformed binary persistence stream at byte " +
                                      std::to_string(at) + ": " + detail);
    }

    // Fails unless count bytes are known to follow (always true when the size is unknown: the
    // read itself finds out).
    void Need(uint64_t count, const std::string& what) const {
        // The sign is tested before the cast, since -1 would turn into a huge unsigned number.
        // With 10 bytes left, a request for 16 fails here, before memory is allocated or a byte
        // consumed.
        if (fRemaining >= 0 && count > static_cast<uint64_t>(fRemaining))
            Fail(fOffset, "truncated: " + what + " needs " + std::to_string(count) + " bytes, " +
                              std::to_string(fRemaining) + " left");
    }

    void Read(void* dest, size_t count, const std::string& what) {
        Need(count, what);
        const int64_t start = fOffset;
        // Reached with too few bytes mainly when the size is unknown; with a known size, Need has
        // already refused the request.
        if (Take(dest, count) != count) Truncated(start, count, what);
    }

    uint8_t U8(const std::string& what) {
        uint8_t v;
        Read(&v, 1, what);
        return v;
    }

    uint32_t U32(const std::string& what) {
        uint32_t v;
        Read(&v, 4, what);
        return ToLittle(v);
    }

    // The conversion keeps the bits, so FF FF FF FF arrives as -1; callers that need a count must
    // reject negative values themselves.
    int32_t I32(const std::string& what) { return static_cast<int32_t>(U32(what)); }

    double F64(const std::string& what) {
        uint64_t v;
        Read(&v, 8, what);
        // Every bit pattern is accepted, so NaN and infinities reach the hook, and it is up to the
        // object to refuse them.
        return std::bit_cast<double>(ToLittle(v));
    }

    std::string Text(uint32_t limit, const std::string& what) {
        const int64_t at = fOffset;
        const uint32_t length = U32(what + " length");
        // The length is checked before any text is read, and the message points at the length
        // field. The bytes are taken as they are: zero bytes and any encoding pass.
        if (length > limit)
            Fail(at, what + " length " + std::to_string(length) + " exceeds the limit of " +
                         std::to_string(limit) + " bytes");
        std::string text;
        ReadSequence(text, length, what);
        return text;
    }

    // count elements of type T, little-endian. Memory grows only with bytes actually read.
    template <typename T>
    std::vector<T> Array(const std::string& what) {
        const int64_t at = fOffset;
        const uint32_t count = U32(what + " length");
        if (count > kMaxBinaryArrayLength)
            Fail(at, what + " length " + std::to_string(count) + " exceeds the limit of " +
                         std::to_string(kMaxBinaryArrayLength) + " elements");
        std::vector<T> result;
        ReadSequence(result, count, what + " of " + std::to_string(count) + " values");
        // The elements were read in stored order straight into result; a little-endian host can
        // use them as they are, any other swaps each one in place.
        if constexpr (!kLittleEndianHost) {
            for (T& v : result) {
                if constexpr (sizeof(T) == 8)
                    v = std::bit_cast<T>(ByteSwapped(std::bit_cast<uint64_t>(v)));
                else
                    v = std::bit_cast<T>(ByteSwapped(std::bit_cast<uint32_t>(v)));
            }
        }
        return result;
    }

private:
    // Reads up to count bytes; the number read. A stream whose exceptions are enabled reports
    // an early end by std::ios_base::failure: that is a truncation like any other, and a
    // failing device is EReadError whatever the stream's exception mask.
    size_t Take(void* dest, size_t count) {
        try {
            fIn.read(static_cast<char*>(dest), static_cast<std::streamsize>(count));
        } catch (const std::ios_base::failure&) {
            // Without badbit the failure is a plain end of data: control goes on to gcount, and
            // the short count tells the caller.
            if (fIn.bad()) throw EReadError("Stream read error");
        } catch (const std::exception&) {
            // With badbit enabled the stream passes on what its buffer threw.
            if (fIn.bad()) throw EReadError("Stream read error");
            throw;
        }
        // gcount holds the bytes really delivered even after a failed read, so both counters stay
        // exact and Truncated can say how far the data went.
        const auto got = static_cast<size_t>(fIn.gcount());
        fOffset += static_cast<int64_t>(got);
        if (fRemaining >= 0) fRemaining -= static_cast<int64_t>(got);
        // Covers streams without exceptions enabled, where a device failure shows only in badbit.
        if (got != count && fIn.bad()) throw EReadError("Stream read error");
        return got;
    }

    [[noreturn]] void Truncated(int64_t start, uint64_t count, const std::string& what) const {
        // start was taken before the first chunk, so the difference covers all chunks of the item
        // and not just the last one.
        Fail(start, "truncated: " + what + " needs " + std::to_string(count) +
                        " bytes, the stream ended after " + std::to_string(fOffset - start));
    }

    // count elements into c. With a known size every byte is there (Need) and c is sized once;
    // otherwise it grows chunk by chunk, so that a false count costs at most one chunk more
    // than the stream really holds.
    template <typename C>
    void ReadSequence(C& c, uint64_t count, const std::string& what) {
        using T = typename C::value_type;
        // Cannot overflow: both callers pass a count that came from 32 bits, and elements have at
        // most 8 bytes.
        const uint64_t bytes = count * sizeof(T);
        Need(bytes, what);
        const int64_t start = fOffset;
        // A known size makes the step the whole count and the loop runs once. Otherwise 150000
        // doubles arrive as 65536, 65536 and 18928.
        const uint64_t step = fRemaining >= 0 ? count : kChunkBytes / sizeof(T);
        // Relies on c being empty on entry, as both callers ensure; a count of 0 reads nothing.
        while (c.size() < count) {
            const size_t done = c.size();
            const size_t n = static_cast<size_t>(std::min<uint64_t>(step, count - done));
            c.resize(done + n);
            if (Take(c.data() + done, n * sizeof(T)) != n * sizeof(T))
                Truncated(start, bytes, what);
        }
    }

    std::istream& fIn;
    // Counted from where this source started reading, not from the start of the stream.
    int64_t fOffset = 0;
    int64_t fRemaining = -1;
};

using TObjectOwner = std::unique_ptr<TBaseMathPersistence>;

// Builds the objects of one stream, depth first; every object under construction is owned by a
// unique_ptr (count 0) or, while a hook sees it, by a handle.
class TObjectLoader {
public:
    explicit TObjectLoader(std::istream& in) : fSrc(in) {}

    // Checks magic and version before any object is created. Reading stops at the end record of
    // the root, so the stream is left just behind it and later bytes stay unread.
    TObjectOwner LoadAll() {
        char magic[sizeof(kBinaryFormatMagic)];
        fSrc.Read(magic, sizeof(magic), "magic");
        if (std::memcmp(magic, kBinaryFormatMagic, sizeof(magic)) != 0)
            fSrc.Fail(0, "bad magic (not a binary persistence stream)");
        const uint32_t version = fSrc.U32("format version");
        // Only the exact version is accepted; the reported offset is that of the version field,
        // right behind the magic.
        if (version != kBinaryFormatVersion)
            fSrc.Fail(sizeof(magic), "unsupported format version " + std::to_string(version) +
                                         " (this reader reads version " +
                                         std::to_string(kBinaryFormatVersion) + ")");
        return ReadObject(0);
    }

private:
    // Each ReadObject call has its own, so an object nested in a list can open lists while the
    // outer one stays open. kind is what the class expects under the list's name; pkNone means it
    // does not know the name.
    struct TListState {
        bool open = false;
        std::string name;
        TPersistPropType kind = pkNone;
        int32_t announced = 0;
        int32_t seen = 0;
    };

    std::string Name(const char* what) { return fSrc.Text(kMaxBinaryNameLength, what); }

    // The class must not know the name as another kind of property.
    void CheckKind(const TBaseMathPersistence& obj, const std::string& name,
                   TPersistPropType stored, int64_t at) {
        // A name the class does not know passes, and the value still goes to the hook, which may
        // ignore it.
        const TPersistPropType expected = obj.PropTypeOfName(name);
        if (expected != pkNone && expected != stored)
            fSrc.Fail(at, "property " + Quoted(name) + " is stored as " + KindName(stored) +
                              ", its class reads " + KindName(expected));
    }

    void CountEntry(TListState& list, TPersistPropType entryKind, int64_t at) {
        // A list whose name the class does not know accepts both kinds of entry.
        if (list.kind != pkNone && list.kind != entryKind)
            fSrc.Fail(at, "list " + Quoted(list.name) + " of " + EntriesName(list.kind) +
                              " holds " + EntriesName(entryKind));
        // Tested before the entry's content is read: with 2 announced, the third entry fails here
        // while seen is still 2.
        if (list.seen == list.announced)
            fSrc.Fail(at, "list " + Quoted(list.name) + " holds more than the " +
                              std::to_string(list.announced) + " announced entries");
        ++list.seen;
    }

    // Runs one load hook of an object whose record starts at byte at. What the object refuses
    // is stored data the reader cannot accept: it leaves as EPersistenceFormatError with the
    // offset, like the reader's own findings.
    template <typename F>
    auto Hook(int64_t at, F&& call) -> decltype(call()) {
        // Only the hook itself runs inside this try. Nested objects are read before Hook is
        // entered, so their errors already carry an offset and are not wrapped a second time.
        // Other exceptions, such as a failed allocation, pass through unchanged.
        try {
            return call();
        } catch (const EBaseMatrixException& e) {
            fSrc.Fail(at, e.Message());
        } catch (const EIntOverflow&) {
            fSrc.Fail(at, "a stored size exceeds the 32-bit limit");
        }
    }

    // While the hook runs the reader holds one count on the object, so that temporary handles
    // inside the hook cannot free it. Afterwards the reader drops its count, except when the
    // hook took the object over without a handle (it owns it outright then).
    template <typename F>
    static void Deliver(TObjectOwner nested, F&& hook) {
        struct THold {
            TBaseMathPersistence* obj;
            bool ownedByHook = false;
            ~THold() {
                if (!ownedByHook) obj->Release();
            }
        } hold{nested.release()};
        // From here the count decides. It stands at 1 during the hook, and a handle the hook keeps
        // makes it 2.
        hold.obj->AddRef();
        const bool taken = hook(hold.obj);
        // Taken with the count still at 1 means no handle exists, so a Release would free an
        // object the hook now owns. With a kept handle the count goes from 2 to 1 and the object
        // lives on; refused without a handle it goes from 1 to 0. If the hook throws, this line is
        // skipped and the reader's count is dropped.
        hold.ownedByHook = taken && hold.obj->RefCount() == 1;
    }

    // Reads the header behind its tag and makes the empty object; at is the offset of that tag,
    // used in all messages here.
    TObjectOwner CreateObject(int64_t at) {
        const std::string headerName = Name("header name");
        if (!SameText(headerName, "obj"))
            fSrc.Fail(at, "object header " + Quoted(headerName) + " where \"obj\" was expected");
        const std::string id = Name("class identifier");
        const TPersistentClass cls = FindPersistentClass(id);
        if (cls == nullptr) fSrc.Fail(at, "unknown class identifier " + Quoted(id));
        // Owned at once, so that the check below and any later failure frees it.
        TObjectOwner obj(cls->CreateEmpty());
        // Guards against a descriptor registered under a name its objects do not use: the writer
        // stores ClassIdentifier() of the object, so the two must agree for a save to load again.
        if (obj->ClassIdentifier() != id)
            fSrc.Fail(at, "the class registered as " + Quoted(id) + " identifies itself as " +
                              Quoted(obj->ClassIdentifier()));
        return obj;
    }

    // depth: objects already open around this one.
    TObjectOwner ReadObject(int32_t depth) {
        const int64_t start = fSrc.Offset();
        // Bounds the recursion, and with it the stack a stream can consume. The root has depth 0,
        // so exactly kMaxBinaryObjectDepth levels pass, the same number BeginWrite lets through.
        if (depth >= kMaxBinaryObjectDepth)
            fSrc.Fail(start, "objects nested deeper than " + std::to_string(kMaxBinaryObjectDepth) +
                                 " levels");
        const uint8_t first = fSrc.U8("object header tag");
        if (first != tagObjectHeader)
            fSrc.Fail(start, "expected an object header, found record tag " + Hex(first));
        TObjectOwner obj = CreateObject(start);
        TListState list;
        // Leaves only at the end record or by an exception; a stream that stops early fails at the
        // next tag.
        for (;;) {
            const int64_t at = fSrc.Offset();
            const uint8_t tag = fSrc.U8("record tag");
            switch (tag) {
            case tagObjectEnd:
                if (list.open) fSrc.Fail(at, "object ends inside list " + Quoted(list.name));
                // Runs before the object is returned, so a parent's hook sees a nested object only
                // after that object has accepted its own values.
                Hook(at, [&] { obj->OnLoadFinished(); });
                return obj;
            case tagBeginList: {
                const std::string name = Name("list name");
                const int32_t count = fSrc.I32("list count");
                if (list.open)
                    fSrc.Fail(at,
                              "list " + Quoted(name) + " begins inside list " + Quoted(list.name));
                // Must come before the size check below, where the cast to an unsigned type would
                // turn a negative count into an enormous one.
                if (count < 0) fSrc.Fail(at, "negative list count " + std::to_string(count));
                // An entry takes at least 5 bytes (an empty integer array): no hook is told of
                // more entries than the stream can hold.
                fSrc.Need(uint64_t(count) * 5,
                          "list " + Quoted(name) + " of " + std::to_string(count) + " entries");
                // A list is fine for a name that is unknown or stands for integers or objects; a
                // name the class reads as a double or a text is refused.
                const TPersistPropType kind = obj->PropTypeOfName(name);
                if (kind != pkNone && kind != pkInteger && kind != pkObject)
                    fSrc.Fail(at, "property " + Quoted(name) + " is stored as a list, its " +
                                      "class reads " + KindName(kind));
                // Replaces the state of an earlier, closed list, so seen starts at 0 for every
                // list.
                list = TListState{true, name, kind, count, 0};
                Hook(at, [&] { obj->OnLoadBeginList(name, count); });
                break;
            }
            case tagEndList:
                if (!list.open) fSrc.Fail(at, "end of a list outside a list");
                // Catches too few entries; too many were already stopped by CountEntry.
                if (list.seen != list.announced)
                    fSrc.Fail(at, "list " + Quoted(list.name) + " announced " +
                                      std::to_string(list.announced) + " entries but holds " +
                                      std::to_string(list.seen));
                list.open = false;
                Hook(at, [&] { obj->OnLoadEndList(); });
                break;
            case tagDouble: {
                const std::string name = Name("property name");
                const double value = fSrc.F64("double " + Quoted(name));
                CheckKind(*obj, name, pkDouble, at);
                Hook(at, [&] { obj->OnLoadDoubleProperty(name, value); });
                break;
            }
            case tagInt: {
                const std::string name = Name("property name");
                const int32_t value = fSrc.I32("integer " + Quoted(name));
                CheckKind(*obj, name, pkInteger, at);
                Hook(at, [&] { obj->OnLoadIntProperty(name, value); });
                break;
            }
            case tagString: {
                const std::string name = Name("property name");
                const std::string value = fSrc.Text(kMaxBinaryTextLength, "text " + Quoted(name));
                CheckKind(*obj, name, pkString, at);
                Hook(at, [&] { obj->OnLoadStringProperty(name, value); });
                break;
            }
            case tagDoubleArr: {
                const std::string name = Name("property name");
                // Checked before the elements are read, so an array under a name of another kind
                // costs no memory.
                CheckKind(*obj, name, pkDouble, at);
                const TDoubleDynArray values = fSrc.Array<double>("double array " + Quoted(name));
                Hook(at, [&] { obj->OnLoadDoubleArr(name, values); });
                break;
            }
            case tagListIntArr: {
                // Array entries carry no name and mean nothing without a list around them, so here
                // a list is required.
                if (!list.open) fSrc.Fail(at, "integer-array list entry outside a list");
                CountEntry(list, pkInteger, at);
                const TIntegerDynArray values = fSrc.Array<int32_t>("integer array");
                Hook(at, [&] { obj->OnLoadListIntArr(values); });
                break;
            }
            case tagListObject: {
                // AddListObject does not require a list, so neither does the reader.
                if (list.open) CountEntry(list, pkObject, at);
                // ReadObject is evaluated first, so the nested object is complete before Deliver
                // offers it. If the parent refuses it, the error names the offset of this record,
                // not one inside the nested object.
                Deliver(ReadObject(depth + 1), [&](TBaseMathPersistence* nested) {
                    return Hook(at, [&] { return obj->OnLoadListObject(nested); });
                });
                break;
            }
            case tagObject: {
                const std::string name = Name("property name");
                // Checked before the nested object is read, so a name of another kind is refused
                // without building it.
                CheckKind(*obj, name, pkObject, at);
                Deliver(ReadObject(depth + 1), [&](TBaseMathPersistence* nested) {
                    return Hook(at, [&] { return obj->OnLoadObject(name, nested); });
                });
                break;
            }
            default:
                // Records carry no overall length, so an unknown one cannot be skipped and the
                // load has to end.
                fSrc.Fail(at, "unknown record tag " + Hex(tag));
            }
        }
    }

    // Two digits at least: 12 becomes "0x0c". Four characters and the terminator fit the buffer.
    static std::string Hex(uint8_t v) {
        char buf[8];
        std::snprintf(buf, sizeof(buf), "0x%02x", v);
        return buf;
    }

    TByteSource fSrc;
};

// Constant initialisation makes both descriptors usable from static initialisers elsewhere,
// whatever order those run in.
constinit const TMathPersistenceIOClassFor<TBinaryWriter> kBinaryWriterClass("TBinaryWriter");
constinit const TMathPersistenceIOClassFor<TBinaryReader> kBinaryReaderClass("TBinaryReader");

} // namespace

// ---- TBinaryWriter ----

TCustomMathPersistenceIOClass TBinaryWriter::ClassType() noexcept {
    return &kBinaryWriterClass;
}

// The innermost object being written. The reference must not be used after BeginWrite or EndWrite
// has changed the stack; the callers here finish with it before that.
TBinaryWriter::TFrame& TBinaryWriter::Current() {
    if (fFrames.empty()) throw EWriteError("Binary writer: no object is being written");
    return fFrames.back();
}

void TBinaryWriter::Put(const void* bytes, size_t count) {
    VORALIN_ASSERT(fStream != nullptr, "No stream assigned");
    // An empty array or text may come with a null data pointer, which therefore never reaches the
    // stream.
    if (count == 0) return;
    fStream->write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    // Tested after every write, so the save stops at the first failure the stream reports.
    if (!*fStream) throw EWriteError("Stream write error");
}

void TBinaryWriter::PutTag(uint8_t tag) {
    Put(&tag, 1);
}

void TBinaryWriter::PutU32(uint32_t value) {
    const uint32_t le = ToLittle(value);
    Put(&le, 4);
}

void TBinaryWriter::PutText(const std::string& text, uint32_t limit, const char* what) {
    // The length is checked before it is written, but the tag of the record is already out by
    // then: what a failed save leaves in the stream is incomplete.
    if (text.size() > limit)
        throw EWriteError(std::string("Binary writer: ") + what + " of " +
                          std::to_string(text.size()) + " bytes exceeds the limit of " +
                          std::to_string(limit));
    PutU32(static_cast<uint32_t>(text.size()));
    Put(text.data(), text.size());
}

// Called before the tag of an entry is written, so a misplaced or surplus entry leaves no bytes
// behind. The count belongs to the innermost open object.
void TBinaryWriter::CountListEntry(bool isObject) {
    TFrame& frame = Current();
    if (!frame.inList) {
        if (isObject) return; // AddListObject does not require a list
        throw EWriteError("Binary writer: integer-array list entry outside a list");
    }
    if (frame.written == frame.announced)
        throw EWriteError("Binary writer: list " + Quoted(frame.listName) + " gets more than " +
                          std::to_string(frame.announced) + " announced entries");
    ++frame.written;
}

void TBinaryWriter::SaveToStream(TBaseMathPersistence& aMathObj, std::ostream& aStream) {
    // A save that threw leaves its frames behind. Without this, the next one would look nested to
    // BeginWrite and lack the magic and version. Nested objects do not pass here, so their outer
    // frames are kept.
    fFrames.clear();
    TCustomMathPersistenceIO::SaveToStream(aMathObj, aStream);
}

void TBinaryWriter::BeginWrite() {
    // The size is the number of objects already open, the same value the reader calls depth.
    if (fFrames.size() >= static_cast<size_t>(kMaxBinaryObjectDepth))
        throw EWriteError("Binary writer: objects nested deeper than " +
                          std::to_string(kMaxBinaryObjectDepth) + " levels");
    // An empty stack means the root object, the one place where magic and version belong.
    if (fFrames.empty()) {
        Put(kBinaryFormatMagic, sizeof(kBinaryFormatMagic));
        PutU32(kBinaryFormatVersion);
    }
    fFrames.emplace_back();
}

void TBinaryWriter::EndWrite() {
    const TFrame& frame = Current();
    // Checked before the end tag, as the reader refuses an object that ends inside a list.
    if (frame.inList)
        throw EWriteError("Binary writer: list " + Quoted(frame.listName) +
                          " is still open at the end of the object");
    PutTag(tagObjectEnd);
    fFrames.pop_back();
}

void TBinaryWriter::WriteObjectHeader(const std::string& Name, const std::string& Value) {
    PutTag(tagObjectHeader);
    // The order and the shared name limit match what CreateObject reads back.
    PutText(Name, kMaxBinaryNameLength, "header name");
    PutText(Value, kMaxBinaryNameLength, "class identifier");
}

void TBinaryWriter::WriteBeginList(const std::string& Name, int32_t count) {
    TFrame& frame = Current();
    if (frame.inList)
        throw EWriteError("Binary writer: list " + Quoted(Name) + " begins inside list " +
                          Quoted(frame.listName));
    // Both refusals come before the first byte of the record.
    if (count < 0) throw EWriteError("Binary writer: negative count of list " + Quoted(Name));
    PutTag(tagBeginList);
    PutText(Name, kMaxBinaryNameLength, "list name");
    PutU32(static_cast<uint32_t>(count));
    // The frame changes only after the record is written. The count is a promise: CountListEntry
    // refuses entries beyond it and WriteEndList refuses a shortfall.
    frame.inList = true;
    frame.listName = Name;
    frame.announced = count;
    frame.written = 0;
}

void TBinaryWriter::WriteEndList() {
    TFrame& frame = Current();
    if (!frame.inList) throw EWriteError("Binary writer: end of a list that was not begun");
    if (frame.written != frame.announced)
        throw EWriteError("Binary writer: list " + Quoted(frame.listName) + " announced " +
                          std::to_string(frame.announced) + " entries but got " +
                          std::to_string(frame.written));
    PutTag(tagEndList);
    frame.inList = false;
}

void TBinaryWriter::WriteDouble(const std::string& Name, double Value) {
    PutTag(tagDouble);
    PutText(Name, kMaxBinaryNameLength, "property name");
    // The bits are stored as they are, so a value reads back identical, including negative zero
    // and NaN.
    const uint64_t le = ToLittle(std::bit_cast<uint64_t>(Value));
    Put(&le, 8);
}

void TBinaryWriter::WriteString(const std::string& Name, const std::string& Value) {
    PutTag(tagString);
    PutText(Name, kMaxBinaryNameLength, "property name");
    PutText(Value, kMaxBinaryTextLength, "text");
}

void TBinaryWriter::WriteInt(const std::string& Name, int32_t Value) {
    PutTag(tagInt);
    PutText(Name, kMaxBinaryNameLength, "property name");
    // The cast keeps the two's complement bits: -1 is stored as FF FF FF FF, and I32 turns it
    // back.
    PutU32(static_cast<uint32_t>(Value));
}

namespace {

// count, then the elements little-endian.
template <typename T, typename PutFn>
void PutArray(std::span<const T> values, PutFn&& put) {
    if (values.size() > kMaxBinaryArrayLength)
        throw EWriteError("Binary writer: array of " + std::to_string(values.size()) +
                          " elements exceeds the limit of " +
                          std::to_string(kMaxBinaryArrayLength));
    const uint32_t count = ToLittle(static_cast<uint32_t>(values.size()));
    put(&count, 4);
    // Memory already has the stored layout here, so the whole array goes out in one write.
    if constexpr (kLittleEndianHost) {
        put(values.data(), values.size() * sizeof(T));
    } else {
        using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
        std::vector<U> chunk;
        // Swapped copies go out in pieces to keep the extra memory small: 100000 values are
        // written as 65536 and then 34464. The step is the size of the piece just written, so the
        // last, shorter one ends the loop.
        for (size_t done = 0; done < values.size(); done += chunk.size()) {
            chunk.resize(std::min(kChunkElements, values.size() - done));
            for (size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = ByteSwapped(std::bit_cast<U>(values[done + i]));
            put(chunk.data(), chunk.size() * sizeof(U));
        }
    }
}

} // namespace

void TBinaryWriter::WriteDoubleArr(const std::string& Name, std::span<const double> Values) {
    PutTag(tagDoubleArr);
    PutText(Name, kMaxBinaryNameLength, "property name");
    PutArray(Values, [this](const void* p, size_t n) { Put(p, n); });
}

void TBinaryWriter::WriteListIntArr(std::span<const int32_t> Values) {
    // Must precede the tag; false marks an entry that is allowed only inside a list.
    CountListEntry(false);
    PutTag(tagListIntArr);
    PutArray(Values, [this](const void* p, size_t n) { Put(p, n); });
}

void TBinaryWriter::WriteListObject(TBaseMathPersistence& Obj) {
    // Counted in the frame of the enclosing object, before SaveNestedObject pushes one for Obj.
    CountListEntry(true);
    PutTag(tagListObject);
    SaveNestedObject(Obj);
}

// A named object is not a list entry, so it does not count towards a list that happens to be open.
void TBinaryWriter::WriteObject(const std::string& Name, TBaseMathPersistence& Obj) {
    PutTag(tagObject);
    PutText(Name, kMaxBinaryNameLength, "property name");
    SaveNestedObject(Obj);
}

// ---- TBinaryReader ----

TCustomMathPersistenceIOClass TBinaryReader::ClassType() noexcept {
    return &kBinaryReaderClass;
}

TBaseMathPersistence* TBinaryReader::LoadFromStream(std::istream& aStream) {
    // The loader lives for this one call, so no state carries over between loads. If loading
    // throws, the objects built so far are freed by their owners; on success the caller receives
    // the root with no count held on it.
    return TObjectLoader(aStream).LoadAll().release();
}

} // namespace voralin
