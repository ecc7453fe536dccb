// The persistence protocol: persistable objects write themselves as named properties through a
// pluggable writer (a TCustomMathPersistenceIO descendant) and are rebuilt by a reader that
// delivers the stored properties back through the load hooks, in the order they were written.
//
// Saving one object (TCustomMathPersistenceIO::SaveToStream):
//   BeginWrite; WriteObjectHeader("obj", ClassIdentifier()); DefineProps(); EndWrite
// with the writer attached to the object only for that run. Nested objects go through
// WriteObject / WriteListObject, which normally run the same flow for them (SaveNestedObject).
//
// Loading: a reader finds the class of each stored object by the class identifier in its header
// among the registered classes (RegisterPersistentClass), creates an empty object, feeds every
// stored property to the hook of its kind, then calls OnLoadFinished, where the object rejects
// contradicting values. Property names are compared without regard to letter case.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "voralin/core/MatrixConst.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/core/RefCounted.h"

namespace voralin {

class TBaseMathPersistence;
class TCustomMathPersistenceIO;

// How a reader decodes a named property.
enum TPersistPropType : uint8_t {
    pkNone,    // not a property of the class
    pkDouble,  // a double or an array of doubles
    pkInteger, // an integer or a list of integer arrays
    pkString,  // a text
    pkObject,  // a nested persistable object or a list of them
};

// Stored data that cannot be an object of this library: a malformed, truncated or hostile
// stream, or values that contradict each other. Derives from the library's base error, so one
// catch of EBaseMatrixException covers every load failure but a failing stream.
class EPersistenceFormatError : public EBaseMatrixException {
public:
    using EBaseMatrixException::EBaseMatrixException;
};

// The stream itself failed while an object was read from it (not a content error).
class EReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file could not be opened for reading or created for writing; the message names the file.
class EFileStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ASCII letter case is ignored: property names are compared with this.
bool SameText(std::string_view a, std::string_view b) noexcept;

// ---- class reference of a reader/writer (the WriterClass arguments) ----

class TCustomMathPersistenceIOClassDesc {
public:
    constexpr explicit TCustomMathPersistenceIOClassDesc(const char* aClassName) noexcept
        : fClassName(aClassName) {}
    TCustomMathPersistenceIOClassDesc(const TCustomMathPersistenceIOClassDesc&) = delete;
    TCustomMathPersistenceIOClassDesc& operator=(const TCustomMathPersistenceIOClassDesc&) = delete;

    const char* ClassName() const noexcept { return fClassName; }
    [[nodiscard]] virtual TCustomMathPersistenceIO* Create() const = 0;

    // The class methods: a temporary instance of this class saves aMathObj and is freed on
    // every path.
    void StaticSaveToFile(TBaseMathPersistence& aMathObj, const std::string& FileName) const;
    void StaticSaveToStream(TBaseMathPersistence& aMathObj, std::ostream& aStream) const;

protected:
    ~TCustomMathPersistenceIOClassDesc() = default;

private:
    const char* fClassName;
};

using TCustomMathPersistenceIOClass = const TCustomMathPersistenceIOClassDesc*;

// The descriptor of reader/writer class T (default constructible):
//   constinit const TMathPersistenceIOClassFor<TMyWriter> MyWriterClass("TMyWriter");
template <typename T>
class TMathPersistenceIOClassFor final : public TCustomMathPersistenceIOClassDesc {
public:
    using TCustomMathPersistenceIOClassDesc::TCustomMathPersistenceIOClassDesc;
    [[nodiscard]] TCustomMathPersistenceIO* Create() const override { return new T(); }
};

// ---- the persistable side ----

// What every persistable object offers to its users; TRef<IMathPersistence> holds one, and
// every IMatrix converts to it.
class IMathPersistence : public TRefCountedObject {
public:
    // Creates (or truncates) FileName and saves this object into it through an instance of
    // WriterClass; the file is closed on every path.
    virtual void SaveToFile(const std::string& FileName,
                            TCustomMathPersistenceIOClass WriterClass) = 0;
    virtual void SaveToStream(std::ostream& stream, TCustomMathPersistenceIOClass WriterClass) = 0;
};

// Base of every persistable class. A descendant writes its properties in DefineProps (in a
// fixed order) and takes them back in the load hooks; PropTypeOfName tells a reader the kind of
// each property name.
class TBaseMathPersistence : public IMathPersistence {
public:
    // ---- load hooks (a reader calls them in the stored order; defaults ignore the value) ----

