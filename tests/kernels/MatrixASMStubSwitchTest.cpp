/*
 * Tests the entry layer that sends matrix operations through a process-wide table of function
 * pointers, together with the aligned allocators and the choice of instruction set.
 * InitMathFunctions rebinds that table, and BlockedMultThreshold and BlockedMultSize steer
 * MatrixMult; tests that change this state put it back, mostly through a fixture's TearDown,
 * because later tests share it. Start-up behaviour is captured before the first test runs, since
 * rebinding would hide it. Failed preconditions pass through CatchAssertion, which turns the
 * exception into a value whose message and origin can be compared. Numerical tests mostly use
 * TBlock, whose marked padding reveals writes beyond a row.
 */
#include "voralin/kernels/MatrixASMStubSwitch.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/CPUFeatures.h"
#include "voralin/kernels/SimpleMatrixOperations.h"

#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<fpu_control.h>)
// Set on x86 where the C library has fpu_control.h; the tests of the x87 control word are compiled
// just in that case.
#define VORALIN_TEST_X87 1
#include <fpu_control.h>
#endif

namespace voralin {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = std::numeric_limits<double>::epsilon();

uintptr_t Addr(const void* p) {
    // Alignment and distance checks need integer arithmetic, which pointers to unrelated blocks do
    // not offer.
    return reinterpret_cast<uintptr_t>(p);
}
int64_t RoundUp32(int64_t n) {
    // Integer division drops the remainder after adding 31: 24 becomes 55 / 32 = 1 block, or 32
    // bytes, and 40 becomes 71 / 32 = 2 blocks, or 64 bytes. Multiples of 32 stay unchanged.
    return (n + 31) / 32 * 32;
}

// ---- start-up ----

// Runs during static initialization, where the switch's own start-up binding may not have run
// yet (this object precedes the library on the link line): the table must already be usable.
double SumDuringStaticInitialization() {
    const double a[2] = {1.0, 2.0};
    const double b[2] = {3.0, 4.0};
    double c[2] = {0.0, 0.0};
    // Line widths are in bytes, so 16 means two doubles per row. The sums are 4 and 6, which makes
    // the expected total 10.
    MatrixAdd(c, 16, a, b, 2, 1, 16, 16);
    return c[0] + c[1];
}
// The call happens while this object's globals are initialized, before main. The test merely reads
// the stored result, because by then the table has long been bound.
const double gStaticInitSum = SumDuringStaticInitialization();

#ifdef VORALIN_TEST_X87
// The x87 control word as main() starts the tests, before any test rebinds the table.
fpu_control_t gControlWordAtStart = 0;
class TCaptureControlWord : public ::testing::Environment {
public:
    // GoogleTest runs an environment's SetUp before the first test, so the word is read before any
    // fixture or test calls InitMathFunctions.
    void SetUp() override { _FPU_GETCW(gControlWordAtStart); }
};
// Registration has to happen before the tests run, hence a namespace-scope initializer. GoogleTest
// takes ownership of the environment, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const gCapture =
    ::testing::AddGlobalTestEnvironment(new TCaptureControlWord);
#endif

TEST(SwitchStartup, TableIsUsableDuringStaticInitialization) {
    EXPECT_EQ(gStaticInitSum, 10.0);
}

#ifdef VORALIN_TEST_X87
TEST(SwitchStartup, StartupSetsDoublePrecision) {
    // _FPU_EXTENDED has both precision bits set, so it doubles as the mask for the precision
    // field.
    EXPECT_EQ(gControlWordAtStart & _FPU_EXTENDED, _FPU_DOUBLE);
}
#endif

// ---- allocation ----

// Frees a raw block of the allocation routines on every path.
struct TRaw {
    // Holds the raw block, not the aligned pointer into it: the aligned address can lie up to 31
    // bytes further on and must not be freed.
    void* mem = nullptr;
    TRaw() = default;
    // Copying is deleted because two owners of one block would free it twice.
    TRaw(const TRaw&) = delete;
    TRaw& operator=(const TRaw&) = delete;
    // Also runs when an allocation threw and mem is still null, so MtxFree is called with null in
    // the assertion tests.
    ~TRaw() { MtxFree(mem); }
};

// Leaves a freed, dirty block of this size for the heap to hand out next.
void DirtyHeap(size_t bytes) {
    void* p = std::malloc(bytes);
    ASSERT_NE(p, nullptr);
    // A nonzero pattern in every byte exposes an allocator that skips the clearing. Reuse of this
    // block is likely but not guaranteed, so the pattern helps detection without being a
    // precondition.
    std::memset(p, 0xA5, bytes);
    std::free(p);
}

// Works on bytes instead of doubles, because -0.0 compares equal to 0.0 although its bytes are not
// all zero. A size of 0 gives true.
bool AllZero(const void* p, int64_t bytes) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (int64_t i = 0; i < bytes; ++i)
        if (c[i] != 0) return false;
    return true;
}

// Returns a copy of the exception so that callers can inspect message, unit and line after the
// throw. If f returns normally, the placeholder's message matches none of the expected ones and
// its line is 0, so the caller's comparison fails. Exceptions of other types pass through.
EAssertionFailed CatchAssertion(const std::function<void()>& f) {
    try {
        f();
    } catch (const EAssertionFailed& e) {
        return e;
    }
    return EAssertionFailed("<no assertion raised>", "", 0);
}

TEST(MtxAlloc, GivesZeroedBlocksRoundedUpTo32) {
    for (int64_t n : {8, 24, 32, 40, 1000, 8192, 200000}) {
        SCOPED_TRACE(n);
        const int64_t size = RoundUp32(n);
        // The dirty block has the rounded size, to make it a good fit for the allocation that
        // follows.
        DirtyHeap(static_cast<size_t>(size));
        TRaw raw;
        raw.mem = MtxAlloc(n);
        ASSERT_NE(raw.mem, nullptr);
        // malloc_usable_size may report more than was requested, so it can serve as a lower bound
        // but not for equality.
        EXPECT_GE(static_cast<int64_t>(malloc_usable_size(raw.mem)), size);
        // The rounded tail must be zero too: a request for 24 bytes is checked over 32.
        EXPECT_TRUE(AllZero(raw.mem, size));
    }
}

TEST(MtxAlloc, NonPositiveSizesGiveNull) {
    EXPECT_EQ(MtxAlloc(0), nullptr);
    EXPECT_EQ(MtxAlloc(-8), nullptr);
}

TEST(MtxAlloc, SizesNotMultipleOf8FailTheAssertion) {
    for (int64_t n : {1, 12, 33}) {
        // The block goes into a TRaw inside the closure so that it is still freed if the expected
        // assertion does not come.
        const EAssertionFailed e = CatchAssertion([n] {
            TRaw raw;
            raw.mem = MtxAlloc(n);
        });
        EXPECT_EQ(e.Message(), "Numbytes not multiple of 8") << n;
    }
}

