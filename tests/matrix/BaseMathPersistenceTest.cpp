/*
 * Checks how objects save and load themselves without relying on a concrete file format. On the
 * save side, a recording writer turns write calls into lines of text that are compared with an
 * expected sequence, and it can be told to fail at a chosen line to see that a broken save
 * detaches object, writer and stream. On the load side, the matrix's load hooks are called
 * directly, with matching and with contradicting values. The remaining tests cover file errors and
 * the registry that finds a class by its identifier. The recorder keeps its log in statics, so the
 * save fixture clears them before each test.
 */
#include "voralin/matrix/BaseMathPersistence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "voralin/matrix/Matrix.h"

namespace voralin {
namespace {

// Overrides nothing except an empty DefineProps, so ClassIdentifier is the inherited one and has
// to derive the name from the dynamic type.
class TPlainPersistent : public TBaseMathPersistence {
public:
    void DefineProps() override {}
};

namespace inner {
// A template inside a nested namespace. Its type name carries both a namespace prefix and template
// arguments, and the identifier has to drop the first while keeping the second.
template <typename T>
class TBoxed : public TBaseMathPersistence {
public:
    void DefineProps() override {}
};
} // namespace inner

TEST(BaseMathPersistence, ClassIdentifierIsTheUnqualifiedNameOfTheDynamicClass) {
    TPlainPersistent plain;
    EXPECT_EQ(plain.ClassIdentifier(), "TPlainPersistent");

    inner::TBoxed<TPlainPersistent> boxed;
    const TBaseMathPersistence& base = boxed;
    const std::string id = base.ClassIdentifier();
    // rfind with start position 0 can match at index 0 or not at all, so this is a "starts with"
    // check. The text after the angle bracket is left open and is printed if the check fails.
    EXPECT_EQ(id.rfind("TBoxed<", 0), 0u) << id;
}

// ---- a writer that records every call as a line of text ----

std::string Join(std::span<const double> v) {
    // The separator is chosen from whether s is still empty, so {1, 2} gives "1,2" and an empty
    // span gives "". %g keeps six significant digits, which makes the result exact for short test
    // values such as 0.5 but not for arbitrary doubles. Such a number needs at most 13 characters,
    // so 32 bytes hold it with its comma and terminator.
    std::string s;
    for (double d : v) {
        char buf[32];
        std::snprintf(buf, sizeof(buf), "%s%g", s.empty() ? "" : ",", d);
        s += buf;
    }
    return s;
}

std::string JoinInts(std::span<const int32_t> v) {
    std::string s;
    for (int32_t d : v) {
        if (!s.empty()) s += ',';
        s += std::to_string(d);
    }
    return s;
}

class TRecordingWriter : public TCustomMathPersistenceIO {
public:
    // Shared by the instances that the class reference creates.
    static std::vector<std::string>& Log() {
        // A function-local static rather than a member, because saving through a class reference
        // uses a writer instance that the test never gets to see. Tests that run several saves
        // must clear it in between.
        static std::vector<std::string> log;
        return log;
    }
    // A call whose line starts with this text throws EWriteError("injected") instead.
    static std::string& FailAt() {
        static std::string failAt;
        return failAt;
    }
    // Address of the stream that was attached at the most recent recorded call. It is there to be
    // compared, not used: the stream belongs to the test and may be gone by the time the next one
    // runs.
    static std::ostream*& LastStream() {
        static std::ostream* last = nullptr;
        return last;
    }

