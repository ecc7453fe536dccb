/*
 * Pins down the binary persistence format from both ends. A byte builder assembles streams by
 * hand, so the writer's output is compared with bytes it did not produce, and the reader is given
 * input the writer would never create. Round trips compare values by their bits and saved objects
 * by their bytes. Special stream buffers imitate pipes, failing devices and streams of gigabytes.
 * A registered test container logs its hook calls and counts its live instances; the fixture
 * checks that count around each test, so an object left behind by a failed load is noticed.
 */
#include "voralin/matrix/BinaryPersistence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <unistd.h>

#include "support/AllocationCap.h"
#include "support/PropertyBox.h"
#include "voralin/matrix/Matrix.h"

namespace voralin {
namespace {

// ---- a container with every kind of property, registered as "TestBox" ----

// Logs every hook call and counts the live boxes.
class TTestBox : public voralin::testing::TPropertyBox {
public:
    // Changed in the constructor and destructor alone, so it counts nested boxes too, whoever owns
    // them. Tests that compare it must let their references go out of scope first.
    static inline std::atomic<int> sLive{0};
    // Whether the object hooks keep what they are given.
    static inline bool sTakeObjects = true;

    TTestBox() { ++sLive; }
    ~TTestBox() override { --sLive; }

    // Every hook call in order.
    std::vector<std::string> log;

    std::string ClassIdentifier() const override { return "TestBox"; }