TEST(MtxAllocAlign, OneByteLiesAlignedInsideA96ByteRawBlock) {
    TRaw raw;
    // The routine hands out two pointers: the aligned one as its result and the one to free
    // through raw.mem. The raw size of 96 is 1 + 64 = 65 rounded up to a multiple of 32.
    void* p = MtxAllocAlign(1, raw.mem);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(raw.mem, nullptr);
    EXPECT_EQ(Addr(p) % 32, 0u);
    EXPECT_GE(Addr(p), Addr(raw.mem));
    EXPECT_LE(Addr(p) + 1, Addr(raw.mem) + 96);
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's heap reports the requested size exactly.
    EXPECT_EQ(malloc_usable_size(raw.mem), 96u);
#else
    EXPECT_GE(malloc_usable_size(raw.mem), 96u);
#endif
}

TEST(MtxAllocAlign, AlignedRangeFitsInTheRawBlock) {
    for (int64_t n : {1, 8, 31, 32, 33, 100, 4096, 100000}) {
        SCOPED_TRACE(n);
        TRaw raw;
        void* p = MtxAllocAlign(n, raw.mem);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Addr(p) % 32, 0u);
        EXPECT_LT(Addr(p) - Addr(raw.mem), 32u);
        // The raw block is n + 64 rounded up to 32. For n = 33 that is 97, so 128 bytes; with at
        // most 31 bytes lost to alignment, the n bytes fit.
        EXPECT_GE(static_cast<int64_t>(malloc_usable_size(raw.mem)), RoundUp32(n + 64));
        std::memset(p, 0x5A, static_cast<size_t>(n)); // the sanitizer checks the bounds
    }
}

TEST(MtxAllocAlign, NonPositiveSizesGiveNullAndClearMem) {
    int dummy = 0;
    for (int64_t n : {0, -1, -64}) {
        // Starts as a non-null address so that a routine which leaves mem alone is noticed. The
        // address belongs to a local variable and is not passed to MtxFree.
        void* mem = &dummy;
        EXPECT_EQ(MtxAllocAlign(n, mem), nullptr);
        EXPECT_EQ(mem, nullptr);
        mem = &dummy;
        EXPECT_EQ(MtxAllocAlignZero(n, mem), nullptr);
        EXPECT_EQ(mem, nullptr);
    }
}

TEST(MtxAllocAlignZero, AlignedRangeIsZero) {
    // Unlike MtxAlloc, the aligned form accepts sizes that are not multiples of 8, such as 100.
    for (int64_t n : {8, 100, 4096, 100000}) {
        SCOPED_TRACE(n);
        DirtyHeap(static_cast<size_t>(RoundUp32(n + 64)));
        TRaw raw;
        void* p = MtxAllocAlignZero(n, raw.mem);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Addr(p) % 32, 0u);
        EXPECT_TRUE(AllZero(p, n));
    }
}

// Width and height count elements, while lineWidth is the expected row size in bytes. The overflow
// test reads just the first two.
struct TMatrixAllocCase {
    int32_t width, height, lineWidth;
};

TEST(MtxAllocMatrix, LineWidthsRoundToFourElementsAndTheBlockIsZero) {
    // Width 5 rounds up to 8 elements, or 64 bytes, and 17 to 20 elements, or 160 bytes. In the
    // last case width 0 gives line width 0 yet still a non-null aligned pointer, unlike a size of
    // 0 in MtxAllocAlign.
    const TMatrixAllocCase cases[] = {{1, 1, 32}, {3, 2, 32},   {4, 3, 32},    {5, 3, 64},
                                      {8, 1, 64}, {17, 2, 160}, {100, 7, 800}, {0, 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const int64_t bytes = int64_t{c.height} * c.lineWidth;
        DirtyHeap(static_cast<size_t>(bytes + 32));
        TRaw raw;
        // No valid result is -1, so a line width that was not written stands out, even where 0 is
        // expected.
        int32_t lineWidth = -1;
        double* p = MtxAllocMatrix(c.width, c.height, lineWidth, raw.mem);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(lineWidth, c.lineWidth);
        EXPECT_EQ(Addr(p) % 32, 0u);
        EXPECT_LT(Addr(p) - Addr(raw.mem), 32u);
        // The raw block needs 32 bytes beyond the matrix, since aligning its start can skip up to
        // 31 of them.
        EXPECT_GE(static_cast<int64_t>(malloc_usable_size(raw.mem)), bytes + 32);
        EXPECT_TRUE(AllZero(p, bytes));
    }
}

TEST(MtxAllocMatrix, SizesFromTwoToThe31MinusThirtyTwoOverflow) {
    // The second case is the boundary: 67108863 rows of 32 bytes are 2^31 - 32, and the 32 spare
    // bytes for alignment bring that to 2^31, one more than int32_t can hold.
    const TMatrixAllocCase cases[] = {
        {4, 1 << 26, 32},           // 2^31 bytes
        {4, 67108863, 32},          // exactly 2^31 - 32
        {8, 1 << 25, 64},           // 2^31 bytes
        {1 << 28, 1, 0},            // line width 2^31 alone
        {2147483647, 1, 0},         // rounding the width up overflows
        {2147483647, 2147483647, 0} //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        void* mem = nullptr;
        int32_t lineWidth = 0;
        EXPECT_THROW((void)MtxAllocMatrix(c.width, c.height, lineWidth, mem), EIntOverflow);
        // A null mem after the throw means nothing was handed out, which is why a plain pointer is
        // enough here.
        EXPECT_EQ(mem, nullptr);
    }
}

TEST(MtxAllocMatrix, LargestSizeBelowTheLimitIsAllocated) {
    // 67108862 rows of 32 bytes: 2^31 - 64 bytes, the largest multiple of the line width below
    // the limit (untouched pages cost no memory).
    TRaw raw;
    int32_t lineWidth = 0;
    double* p = MtxAllocMatrix(4, 67108862, lineWidth, raw.mem);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(lineWidth, 32);
    // Reads just the last double, at index 268435447. Scanning the whole block would touch every
    // page of nearly 2 GiB.
    EXPECT_EQ(p[(int64_t{67108862} * 32 - 8) / 8], 0.0);
}

TEST(MtxAllocMatrix, NegativeSizesFailTheAssertion) {
    for (auto [w, h] : {std::pair{-1, 3}, std::pair{3, -1}}) {
        // The init-captures make ordinary copies, because C++17 does not let a lambda capture
        // structured bindings.
        const EAssertionFailed e = CatchAssertion([w = w, h = h] {
            TRaw raw;
            int32_t lineWidth = 0;
            (void)MtxAllocMatrix(w, h, lineWidth, raw.mem);
        });
        EXPECT_EQ(e.Message(), "Dimension error");
    }
}

TEST(MtxMemZero, ZeroesExactlyTheGivenDoublesFromAnyStart) {
    TRaw raw;
    auto* base = static_cast<double*>(MtxAllocAlign(64 * 8, raw.mem));
    ASSERT_NE(base, nullptr);
    // The base is 32-byte aligned, so the offsets start 0, 8, 16 and 24 bytes past a boundary. The
    // furthest write ends at element 3 + 40 = 43, leaving 21 ones behind it to reveal an overrun.
    for (int offset : {0, 1, 2, 3}) {
        for (int count : {0, 1, 3, 4, 5, 13, 40}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", count " << count);
            // Refilled for each combination, otherwise zeros from an earlier one could pass for a
            // correct result.
            for (int i = 0; i < 64; ++i)
                base[i] = 1.0;
            MtxMemZero(base + offset, int64_t{count} * 8);
            for (int i = 0; i < 64; ++i)
                EXPECT_EQ(base[i], (i >= offset && i < offset + count) ? 0.0 : 1.0) << i;
        }
    }
}