    void BeginWrite() override { Record("BeginWrite"); }
    void EndWrite() override { Record("EndWrite"); }
    void WriteObjectHeader(const std::string& Name, const std::string& Value) override {
        Record("header " + Name + "=" + Value);
    }
    void WriteBeginList(const std::string& Name, int32_t count) override {
        Record("list " + Name + "[" + std::to_string(count) + "]");
    }
    void WriteEndList() override { Record("endlist"); }
    void WriteDouble(const std::string& Name, double Value) override {
        // The single value is viewed as a span of length one, so scalars and arrays share one
        // number format.
        Record("double " + Name + "=" + Join(std::span<const double>(&Value, 1)));
    }
    void WriteString(const std::string& Name, const std::string& Value) override {
        Record("string " + Name + "=" + Value);
    }
    void WriteInt(const std::string& Name, int32_t Value) override {
        Record("int " + Name + "=" + std::to_string(Value));
    }
    void WriteDoubleArr(const std::string& Name, std::span<const double> Values) override {
        Record("doubles " + Name + "=" + Join(Values));
    }
    void WriteListIntArr(std::span<const int32_t> Values) override {
        Record("ints " + JoinInts(Values));
    }
    void WriteListObject(TBaseMathPersistence& Obj) override {
        // The marker is recorded before the nested save starts, so the nested object's own
        // BeginWrite to EndWrite lines follow it directly in the log. WriteObject below keeps the
        // same order.
        Record("listobject");
        SaveNestedObject(Obj);
    }
    void WriteObject(const std::string& Name, TBaseMathPersistence& Obj) override {
        Record("object " + Name);
        SaveNestedObject(Obj);
    }

    // Makes the base's stream pointer visible, so that tests can check it is null again once a
    // save has ended, whether normally or by an exception.
    std::ostream* Stream() const { return fStream; }

private:
    void Record(const std::string& line) {
        // The stream is noted before the failure check, so it is known even for a call that
        // throws. The log line comes last, which means that an injected failure leaves no line
        // behind. An empty FailAt has to be excluded first, because every line starts with the
        // empty text.
        LastStream() = fStream;
        if (!FailAt().empty() && line.rfind(FailAt(), 0) == 0) throw EWriteError("injected");
        Log().push_back(line);
    }
};

// Class reference passed to the save entry points that take a writer class instead of a writer.
// constinit demands constant initialization, so its address and content are valid before dynamic
// initializers run.
constinit const TMathPersistenceIOClassFor<TRecordingWriter> kRecordingWriterClass("TRecording");

class BaseMathPersistenceSave : public ::testing::Test {
protected:
    void SetUp() override {
        TRecordingWriter::Log().clear();
        // The recorder's statics outlive a test. A FailAt left over from an earlier one would make
        // an unrelated save throw, which is why TearDown resets it as well: later suites use the
        // same writer without this fixture.
        TRecordingWriter::FailAt().clear();
    }
    void TearDown() override { TRecordingWriter::FailAt().clear(); }
    static const std::vector<std::string>& Log() { return TRecordingWriter::Log(); }
};

// 3 x 2 holding 1..6 row by row, window (1, 0, 2, 2).
TDoubleMatrix* WindowedMatrix() {
    // Returned as a raw pointer that the callers wrap in an IMatrix straight away. The rows are 1
    // 2 3 and 4 5 6, so the window starting at column 1, row 0 sees 2 3 and 5 6.
    auto* m = new TDoubleMatrix({1, 2, 3, 4, 5, 6}, 3, 2);
    m->SetName("m");
    m->SetSubMatrix(1, 0, 2, 2);
    return m;
}

void ExpectWindow(const TDoubleMatrix& m, int32_t x, int32_t y, int32_t w, int32_t h) {
    EXPECT_EQ(m.OffsetX(), x);
    EXPECT_EQ(m.OffsetY(), y);
    EXPECT_EQ(m.Width(), w);
    EXPECT_EQ(m.Height(), h);
}

// The stored order matters to the loading side: sizes come before the data whose length they
// determine, and the window comes after it, because loading data resets the window. The data line
// holds all six values, not just the four inside the window.
const std::vector<std::string> kWindowedMatrixSave = {
    "BeginWrite",     "header obj=MTX",  "string Name=m",
    "int Width=3",    "int Height=2",    "doubles data=1,2,3,4,5,6",
    "int SubWidth=2", "int SubHeight=2", "int OffsetX=1",
    "int OffsetY=0",  "EndWrite",
};

TEST_F(BaseMathPersistenceSave, MatrixWritesHeaderFullSizeDataAndWindowInOrder) {
    IMatrix m(WindowedMatrix());
    TRecordingWriter writer;
    std::ostringstream out;
    writer.SaveToStream(*m, out);

    EXPECT_EQ(Log(), kWindowedMatrixSave);
    // Writing the full data must not disturb the caller's view. Item (0, 0) is counted from the
    // window's corner, so it is the 2 in column 1 of the full matrix, not the 1.
    ExpectWindow(*m, 1, 0, 2, 2);
    EXPECT_EQ(m->GetItems(0, 0), 2.0);
    EXPECT_EQ(TRecordingWriter::LastStream(), &out);
    // The stream is attached for the duration of the save: the recorder saw &out during the calls,
    // while the writer holds nothing afterwards.
    EXPECT_EQ(writer.Stream(), nullptr);
    EXPECT_EQ(m->Writer(), nullptr);
}

TEST_F(BaseMathPersistenceSave, EntryPointsOfObjectHandleAndClassReferenceAllRunTheSaveFlow) {
    IMatrix m(WindowedMatrix());
    std::ostringstream out;
    std::vector<std::function<void()>> entryPoints = {
        [&] { m->SaveToStream(out, &kRecordingWriterClass); },
        [&] {
            const TRef<IMathPersistence> persistent = m;
            persistent->SaveToStream(out, &kRecordingWriterClass);
        },
        [&] { kRecordingWriterClass.StaticSaveToStream(*m, out); },
    };
    for (size_t i = 0; i < entryPoints.size(); ++i) {
        // Cleared before each entry point, since the log is shared and would otherwise hold the
        // lines of the previous save too.
        TRecordingWriter::Log().clear();
        entryPoints[i]();
        EXPECT_EQ(Log(), kWindowedMatrixSave) << "entry point " << i;
        EXPECT_EQ(TRecordingWriter::LastStream(), &out);
    }
    EXPECT_EQ(m->Writer(), nullptr);
}

TEST_F(BaseMathPersistenceSave, EmptyMatrixWritesZeroSizesAndNoData) {
    IMatrix m(new TDoubleMatrix());
    // A default matrix is 1 x 1, so Clear is needed to reach 0 x 0. The expected log still
    // contains the "data" line with no values, so an empty matrix has the same sequence of records
    // as a filled one.
    m->Clear();
    TRecordingWriter writer;
    std::ostringstream out;
    writer.SaveToStream(*m, out);
    EXPECT_EQ(Log(), (std::vector<std::string>{"BeginWrite", "header obj=MTX",
                                               "string Name=", "int Width=0", "int Height=0",
                                               "doubles data=", "int SubWidth=0", "int SubHeight=0",
                                               "int OffsetX=0", "int OffsetY=0", "EndWrite"}));
}

TEST_F(BaseMathPersistenceSave, AlgorithmBaseWritesOnlyItsHeader) {
    // An object that adds no properties of its own still produces a complete save: begin, header
    // with its class name, end.
    TMatrixClass algo;
    TRecordingWriter writer;
    std::ostringstream out;
    writer.SaveToStream(algo, out);
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"BeginWrite", "header obj=TMatrixClass", "EndWrite"}));
}

