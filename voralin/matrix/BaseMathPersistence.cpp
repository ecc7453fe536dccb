/*
 * Runs saves by attaching a writer to an object, and keeps the process-wide list of classes that
 * readers look up by identifier. A save enters through a writer class or a writer instance and
 * arrives at SaveNestedObject, which attaches the writer, runs DefineProps and detaches it again.
 * In between, the object's Add and list routines forward to the attached writer, so they work only
 * while a save is running. File saves wrap the stream save in SaveIntoFile, and file loads open
 * the file and pass it to LoadFromStream.
 */
#include "voralin/matrix/BaseMathPersistence.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define VORALIN_HAS_CXXABI 1
#endif

namespace voralin {

namespace {

// Falls back to the implementation's raw type name when the demangler is absent or reports
// failure, so the result is never empty for want of a demangler. The demangler allocates its
// result with malloc, hence std::free as the deleter.
std::string DemangledName(const std::type_info& info) {
#ifdef VORALIN_HAS_CXXABI
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(info.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name) return name.get();
#endif
    return info.name();
}

// "voralin::TFoo<voralin::TBar>" -> "TFoo<voralin::TBar>": the scope of the class itself only.
std::string WithoutScope(const std::string& qualified) {
    // Searching backwards from the first '<' keeps scopes inside template arguments out of the
    // match. In "voralin::TFoo<voralin::TBar>" the '<' is at 13, the last "::" before it at 7, and
    // the text from 9 on is kept. Without a '<' the position is npos and rfind searches the whole
    // name.
    const std::string::size_type templateStart = qualified.find('<');
    const std::string::size_type scopeEnd = qualified.rfind("::", templateStart);
    if (scopeEnd == std::string::npos) return qualified;
    return qualified.substr(scopeEnd + 2);
}

// Independent of the locale; bytes outside 'A'..'Z', including those of multi-byte characters,
// come back unchanged.
char LowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The reason of the last failed open, when the C library left one.
std::string OpenFailure(const char* what, const std::string& FileName, int err) {
    std::string msg = std::string(what) + " \"" + FileName + "\"";
    if (err != 0) msg += std::string(": ") + std::strerror(err);
    return msg;
}

// Creates (or truncates) FileName, runs save on it and closes it on every path; a flush that
// fails at the close is a write error.
template <typename F>
void SaveIntoFile(const std::string& FileName, F&& save) {
    // Cleared first, because a failed open need not set errno and a stale value would then be
    // reported as the reason.
    errno = 0;
    std::ofstream file(FileName, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) throw EFileStreamError(OpenFailure("Cannot create file", FileName, errno));
    // If save throws, the destructor of file closes it, but what was written so far stays on disk
    // and the former content is gone.
    save(static_cast<std::ostream&>(file));
    // Closed explicitly because buffered bytes may reach the disk only now, and the destructor
    // would swallow a failure.
    file.close();
    if (file.fail()) throw EWriteError("Error writing file \"" + FileName + "\"");
}

// Function-local, so that registering from any static initialiser finds it constructed.
std::vector<TPersistentClass>& Registry() {
    static std::vector<TPersistentClass> classes;
    return classes;
}

} // namespace

bool SameText(std::string_view a, std::string_view b) noexcept {
    // Lower-casing ASCII keeps the length, so different sizes decide at once and the loop can
    // index b by the positions of a.
    if (a.size() != b.size()) return false;
    for (std::string_view::size_type i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// ---- writer class references ----

void TCustomMathPersistenceIOClassDesc::StaticSaveToFile(TBaseMathPersistence& aMathObj,
                                                         const std::string& FileName) const {
    const std::unique_ptr<TCustomMathPersistenceIO> io(Create());
    io->SaveToFile(aMathObj, FileName);
}

void TCustomMathPersistenceIOClassDesc::StaticSaveToStream(TBaseMathPersistence& aMathObj,
                                                           std::ostream& aStream) const {
    const std::unique_ptr<TCustomMathPersistenceIO> io(Create());
    io->SaveToStream(aMathObj, aStream);
}

// ---- TBaseMathPersistence ----

void TBaseMathPersistence::OnLoadDoubleProperty(const std::string&, double) {}
void TBaseMathPersistence::OnLoadStringProperty(const std::string&, const std::string&) {}
void TBaseMathPersistence::OnLoadIntProperty(const std::string&, int32_t) {}
// Answering false tells the reader that the object was not kept, so a class without this hook
// drops its nested objects instead of leaking them.
bool TBaseMathPersistence::OnLoadListObject(TBaseMathPersistence*) {
    return false;
}
bool TBaseMathPersistence::OnLoadObject(const std::string&, TBaseMathPersistence*) {
    return false;
}
void TBaseMathPersistence::OnLoadBeginList(const std::string&, int32_t) {}
void TBaseMathPersistence::OnLoadEndList() {}
void TBaseMathPersistence::OnLoadDoubleArr(const std::string&, const TDoubleDynArray&) {}
void TBaseMathPersistence::OnLoadListIntArr(const TIntegerDynArray&) {}

std::string TBaseMathPersistence::ClassIdentifier() const {
    // typeid of the dereferenced this yields the most derived type, so descendants need no
    // override. The stored identifier therefore follows the C++ class name: renaming a class
    // changes what its streams say.
    return WithoutScope(DemangledName(typeid(*this)));
}

TPersistPropType TBaseMathPersistence::PropTypeOfName(const std::string&) const {
    return pkNone;
}

void TBaseMathPersistence::OnLoadFinished() {}

void TBaseMathPersistence::SaveToStream(std::ostream& stream,
                                        TCustomMathPersistenceIOClass WriterClass) {
    VORALIN_ASSERT(WriterClass != nullptr, "No writer class assigned");
    const std::unique_ptr<TCustomMathPersistenceIO> io(WriterClass->Create());
    io->SaveToStream(*this, stream);
}

void TBaseMathPersistence::SaveToFile(const std::string& FileName,
                                      TCustomMathPersistenceIOClass WriterClass) {
    // Checked before SaveIntoFile, which would already have truncated an existing file by the time
    // SaveToStream makes the same check.
    VORALIN_ASSERT(WriterClass != nullptr, "No writer class assigned");
    SaveIntoFile(FileName, [&](std::ostream& file) { SaveToStream(file, WriterClass); });
}

TCustomMathPersistenceIO& TBaseMathPersistence::AttachedWriter() const {
    VORALIN_ASSERT(fWriter != nullptr, "No writer assigned");
    return *fWriter;
}

void TBaseMathPersistence::AddDoubleProperty(const std::string& Name, double Value) {
    AttachedWriter().WriteDouble(Name, Value);
}

void TBaseMathPersistence::AddIntProperty(const std::string& Name, int32_t Value) {
    AttachedWriter().WriteInt(Name, Value);
}

void TBaseMathPersistence::AddStringProperty(const std::string& Name, const std::string& Value) {
    AttachedWriter().WriteString(Name, Value);
}

void TBaseMathPersistence::AddDoubleArrProperty(const std::string& Name,
                                                std::span<const double> Values) {
    AttachedWriter().WriteDoubleArr(Name, Values);
}

void TBaseMathPersistence::AddObjectProperty(const std::string& Name, TBaseMathPersistence& Obj) {
    AttachedWriter().WriteObject(Name, Obj);
}

void TBaseMathPersistence::BeginList(const std::string& Name, int32_t count) {
    AttachedWriter().WriteBeginList(Name, count);
    // Set after the writer has accepted the list, so a refused list does not open the object for
    // AddListIntArr.
    fInList = true;
}

void TBaseMathPersistence::EndList() {
    AttachedWriter().WriteEndList();
    fInList = false;
}

void TBaseMathPersistence::AddListIntArr(std::span<const int32_t> Values) {
    // Fetched before the list check, so a call outside a save reports the missing writer and not
    // the missing BeginList.
    TCustomMathPersistenceIO& writer = AttachedWriter();
    if (!fInList) throw EWriteError("Error call \"addlist x\" function without call of BeginList");
    writer.WriteListIntArr(Values);
}

void TBaseMathPersistence::AddListObject(TBaseMathPersistence& Obj) {
    AttachedWriter().WriteListObject(Obj);
}

void TBaseMathPersistence::InitWrite(TCustomMathPersistenceIO* writer) {
    // A save that threw between BeginList and EndList leaves the flag set, since DoneWrite does
    // not touch it; the next save must start outside a list.
    fInList = false;
    fWriter = writer;
    fWriter->WriteObjectHeader("obj", ClassIdentifier());
}

void TBaseMathPersistence::DoneWrite() noexcept {
    fWriter = nullptr;
}

// ---- TCustomMathPersistenceIO ----

TBaseMathPersistence* TCustomMathPersistenceIO::LoadFromStream(std::istream&) {
    throw EAbstractError();
}

void TCustomMathPersistenceIO::SaveNestedObject(TBaseMathPersistence& Obj) {
    // Must come before detach exists: on this path its destructor would take the writer away from
    // the outer save that is still running. An object met twice in sequence passes, as it is
    // detached after the first time, and is written twice.
    if (Obj.fWriter != nullptr)
        throw EWriteError("Object \"" + Obj.ClassIdentifier() + "\" is already being saved");
    struct TDetach {
        TBaseMathPersistence& obj;
        ~TDetach() { obj.DoneWrite(); }
    } detach{Obj};
    BeginWrite();
    Obj.InitWrite(this);
    Obj.DefineProps();
    EndWrite();
}

void TCustomMathPersistenceIO::SaveToStream(TBaseMathPersistence& aMathObj, std::ostream& aStream) {
    // Remembers the former stream before fStream is replaced, so a save started inside another one
    // on the same writer gives the outer stream back, even after an exception.
    struct TRestoreStream {
        std::ostream*& stream;
        std::ostream* previous;
        ~TRestoreStream() { stream = previous; }
    } restore{fStream, fStream};
    fStream = &aStream;
    SaveNestedObject(aMathObj);
}

TBaseMathPersistence* TCustomMathPersistenceIO::LoadFromFile(const std::string& FileName) {
    errno = 0;
    std::ifstream file(FileName, std::ios::binary);
    if (!file.is_open()) throw EFileStreamError(OpenFailure("Cannot open file", FileName, errno));
    return LoadFromStream(file);
}

void TCustomMathPersistenceIO::SaveToFile(TBaseMathPersistence& aMathObj,
                                          const std::string& FileName) {
    SaveIntoFile(FileName, [&](std::ostream& file) { SaveToStream(aMathObj, file); });
}

// ---- registry ----

void RegisterPersistentClass(TPersistentClass aClass) {
    VORALIN_ASSERT(aClass != nullptr, "No persistent class assigned");
    std::vector<TPersistentClass>& classes = Registry();
    for (TPersistentClass known : classes) {
        // Comparing addresses first lets the same entry register repeatedly without reaching the
        // identifier check, which it would fail against itself.
        if (known == aClass) return;
        VORALIN_ASSERT(std::strcmp(known->ClassIdentifier(), aClass->ClassIdentifier()) != 0,
                       "Persistent class identifier registered twice");
    }
    // Just the pointer is stored, so the descriptor must live as long as readers may look it up.
    classes.push_back(aClass);
}

const std::vector<TPersistentClass>& PersistentClassList() {
    return Registry();
}

TPersistentClass FindPersistentClass(std::string_view ClassIdentifier) noexcept {
    // Letter case counts here, unlike in SameText; an identifier differing only in case is not
    // found.
    for (TPersistentClass known : Registry())
        if (ClassIdentifier == known->ClassIdentifier()) return known;
    return nullptr;
}

} // namespace voralin