TEST(MtxMemZero, SizesNotMultipleOf8FailTheAssertion) {
    double d[4] = {1, 1, 1, 1};
    // Twelve bytes are one and a half doubles. That d[0] keeps its 1 shows that the size is
    // checked before anything is cleared.
    const EAssertionFailed e = CatchAssertion([&] { MtxMemZero(d, 12); });
    EXPECT_EQ(e.Message(), "error only multiple of sizeof(double) allowed");
    EXPECT_EQ(d[0], 1.0);
}

// ---- entry checks ----

struct TEntryCheck {
    // Serves as the trace text and, with other characters replaced, as part of the test name, so
    // it must stay unique after that replacement.
    const char* name;
    std::function<void(double* dest, const double* src)> call;
    // Compared exactly, including case: some routines say "Dimension error", others "Dimension
    // Error", and line width checks mostly have a text of their own.
    const char* message;
};

// src is a 4 x 4 block of ones with line width 32; dest has room for 64 doubles. Each call
// breaks exactly one precondition.
const std::vector<TEntryCheck>& EntryChecks() {
    // A function-local static is built on first use. That matters because the suite is
    // instantiated during static initialization, when a namespace-scope table might not exist yet.
    // References into it stay valid for the whole run.
    static const std::vector<TEntryCheck> checks = {
        {"MatrixCopy width 0", [](double* d, const double* s) { MatrixCopy(d, 32, s, 32, 0, 2); },
         "Dimension error"},
        {"MatrixCopy height 0", [](double* d, const double* s) { MatrixCopy(d, 32, s, 32, 4, 0); },
         "Dimension error"},
        {"MatrixCopy dest line", [](double* d, const double* s) { MatrixCopy(d, 24, s, 32, 4, 2); },
         "Dimension error"},
        {"MatrixCopy src line", [](double* d, const double* s) { MatrixCopy(d, 32, s, 24, 4, 2); },
         "Dimension error"},
        {"MatrixAddAndScale height 0",
         [](double* d, const double*) { MatrixAddAndScale(d, 32, 4, 0, 1, 2); }, "Dimension error"},
        {"MatrixAddAndScale line 8 width 2",
         [](double* d, const double*) { MatrixAddAndScale(d, 8, 2, 2, 1, 2); }, "Line width error"},
        {"MatrixScaleAndAdd width 0",
         [](double* d, const double*) { MatrixScaleAndAdd(d, 32, 0, 2, 1, 2); }, "Dimension error"},
        {"MatrixScaleAndAdd line",
         [](double* d, const double*) { MatrixScaleAndAdd(d, 8, 2, 2, 1, 2); }, "Line width error"},
        {"MatrixSQRT width 0", [](double* d, const double*) { MatrixSQRT(d, 32, 0, 2); },
         "Dimension error"},
        {"MatrixSQRT line", [](double* d, const double*) { MatrixSQRT(d, 24, 4, 2); },
         "Line width error"},
        {"MatrixAbs height 0", [](double* d, const double*) { MatrixAbs(d, 32, 4, 0); },
         "Dimension error"},
        {"MatrixAbs line", [](double* d, const double*) { MatrixAbs(d, 16, 4, 2); },
         "Line width error"},
        {"MatrixScaledDiffMult width 0",
         [](double* d, const double* s) {
             MatrixScaledDiffMult(d, 32, s, s, s, 0, 2, 32, 32, 32, 1);
         },
         "Dimension error"},
        {"MatrixScaledDiffMult line",
         [](double* d, const double* s) {
             // Just the last of the three source line widths is too small: four doubles need 32
             // bytes and it gives 16. Checking the first two alone would miss it.
             MatrixScaledDiffMult(d, 32, s, s, s, 4, 2, 32, 32, 16, 1);
         },
         "Line width error"},
        {"MatrixReciprocal width 0",
         [](double* d, const double*) { MatrixReciprocal(d, 32, 0, 2); }, "Dimension error"},
        {"MatrixReciprocal line", [](double* d, const double*) { MatrixReciprocal(d, 16, 4, 2); },
         "Line width error"},
        {"MatrixRowSwap width 0", [](double* d, const double*) { MatrixRowSwap(d, d + 8, 0); },
         "Dimension error"},
        {"MatrixTranspose width 0",
         [](double* d, const double* s) { MatrixTranspose(d, 32, s, 32, 0, 2); },
         "Dimension Error"},
        {"MatrixTranspose src line",
         [](double* d, const double* s) { MatrixTranspose(d, 32, s, 24, 4, 2); },
         "Dimension Error"},
        {"MatrixTranspose dest line below height",
         [](double* d, const double* s) { MatrixTranspose(d, 16, s, 32, 4, 3); },
         "Dimension Error"},
        {"MatrixFunc plain line",
         [](double* d, const double*) {
             // Naming TMatrixFunc picks the overload for plain function pointers; the next two
             // cases pick the closure and matrix-reference forms the same way. If the callback ran
             // in spite of the bad line width, a 7 would appear among the 3s in dest.
             MatrixFunc(d, 24, 4, 2, TMatrixFunc([](double& v) { v = 7; }));
         },
         "Dimension Error"},
        {"MatrixFunc closure height 0",
         [](double* d, const double*) {
             MatrixFunc(d, 32, 4, 0, TMatrixFuncRef::Make([](double& v) { v = 7; }));
         },
         "Dimension Error"},
        {"MatrixFunc mtx-ref width 0",
         [](double* d, const double*) {
             MatrixFunc(d, 32, 0, 2,
                        TMatrixMtxRefFunc(
                            [](double& v, const PDouble, int32_t, int32_t, int32_t) { v = 7; }));
         },
         "Dimension Error"},
        {"MatrixMax line", [](double*, const double* s) { (void)MatrixMax(s, 4, 2, 24); },
         "Dimension error"},
        {"MatrixMax width-1 height 0",
         [](double*, const double* s) { (void)MatrixMax(s, 1, 0, 8); }, "Dimension error"},
        {"MatrixMin width 0", [](double*, const double* s) { (void)MatrixMin(s, 0, 2, 32); },
         "Dimension error"},
        {"MatrixElementwiseNorm2 height 0",
         [](double*, const double* s) { (void)MatrixElementwiseNorm2(s, 32, 4, 0, true); },
         "Dimension error"},
        {"MatrixElementwiseNorm2 line",
         [](double*, const double* s) { (void)MatrixElementwiseNorm2(s, 16, 4, 2, true); },
         "Line width error"},
        {"MatrixSum row-wise dest line 0",
         [](double* d, const double* s) { MatrixSum(d, 0, s, 32, 4, 2, true); }, "Dimension error"},
        {"MatrixSum column-wise dest line",
         [](double* d, const double* s) { MatrixSum(d, 24, s, 32, 4, 2, false); },
         "Dimension error"},
        {"MatrixSum src line",
         [](double* d, const double* s) { MatrixSum(d, 8, s, 24, 4, 2, true); }, "Dimension error"},
        {"MatrixMean width 0",
         [](double* d, const double* s) { MatrixMean(d, 8, s, 32, 0, 2, true); },
         "Dimension error"},
        {"MatrixVar height 0",
         [](double* d, const double* s) { MatrixVar(d, 32, s, 32, 4, 0, false, true); },
         "Dimension error"},
        {"MatrixMeanVar row-wise dest line 8",
         [](double* d, const double* s) { MatrixMeanVar(d, 8, s, 32, 4, 2, true, true); },
         "Dimension error"},
        {"MatrixMeanVar column-wise dest line",
         [](double* d, const double* s) { MatrixMeanVar(d, 24, s, 32, 4, 2, false, true); },
         "Dimension error"},
        {"MatrixMedian src line",
         [](double* d, const double* s) { MatrixMedian(d, 8, s, 24, 4, 2, true, nullptr); },
         "Dimension error"},
        {"MatrixNormalize dest line",
         [](double* d, const double* s) { MatrixNormalize(d, 24, s, 32, 4, 2, true); },
         "Dimension error"},
        {"MatrixNormalize src line",
         [](double* d, const double* s) { MatrixNormalize(d, 32, s, 24, 4, 2, false); },
         "Dimension error"},
        {"MatrixCumulativeSum width 0",
         [](double* d, const double* s) { MatrixCumulativeSum(d, 32, s, 32, 0, 2, true); },
         "Dimension error"},
        {"MatrixDiff height 0",
         [](double* d, const double* s) { MatrixDiff(d, 32, s, 32, 4, 0, false); },
         "Dimension error"},
        {"MatrixNormalizeMeanVar width 0",
         [](double* d, const double*) { MatrixNormalizeMeanVar(d, 32, 0, 2, true); },
         "Dimension error"},
        {"MatrixNormalizeMeanVar line",
         [](double* d, const double*) { MatrixNormalizeMeanVar(d, 24, 4, 2, false); },
         "Line width error"},
        {"MatrixMultT1 width2 0",
         [](double* d, const double* s) { MatrixMultT1(d, 32, s, s, 4, 4, 0, 4, 32, 32); },
         "Dimension Error"},
        {"MatrixMultT2 height1 0",
         [](double* d, const double* s) { MatrixMultT2(d, 32, s, s, 4, 0, 4, 4, 32, 32); },
         "Dimension Error"},
    };
    return checks;
}