// Whatever step of the save fails, the object keeps no writer, the writer no stream, and the
// matrix its window and values.
TEST_F(BaseMathPersistenceSave, FailingStepLeavesNothingAttached) {
    const char* steps[] = {"BeginWrite",   "header",       "string Name", "int Width",
                           "doubles data", "int SubWidth", "int OffsetY", "EndWrite"};
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        IMatrix m(WindowedMatrix());
        TRecordingWriter writer;
        std::ostringstream out;
        // Matched as a prefix, so "header" stops at "header obj=MTX" and "int OffsetY" at the last
        // property. The steps reach from the first call of the save to the last, with points
        // before, at and after the data.
        TRecordingWriter::FailAt() = step;
        try {
            writer.SaveToStream(*m, out);
            ADD_FAILURE() << "no exception";
        } catch (const EWriteError& e) {
            EXPECT_STREQ(e.what(), "injected");
        }
        EXPECT_EQ(m->Writer(), nullptr);
        EXPECT_EQ(writer.Stream(), nullptr);
        ExpectWindow(*m, 1, 0, 2, 2);
        // Widening to the full matrix shows the values outside the window as well, so damage to
        // the 1 or the 4 would be noticed too.
        m->UseFullMatrix();
        EXPECT_EQ(m->SubMatrix(), (TDoubleDynArray{1, 2, 3, 4, 5, 6}));
    }
}

// ---- writing routines and lists ----