    virtual void OnLoadDoubleProperty(const std::string& Name, double Value);
    virtual void OnLoadStringProperty(const std::string& Name, const std::string& Value);
    virtual void OnLoadIntProperty(const std::string& Name, int32_t Value);
    // A nested object: the next entry of the current list, or a named one. Answer true to keep
    // it, held through a handle (TRef, IMatrix; the reader holds a count of its own during the
    // call, so temporary handles are safe) or owned outright. An object the hook did not take is
    // freed unless the hook kept a handle anyway. A hook that throws has not taken the object.
    virtual bool OnLoadListObject(TBaseMathPersistence* Obj);
    virtual bool OnLoadObject(const std::string& Name, TBaseMathPersistence* Obj);
    // A named list of count entries starts / the current list ends.
    virtual void OnLoadBeginList(const std::string& Name, int32_t count);
    virtual void OnLoadEndList();
    virtual void OnLoadDoubleArr(const std::string& Name, const TDoubleDynArray& Value);
    // The next entry of the current list.
    virtual void OnLoadListIntArr(const TIntegerDynArray& Value);

    // The text written in the object header; by default the unqualified class name of the most
    // derived type.
    virtual std::string ClassIdentifier() const;
    // Writes all properties through the writing routines below.
    virtual void DefineProps() = 0;
    virtual TPersistPropType PropTypeOfName(const std::string& Name) const;

    // Called by a reader once every stored property of this object has been delivered: the
    // place to reject values that contradict each other (EPersistenceFormatError), so that no
    // inconsistent object leaves a load. The default accepts.
    virtual void OnLoadFinished();

    // ---- saving ----

    // An instance of WriterClass saves this object into stream; the instance is freed on every
    // path. Assertion "No writer class assigned" for a null WriterClass.
    void SaveToStream(std::ostream& stream, TCustomMathPersistenceIOClass WriterClass) override;
    void SaveToFile(const std::string& FileName,
                    TCustomMathPersistenceIOClass WriterClass) override;

    // The writer attached during a save, null otherwise.
    TCustomMathPersistenceIO* Writer() const noexcept { return fWriter; }
    // True between BeginList and EndList of the running save.
    bool InList() const noexcept { return fInList; }

protected:
    // The writing routines, for DefineProps only: each asserts "No writer assigned" unless a
    // writer is attached, then forwards to it.
    void AddDoubleProperty(const std::string& Name, double Value);
    void AddIntProperty(const std::string& Name, int32_t Value);
    void AddStringProperty(const std::string& Name, const std::string& Value);
    void AddDoubleArrProperty(const std::string& Name, std::span<const double> Values);
    void AddObjectProperty(const std::string& Name, TBaseMathPersistence& Obj);
    void BeginList(const std::string& Name, int32_t count);
    void EndList();
    // Only inside BeginList .. EndList, else EWriteError
    // "Error call "addlist x" function without call of BeginList".
    void AddListIntArr(std::span<const int32_t> Values);
    void AddListObject(TBaseMathPersistence& Obj);

private:
    friend class TCustomMathPersistenceIO;

    // Attaches writer and writes the header "obj" = ClassIdentifier().
    void InitWrite(TCustomMathPersistenceIO* writer);
    void DoneWrite() noexcept;
    TCustomMathPersistenceIO& AttachedWriter() const;

    TCustomMathPersistenceIO* fWriter = nullptr;
    bool fInList = false;
};

// ---- the reader/writer ----

// Abstract reader/writer of one stream format. Writing operations are called by the save flow
// and the writing routines of the object being saved; reading is LoadFromStream.
class TCustomMathPersistenceIO {
public:
    TCustomMathPersistenceIO() = default;
    TCustomMathPersistenceIO(const TCustomMathPersistenceIO&) = delete;
    TCustomMathPersistenceIO& operator=(const TCustomMathPersistenceIO&) = delete;
    virtual ~TCustomMathPersistenceIO() = default;