// The parameter is an index into EntryChecks() rather than the case itself, which keeps it cheap
// to copy and simple to print.
class EntryCheck : public ::testing::TestWithParam<size_t> {};

TEST_P(EntryCheck, FailsAtTheEntryWithItsMessageAndWritesNothing) {
    const TEntryCheck& c = EntryChecks()[GetParam()];
    SCOPED_TRACE(c.name);
    std::vector<double> src(16, 1.0);
    // Source and destination have different fill values, so a stray copy from src to dest would
    // change dest visibly.
    std::vector<double> dest(64, 3.0);
    const EAssertionFailed e = CatchAssertion([&] { c.call(dest.data(), src.data()); });
    EXPECT_EQ(e.Message(), c.message);
    // Raised by the switch itself, not left to the kernel behind it.
    EXPECT_NE(e.UnitName().find("MatrixASMStubSwitch"), std::string::npos) << e.UnitName();
    EXPECT_GT(e.Line(), 0);
    EXPECT_EQ(dest, std::vector<double>(64, 3.0));
    EXPECT_EQ(src, std::vector<double>(16, 1.0));
}

// The range is half-open, so the last index is size() - 1, and a case added to the table is picked
// up without a change here.
INSTANTIATE_TEST_SUITE_P(Entries, EntryCheck, ::testing::Range<size_t>(0, EntryChecks().size()),
                         [](const auto& info) {
                             std::string n = EntryChecks()[info.param].name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names: "MatrixCopy width 0" becomes "MatrixCopy_width_0".
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(EntryRoutines, ToArrayFormsCheckFirstAndKeepTheDestinationOnFailure) {
    const std::vector<double> src(16, 1.0);
    // Starts with two elements so that a resize is as visible as a write: the comparison at the
    // end covers both length and values.
    TDoubleDynArray dest = {9.0, 9.0};
    struct TCase {
        std::function<void()> call;
        const char* message;
    };
    // The four integers after the source pointers are width1, height1, width2 and height2. The
    // first product case has heights 3 and 2, which cannot be multiplied as At * B; the second has
    // width1 = 0.
    const TCase cases[] = {
        {[&] { MatrixTransposeToArray(src.data(), 32, 4, 0, dest); }, "Dimension Error"},
        {[&] { MatrixTransposeToArray(src.data(), 24, 4, 2, dest); }, "Dimension Error"},
        {[&] { MatrixMultT1ToArray(src.data(), src.data(), 4, 3, 4, 2, 32, 32, dest); },
         "Dimension error"},
        {[&] { MatrixMultT1ToArray(src.data(), src.data(), 0, 3, 4, 3, 32, 32, dest); },
         "Dimension error"},
        // Passes its own check, then fails in the product's: dest still untouched.
        {[&] { MatrixMultT1ToArray(src.data(), src.data(), 4, 3, 0, 3, 32, 32, dest); },
         "Dimension Error"},
    };
    for (const auto& c : cases) {
        const EAssertionFailed e = CatchAssertion(c.call);
        EXPECT_EQ(e.Message(), c.message);
        EXPECT_EQ(dest, (TDoubleDynArray{9.0, 9.0}));
    }
}

TEST(EntryRoutines, SortOfAnEmptyBlockDoesNothing) {
    double d[4] = {4, 3, 2, 1};
    // Unlike the entries in the table above, sorting treats a zero width or height as a valid
    // empty request and raises nothing. The descending data would show any ascending sort that ran
    // anyway.
    MatrixSort(d, 32, 0, 1, true, nullptr);
    MatrixSort(d, 32, 4, 0, true, nullptr);
    EXPECT_EQ(d[0], 4.0);
    EXPECT_EQ(d[3], 1.0);
}

// ---- entry routines pass their arguments on in the right order ----

// A row-major block with padded rows; padding holds a marker no routine may change.
struct TBlock {
    // Compared exactly in PaddingIntact, so test data should not rely on this value. Elements hold
    // it as well until Fill or a routine writes them.
    static constexpr double kMarker = -777.0;
    int32_t width, height, lineWidth;
    std::vector<double> data;
    // Padding counts whole doubles while lineWidth is in bytes. A 3 x 2 block with the default
    // padding has 32-byte rows and 8 stored doubles, two of them padding.
    TBlock(int32_t w, int32_t h, int32_t padding = 1)
        : width(w), height(h), lineWidth((w + padding) * 8),
          data(static_cast<size_t>((w + padding) * h), kMarker) {}
    // x is the column and y the row; lineWidth is divided by 8 to get back to elements.
    double& operator()(int32_t x, int32_t y) { return data[y * (lineWidth / 8) + x]; }
    double operator()(int32_t x, int32_t y) const { return data[y * (lineWidth / 8) + x]; }
    double* Ptr() { return data.data(); }
    const double* Ptr() const { return data.data(); }
    // Visits the elements but not the padding, so the markers survive and a block can be filled
    // again between calls.
    void Fill(const std::function<double(int32_t, int32_t)>& f) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                (*this)(x, y) = f(x, y);
    }
    bool PaddingIntact() const {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = width; x < lineWidth / 8; ++x)
                if ((*this)(x, y) != kMarker) return false;
        return true;
    }
};