// Runs the writing routines a test gives it.
class TScripted : public TBaseMathPersistence {
public:
    // Receives the object itself, so one lambda can be written before the object exists. The using
    // declarations below republish the base's writing routines, which lets scripts and test bodies
    // call them directly.
    std::function<void(TScripted&)> script;
    void DefineProps() override {
        // Without a script the object writes no properties, just its header.
        if (script) script(*this);
    }
    using TBaseMathPersistence::AddDoubleArrProperty;
    using TBaseMathPersistence::AddDoubleProperty;
    using TBaseMathPersistence::AddIntProperty;
    using TBaseMathPersistence::AddListIntArr;
    using TBaseMathPersistence::AddListObject;
    using TBaseMathPersistence::AddObjectProperty;
    using TBaseMathPersistence::AddStringProperty;
    using TBaseMathPersistence::BeginList;
    using TBaseMathPersistence::EndList;
};

TEST_F(BaseMathPersistenceSave, WritingRoutinesForwardListsAndNestedObjects) {
    TScripted child;
    // The child is saved twice by the parent below, once as a list entry and once as a named
    // property. That is allowed because the first nested save has ended before the second begins.
    child.script = [](TScripted& self) { self.AddIntProperty("k", 7); };
    TScripted obj;
    obj.script = [&](TScripted& self) {
        EXPECT_FALSE(self.InList());
        self.AddDoubleProperty("d", 0.5);
        self.AddStringProperty("s", "text");
        const double arr[] = {1, 2};
        self.AddDoubleArrProperty("a", arr);
        self.BeginList("L", 2);
        EXPECT_TRUE(self.InList());
        const int32_t ints[] = {3, -4};
        self.AddListIntArr(ints);
        self.AddListObject(child);
        self.EndList();
        EXPECT_FALSE(self.InList());
        self.AddObjectProperty("c", child);
    };
    TRecordingWriter writer;
    std::ostringstream out;
    writer.SaveToStream(obj, out);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "BeginWrite", "header obj=TScripted", "double d=0.5", "string s=text",
                         "doubles a=1,2", "list L[2]", "ints 3,-4", "listobject", "BeginWrite",
                         "header obj=TScripted", "int k=7", "EndWrite", "endlist", "object c",
                         "BeginWrite", "header obj=TScripted", "int k=7", "EndWrite", "EndWrite"}));
    EXPECT_EQ(child.Writer(), nullptr);
    EXPECT_EQ(obj.Writer(), nullptr);
}

TEST_F(BaseMathPersistenceSave, ListEntryOutsideAListIsAWriteError) {
    const int32_t ints[] = {1};
    const std::vector<std::pair<const char*, std::function<void(TScripted&)>>> cases = {
        {"before BeginList", [&](TScripted& s) { s.AddListIntArr(ints); }},
        {"after EndList",
         [&](TScripted& s) {
             // The first entry is legitimate and gets recorded; the one after EndList must throw.
             // This distinguishes a check for "a list is open now" from one for "a list was opened
             // at some time".
             s.BeginList("L", 1);
             s.AddListIntArr(ints);
             s.EndList();
             s.AddListIntArr(ints);
         }},
    };
    for (const auto& [what, script] : cases) {
        SCOPED_TRACE(what);
        TRecordingWriter::Log().clear();
        TScripted obj;
        obj.script = script;
        TRecordingWriter writer;
        std::ostringstream out;
        try {
            writer.SaveToStream(obj, out);
            ADD_FAILURE() << "no exception";
        } catch (const EWriteError& e) {
            EXPECT_STREQ(e.what(), "Error call \"addlist x\" function without call of BeginList");
        }
        EXPECT_EQ(obj.Writer(), nullptr);
        // The refused entry never reached the writer.
        EXPECT_EQ(std::count(Log().begin(), Log().end(), "ints 1"), what[0] == 'b' ? 0 : 1);
    }
}

TEST_F(BaseMathPersistenceSave, WritingRoutineWithoutWriterFailsTheAssertion) {
    TScripted obj;
    const int32_t ints[] = {1};
    // No save is running, so the object has no writer attached. The last call even passes the
    // object to itself and must still fail on the missing writer, ahead of any check for
    // self-containment.
    const std::vector<std::function<void()>> calls = {
        [&] { obj.AddIntProperty("x", 1); },      [&] { obj.AddStringProperty("x", "y"); },
        [&] { obj.BeginList("x", 0); },           [&] { obj.AddListIntArr(ints); },
        [&] { obj.AddObjectProperty("x", obj); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        try {
            calls[i]();
            ADD_FAILURE() << "call " << i << ": no exception";
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), "No writer assigned") << "call " << i;
        }
    }
}