    void OnLoadDoubleProperty(const std::string& Name, double Value) override {
        // The value is left out of the log, since tests store NaNs in it; they check it through
        // the box's field instead. Hooks for kinds the box has fields for pass on to TPropertyBox,
        // while the others just log.
        log.push_back("double " + Name);
        TPropertyBox::OnLoadDoubleProperty(Name, Value);
    }
    void OnLoadStringProperty(const std::string& Name, const std::string& Value) override {
        log.push_back("text " + Name + "=" + Value);
        TPropertyBox::OnLoadStringProperty(Name, Value);
    }
    void OnLoadIntProperty(const std::string& Name, int32_t Value) override {
        log.push_back("int " + Name + "=" + std::to_string(Value));
    }
    bool OnLoadObject(const std::string& Name, TBaseMathPersistence* Obj) override {
        log.push_back("object " + Name + "=" + Obj->ClassIdentifier());
        // The result tells the caller whether the box kept the object. With sTakeObjects off, the
        // short circuit skips the base hook, so nothing holds a reference and the reader has to
        // release the object.
        return sTakeObjects && TPropertyBox::OnLoadObject(Name, Obj);
    }
    bool OnLoadListObject(TBaseMathPersistence* Obj) override {
        log.push_back("entry " + Obj->ClassIdentifier());
        return sTakeObjects && TPropertyBox::OnLoadListObject(Obj);
    }
    void OnLoadBeginList(const std::string& Name, int32_t count) override {
        log.push_back("begin " + Name + "[" + std::to_string(count) + "]");
    }
    void OnLoadEndList() override { log.push_back("end"); }
    void OnLoadDoubleArr(const std::string& Name, const TDoubleDynArray& Value) override {
        log.push_back("doubles " + Name + "[" + std::to_string(Value.size()) + "]");
    }
    void OnLoadListIntArr(const TIntegerDynArray& Value) override {
        log.push_back("ints[" + std::to_string(Value.size()) + "]");
        TPropertyBox::OnLoadListIntArr(Value);
    }
    void OnLoadFinished() override { log.push_back("finished"); }
};

// Registered under an identifier it does not write.
class TTestLiar : public TBaseMathPersistence {
public:
    // Differs from the identifier it is registered under below, "TestLiar". A reader that looks up
    // the class by the stored name must notice that the created object calls itself something
    // else.
    std::string ClassIdentifier() const override { return "Liar"; }
    void DefineProps() override {}
};

constinit const TPersistentClassFor<TTestBox> kTestBoxClass("TestBox");
constinit const TPersistentClassFor<TTestLiar> kTestLiarClass("TestLiar");
// Exists for the side effect of its initializer: the comma expression registers both classes
// during static initialization and then yields true. The registry keeps the addresses, which is
// fine for objects of static storage duration.
[[maybe_unused]] const bool kTestClassesRegistered =
    (RegisterPersistentClass(&kTestBoxClass), RegisterPersistentClass(&kTestLiarClass), true);

// ---- hand-made streams: the format as the documentation states it ----

class TBytes {
public:
    // The appending methods return the builder itself, so records can be chained. Nothing is
    // checked on the way, which is what makes it possible to build malformed streams.
    TBytes& U8(uint8_t v) {
        s.push_back(static_cast<char>(v));
        return *this;
    }
    TBytes& U32(uint32_t v) {
        // Shifts instead of copying memory, so the least significant byte comes first on any host:
        // 0x01000001 becomes 01 00 00 01.
        for (int i = 0; i < 4; ++i)
            U8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The conversion to unsigned keeps the two's complement pattern, so -1 is stored as four bytes
    // FF.
    TBytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    TBytes& F64(double d) {
        // Takes the bit pattern itself, so signalling NaNs and the sign of zero reach the stream
        // unchanged.
        const uint64_t v = std::bit_cast<uint64_t>(d);
        for (int i = 0; i < 8; ++i)
            U8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    TBytes& Text(const std::string& t) {
        // A text is its byte length in four bytes, then the bytes without a terminator. "obj"
        // takes 7 bytes, and embedded zero bytes are allowed.
        U32(static_cast<uint32_t>(t.size()));
        s += t;
        return *this;
    }
    TBytes& Raw(const std::string& t) {
        s += t;
        return *this;
    }
    // Eight bytes of magic and four of version: the first record of a stream is at offset 12.
    TBytes& Start(uint32_t version = 1) { return Raw("VRLNPERS").U32(version); }
    // One tag byte, 7 bytes for "obj", then the identifier with its length: 15 bytes for "MTX", 19
    // for "TestBox". The expected offsets in the malformed cases are built on these sizes.
    TBytes& Header(const std::string& id) { return U8(0x01).Text("obj").Text(id); }
    // A record that is nothing but its tag, so the end of an object is one byte long. The cases
    // below find the last end record by subtracting 1 from the size.
    TBytes& End() { return U8(0x02); }
    // Stores the announced number of entries, which need not match what is appended later. For
    // "Index" the record is 1 + 9 + 4 = 14 bytes.
    TBytes& BeginList(const std::string& name, int32_t count) {
        return U8(0x03).Text(name).I32(count);
    }
    TBytes& EndList() { return U8(0x04); }
    TBytes& Double(const std::string& name, double v) { return U8(0x05).Text(name).F64(v); }
    TBytes& Int(const std::string& name, int32_t v) { return U8(0x06).Text(name).I32(v); }
    TBytes& String(const std::string& name, const std::string& v) {
        return U8(0x07).Text(name).Text(v);
    }
    TBytes& Doubles(const std::string& name, const std::vector<double>& v) {
        // The count is taken from the vector. Cases that need a false count write the tag, name
        // and count by hand instead.
        U8(0x08).Text(name).U32(static_cast<uint32_t>(v.size()));
        for (double d : v)
            F64(d);
        return *this;
    }
    TBytes& Ints(const std::vector<int32_t>& v) {
        U8(0x09).U32(static_cast<uint32_t>(v.size()));
        for (int32_t i : v)
            I32(i);
        return *this;
    }
    // Announces an object as the next list entry. Like Object below, it writes no content; the
    // caller has to append the nested object's header, properties and end.
    TBytes& ListObject() { return U8(0x0A); }
    TBytes& Object(const std::string& name) { return U8(0x0B).Text(name); }
    // The records of a matrix object.
    TBytes& Matrix(int32_t w, int32_t h, const std::vector<double>& data, int32_t sw, int32_t sh,
                   int32_t ox, int32_t oy, const std::string& name = "") {
        // A complete object from header to end record, in the order the matrix itself writes. The
        // window arguments follow that order too, size before offset, which differs from
        // SetSubMatrix.
        return Header("MTX")
            .String("Name", name)
            .Int("Width", w)
            .Int("Height", h)
            .Doubles("data", data)
            .Int("SubWidth", sw)
            .Int("SubHeight", sh)
            .Int("OffsetX", ox)
            .Int("OffsetY", oy)
            .End();
    }
    // Also the offset at which the next appended record will start, which is how most expected
    // error positions are computed.
    int64_t Size() const { return static_cast<int64_t>(s.size()); }

    std::string s;
};

// Builds the whole expected message, so a case fails when either the offset or the wording is off.
std::string At(int64_t offset, const std::string& detail) {
    return "Malformed binary persistence stream at byte " + std::to_string(offset) + ": " + detail;
}

// ---- streams that cannot seek, cannot read or cannot write ----

// Serves its bytes but cannot tell its size (seeking fails), like a pipe.
class TForwardOnlyBuf : public std::streambuf {
public:
    explicit TForwardOnlyBuf(std::string data) : fData(std::move(data)) {
        // The get area covers the entire string from the start, so the inherited underflow, which
        // reports the end, is reached after the last byte. The inherited seek functions always
        // fail, and that makes the stream look like a pipe.
        setg(fData.data(), fData.data(), fData.data() + fData.size());
    }

private:
    std::string fData;
};

class TFailingReadBuf : public std::streambuf {
protected:
    // Formatted and unformatted input functions of std::istream catch this and set badbit, or
    // rethrow it when badbit is in the exception mask. The tests use both settings.
    int_type underflow() override { throw std::runtime_error("device gone"); }
};

class TFailingWriteBuf : public std::streambuf {
protected:
    // There is no put area, so the first byte written already arrives here and is refused, which
    // makes the std::ostream set badbit.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

// head, then zeros zero bytes, then tail, produced as they are read: a stream of gigabytes
// that takes no memory. Seekable or not, like the two kinds the reader meets.
class TLazyStreamBuf : public std::streambuf {
public:
    TLazyStreamBuf(std::string head, uint64_t zeros, std::string tail, bool seekable)
        : fHead(std::move(head)), fTail(std::move(tail)), fZeros(zeros), fSeekable(seekable) {}

protected:
    int_type underflow() override {
        // The chunk that was just used up is added to the base position. On the first call, and
        // after a seek, the get area is empty, so the sum is 0 and the position stays where it is.
        fBase += static_cast<uint64_t>(egptr() - eback());
        if (fBase >= Size()) {
            // Leaves an empty get area at the end, so that further calls add nothing to fBase and
            // report the end again.
            setg(fChunk, fChunk, fChunk);
            return traits_type::eof();
        }
        // The last chunk may be shorter than the 64 KiB buffer. n is at least 1 here, because the
        // end was ruled out above, so fChunk[0] is valid.
        const uint64_t n = std::min<uint64_t>(sizeof(fChunk), Size() - fBase);
        for (uint64_t i = 0; i < n; ++i)
            fChunk[i] = ByteAt(fBase + i);
        setg(fChunk, fChunk, fChunk + n);
        return traits_type::to_int_type(fChunk[0]);
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        // The position within the chunk counts as well: with fBase at 65536 and 10 bytes of the
        // chunk read, the current position is 65546. Asking for the position is a seek by 0 from
        // here, so it takes this path too.
        const auto here = static_cast<off_type>(fBase + static_cast<uint64_t>(gptr() - eback()));
        const off_type from = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::cur ? here
                                                          : static_cast<off_type>(Size());
        return seekpos(pos_type(from + off), std::ios_base::in);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        const auto at = static_cast<off_type>(pos);
        // Position Size() itself is allowed, as seeking to the end is how a reader learns the
        // size. A result of -1 is the standard way for a stream buffer to report a failed seek,
        // and the forward-only variant always answers that way.
        if (!fSeekable || at < 0 || static_cast<uint64_t>(at) > Size())
            return pos_type(off_type(-1));
        fBase = static_cast<uint64_t>(at);
        // Empties the get area, so the next read fetches a chunk from the new position and
        // underflow has nothing to add to fBase.
        setg(fChunk, fChunk, fChunk);
        return pos;
    }

private:
    uint64_t Size() const { return fHead.size() + fZeros + fTail.size(); }
    char ByteAt(uint64_t i) const {
        // With a head of 10 bytes and 100 zeros, index 5 is head[5], index 50 falls among the
        // zeros and index 112 is tail[2]. Callers keep the index below Size().
        if (i < fHead.size()) return fHead[i];
        i -= fHead.size();
        return i < fZeros ? '\0' : fTail[i - fZeros];
    }

    std::string fHead, fTail;
    uint64_t fZeros;
    bool fSeekable;
    uint64_t fBase = 0; // stream position of fChunk[0]
    char fChunk[1 << 16];
};

// ---- helpers ----

std::string Save(TBaseMathPersistence& obj) {
    std::ostringstream out;
    obj.SaveToStream(out, TBinaryWriter::ClassType());
    return out.str();
}

TRef<TBaseMathPersistence> Load(const std::string& bytes) {
    std::istringstream in(bytes);
    TBinaryReader reader;
    // The reader returns a raw pointer; wrapping it at once gives the object an owner. If loading
    // throws there is nothing to wrap, and what was created so far is the reader's to release.
    return TRef<TBaseMathPersistence>(reader.LoadFromStream(in));
}

IMatrix LoadMatrix(const std::string& bytes) {
    const TRef<TBaseMathPersistence> obj = Load(bytes);
    auto* m = dynamic_cast<TDoubleMatrix*>(obj.get());
    // A non-fatal check, because ASSERT macros need a function returning void. With another class
    // the result is an empty reference, so callers assert on it before use. The returned IMatrix
    // takes its own reference before obj gives up the first one.
    EXPECT_NE(m, nullptr);
    return IMatrix(m);
}

// The full matrix, whatever the window.
TDoubleDynArray FullData(TDoubleMatrix& m) {
    // The window is remembered, widened, and put back after the values have been copied. The
    // matrix is changed for a moment, hence the non-const parameter.
    const int32_t x = m.OffsetX(), y = m.OffsetY(), w = m.Width(), h = m.Height();
    m.UseFullMatrix();
    TDoubleDynArray data = m.SubMatrix();
    m.SetSubMatrix(x, y, w, h);
    return data;
}

void ExpectBitsEqual(const TDoubleDynArray& a, const TDoubleDynArray& b) {
    // Ends this function at once when the lengths differ, so the loop can't index past the shorter
    // array. Comparing bits rather than values matters twice: a NaN never equals itself, and -0
    // equals +0.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint64_t>(a[i]), std::bit_cast<uint64_t>(b[i])) << "element " << i;
}

void ExpectSameMatrix(TDoubleMatrix& loaded, TDoubleMatrix& original) {
    EXPECT_EQ(loaded.Name(), original.Name());
    EXPECT_EQ(loaded.FullWidth(), original.FullWidth());
    EXPECT_EQ(loaded.FullHeight(), original.FullHeight());
    EXPECT_EQ(loaded.OffsetX(), original.OffsetX());
    EXPECT_EQ(loaded.OffsetY(), original.OffsetY());
    EXPECT_EQ(loaded.Width(), original.Width());
    EXPECT_EQ(loaded.Height(), original.Height());
    ExpectBitsEqual(FullData(loaded), FullData(original));
}

// Values whose bits any conversion on the way would change.
const uint64_t kSpecialBits[] = {
    0x0000000000000000, // +0
    0x8000000000000000, // -0
    0x7FF0000000000000, // +inf
    0xFFF0000000000000, // -inf
    0x7FF8000000000123, // quiet NaN with payload
    0x7FF0000000000001, // signalling NaN
    0xFFF4DEADBEEF0001, // negative signalling NaN with payload
    0x0000000000000001, // smallest subnormal
    0x800FFFFFFFFFFFFF, // largest negative subnormal
    0x0010000000000000, // DBL_MIN
    0x7FEFFFFFFFFFFFFF, // DBL_MAX
    0x3FD5555555555555, // 1/3
    0xC00921FB54442D18, // -pi
};

double Special(size_t i) {
    // Cycles through the 13 patterns, so index 13 is +0 again and a matrix of any size can be
    // filled.
    return std::bit_cast<double>(kSpecialBits[i % std::size(kSpecialBits)]);
}

class BinaryPersistence : public ::testing::Test {
protected:
    void SetUp() override {
        TTestBox::sTakeObjects = true;
        // Boxes surviving from an earlier test would falsify the counts. TearDown makes the same
        // check after the test body's local references are gone.
        ASSERT_EQ(TTestBox::sLive, 0);
    }
    void TearDown() override {
        TTestBox::sTakeObjects = true;
        EXPECT_EQ(TTestBox::sLive, 0) << "boxes left behind";
    }
};

// ---- the format itself ----

TEST_F(BinaryPersistence, SmallMatrixHasTheDocumentedBytes) {
    IMatrix m(new TDoubleMatrix({1.5}, 1, 1));
    m->SetName("a");
    // The expected bytes come from the builder, not from the writer, so an error shared by writer
    // and reader can't hide here.
    const std::string expected = TBytes().Start().Matrix(1, 1, {1.5}, 1, 1, 0, 0, "a").s;
    EXPECT_EQ(Save(*m), expected);
    // Byte order spelled out: magic, version 1, then tag 1 with the length-prefixed "obj".
    EXPECT_EQ(expected.substr(0, 20),
              std::string("VRLNPERS\x01\x00\x00\x00\x01\x03\x00\x00\x00obj", 20));
    // 1.5 is 0x3FF8000000000000, least significant byte first.
    EXPECT_NE(expected.find(std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8)), std::string::npos);
}

// ---- round trips ----

struct TMatrixCase {
    const char* what;
    int32_t w, h;
    // The window in the argument order of SetSubMatrix: offset first, then size.
    int32_t x, y, sw, sh;
    std::string name;
};

TEST_F(BinaryPersistence, MatricesComeBackBitForBitWithWindowAndName) {
    const TMatrixCase cases[] = {
        {"1 x 1", 1, 1, 0, 0, 1, 1, ""},
        {"3 x 2 windowed", 3, 2, 1, 0, 2, 2, "m"},
        {"column vector", 1, 5, 0, 1, 1, 3, "col"},
        {"row vector", 5, 1, 0, 0, 5, 1, "row"},
        {"odd sizes", 7, 3, 2, 1, 3, 2, "Ma\xc3\x9f\x65 \xe2\x88\x91"},
        {"empty window", 4, 4, 2, 2, 0, 0, std::string("a\0b", 3)},
        {"wider than a line of 4", 33, 17, 5, 16, 28, 1, std::string(300, 'n')},
    };
    for (const TMatrixCase& c : cases) {
        SCOPED_TRACE(c.what);
        IMatrix m(new TDoubleMatrix(c.w, c.h));
        // Written before a window is set, so that elements outside the later window hold special
        // values as well and have to survive the round trip.
        for (int32_t i = 0; i < c.w * c.h; ++i)
            m->SetVecItem(i, Special(i));
        m->SetName(c.name);
        m->SetSubMatrix(c.x, c.y, c.sw, c.sh);

        const std::string bytes = Save(*m);
        IMatrix loaded = LoadMatrix(bytes);
        ASSERT_TRUE(loaded);
        ExpectSameMatrix(*loaded, *m);
        // A matrix of width 1 is packed with 8 bytes per row. Others are padded to a multiple of
        // four doubles: width 3 gives 32 bytes, 5 and 7 give 64, and 33 gives 36 / 4 * 32 = 288.
        // The reader has to recreate this layout although the stream doesn't store it.
        EXPECT_EQ(loaded->LineWidth(), c.w == 1 ? 8 : (c.w + 3) / 4 * 32);
        // Saving the loaded matrix again catches differences that the field comparison above does
        // not look at.
        EXPECT_EQ(Save(*loaded), bytes);
    }
}

TEST_F(BinaryPersistence, EmptyMatrixComesBackEmpty) {
    IMatrix m(new TDoubleMatrix());
    // A new matrix is 1 x 1, so it has to be cleared to become 0 x 0. It keeps a name, which must
    // come back although there is no data.
    m->Clear();
    m->SetName("empty");
    IMatrix loaded = LoadMatrix(Save(*m));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Name(), "empty");
    EXPECT_EQ(loaded->FullWidth(), 0);
    EXPECT_EQ(loaded->FullHeight(), 0);
    EXPECT_EQ(loaded->Width(), 0);
    EXPECT_EQ(loaded->StartElement(), nullptr);
}

TEST_F(BinaryPersistence, FilesRoundTripThroughBothEntryPoints) {
    const std::filesystem::path dir = ::testing::TempDir();
    // The process id keeps test processes that run at the same time from using each other's file.
    const std::string file =
        (dir / ("voralin-binary-persistence-" + std::to_string(::getpid()) + ".bin")).string();
    IMatrix m(new TDoubleMatrix({1, -0.0, 3, 4, 5, 6}, 2, 3));
    m->SetSubMatrix(1, 1, 1, 2);
    m->SetName("file");

    m->SaveToFile(file, TBinaryWriter::ClassType());
    TBinaryReader reader;
    const TRef<TBaseMathPersistence> first(reader.LoadFromFile(file));
    auto* firstMatrix = dynamic_cast<TDoubleMatrix*>(first.get());
    ASSERT_NE(firstMatrix, nullptr);
    ExpectSameMatrix(*firstMatrix, *m);

    // Truncates what was there before.
    IMatrix small(new TDoubleMatrix({9}, 1, 1));
    TBinaryWriter::ClassType()->StaticSaveToFile(*small, file);
    // Reads the file as raw bytes and loads them through a string stream, so the file's content is
    // checked apart from LoadFromFile.
    IMatrix second = LoadMatrix([&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    ASSERT_TRUE(second);
    ExpectSameMatrix(*second, *small);
    std::filesystem::remove(file);
}

TEST_F(BinaryPersistence, ObjectsFollowingEachOtherInOneStreamAreReadOneByOne) {
    IMatrix a(new TDoubleMatrix({1, 2}, 2, 1));
    IMatrix b(new TDoubleMatrix({3}, 1, 1));
    const std::string bytes = Save(*a) + Save(*b);
    // The reader must stop exactly after the end record of the first object. Bytes taken too early
    // could not be given back to the forward-only stream, and the second load would start in the
    // wrong place.
    for (bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable" : "forward only");
        std::istringstream seekIn(bytes);
        TForwardOnlyBuf buf(bytes);
        std::istream forwardIn(&buf);
        // The cast gives both branches the type std::istream&, so that the conditional yields a
        // reference to one of the two streams.
        std::istream& in = seekable ? static_cast<std::istream&>(seekIn) : forwardIn;
        TBinaryReader reader;
        for (TDoubleMatrix* expected : {a.get(), b.get()}) {
            const TRef<TBaseMathPersistence> obj(reader.LoadFromStream(in));
            auto* m = dynamic_cast<TDoubleMatrix*>(obj.get());
            ASSERT_NE(m, nullptr);
            ExpectSameMatrix(*m, *expected);
        }
        // After the second object nothing may be left over, and nothing may be missing either.
        EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    }
}

// A box holding every kind of property, nested objects and lists.
TRef<TBaseMathPersistence> RichBox() {
    auto* box = new TTestBox();
    // Takes ownership before anything else is allocated; box remains as a typed shortcut into the
    // same object.
    TRef<TBaseMathPersistence> held(box);
    box->value = std::bit_cast<double>(uint64_t{0x7FF0000000000001}); // signalling NaN
    box->text = "outer";
    IMatrix windowed(new TDoubleMatrix({1, 2, 3, 4, 5, 6}, 3, 2));
    windowed->SetSubMatrix(1, 0, 2, 2);
    box->child = windowed;
    // Includes an empty entry and both ends of the 32-bit range.
    box->index = {{1, 2, 3}, {}, {-5, 0x7FFFFFFF, INT32_MIN}};
    auto* inner = new TTestBox();
    box->items.emplace_back(IMatrix(new TDoubleMatrix({-0.0}, 1, 1)));
    // From here on the outer box owns inner, and the raw pointer is used just to fill it. Together
    // with inner's child there are three live boxes, a number the release test below counts on.
    box->items.emplace_back(inner);
    inner->value = 2;
    inner->child = TRef<TBaseMathPersistence>(new TTestBox());
    return held;
}

TEST_F(BinaryPersistence, NestedObjectsAndListsArriveThroughTheirHooksInStoredOrder) {
    {
        const TRef<TBaseMathPersistence> original = RichBox();
        const std::string bytes = Save(*original);
        const TRef<TBaseMathPersistence> obj = Load(bytes);
        auto* box = dynamic_cast<TTestBox*>(obj.get());
        ASSERT_NE(box, nullptr);
        // Just the hook calls of the outer box: nested boxes log into their own vectors, so a
        // child appears here as the single line that hands it over. An empty integer array still
        // arrives as an entry, as "ints[0]".
        EXPECT_EQ(box->log,
                  (std::vector<std::string>{"double Value", "text Text=outer", "object Child=MTX",
                                            "begin Index[3]", "ints[3]", "ints[0]", "ints[3]",
                                            "end", "begin Items[2]", "entry MTX", "entry TestBox",
                                            "end", "finished"}));
        EXPECT_EQ(std::bit_cast<uint64_t>(box->value), uint64_t{0x7FF0000000000001});
        EXPECT_EQ(box->index, dynamic_cast<TTestBox&>(*original).index);
        auto* child = dynamic_cast<TDoubleMatrix*>(box->child.get());
        ASSERT_NE(child, nullptr);
        ExpectSameMatrix(*child,
                         dynamic_cast<TDoubleMatrix&>(*dynamic_cast<TTestBox&>(*original).child));
        ASSERT_EQ(box->items.size(), 2u);
        auto* inner = dynamic_cast<TTestBox*>(box->items[1].get());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->value, 2.0);
        EXPECT_NE(dynamic_cast<TTestBox*>(inner->child.get()), nullptr);
        // Everything that came back is written again to the same bytes.
        EXPECT_EQ(Save(*box), bytes);
    }
    // Checked after the inner scope has closed, because both object trees are alive until then.
    EXPECT_EQ(TTestBox::sLive, 0);
}

TEST_F(BinaryPersistence, PropertiesArriveInTheOrderOfTheStreamUnknownOnesIncluded) {
    // Names in other letter case, "TEXT" and "value", must reach the matching fields. Names the
    // box doesn't know are passed to the hooks as well instead of being treated as errors.
    const std::string bytes = TBytes()
                                  .Start()
                                  .Header("TestBox")
                                  .String("TEXT", "first")
                                  .Int("Extra", 7)
                                  .Doubles("Other", {1, 2})
                                  .Double("value", 0.25)
                                  .Object("Spare")
                                  .Header("TestBox")
                                  .End()
                                  .ListObject() // an object entry needs no list
                                  .Header("TestBox")
                                  .End()
                                  .End()
                                  .s;
    const TRef<TBaseMathPersistence> obj = Load(bytes);
    auto* box = dynamic_cast<TTestBox*>(obj.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->log, (std::vector<std::string>{
                            "text TEXT=first", "int Extra=7", "doubles Other[2]", "double value",
                            "object Spare=TestBox", "entry TestBox", "finished"}));
    EXPECT_EQ(box->text, "first");
    EXPECT_EQ(box->value, 0.25);
    // "Spare" was not taken and is gone; the list entry was taken.
    EXPECT_FALSE(box->child);
    EXPECT_EQ(box->items.size(), 1u);
    // The top box and the list entry. A count of 3 would mean that the declined "Spare" object was
    // never released.
    EXPECT_EQ(TTestBox::sLive, 2);
}

TEST_F(BinaryPersistence, NestedObjectsNoHookTookAreReleased) {
    // This affects the load hooks alone. RichBox assigns the fields directly, so the original
    // still has its child and items, and the stream contains them.
    TTestBox::sTakeObjects = false;
    const TRef<TBaseMathPersistence> original = RichBox();
    const TRef<TBaseMathPersistence> obj = Load(Save(*original));
    auto* box = dynamic_cast<TTestBox*>(obj.get());
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->child);
    EXPECT_TRUE(box->items.empty());
    EXPECT_EQ(box->index.size(), 3u);
    // The original's three boxes and the loaded top one.
    EXPECT_EQ(TTestBox::sLive, 4);
}

TEST_F(BinaryPersistence, NestingUpTo64LevelsRoundTripsOneMoreIsRefusedOnBothSides) {
    auto chain = [](int levels) {
        TRef<TBaseMathPersistence> top(new TTestBox());
        TTestBox* last = static_cast<TTestBox*>(top.get());
        // The top box is level 1, so the loop adds levels - 1 children, each the child of the one
        // before. The casts need no check because every node is created here as a TTestBox.
        for (int i = 1; i < levels; ++i) {
            last->child = TRef<TBaseMathPersistence>(new TTestBox());
            last = static_cast<TTestBox*>(last->child.get());
        }
        return top;
    };
    {
        const TRef<TBaseMathPersistence> deep = chain(64);
        const std::string bytes = Save(*deep);
        // Loading 64 levels and saving them again shows that reader and writer agree on the limit
        // from its allowed side. The temporary reference lives until the comparison's full
        // expression ends.
        EXPECT_EQ(Save(*Load(bytes)), bytes);
    }
    {
        const TRef<TBaseMathPersistence> tooDeep = chain(65);
        try {
            (void)Save(*tooDeep);
            ADD_FAILURE() << "65 levels written";
        } catch (const EWriteError& e) {
            EXPECT_STREQ(e.what(), "Binary writer: objects nested deeper than 64 levels");
        }
        // The exception starts deep inside the nested saves and has to detach the objects it
        // passes on its way out; the outermost one is checked here.
        EXPECT_EQ(tooDeep->Writer(), nullptr);
    }
    EXPECT_EQ(TTestBox::sLive, 0);
}

// ---- malformed input ----

struct TMalformed {
    const char* what;
    std::string bytes;
    std::string message;
};

TBytes BoxWithList(int32_t announced) {
    // Stops right after the list record, with the list and the object still open, so each case
    // appends what it needs, including the end records.
    return TBytes().Start().Header("TestBox").BeginList("Index", announced);
}

std::vector<TMalformed> MalformedStreams() {
    std::vector<TMalformed> cases;
    const std::vector<double> six = {1, 2, 3, 4, 5, 6};
    const int64_t first = TBytes().Start().Size(); // offset of the first record: 12
    // Offset of the first record inside a matrix object: 12 bytes of start plus 15 of header make
    // 27.
    const int64_t body = TBytes().Start().Header("MTX").Size();

    cases.push_back({"bad magic", TBytes().Raw("VRLNPERZ").U32(1).Matrix(1, 1, {0}, 1, 1, 0, 0).s,
                     At(0, "bad magic (not a binary persistence stream)")});
    cases.push_back({"empty stream", "", At(0, "truncated: magic needs 8 bytes, 0 left")});
    cases.push_back({"bad version", TBytes().Start(2).Matrix(1, 1, {0}, 1, 1, 0, 0).s,
                     At(8, "unsupported format version 2 (this reader reads version 1)")});
    cases.push_back({"version 0", TBytes().Start(0).s,
                     At(8, "unsupported format version 0 (this reader reads version 1)")});
    cases.push_back({"no object header", TBytes().Start().Int("Width", 1).s,
                     At(first, "expected an object header, found record tag 0x06")});
    // All malformed header cases report the offset of the header record itself, apart from lengths
    // that exceed a limit, which are reported at the length field.
    cases.push_back({"header not named obj", TBytes().Start().U8(0x01).Text("hdr").Text("MTX").s,
                     At(first, "object header \"hdr\" where \"obj\" was expected")});
    cases.push_back({"unknown class id", TBytes().Start().Header("MTY").End().s,
                     At(first, "unknown class identifier \"MTY\"")});
    cases.push_back(
        {"class registered under another id", TBytes().Start().Header("TestLiar").End().s,
         At(first, "the class registered as \"TestLiar\" identifies itself as \"Liar\"")});
    cases.push_back({"unknown tag", TBytes().Start().Header("MTX").U8(0x3F).s,
                     At(body, "unknown record tag 0x3f")});
    cases.push_back(
        {"tag 0", TBytes().Start().Header("MTX").U8(0x00).s, At(body, "unknown record tag 0x00")});
    cases.push_back({"second header inside an object",
                     TBytes().Start().Header("MTX").Header("MTX").s,
                     At(body, "unknown record tag 0x01")});
    // No byte follows the length, yet the message is about the limit: the limit has to be tested
    // before the remaining size, and before any memory is reserved. The offset is that of the
    // length field, one byte after the tag.
    cases.push_back(
        {"huge name length", TBytes().Start().Header("MTX").U8(0x06).U32(0xFFFFFFFF).s,
         At(body + 1, "property name length 4294967295 exceeds the limit of 1024 bytes")});
    // Here the 1025 name bytes are really present, so the limit is the one reason for the refusal.
    // It is exceeded by a single byte.
    cases.push_back({"name one byte over the limit",
                     TBytes().Start().Header("MTX").Int(std::string(1025, 'x'), 1).s,
                     At(body + 1, "property name length 1025 exceeds the limit of 1024 bytes")});
    cases.push_back(
        {"huge class id length", TBytes().Start().U8(0x01).Text("obj").U32(0x7FFFFFFF).s,
         At(first + 8, "class identifier length 2147483647 exceeds the limit of 1024 bytes")});
    // 0x01000001 is 16777217, one more than the limit. The length field follows the tag and the 8
    // bytes of "Name", hence body + 9.
    cases.push_back(
        {"text over the limit",
         TBytes().Start().Header("MTX").U8(0x07).Text("Name").U32(0x01000001).s,
         At(body + 9, "text \"Name\" length 16777217 exceeds the limit of 16777216 bytes")});
    // 0x00FFFFFF is within the limit, so the next check fails instead: 16777215 bytes are needed
    // and 2 are there. A truncated value is reported at the place where its bytes should start,
    // after the length field, so at body + 13.
    cases.push_back(
        {"text longer than the stream",
         TBytes().Start().Header("MTX").U8(0x07).Text("Name").U32(0x00FFFFFF).Raw("ab").s,
         At(body + 13, "truncated: text \"Name\" needs 16777215 bytes, 2 left")});
    // "Width" takes 14 bytes and "Height" 15; then come the tag, 8 bytes for "data" and 4 for the
    // count, which makes 42. The size has to be computed in more than 32 bits: 2147483647 * 8 =
    // 17179869176.
    cases.push_back(
        {"huge double count",
         TBytes()
             .Start()
             .Header("MTX")
             .Int("Width", 1)
             .Int("Height", 1)
             .U8(0x08)
             .Text("data")
             .U32(0x7FFFFFFF)
             .F64(1)
             .s,
         At(body + 42, "truncated: double array \"data\" of 2147483647 values needs 17179869176 "
                       "bytes, 8 left")});
    cases.push_back({"double count over the limit",
                     TBytes().Start().Header("MTX").U8(0x08).Text("data").U32(0x80000000).s,
                     At(body + 9, "double array \"data\" length 2147483648 exceeds the limit of "
                                  "2147483647 elements")});
    // 0x40000000 values of 4 bytes need exactly 2^32 bytes, which would become 0 in 32-bit
    // arithmetic and look as if they fitted. The values would start after 14 bytes of list record,
    // 1 of tag and 4 of count.
    cases.push_back({"huge integer-array count", BoxWithList(1).U8(0x09).U32(0x40000000).s,
                     At(TBytes().Start().Header("TestBox").Size() + 19,
                        "truncated: integer array of 1073741824 values needs 4294967296 bytes, "
                        "0 left")});
    {
        const int64_t list = TBytes().Start().Header("TestBox").Size();
        // An integer-array entry has at least a tag and a count, 5 bytes, so the announced entries
        // need 2147483647 * 5 = 10737418235. The 2 bytes left are the two end records. The count
        // can thus be refused before any entry is read.
        cases.push_back({"huge list count", BoxWithList(0x7FFFFFFF).EndList().End().s,
                         At(list + 14, "truncated: list \"Index\" of 2147483647 entries needs "
                                       "10737418235 bytes, 2 left")});
        cases.push_back(
            {"negative list count", BoxWithList(-1).s, At(list, "negative list count -1")});
        // The list record takes 14 bytes and the one entry 1 + 4 + 4 = 9, so the end-of-list
        // record that reveals the missing entry is at list + 23. In the next case the surplus
        // entry begins at the same offset.
        cases.push_back({"list announces more than it holds",
                         BoxWithList(2).Ints({1}).EndList().End().s,
                         At(list + 23, "list \"Index\" announced 2 entries but holds 1")});
        cases.push_back({"list holds more than it announces",
                         BoxWithList(1).Ints({1}).Ints({2}).EndList().End().s,
                         At(list + 23, "list \"Index\" holds more than the 1 announced entries")});
        cases.push_back({"list inside a list", BoxWithList(1).BeginList("Items", 0).s,
                         At(list + 14, "list \"Items\" begins inside list \"Index\"")});
        cases.push_back({"object ends inside a list", BoxWithList(0).End().s,
                         At(list + 14, "object ends inside list \"Index\"")});
        // What a list may hold depends on its name in the class being loaded: "Index" takes
        // integer arrays and "Items" takes objects. The case after this one tests the opposite
        // mix.
        cases.push_back({"object entry in a list of integer arrays",
                         BoxWithList(1).ListObject().Header("TestBox").End().EndList().End().s,
                         At(list + 14, "list \"Index\" of integer arrays holds objects")});
        cases.push_back({"integer array in a list of objects",
                         TBytes().Start().Header("TestBox").BeginList("Items", 1).Ints({}).s,
                         At(list + 14, "list \"Items\" of objects holds integer arrays")});
        cases.push_back({"end of list outside a list",
                         TBytes().Start().Header("TestBox").EndList().s,
                         At(list, "end of a list outside a list")});
        cases.push_back({"integer array outside a list",
                         TBytes().Start().Header("TestBox").Ints({1}).s,
                         At(list, "integer-array list entry outside a list")});
        // The class decides what kind a name has, and the record must agree. The message repeats
        // the name as it was stored, which is why the next case expects a lower-case "value".
        cases.push_back({"list under a double's name",
                         TBytes().Start().Header("TestBox").BeginList("Value", 0).s,
                         At(list, "property \"Value\" is stored as a list, its class reads a "
                                  "double")});
        cases.push_back(
            {"object under a double's name",
             TBytes().Start().Header("TestBox").Object("value").Header("TestBox").End().s,
             At(list, "property \"value\" is stored as an object, its class reads a "
                      "double")});
    }
    cases.push_back({"width stored as a double",
                     TBytes().Start().Header("MTX").Double("Width", 3).s,
                     At(body, "property \"Width\" is stored as a double, its class reads an "
                              "integer")});
    cases.push_back({"data stored as text", TBytes().Start().Header("MTX").String("DATA", "1").s,
                     At(body, "property \"DATA\" is stored as a text, its class reads a double")});
    {
        // Boxes, each the "Child" of the one before: the 65th header (64 objects open) is
        // refused before anything of it is read.
        TBytes deep;
        deep.Start();
        int64_t refused = 0;
        for (int i = 0; i < 66; ++i) {
            // Each level before it adds 19 bytes of header and 10 of "Child" record, so the 65th
            // header starts at 12 + 64 * 29 = 1868.
            if (i == 64) refused = deep.Size();
            deep.Header("TestBox");
            if (i < 65) deep.Object("Child");
        }
        // All 66 objects are closed again, so the stream is well formed apart from its depth.
        for (int i = 0; i < 66; ++i)
            deep.End();
        cases.push_back({"nesting deeper than 64 levels", deep.s,
                         At(refused, "objects nested deeper than 64 levels")});
    }
    // What a load hook refuses leaves with the offset of the record that brought it: the
    // object's end record for values that contradict each other, else the property's record.
    const auto refused = [&](const char* what, const TBytes& before, const TBytes& rest,
                             const char* message) {
        // The stream is split in front of the offending record, so the size of the first part is
        // the offset expected in the message.
        cases.push_back({what, before.s + rest.s, At(before.Size(), message)});
    };
    const auto refusedAtEnd = [&](const char* what, TBytes bytes, const char* message) {
        // The end record is the last byte of the stream. The offset is taken before bytes is
        // copied into the case, though the copy leaves it unchanged.
        const int64_t end = bytes.Size() - 1; // the last object's end record
        cases.push_back({what, bytes.s, At(end, message)});
    };
    // Here the window is 2 wide at offset 2, which ends at 4 in a matrix 3 wide. In the next call
    // it is 1 high at offset 2, which ends at 3 in a matrix 2 high.
    refusedAtEnd("window outside the matrix", TBytes().Start().Matrix(3, 2, six, 2, 2, 2, 0),
                 "The loaded window lies outside the matrix.");
    refusedAtEnd("window below the matrix", TBytes().Start().Matrix(3, 2, six, 3, 1, 0, 2),
                 "The loaded window lies outside the matrix.");
    refusedAtEnd("sizes without data", TBytes().Start().Matrix(3, 2, {}, 3, 2, 0, 0),
                 "The loaded matrix size does not match its data.");
    refusedAtEnd("no properties at all", TBytes().Start().Header("MTX").End(),
                 "The loaded matrix size does not match its data.");
    refusedAtEnd("negative sizes", TBytes().Start().Matrix(-3, -2, {}, 0, 0, 0, 0),
                 "The loaded matrix has a negative size or offset.");
    refusedAtEnd("negative offset", TBytes().Start().Matrix(3, 2, six, 1, 1, -1, 0),
                 "The loaded matrix has a negative size or offset.");
    // The matrix's own properties once each, in the written order.
    const TBytes sized = TBytes().Start().Header("MTX").Int("Width", 3).Int("Height", 2);
    // The appending methods change the object they are called on, so the shared prefix is copied
    // before it is extended. The same holds for the calls below that start with TBytes(stored) or
    // TBytes(sized).
    const TBytes stored = TBytes(sized).Doubles("data", six);
    refused("width changed after data", stored, TBytes().Int("Width", 6).End(),
            "The loaded matrix stores \"Width\" twice.");
    refused("window before data", TBytes(sized).Int("SubWidth", 1).Int("OffsetX", 2),
            TBytes().Doubles("data", six).End(),
            "The loaded matrix stores \"data\" after \"OffsetX\".");
    refused("data twice", stored, TBytes().Doubles("DATA", six).End(),
            "The loaded matrix stores \"data\" twice.");
    refused("name twice", TBytes().Start().Header("MTX").String("Name", "a"),
            TBytes().String("name", "b").End(), "The loaded matrix stores \"Name\" twice.");
    refused("window twice", TBytes(stored).Int("OffsetX", 1), TBytes().Int("OffsetX", 0).End(),
            "The loaded matrix stores \"OffsetX\" twice.");
    refused("name after the window", TBytes(stored).Int("OffsetY", 0),
            TBytes().String("Name", "a").End(),
            "The loaded matrix stores \"Name\" after \"OffsetY\".");
    refused("data of the wrong length", sized, TBytes().Doubles("data", {1, 2, 3, 4, 5}).End(),
            "The loaded array does not fit the expected size.");
    // The product of -2 and -3 is 6 and would match the six values, so comparing the product with
    // the length is not enough; the signs have to be looked at as well.
    refused("data for negative sizes",
            TBytes().Start().Header("MTX").Int("Width", -2).Int("Height", -3),
            TBytes().Doubles("data", six).End(),
            "The loaded array does not fit the expected size.");
    // A block whose byte offsets would not fit 32 bits is refused with its size, before any
    // data is read.
    refused("block over the 32-bit limit", TBytes().Start().Header("MTX").Int("Width", 16384),
            TBytes().Int("Height", 16384),
            "The loaded matrix size exceeds the 32-bit block limit.");
    // A bad matrix inside a box: the whole load fails and the box is freed.
    {
        const TBytes inBox =
            TBytes().Start().Header("TestBox").Object("Child").Matrix(3, 2, six, 4, 2, 0, 0);
        // The last byte of inBox is the matrix's own end record. It is cut off and moved to the
        // second part, so the expected offset is where the nested matrix ends, not where the box
        // does.
        refused("contradicting matrix nested in a box",
                TBytes{inBox.s.substr(0, inBox.s.size() - 1)}, TBytes().End().End(),
                "The loaded window lies outside the matrix.");
    }
    return cases;
}

TEST_F(BinaryPersistence, MalformedStreamsAreRejectedWithWhatIsWrong) {
    for (const TMalformed& c : MalformedStreams()) {
        SCOPED_TRACE(c.what);
        try {
            (void)Load(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const EBaseMatrixException& e) {
            EXPECT_EQ(e.what(), c.message);
            // The catch clause takes the more general exception so that an error raised by a load
            // hook without an offset shows up as a wrong message here, instead of escaping the
            // loop.
            EXPECT_NE(dynamic_cast<const EPersistenceFormatError*>(&e), nullptr);
        }
        // Boxes created before the error was found must be gone, including one whose nested object
        // failed.
        EXPECT_EQ(TTestBox::sLive, 0);
    }
}

// Every proper prefix of a valid stream is a truncated stream, whether or not the reader can
// see the stream's size in advance.
TEST_F(BinaryPersistence, StreamCutAnywhereIsTruncated) {
    std::string bytes;
    {
        const TRef<TBaseMathPersistence> original = RichBox();
        // The original is destroyed at the end of this block, so that the live count is 0 before
        // the loops and any box counted later comes from a failed load.
        bytes = Save(*original);
    }
    ASSERT_EQ(TTestBox::sLive, 0);
    for (size_t len = 0; len < bytes.size(); ++len) {
        for (const auto& [seekable, throwing] : {std::pair{true, false}, std::pair{false, false},
                                                 std::pair{true, true}, std::pair{false, true}}) {
            SCOPED_TRACE("length " + std::to_string(len) + (seekable ? "" : ", forward only") +
                         (throwing ? ", stream exceptions on" : ""));
            const std::string cut = bytes.substr(0, len);
            std::istringstream seekIn(cut);
            TForwardOnlyBuf buf(cut);
            std::istream forwardIn(&buf);
            // Such a stream reports its early end by std::ios_base::failure.
            const auto mask = throwing ? std::ios::failbit | std::ios::eofbit : std::ios::goodbit;
            seekIn.exceptions(mask);
            forwardIn.exceptions(mask);
            TBinaryReader reader;
            try {
                const TRef<TBaseMathPersistence> obj(reader.LoadFromStream(
                    seekable ? static_cast<std::istream&>(seekIn) : forwardIn));
                ADD_FAILURE() << "accepted";
            } catch (const EPersistenceFormatError& e) {
                EXPECT_NE(std::string(e.what()).find(": truncated: "), std::string::npos)
                    << e.what();
            }
            ASSERT_EQ(TTestBox::sLive, 0);
        }
    }
    TForwardOnlyBuf buf(bytes);
    std::istream forwardIn(&buf);
    TBinaryReader reader;
    // The complete bytes do load, even from the forward-only stream. This shows that the prefixes
    // failed because they were short and not for another reason.
    const TRef<TBaseMathPersistence> whole(reader.LoadFromStream(forwardIn));
    EXPECT_EQ(Save(*whole), bytes);
}

// Without a known size the reader reads large arrays in chunks: a lying count fails once the
// bytes run out, and the message is about the whole array.
TEST_F(BinaryPersistence, ForwardOnlyStreamNamesWhereItEnded) {
    // Where the values start: one tag byte, 8 bytes for "data" and 4 for the count come after the
    // matrix header, so 27 + 13 = 40.
    const int64_t dataStart = TBytes().Start().Header("MTX").Size() + 13;
    const struct {
        uint32_t count;
        size_t present;
        const char* detail;
    } cases[] = {
        {1000, 1,
         "truncated: double array \"data\" of 1000 values needs 8000 bytes, the stream "
         "ended after 8"},
        {100000, 75000,
         "truncated: double array \"data\" of 100000 values needs 800000 bytes, "
         "the stream ended after 600000"},
    };
    // The first case ends within a small array after 8 bytes; the second has 75000 * 8 = 600000
    // bytes present, so the bytes counted in the message must add up over several chunks. No sizes
    // are stored before the data, and the truncation is still what gets reported.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        TBytes cut = TBytes().Start().Header("MTX").U8(0x08).Text("data").U32(c.count);
        for (size_t i = 0; i < c.present; ++i)
            cut.F64(1);
        TForwardOnlyBuf buf(cut.s);
        std::istream in(&buf);
        TBinaryReader reader;
        try {
            (void)TRef<TBaseMathPersistence>(reader.LoadFromStream(in));
            ADD_FAILURE() << "accepted";
        } catch (const EPersistenceFormatError& e) {
            EXPECT_EQ(std::string(e.what()), At(dataStart, c.detail));
        }
    }
}

// A matrix whose data is really there but whose block would not fit 32 bits (2 x 67108863
// needs 2^31 bytes with its padding and spare bytes; 16384 x 16384 even more) is refused at its
// "Height", before the gigabytes of data are read or allocated, on both kinds of stream.
TEST_F(BinaryPersistence, OversizedMatrixIsRefusedBeforeItsDataIsRead) {
    // With two columns a padded row takes 32 bytes, so 67108863 rows need 2^31 - 32, and the spare
    // bytes push the block to the limit. The plain data would be half that size, so a check on
    // width * height * 8 would let this case through.
    const struct { int32_t w, h; } cases[] = {{2, 67108863}, {16384, 16384}};
    for (const auto& c : cases) {
        const TBytes beforeHeight =
            TBytes().Start().Header("MTX").String("Name", "").Int("Width", c.w);
        // The true number of values, so the stream is consistent and neither the count nor a
        // truncation can be the reason for the refusal.
        const uint32_t count = static_cast<uint32_t>(int64_t{c.w} * c.h);
        const std::string head =
            TBytes(beforeHeight).Int("Height", c.h).U8(0x08).Text("data").U32(count).s;
        // The rest of the object, complete and valid. A reader that skipped the size check would
        // find everything it expects.
        const std::string tail = TBytes()
                                     .Int("SubWidth", c.w)
                                     .Int("SubHeight", c.h)
                                     .Int("OffsetX", 0)
                                     .Int("OffsetY", 0)
                                     .End()
                                     .s;
        for (const bool seekable : {true, false}) {
            SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) +
                         (seekable ? "" : ", forward only"));
            TLazyStreamBuf buf(head, uint64_t{count} * 8, tail, seekable);
            std::istream in(&buf);
            // Limits allocation to 64 << 20 = 67108864 bytes while the reader works. The smaller
            // matrix has 134217726 * 8 = 1073741808 bytes of data, so reserving room for it can't
            // go unnoticed. The stream buffer produces its bytes in a fixed 64 KiB array and
            // doesn't need more.
            const voralin::testing::TAllocationCap cap(size_t{64} << 20);
            TBinaryReader reader;
            try {
                (void)TRef<TBaseMathPersistence>(reader.LoadFromStream(in));
                ADD_FAILURE() << "accepted";
            } catch (const EPersistenceFormatError& e) {
                EXPECT_EQ(e.what(), At(beforeHeight.Size(),
                                       "The loaded matrix size exceeds the 32-bit block limit."));
            }
        }
    }
}

TEST_F(BinaryPersistence, ForwardOnlyStreamReadsArraysLargerThanOneChunk) {
    // 301 * 300 values are 722400 bytes. The width isn't a multiple of four, so the rows are
    // padded in memory and the stored values don't simply match the memory block.
    IMatrix m(new TDoubleMatrix(301, 300));
    for (int32_t i = 0; i < m->VecLen(); ++i)
        m->SetVecItem(i, Special(i));
    // The window is the last element in the corner, the largest offsets this matrix allows.
    m->SetSubMatrix(300, 299, 1, 1);
    const std::string bytes = Save(*m);
    TForwardOnlyBuf buf(bytes);
    std::istream in(&buf);
    TBinaryReader reader;
    const TRef<TBaseMathPersistence> obj(reader.LoadFromStream(in));
    auto* loaded = dynamic_cast<TDoubleMatrix*>(obj.get());
    ASSERT_NE(loaded, nullptr);
    ExpectSameMatrix(*loaded, *m);
}

TEST_F(BinaryPersistence, FailingStreamsRaiseStreamErrors) {
    // The same buffer serves both input streams below. With the default mask the istream swallows
    // the exception and sets badbit, which the reader has to report as a read error and not as a
    // truncated stream.
    TFailingReadBuf readBuf;
    std::istream in(&readBuf);
    TBinaryReader reader;
    try {
        (void)TRef<TBaseMathPersistence>(reader.LoadFromStream(in));
        ADD_FAILURE() << "read from a failing stream";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    // Also when the stream would pass on the buffer's own exception.
    std::istream rethrowing(&readBuf);
    rethrowing.exceptions(std::ios::badbit | std::ios::failbit);
    try {
        (void)TRef<TBaseMathPersistence>(reader.LoadFromStream(rethrowing));
        ADD_FAILURE() << "read from a failing stream";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }

    IMatrix m(new TDoubleMatrix({1, 2, 3, 4}, 2, 2));
    // A window smaller than the matrix, so the checks at the end can tell whether a failed save
    // has left it unchanged.
    m->SetSubMatrix(1, 0, 1, 2);
    TFailingWriteBuf writeBuf;
    std::ostream out(&writeBuf);
    try {
        m->SaveToStream(out, TBinaryWriter::ClassType());
        ADD_FAILURE() << "wrote to a failing stream";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
    EXPECT_EQ(m->Writer(), nullptr);

    // A stream that throws its own exceptions is left to them.
    std::ostream throwing(&writeBuf);
    throwing.exceptions(std::ios::badbit);
    // The expected type differs from the case above: the stream's own std::ios_base::failure comes
    // through and isn't converted to EWriteError. The matrix must be detached all the same.
    EXPECT_THROW(m->SaveToStream(throwing, TBinaryWriter::ClassType()), std::ios_base::failure);
    EXPECT_EQ(m->Writer(), nullptr);
    EXPECT_EQ(m->OffsetX(), 1);
    EXPECT_EQ(m->Width(), 1);
}

// Runs the writing routines a test gives it.
class TScripted : public TBaseMathPersistence {
public:
    std::function<void(TScripted&)> script;
    // Calling an empty std::function throws std::bad_function_call, so a script has to be set
    // before the object is saved.
    void DefineProps() override { script(*this); }
    using TBaseMathPersistence::AddIntProperty;
    using TBaseMathPersistence::AddListIntArr;
    using TBaseMathPersistence::AddStringProperty;
    using TBaseMathPersistence::BeginList;
    using TBaseMathPersistence::EndList;
};

TEST_F(BinaryPersistence, WriterRefusesWhatItsReaderWouldReject) {
    // Captured by reference in the scripts, so it has to outlive the loop that runs them.
    const int32_t one[] = {1};
    const std::vector<std::tuple<const char*, std::function<void(TScripted&)>, const char*>> cases =
        {
            {"long name", [](TScripted& s) { s.AddIntProperty(std::string(1025, 'n'), 1); },
             "Binary writer: property name of 1025 bytes exceeds the limit of 1024"},
            {"long text",
             [](TScripted& s) { s.AddStringProperty("t", std::string((1 << 24) + 1, 't')); },
             "Binary writer: text of 16777217 bytes exceeds the limit of 16777216"},
            {"negative count", [](TScripted& s) { s.BeginList("L", -1); },
             "Binary writer: negative count of list \"L\""},
            {"list in a list",
             [](TScripted& s) {
                 s.BeginList("L", 1);
                 // The second list is refused when it begins, although the first still waits for
                 // its entry. The reader has the same rule for a list inside a list.
                 s.BeginList("M", 1);
             },
             "Binary writer: list \"M\" begins inside list \"L\""},
            {"fewer entries than announced",
             [&](TScripted& s) {
                 s.BeginList("L", 2);
                 // One of two announced entries. The shortfall becomes known with EndList, since
                 // until then another entry could follow.
                 s.AddListIntArr(one);
                 s.EndList();
             },
             "Binary writer: list \"L\" announced 2 entries but got 1"},
            {"more entries than announced",
             [&](TScripted& s) {
                 s.BeginList("L", 1);
                 s.AddListIntArr(one);
                 // The surplus entry is refused as it arrives, without waiting for the end of the
                 // list.
                 s.AddListIntArr(one);
             },
             "Binary writer: list \"L\" gets more than 1 announced entries"},
            {"list left open", [](TScripted& s) { s.BeginList("L", 0); },
             "Binary writer: list \"L\" is still open at the end of the object"},
            {"end without begin", [](TScripted& s) { s.EndList(); },
             "Binary writer: end of a list that was not begun"},
        };
    // One writer throughout: a failed save does not spoil the next one.
    TBinaryWriter writer;
    IMatrix good(new TDoubleMatrix({7}, 1, 1));
    for (const auto& [what, script, message] : cases) {
        SCOPED_TRACE(what);
        TScripted obj;
        obj.script = script;
        std::ostringstream out;
        try {
            writer.SaveToStream(obj, out);
            ADD_FAILURE() << "written";
        } catch (const EWriteError& e) {
            EXPECT_STREQ(e.what(), message);
        }
        EXPECT_EQ(obj.Writer(), nullptr);
        // A new stream for the good matrix, because out may already hold the beginning of the
        // failed object.
        std::ostringstream again;
        writer.SaveToStream(*good, again);
        // Reading the result back shows that the save after the failure produced a complete stream
        // and not merely that it didn't throw.
        IMatrix loaded = LoadMatrix(again.str());
        ASSERT_TRUE(loaded);
        ExpectSameMatrix(*loaded, *good);
    }
}

} // namespace
} // namespace voralin