TEST(EntryRoutines, AffineFormsApplyOffsetAndScaleInTheirOrder) {
    TBlock a(1, 1);
    a(0, 0) = 3.0;
    // Both calls take the offset first and the scale second, and differ in the order of
    // application: (3 + 1) * 2 = 8 here and 3 * 2 + 1 = 7 below. Crossed table entries would swap
    // the two results.
    MatrixAddAndScale(a.Ptr(), a.lineWidth, 1, 1, 1.0, 2.0);
    EXPECT_EQ(a(0, 0), 8.0);
    a(0, 0) = 3.0;
    MatrixScaleAndAdd(a.Ptr(), a.lineWidth, 1, 1, 1.0, 2.0);
    EXPECT_EQ(a(0, 0), 7.0);
}

TEST(EntryRoutines, OperandOrderReachesTheKernels) {
    TBlock a(3, 2), b(3, 2), d(3, 2);
    a.Fill([](int32_t x, int32_t y) { return 10.0 * (y + 1) + x; });
    b.Fill([](int32_t x, int32_t y) { return 1.0 + x + 3 * y; });
    // The differences are 9 throughout row 0 and 16 throughout row 1; exchanged operands would
    // turn them negative.
    MatrixSub(d.Ptr(), d.lineWidth, a.Ptr(), b.Ptr(), 3, 2, a.lineWidth, b.lineWidth);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(d(x, y), a(x, y) - b(x, y));
    EXPECT_TRUE(d.PaddingIntact());

    // dest := alpha * A * v + beta * dest with a strided v (every second double).
    double v[6] = {1, -1, 2, -1, 3, -1};
    double y2[4] = {100, -1, 200, -1};
    // Both vectors advance 16 bytes per element, so the -1 entries are gaps. Row 0 gives 2 * 68 +
    // 0.5 * 100 = 186 and row 1 gives 2 * 128 + 0.5 * 200 = 356; swapping alpha and beta would
    // change both.
    MatrixMtxVecMult(y2, 16, a.Ptr(), v, a.lineWidth, 16, 3, 2, 2.0, 0.5);
    EXPECT_EQ(y2[0], 2.0 * (10 * 1 + 11 * 2 + 12 * 3) + 50.0);
    EXPECT_EQ(y2[2], 2.0 * (20 * 1 + 21 * 2 + 22 * 3) + 100.0);
    // The gap between the two results must survive, which fails if the destination stride is taken
    // as 8.
    EXPECT_EQ(y2[1], -1.0);

    // (X, Y) := (c X + s Y, c Y - s X)
    double x1[2] = {1.0, 2.0}, y1[2] = {3.0, 5.0};
    // Both outputs need the old values of X and Y. The second Y is 2.5 - 4 = -1.5 from the old X
    // of 2; the updated X of 11 would give -19.5.
    RotateVectorPair(2, x1, 8, y1, 8, 0.5, 2.0);
    EXPECT_EQ(x1[0], 0.5 * 1 + 2.0 * 3);
    EXPECT_EQ(y1[1], 0.5 * 5 - 2.0 * 2);
}

TEST(EntryRoutines, TransposeToArrayAndMultT1ToArrayArePacked) {
    // Two doubles of padding make the source rows 40 bytes long. The markers must not turn up in
    // the packed result, whose rows are just the source height of 2 long.
    TBlock m(3, 2, 2);
    m.Fill([](int32_t x, int32_t y) { return 1.0 + x + 3 * y; }); // [[1 2 3] [4 5 6]]
    TDoubleDynArray t;
    MatrixTransposeToArray(m.Ptr(), m.lineWidth, 3, 2, t);
    EXPECT_EQ(t, (TDoubleDynArray{1, 4, 2, 5, 3, 6}));

    TBlock a(2, 3), b(3, 3);
    a.Fill([](int32_t x, int32_t y) { return 1.0 + x + 2 * y; });
    b.Fill([](int32_t x, int32_t y) { return (x + 1) * (y % 2 == 0 ? 1.0 : -2.0) + y; });
    // The old content must be replaced, not appended to: the result holds exactly 2 * 3 elements.
    TDoubleDynArray p = {42.0};
    MatrixMultT1ToArray(a.Ptr(), b.Ptr(), 2, 3, 3, 3, a.lineWidth, b.lineWidth, p);
    ASSERT_EQ(p.size(), 6u);
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t j = 0; j < 3; ++j) {
            // Element (i, j) of At * B pairs column i of A with column j of B. For (0, 0) that is
            // 1 * 1 + 3 * (-1) + 5 * 3 = 13. All terms are small integers, so exact comparison is
            // sound.
            double s = 0;
            for (int32_t k = 0; k < 3; ++k)
                s += a(i, k) * b(j, k);
            EXPECT_EQ(p[i * 3 + j], s) << i << ", " << j;
        }
}

// ---- MatrixMax / MatrixMin of one column ----

TEST(MatrixMaxMin, OneColumnRunsTheGenericBodyWithItsStartValues) {
    TBlock c(1, 5);
    c.Fill([](int32_t, int32_t) { return -kInf; });
    // The maximum starts from -1.7e308, and no -infinity exceeds it, so the start value itself
    // comes back. The minimum below mirrors this with 1.7e308.
    EXPECT_EQ(MatrixMax(c.Ptr(), 1, 5, c.lineWidth), -1.7e308);
    c.Fill([](int32_t, int32_t) { return kInf; });
    EXPECT_EQ(MatrixMin(c.Ptr(), 1, 5, c.lineWidth), 1.7e308);

    // Both extremes lie inside the column, so a result taken from the first or last row would be
    // wrong.
    const double values[] = {3, -2, 7, 1, 0.5};
    c.Fill([&](int32_t, int32_t y) { return values[y]; });
    EXPECT_EQ(MatrixMax(c.Ptr(), 1, 5, c.lineWidth), 7.0);
    EXPECT_EQ(MatrixMin(c.Ptr(), 1, 5, c.lineWidth), -2.0);
    // A line width of 8 is a packed column.
    EXPECT_EQ(MatrixMax(values, 1, 5, 8), 7.0);
}

// ---- MatrixNormalizeMeanVar ----

TEST(MatrixNormalizeMeanVar, RowsAndColumnsOfTheExample) {
    TBlock rows(3, 2);
    const double v[2][3] = {{1, 2, 3}, {5, 5, 5}};
    rows.Fill([&](int32_t x, int32_t y) { return v[y][x]; });
    MatrixNormalizeMeanVar(rows.Ptr(), rows.lineWidth, 3, 2, true);
    // Row {1, 2, 3} has mean 2 and unbiased variance (1 + 0 + 1) / 2 = 1, which gives -1, 0, 1.
    // The constant row has variance 0 and must become zeros, not the NaNs that 0 / 0 would
    // produce.
    const double expected[2][3] = {{-1, 0, 1}, {0, 0, 0}};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(rows(x, y), expected[y][x]) << x << ", " << y;
    EXPECT_TRUE(rows.PaddingIntact());

    TBlock cols(2, 3);
    // Swapped indices lay the same data out in columns, so one expected table, also read
    // transposed, serves both directions.
    cols.Fill([&](int32_t x, int32_t y) { return v[x][y]; });
    MatrixNormalizeMeanVar(cols.Ptr(), cols.lineWidth, 2, 3, false);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 2; ++x)
            EXPECT_EQ(cols(x, y), expected[x][y]) << x << ", " << y;
    EXPECT_TRUE(cols.PaddingIntact());
}