TEST_F(BaseMathPersistenceSave, ObjectContainingItselfIsRefusedAndDetached) {
    TScripted obj;
    // Without a check this would recurse endlessly, because saving the object runs the script,
    // which saves the object again. The nested attempt is refused, and the exception passes
    // through the outer save, which must still detach.
    obj.script = [](TScripted& self) { self.AddObjectProperty("me", self); };
    TRecordingWriter writer;
    std::ostringstream out;
    try {
        writer.SaveToStream(obj, out);
        ADD_FAILURE() << "no exception";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Object \"TScripted\" is already being saved");
    }
    EXPECT_EQ(obj.Writer(), nullptr);
    EXPECT_EQ(writer.Stream(), nullptr);
}

// ---- the matrix's load side ----

TEST(BaseMathPersistenceMatrix, PropertyKindsIgnoreLetterCase) {
    TDoubleMatrix m;
    // The kind belongs to the element, so the array "data" counts as pkDouble. "Widths" shows that
    // a known name followed by more letters does not match, and "obj", the name used in the
    // header, is not a property.
    const std::pair<const char*, TPersistPropType> cases[] = {
        {"WIDTH", pkInteger},    {"height", pkInteger},
        {"SubWidth", pkInteger}, {"subheight", pkInteger},
        {"OFFSETX", pkInteger},  {"offsetY", pkInteger},
        {"name", pkString},      {"DATA", pkDouble},
        {"Widths", pkNone},      {"", pkNone},
        {"obj", pkNone},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(m.PropTypeOfName(name), kind) << name;
}

// A fresh empty matrix fed through the hooks, as a reader would.
class BaseMathPersistenceLoad : public ::testing::Test {
public:
    // A new TDoubleMatrix is 1 x 1; clearing it makes sure that whatever size a test finds came
    // from the hooks.
    BaseMathPersistenceLoad() : m(new TDoubleMatrix()) { m->Clear(); }
    void Sizes(int32_t w, int32_t h) {
        m->OnLoadIntProperty("Width", w);
        m->OnLoadIntProperty("Height", h);
    }
    // A consistent 3 x 2 matrix: sizes, then its data.
    void Stored3x2() {
        // Sizes go first because the array's length is checked against them: 3 * 2 = 6 values,
        // here zeros.
        Sizes(3, 2);
        m->OnLoadDoubleArr("data", TDoubleDynArray(6));
    }
    // Arguments follow the stored order, size before offset, unlike SetSubMatrix, which takes the
    // offset first.
    void Window(int32_t w, int32_t h, int32_t x, int32_t y) {
        m->OnLoadIntProperty("SubWidth", w);
        m->OnLoadIntProperty("SubHeight", h);
        m->OnLoadIntProperty("OffsetX", x);
        m->OnLoadIntProperty("OffsetY", y);
    }
    // Public like the helpers, because the case tables below reach them through a
    // BaseMathPersistenceLoad reference, which protected access from a derived test class would
    // not permit. Tests may replace the matrix.
    IMatrix m;
};

TEST_F(BaseMathPersistenceLoad, HooksRebuildMatrixWithItsWindow) {
    m->OnLoadStringProperty("NAME", "loaded");
    Sizes(3, 2);
    m->OnLoadDoubleArr("Data", {1, 2, 3, 4, 5, 6});
    ExpectWindow(*m, 0, 0, 3, 2); // data resets the window to the whole matrix
    // Two wide and one high at column 1, row 1. The second row is 4 5 6, so the window shows 5 and
    // 6. A row of three doubles is padded to four, which gives the line width of 32 bytes.
    Window(2, 1, 1, 1);
    m->OnLoadFinished();

    EXPECT_EQ(m->Name(), "loaded");
    EXPECT_EQ(m->FullWidth(), 3);
    EXPECT_EQ(m->FullHeight(), 2);
    ExpectWindow(*m, 1, 1, 2, 1);
    EXPECT_EQ(m->SubMatrix(), (TDoubleDynArray{5, 6}));
    EXPECT_EQ(m->LineWidth(), 32);
}

TEST_F(BaseMathPersistenceLoad, DataOfWrongLengthIsRejected) {
    // One value too few and one too many for 3 x 2. Braces list five elements, while parentheses
    // create seven zeros.
    for (const TDoubleDynArray& values : {TDoubleDynArray{1, 2, 3, 4, 5}, TDoubleDynArray(7)}) {
        m = IMatrix(new TDoubleMatrix());
        Sizes(3, 2);
        try {
            m->OnLoadDoubleArr("data", values);
            ADD_FAILURE() << values.size() << " values accepted";
        } catch (const EBaseMatrixException& e) {
            // The exact type is compared because EPersistenceFormatError would be caught here as
            // well; the hook itself raises the plain matrix exception.
            EXPECT_EQ(typeid(e), typeid(EBaseMatrixException));
            EXPECT_STREQ(e.what(), "The loaded array does not fit the expected size.");
        }
    }
}

TEST_F(BaseMathPersistenceLoad, OtherNamesLeaveTheMatrixAlone) {
    Sizes(2, 1);
    m->OnLoadDoubleArr("data", {1, 2});
    // A single value would not fit the 2 x 1 matrix, so this call would throw if the hook ignored
    // the name.
    m->OnLoadDoubleArr("other", {7});
    m->OnLoadIntProperty("other", 9);
    m->OnLoadStringProperty("other", "x");
    m->OnLoadFinished();
    EXPECT_EQ(m->SubMatrix(), (TDoubleDynArray{1, 2}));
    EXPECT_EQ(m->Name(), "");
}

TEST_F(BaseMathPersistenceLoad, StoredEmptyMatrixLoadsEmpty) {
    IMatrix fresh(new TDoubleMatrix()); // what a registry entry creates: 1 x 1
    fresh->OnLoadIntProperty("Width", 0);
    fresh->OnLoadIntProperty("Height", 0);
    fresh->OnLoadDoubleArr("data", {});
    for (const char* name : {"SubWidth", "SubHeight", "OffsetX", "OffsetY"})
        fresh->OnLoadIntProperty(name, 0);
    fresh->OnLoadFinished();
    EXPECT_EQ(fresh->FullWidth(), 0);
    EXPECT_EQ(fresh->FullHeight(), 0);
    EXPECT_EQ(fresh->StartElement(), nullptr);
}

TEST_F(BaseMathPersistenceLoad, ContradictingSizesAndWindowsAreRejectedWhenTheLoadFinishes) {
    struct TCase {
        const char* what;
        // Feeds the hooks of the fixture it is given. It may also replace the fixture's matrix, as
        // the third case does to get an object that is still 1 x 1.
        std::function<void(BaseMathPersistenceLoad&)> feed;
        const char* message;
    };
    const char* const kSize = "The loaded matrix size does not match its data.";
    const char* const kWindow = "The loaded window lies outside the matrix.";
    const char* const kNegative = "The loaded matrix has a negative size or offset.";
    const std::vector<TCase> cases = {
        {"sizes without data", [](auto& t) { t.Sizes(3, 2); }, kSize},
        {"width without data", [](auto& t) { t.m->OnLoadIntProperty("Width", 3); }, kSize},
        {"nothing at all on a 1 x 1 object", [](auto& t) { t.m = IMatrix(new TDoubleMatrix()); },
         kSize},
        {"window wider than the matrix",
         [](auto& t) {
             t.Stored3x2();
             // Offset 2 plus width 2 makes 4, one more than the full width of 3.
             t.Window(2, 2, 2, 0);
         },
         kWindow},
        {"window below the matrix",
         [](auto& t) {
             t.Stored3x2();
             // Offset 2 plus height 1 makes 3, beyond the full height of 2.
             t.Window(1, 1, 0, 2);
         },
         kWindow},
        {"window on an empty matrix", [](auto& t) { t.Window(1, 1, 0, 0); }, kWindow},
        {"offset overflowing 32 bits",
         [](auto& t) {
             t.Stored3x2();
             // Added in 32 bits, the two values would typically wrap to -2 and seem to fit, so the
             // bounds check needs wider or rearranged arithmetic.
             t.Window(0x7FFFFFFF, 1, 0x7FFFFFFF, 0);
         },
         kWindow},
        {"negative full size", [](auto& t) { t.Sizes(-3, -2); }, kNegative},
        {"negative window size",
         [](auto& t) {
             t.Stored3x2();
             // Offset 1 plus width -1 is 0, which lies within the width of 3. An upper bound alone
             // would accept it, so the sign needs its own check.
             t.Window(-1, 2, 1, 0);
         },
         kNegative},
        {"negative offset",
         [](auto& t) {
             t.Stored3x2();
             t.Window(1, 1, 0, -1);
         },
         kNegative},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        m = IMatrix(new TDoubleMatrix());
        m->Clear();
        c.feed(*this);
        try {
            m->OnLoadFinished();
            ADD_FAILURE() << "accepted";
        } catch (const EPersistenceFormatError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// What the matrix writes arrives once each and in the written order; "data" resets the window,
// so a window before it would be lost, and a second value would silently win. The hook that
// receives the offending property rejects it.
TEST_F(BaseMathPersistenceLoad, RepeatedOrReorderedPropertiesAreRejected) {
    struct TCase {
        const char* what;
        // The last name is the one that must be refused; those before it must be accepted.
        std::vector<const char*> names; // integers, except "Name" and "data"
        const char* message;
    };
    const std::vector<TCase> cases = {
        {"window before data",
         {"Width", "Height", "SubWidth", "data"},
         "The loaded matrix stores \"data\" after \"SubWidth\"."},
        {"width after data",
         {"Width", "Height", "data", "Width"},
         "The loaded matrix stores \"Width\" twice."},
        {"height after data",
         {"Width", "data", "HEIGHT"},
         "The loaded matrix stores \"Height\" after \"data\"."},
        {"name last",
         {"Width", "Height", "data", "OffsetY", "Name"},
         "The loaded matrix stores \"Name\" after \"OffsetY\"."},
        {"name twice", {"Name", "name"}, "The loaded matrix stores \"Name\" twice."},
        {"data twice",
         {"Width", "Height", "data", "Data"},
         "The loaded matrix stores \"data\" twice."},
        {"offsets swapped",
         {"Width", "Height", "data", "OffsetY", "OffsetX"},
         "The loaded matrix stores \"OffsetX\" after \"OffsetY\"."},
        {"window twice",
         {"Width", "Height", "data", "SubWidth", "SubHeight", "SubHeight"},
         "The loaded matrix stores \"SubHeight\" twice."},
    };
    // Picks the hook by the kind of the name. The array is made as long as the current sizes
    // require, so that its length can't be the reason for a refusal and the order check is what
    // gets tested.
    const auto deliver = [](TDoubleMatrix& target, const char* name) {
        if (SameText(name, "Name"))
            target.OnLoadStringProperty(name, "n");
        else if (SameText(name, "data"))
            // As long as the sizes loaded so far ask for.
            target.OnLoadDoubleArr(
                name, TDoubleDynArray(size_t(target.FullWidth()) * size_t(target.FullHeight())));
        else
            target.OnLoadIntProperty(name, SameText(name, "Width")    ? 3
                                           : SameText(name, "Height") ? 2
                                                                      : 1);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        IMatrix fresh(new TDoubleMatrix());
        // Delivers everything but the last name, outside the try block, so a refusal that comes
        // too early fails the test instead of passing for the expected one.
        for (size_t i = 0; i + 1 < c.names.size(); ++i)
            deliver(*fresh, c.names[i]);
        try {
            deliver(*fresh, c.names.back());
            ADD_FAILURE() << "accepted";
        } catch (const EPersistenceFormatError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Each once, in order, some left out: accepted.
    IMatrix partial(new TDoubleMatrix());
    for (const char* name : {"Width", "Height", "data", "SubHeight", "OffsetY"})
        deliver(*partial, name);
    partial->OnLoadFinished();
    // The properties left out keep what the data set: the full width of 3 and offset 0. SubHeight
    // and OffsetY were delivered as 1, which gives the window (0, 1, 3, 1).
    ExpectWindow(*partial, 0, 1, 3, 1);
}

// ---- reader/writer base, files and registry ----

TEST(BaseMathPersistenceIO, BaseHasNoFormatToRead) {
    // The recorder overrides the writing side alone, so loading reaches the base's implementation,
    // which has no format and raises EAbstractError.
    TRecordingWriter io;
    std::istringstream in("anything");
    EXPECT_THROW((void)io.LoadFromStream(in), EAbstractError);
}

TEST(BaseMathPersistenceIO, FileThatCannotBeOpenedOrCreatedIsNamed) {
    TRecordingWriter io;
    // The directory itself is missing, so opening and creating fail alike. The expected texts
    // include the operating system's reason after the file name.
    const std::string missing = "/nonexistent-dir/none.bin";
    try {
        (void)io.LoadFromFile(missing);
        ADD_FAILURE() << "no exception";
    } catch (const EFileStreamError& e) {
        EXPECT_STREQ(e.what(), "Cannot open file \"/nonexistent-dir/none.bin\": No such file or "
                               "directory");
    }
    IMatrix m(new TDoubleMatrix(2, 2));
    const std::vector<std::function<void()>> saves = {
        [&] { io.SaveToFile(*m, missing); },
        [&] { m->SaveToFile(missing, &kRecordingWriterClass); },
        [&] { kRecordingWriterClass.StaticSaveToFile(*m, missing); },
    };
    for (size_t i = 0; i < saves.size(); ++i) {
        try {
            saves[i]();
            ADD_FAILURE() << "save " << i << ": no exception";
        } catch (const EFileStreamError& e) {
            EXPECT_STREQ(e.what(), "Cannot create file \"/nonexistent-dir/none.bin\": No such "
                                   "file or directory");
        }
        // The file could not be created, so no save ever ran, and the matrix must not be left with
        // a writer.
        EXPECT_EQ(m->Writer(), nullptr);
    }
}

TEST(BaseMathPersistenceRegistry, MatrixIsRegisteredAndCreatesEmptyMatrices) {
    const TPersistentClass cls = FindPersistentClass("MTX");
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->ClassIdentifier(), "MTX");
    EXPECT_NE(std::find(PersistentClassList().begin(), PersistentClassList().end(), cls),
              PersistentClassList().end());
    // CreateEmpty hands over a new object, which the TRef releases at the end of the test.
    const TRef<TBaseMathPersistence> obj(cls->CreateEmpty());
    ASSERT_NE(dynamic_cast<TDoubleMatrix*>(obj.get()), nullptr);
    EXPECT_EQ(obj->ClassIdentifier(), "MTX");
    // Identifiers are matched exactly.
    EXPECT_EQ(FindPersistentClass("mtx"), nullptr);
    EXPECT_EQ(FindPersistentClass("MTX "), nullptr);
}

TEST(BaseMathPersistenceRegistry, SecondEntryForATakenIdentifierIsRefused) {
    const size_t before = PersistentClassList().size();
    RegisterPersistentClass(FindPersistentClass("MTX")); // the same entry again: no change
    EXPECT_EQ(PersistentClassList().size(), before);

    // A different entry object under a taken identifier, unlike the repeated registration above,
    // which passes the same pointer. It is static because the registry stores pointers, and an
    // entry accepted by mistake must not dangle afterwards.
    static constinit const TPersistentClassFor<TDoubleMatrix> impostor("MTX");
    try {
        RegisterPersistentClass(&impostor);
        ADD_FAILURE() << "no exception";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Persistent class identifier registered twice");
    }
    EXPECT_EQ(PersistentClassList().size(), before);
    EXPECT_NE(FindPersistentClass("MTX"), &impostor);
}

TEST(BaseMathPersistenceRegistry, SameTextIgnoresAsciiCaseOnly) {
    EXPECT_TRUE(SameText("OffsetX", "OFFSETX"));
    EXPECT_TRUE(SameText("", ""));
    // A prefix must not match, and neither must a text of equal length that differs in its
    // letters. In the last pair the second bytes, 0xA4 and 0x84, differ just in bit 0x20, the one
    // separating ASCII upper and lower case, so folding by that bit without a range check would
    // wrongly equate them.
    EXPECT_FALSE(SameText("Width", "Widt"));
    EXPECT_FALSE(SameText("Width", "Wideh"));
    EXPECT_FALSE(SameText("\xc3\xa4", "\xc3\x84")); // non-ASCII letters stay distinct
}

} // namespace
} // namespace voralin