    virtual void BeginWrite() = 0;
    virtual void EndWrite() = 0;
    virtual void WriteObjectHeader(const std::string& Name, const std::string& Value) = 0;
    virtual void WriteBeginList(const std::string& Name, int32_t count) = 0;
    virtual void WriteEndList() = 0;
    virtual void WriteDouble(const std::string& Name, double Value) = 0;
    virtual void WriteString(const std::string& Name, const std::string& Value) = 0;
    virtual void WriteInt(const std::string& Name, int32_t Value) = 0;
    virtual void WriteDoubleArr(const std::string& Name, std::span<const double> Values) = 0;
    virtual void WriteListIntArr(std::span<const int32_t> Values) = 0;
    virtual void WriteListObject(TBaseMathPersistence& Obj) = 0;
    virtual void WriteObject(const std::string& Name, TBaseMathPersistence& Obj) = 0;

    // A new object (reference count 0, owned by the caller) built from the stream. The base
    // has no format to read: EAbstractError.
    [[nodiscard]] virtual TBaseMathPersistence* LoadFromStream(std::istream& aStream);
    // The save flow; on every path the object's writer and fStream are detached again.
    virtual void SaveToStream(TBaseMathPersistence& aMathObj, std::ostream& aStream);

    // LoadFromStream of the opened file; EFileStreamError when it cannot be opened. The file is
    // closed on every path.
    [[nodiscard]] TBaseMathPersistence* LoadFromFile(const std::string& FileName);
    // Creates (or truncates) FileName, SaveToStream into it, closes it on every path;
    // EFileStreamError when it cannot be created, EWriteError when the bytes did not reach it.
    void SaveToFile(TBaseMathPersistence& aMathObj, const std::string& FileName);

protected:
    // The flow of one object, nested or not, on the stream already in use: BeginWrite, header,
    // DefineProps, EndWrite, and the object detached on every path. EWriteError when the object
    // is already being saved (it contains itself).
    void SaveNestedObject(TBaseMathPersistence& Obj);

    // The stream of the running save, null otherwise.
    std::ostream* fStream = nullptr;
};

// ---- the class registry (for readers) ----

// Registry entry: the class identifier a stored header names and the factory of an empty
// object of that class.
class TPersistentClassDesc {
public:
    constexpr explicit TPersistentClassDesc(const char* aClassIdentifier) noexcept
        : fClassIdentifier(aClassIdentifier) {}
    TPersistentClassDesc(const TPersistentClassDesc&) = delete;
    TPersistentClassDesc& operator=(const TPersistentClassDesc&) = delete;

    // Must equal ClassIdentifier() of the objects CreateEmpty makes.
    const char* ClassIdentifier() const noexcept { return fClassIdentifier; }
    // A new object (count 0, owned by the caller) ready to receive the load hooks.
    [[nodiscard]] virtual TBaseMathPersistence* CreateEmpty() const = 0;

protected:
    ~TPersistentClassDesc() = default;

private:
    const char* fClassIdentifier;
};

using TPersistentClass = const TPersistentClassDesc*;

// The registry entry of class T, whose default constructor makes the empty object:
//   constinit const TPersistentClassFor<TMyModel> MyModelPersistentClass("MyModel");
template <typename T>
class TPersistentClassFor final : public TPersistentClassDesc {
public:
    using TPersistentClassDesc::TPersistentClassDesc;
    [[nodiscard]] TBaseMathPersistence* CreateEmpty() const override { return new T(); }
};

// Adds a class at start-up (safe from any static initialiser). Registering the same entry again
// changes nothing; another entry with an identifier already taken fails the assertion
// "Persistent class identifier registered twice". Not meant for concurrent use with readers.
void RegisterPersistentClass(TPersistentClass aClass);
// The registered classes in registration order (lives until process end).
const std::vector<TPersistentClass>& PersistentClassList();
// The entry whose identifier equals ClassIdentifier exactly, or null.
TPersistentClass FindPersistentClass(std::string_view ClassIdentifier) noexcept;

} // namespace voralin