// After normalisation every row (column) has mean 0 and unbiased variance 1.
TEST(MatrixNormalizeMeanVar, GivesZeroMeanAndUnitVariance) {
    for (bool rowWise : {true, false}) {
        SCOPED_TRACE(rowWise ? "row-wise" : "column-wise");
        TBlock m(7, 5, 3);
        m.Fill(
            [](int32_t x, int32_t y) { return std::sin(1.0 + x * 1.7 + y * 0.9) * (y + 2) + x; });
        MatrixNormalizeMeanVar(m.Ptr(), m.lineWidth, 7, 5, rowWise);
        // Row-wise there are 5 lines of 7 values, column-wise 7 lines of 5. Unequal sizes expose a
        // mix-up of width and height.
        const int32_t lines = rowWise ? 5 : 7, n = rowWise ? 7 : 5;
        for (int32_t k = 0; k < lines; ++k) {
            double sum = 0, sq = 0;
            for (int32_t i = 0; i < n; ++i) {
                const double e = rowWise ? m(i, k) : m(k, i);
                sum += e;
                sq += e * e;
            }
            // The bound grows with the number of summed terms; for n = 7 it is about 2.5e-14.
            EXPECT_NEAR(sum / n, 0.0, 16 * n * kEps) << k;
            // The mean was just shown to be zero up to rounding, so the sum of squares over n - 1
            // is the unbiased variance without subtracting it.
            EXPECT_NEAR(sq / (n - 1), 1.0, 16 * n * kEps) << k;
        }
        EXPECT_TRUE(m.PaddingIntact());
    }
}

// ---- MatrixMult: direct or blocked ----

// Restores the process-wide block sizes a test changes. The path shows in the rounding of the
// block-by-block products, so the rule is watched in the best family that has them; the packed
// products of AVX-512 sum the same way whichever entry runs them.
class MatrixMultRule : public ::testing::Test {
protected:
    void SetUp() override { InitMathFunctions(isFMA, false); }
    void TearDown() override {
        BlockedMultThreshold = fThreshold;
        BlockedMultSize = fBlockSize;
        InitMathFunctions(BestInstrSet(), false);
    }

private:
    // Member initializers run when the fixture is constructed, before SetUp and the test body, and
    // GoogleTest builds a new fixture for each test. They therefore hold the values from before
    // the change.
    int32_t fThreshold = BlockedMultThreshold;
    int32_t fBlockSize = BlockedMultSize;
};

// A product whose element (0, 0) tells the path: row 0 of A holds 1e16 and 1 at inner indices
// 0 and 1, -1e16 and 1 at bs and bs + 1; column 0 of B is all ones. The blocked product sums
// per block of bs inner indices, (1e16 + 1) + (-1e16 + 1), and both halves round to +-1e16: 0.
// The direct product sums in one run: 1 in sequence, 2 when split into power-of-two lanes
// (1e16 and -1e16 share a lane and cancel exactly), never 0.
double ProductPath(int32_t width1, int32_t height1, int32_t width2, int32_t bs) {
    const int32_t height2 = width1;
    TBlock a(width1, height1), b(width2, height2), d(width2, height1);
    a.Fill([](int32_t, int32_t) { return 0.0; });
    b.Fill([](int32_t x, int32_t) { return x == 0 ? 1.0 : 0.0; });
    // Doubles of this size are 2 apart, so 1e16 + 1 lies halfway between two of them and rounds
    // back to 1e16. The 1 is lost whenever it is added to the large value first.
    a(0, 0) = 1e16;
    a(1, 0) = 1.0;
    // Needs bs of at least 2 and width1 of at least bs + 2: a smaller bs would overwrite the first
    // pair, and a narrower A would put the second pair outside the row.
    a(bs, 0) = -1e16;
    a(bs + 1, 0) = 1.0;
    // Nonzero start values show whether the product was really written.
    d.Fill([](int32_t, int32_t) { return 5.0; });
    MatrixMult(d.Ptr(), d.lineWidth, a.Ptr(), b.Ptr(), width1, height1, width2, height2,
               a.lineWidth, b.lineWidth);
    // A is zero below row 0, so the last element must be 0 as long as height1 exceeds 1, which
    // holds for the calls in these tests.
    EXPECT_EQ(d(width2 - 1, height1 - 1), 0.0);
    EXPECT_TRUE(d.PaddingIntact());
    return d(0, 0);
}

enum TPath { pDirect, pBlocked };

// Accepts both 1 and 2 for the direct product, because the lane count depends on the family that
// is bound.
void ExpectPath(double v, TPath path) {
    if (path == pBlocked)
        EXPECT_EQ(v, 0.0) << "expected the blocked product";
    else
        EXPECT_TRUE(v == 1.0 || v == 2.0) << "expected the direct product, got " << v;
}

TEST_F(MatrixMultRule, AreaThresholdAndBlockSizeAreReadAtEachCall) {
    struct TCase {
        int32_t threshold, width1, height1, width2;
        TPath path;
    };
    // One operand with at least threshold^2 elements is enough for the blocked path: in 12 x 11
    // times 12 x 12, A has just 132 elements but B reaches 144. Equality counts as reached.
    const TCase cases[] = {
        {12, 16, 8, 2, pDirect},    // areas 128 and 32, both below 144
        {12, 16, 9, 2, pBlocked},   // A's area reaches 144
        {12, 12, 12, 2, pBlocked},  // 144
        {12, 12, 11, 12, pBlocked}, // B's area (12 x 12) reaches 144
        {12, 12, 11, 11, pDirect},  // 132 and 132
        {12, 10, 14, 14, pDirect},  // 140 and 140
        {10, 10, 10, 1, pBlocked},  // 100
        {10, 11, 9, 9, pDirect},    // 99 and 99
    };
    // Has to equal the bs passed to ProductPath, otherwise the two pairs would not fall into
    // separate blocks.
    BlockedMultSize = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "T " << c.threshold << ": " << c.width1 << " x "
                                        << c.height1 << " times " << c.width2 << " x " << c.width1);
        BlockedMultThreshold = c.threshold;
        ExpectPath(ProductPath(c.width1, c.height1, c.width2, 8), c.path);
    }
    // The same product at a threshold above and below its area.
    BlockedMultThreshold = 13;
    // A has 16 * 9 = 144 elements: below 13^2 = 169, and exactly 12^2 for the second call.
    // Changing the global between calls suffices, with no new InitMathFunctions.
    ExpectPath(ProductPath(16, 9, 2, 8), pDirect);
    BlockedMultThreshold = 12;
    ExpectPath(ProductPath(16, 9, 2, 8), pBlocked);
}

TEST_F(MatrixMultRule, DefaultThresholdOf512) {
    // The sizes below are chosen for these defaults. Stopping here tells a changed default, or a
    // value left behind by another test, from a wrong choice of path.
    ASSERT_EQ(BlockedMultThreshold, 512);
    ASSERT_EQ(BlockedMultSize, 128);
    // 400 x 600 and 300 x 400: 240 000 and 120 000 elements, both below 512^2 = 262 144.
    ExpectPath(ProductPath(400, 600, 300, 128), pDirect);
    // 400 x 700: 280 000 elements.
    ExpectPath(ProductPath(400, 700, 300, 128), pBlocked);
}

TEST_F(MatrixMultRule, MatrixMultT1UsesTheCurrentBlockSize) {
    // At * B with A one column of the pattern and B a column of ones: the inner index runs down
    // the rows, blocks of 8 split it, one block of 16 does not.
    double pattern[16] = {};
    pattern[0] = 1e16;
    pattern[1] = 1.0;
    pattern[8] = -1e16;
    pattern[9] = 1.0;
    double ones[16];
    for (double& o : ones)
        o = 1.0;
    for (auto [bs, path] : {std::pair{8, pBlocked}, std::pair{16, pDirect}}) {
        BlockedMultSize = bs;
        double d = 5.0;
        // Both operands are packed columns of 16 rows with 8-byte lines, so the result is a single
        // double. Blocks of 8 lose both ones and give 0; one block of 16 gives 1 or 2.
        MatrixMultT1(&d, 8, pattern, ones, 1, 16, 1, 16, 8, 8);
        ExpectPath(d, path);
    }
}

// ---- binding ----

class Binding : public ::testing::Test {
protected:
    // The table belongs to the whole process, so each test in this fixture must leave the best
    // plain binding behind, also after a failed ASSERT.
    void TearDown() override { InitMathFunctions(BestInstrSet(), false); }
};

// The four flags say which features the CPU is taken to have, and chosen is the family expected
// for the request.
struct TSelectCase {
    TCPUInstrSet requested;
    bool sse, avx, fma, avx512;
    TCPUInstrSet chosen;
};

TEST(SelectInstrSet, DowngradesToWhatIsAvailable) {
    // The choice walks down from the request and takes the first family whose own flag is set,
    // ignoring flags above the request. FMA with just the AVX flag gives AVX even though SSE is
    // missing, and an AVX request with SSE and FMA gives SSE. Passing the features as arguments
    // lets one machine cover every row.
    const TSelectCase cases[] = {
        {isAVX512, true, true, true, true, isAVX512},
        {isAVX512, true, true, true, false, isFMA}, // FMA without AVX-512
        {isAVX512, true, true, false, false, isAVX},
        {isAVX512, true, false, false, false, isSSE},
        {isAVX512, false, false, false, false, isGeneric},
        {isFMA, true, true, true, true, isFMA},   // never upgrades
        {isFMA, true, true, false, false, isAVX}, // AVX without FMA
        {isFMA, true, false, false, false, isSSE},
        {isFMA, false, false, false, false, isGeneric},
        {isFMA, false, true, false, false, isAVX},
        {isFMA, false, false, true, false, isFMA}, // FMA counts by itself
        {isAVX, true, true, true, true, isAVX},
        {isAVX, true, false, true, false, isSSE},
        {isAVX, false, true, false, false, isAVX},
        {isAVX, false, false, true, false, isGeneric},
        {isSSE, true, true, true, true, isSSE},
        {isSSE, false, true, true, false, isGeneric},
        {isGeneric, true, true, true, true, isGeneric},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectInstrSet(c.requested, c.sse, c.avx, c.fma, c.avx512), c.chosen)
            << "requested " << int(c.requested) << ", sse " << c.sse << ", avx " << c.avx
            << ", fma " << c.fma << ", avx512 " << c.avx512;
}

using TRoutine = void (*)();
using TRoutines = TRoutine[kMathFunctionCount];

void ExpectEveryEntryBound() {
    TRoutines entries;
    // Copies the whole table into an array of one pointer type so that a loop can visit entries
    // with different signatures. This needs a table made of exactly kMathFunctionCount function
    // pointers. The copies are compared with null but not called.
    std::memcpy(entries, &MathFunctions(), sizeof(entries));
    for (int i = 0; i < kMathFunctionCount; ++i)
        EXPECT_NE(entries[i], nullptr) << "entry " << i;
}

TEST_F(Binding, EveryRequestBindsAtMostTheSelectedFamily) {
    const TCPUInstrSet best = BestInstrSet();
    for (TCPUInstrSet r : {isGeneric, isSSE, isAVX, isFMA, isAVX512}) {
        SCOPED_TRACE(int(r));
        InitMathFunctions(r, false);
        const TCPUInstrSet selected =
            SelectInstrSet(r, IsSSE3Present(), IsAVXPresent(), IsFMAPresent(), IsAVX512Present());
        // An upper bound, not equality: the bound family may be lower than the selected one. The
        // comparison relies on the enumerators running from the weakest to the strongest set.
        EXPECT_LE(CurrentInstrSet(), selected);
        EXPECT_LE(selected, best);
        ExpectEveryEntryBound();
        const TMathFunctionTable& t = MathFunctions();
        // Median and sort are expected to be the generic routines whichever family is bound.
        EXPECT_EQ(t.MatrixMedian, &GenericMatrixMedian);
        EXPECT_EQ(t.MatrixSort, &GenericMatrixSort);
        // Branches on what was really bound, not on the request, since a request can be downgraded
        // on this machine.
        if (CurrentInstrSet() == isGeneric) {
            EXPECT_EQ(t.MatrixMultDirect, &GenericMatrixMultDirect);
            EXPECT_EQ(t.BlockedMatrixMult, &GenericBlockedMatrixMult);
            EXPECT_EQ(t.BlockedMatrixMultT1, &GenericBlockedMatrixMultT1);
            EXPECT_EQ(t.BlockedMatrixMultT2, &GenericBlockedMatrixMultT2);
        } else {
            // The family's products over its own kernel set.
            EXPECT_NE(t.BlockedMatrixMult, &GenericBlockedMatrixMult);
            EXPECT_NE(t.BlockedMatrixMultT1, &GenericBlockedMatrixMultT1);
            EXPECT_NE(t.BlockedMatrixMultT2, &GenericBlockedMatrixMultT2);
            EXPECT_NE(t.MatrixMultT2Direct, &GenericMatrixMultT2Direct);
        }
    }
}

TEST_F(Binding, GenericModeIsExactlyTheGenericFamily) {
    InitMathFunctions(isGeneric, false);
    EXPECT_EQ(CurrentInstrSet(), isGeneric);
    const TMathFunctionTable& t = MathFunctions();
    EXPECT_EQ(t.MatrixAdd, &GenericMatrixAdd);
    EXPECT_EQ(t.MatrixSub, &GenericMatrixSub);
    EXPECT_EQ(t.MatrixMax, &GenericMatrixMax);
    EXPECT_EQ(t.MatrixMultT2Direct, &GenericMatrixMultT2Direct);
    EXPECT_EQ(t.MatrixMultDirect, &GenericMatrixMultDirect);
    EXPECT_EQ(t.RotateVectorPair, &GenericRotateVectorPair);
}

// 65 x 65 recurses once with all three odd fix-ups; compared with a plain loop.
TEST_F(Binding, StrassenIsBoundOnRequestAndRebindingUndoesIt) {
    constexpr int32_t n = 65;
    TBlock a(n, n), b(n, n), d(n, n);
    // The values have no symmetry, so exchanged operands or a transposed result would not slip
    // through.
    a.Fill([](int32_t x, int32_t y) { return std::cos(0.3 * x + 0.7 * y); });
    b.Fill([](int32_t x, int32_t y) { return std::sin(0.5 * x - 0.2 * y) + 0.1; });

    InitMathFunctions(isGeneric, true);
    EXPECT_EQ(MathFunctions().MatrixMultDirect, &GenericStrassenMatrixMult);
    MatrixMult(d.Ptr(), d.lineWidth, a.Ptr(), b.Ptr(), n, n, n, n, a.lineWidth, b.lineWidth);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            double s = 0;
            for (int32_t k = 0; k < n; ++k)
                s += a(k, i) * b(j, k);
            // Strassen's extra additions and subtractions round differently from the plain sum,
            // hence a tolerance, here about 7.5e-12. ASSERT stops at the first bad element instead
            // of reporting up to 4225.
            ASSERT_NEAR(d(j, i), s, 8 * n * n * kEps) << j << ", " << i;
        }
    EXPECT_TRUE(d.PaddingIntact());

    InitMathFunctions(isGeneric, false);
    EXPECT_EQ(MathFunctions().MatrixMultDirect, &GenericMatrixMultDirect);
    // In the best mode too, the flag alone switches the direct-product entry.
    InitMathFunctions(isFMA, true);
    // The pointer is copied out of the table because the next InitMathFunctions replaces the
    // entry.
    const TMatrixMultFunc withStrassen = MathFunctions().MatrixMultDirect;
    InitMathFunctions(isFMA, false);
    const TMatrixMultFunc without = MathFunctions().MatrixMultDirect;
    EXPECT_NE(withStrassen, without);
    // On a CPU where the request falls back to the generic family, the two pointers can be named
    // exactly; otherwise it is enough that they differ.
    if (CurrentInstrSet() == isGeneric) {
        EXPECT_EQ(withStrassen, &GenericStrassenMatrixMult);
        EXPECT_EQ(without, &GenericMatrixMultDirect);
    }
}

#ifdef VORALIN_TEST_X87
// Precision becomes double; rounding mode and exception masks stay; threads started afterwards
// compute the same way.
TEST_F(Binding, InitSetsDoublePrecisionAndKeepsTheRestOfTheControlWord) {
    fpu_control_t original;
    _FPU_GETCW(original);
    // The starting word differs from the expected one in precision and from the default in
    // rounding, so the test can tell a changed field from a preserved one. Both fields are two
    // bits wide, and _FPU_EXTENDED and _FPU_RC_ZERO serve as their masks.
    const fpu_control_t extendedTowardZero = static_cast<fpu_control_t>(
        (original & ~(_FPU_EXTENDED | _FPU_RC_ZERO)) | _FPU_EXTENDED | _FPU_RC_ZERO);
    _FPU_SETCW(extendedTowardZero);

    InitMathFunctions(isFMA, false);
    fpu_control_t after;
    _FPU_GETCW(after);
    // Both precision bits are cleared before double is set: merely OR-ing it into extended would
    // leave extended unchanged.
    const fpu_control_t expected =
        static_cast<fpu_control_t>((extendedTowardZero & ~_FPU_EXTENDED) | _FPU_DOUBLE);
    EXPECT_EQ(after, expected);
    // The C library's own variable must agree with the register, not just the word of the calling
    // thread.
    EXPECT_EQ(__fpu_control, expected);

    fpu_control_t inThread = 0;
    // The thread starts after the rebinding, and join makes its write to inThread visible before
    // the comparison.
    std::thread([&] { _FPU_GETCW(inThread); }).join();
    EXPECT_EQ(inThread, expected);

    // Back to round-to-nearest, double precision.
    const fpu_control_t nearest =
        static_cast<fpu_control_t>(original & ~_FPU_EXTENDED) | _FPU_DOUBLE;
    _FPU_SETCW(nearest);
    // The earlier call stored toward-zero rounding in __fpu_control as well, so the call is
    // repeated after the register is reset to bring both back in line for later tests.
    InitMathFunctions(isFMA, false);
    _FPU_GETCW(after);
    EXPECT_EQ(after & _FPU_RC_ZERO, original & _FPU_RC_ZERO);
}
#endif

} // namespace
} // namespace voralin

namespace voralin {
namespace {

// A shape mismatch fails in the products' shared check, with the same message and unit in every
// family, whether or not the Strassen-Winograd product is bound.
TEST(EntryRoutines, ProductShapeErrorsComeFromTheSharedCheckInEveryMode) {
    // The buffers hold 64 doubles, far fewer than the 600 x 600 shape claimed below. That is
    // harmless only while the shape check fails before any element is read.
    std::vector<double> a(64, 1.0), d(64, 0.0);
    const std::vector<double> before = d;
    // Each call breaks the rule for its product: width1 against height2 for MatrixMult and
    // MatrixMultEx, the two heights for MatrixMultT1, the two widths for MatrixMultT2. The 600 x
    // 600 case has 360 000 elements, above 512^2, so it takes the blocked path.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"MatrixMult", [&] { MatrixMult(d.data(), 32, a.data(), a.data(), 4, 4, 4, 3, 32, 32); }},
        {"MatrixMult blocked",
         [&] { MatrixMult(d.data(), 32, a.data(), a.data(), 600, 600, 4, 599, 32, 32); }},
        {"MatrixMultT1",
         [&] { MatrixMultT1(d.data(), 32, a.data(), a.data(), 4, 4, 4, 3, 32, 32); }},
        {"MatrixMultT2",
         [&] { MatrixMultT2(d.data(), 32, a.data(), a.data(), 4, 4, 3, 4, 32, 32); }},
        {"MatrixMultEx",
         [&] {
             MatrixMultEx(d.data(), 32, a.data(), a.data(), 4, 4, 4, 3, 32, 32, 16, doNone,
                          nullptr);
         }},
    };
    for (const TCPUInstrSet set : {isGeneric, isSSE, isAVX, isFMA, isAVX512})
        for (const bool strassen : {false, true}) {
            InitMathFunctions(set, strassen);
            for (const auto& [name, call] : calls) {
                // Names the family that was bound, not the one requested, because sets this CPU
                // lacks are downgraded and may repeat a lower family.
                const std::string where = std::string(InstrSetName(CurrentInstrSet())) +
                                          (strassen ? " Strassen " : " ") + name;
                try {
                    call();
                    ADD_FAILURE() << where << ": no assertion";
                } catch (const EAssertionFailed& e) {
                    EXPECT_EQ(e.Message(), "Dimension error") << where;
                    // The EntryCheck cases expect the switch as the origin; mismatched shapes are
                    // caught one level further down, where the products share their check.
                    EXPECT_NE(e.UnitName().find("KernelContracts.cpp"), std::string::npos)
                        << where << ": " << e.UnitName();
                }
                // The destination is compared after every call, so a kernel that wrote before
                // failing is tied to its family and routine.
                EXPECT_EQ(d, before) << where;
            }
        }
    // This test has no fixture, so it restores the binding itself. Otherwise later tests would
    // inherit the last combination, with Strassen enabled.
    InitMathFunctions(BestInstrSet(), false);
}

} // namespace
} // namespace voralin
