#include "voralin/kernels/StrassenMult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/GuardedBlock.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/SimpleMatrixOperations.h"

using namespace voralin;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kGuard = -16180.339;

// The blocks of these tests: misaligned ones start 8 bytes past a 32-byte boundary with 3 doubles
// of padding per row; aligned ones start on a 32-byte boundary with a line width that is a
// multiple of 32. Everything outside the block holds kGuard.
class TBlock : public voralin::testing::TGuardedBlock {
public:
    TBlock(int32_t width, int32_t height, bool misaligned = true)
        : TGuardedBlock(width, height, {.guard = kGuard, .aligned = !misaligned}) {}
};

// call raises the kernel assertion with exactly this message.
void ExpectAssertion(const std::function<void()>& call, const char* message,
                     const std::string& where) {
    try {
        call();
        ADD_FAILURE() << where << ": no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), message) << where;
    }
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// C (width2 x height1) against the naive long double product of A (width1 x height1) and B.
// Strassen-Winograd is only normwise stable, so the tolerance is the largest sum |a||b| of any
// element times a small multiple of width1 * eps.
void ExpectProduct(TBlock& C, TBlock& A, TBlock& B, const std::string& where,
                   double factor = 16.0) {
    const int32_t rows = A.Height(), cols = B.Width(), inner = A.Width();
    std::vector<long double> want(size_t(rows) * cols);
    double bound = 0;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) {
            long double sum = 0;
            double abs = 0;
            for (int32_t k = 0; k < inner; ++k) {
                sum += (long double)A(k, i) * B(j, k);
                abs += std::fabs(A(k, i) * B(j, k));
            }
            want[size_t(i) * cols + j] = sum;
            bound = std::max(bound, abs);
        }
    const double tol = factor * inner * kEps * bound + 1e-300;
    int bad = 0;
    for (int32_t i = 0; i < rows && bad < 5; ++i)
        for (int32_t j = 0; j < cols && bad < 5; ++j)
            if (!(std::fabs((long double)C(j, i) - want[size_t(i) * cols + j]) <= tol)) {
                ++bad;
                ADD_FAILURE() << where << " at row " << i << " col " << j << ": " << C(j, i)
                              << " want " << (double)want[size_t(i) * cols + j];
            }
    EXPECT_TRUE(C.GuardsIntact()) << where << ": wrote outside the result block";
}

// The generic bodies in the transposing scheme of the SIMD families (line widths rounded to
// 2 and to 4 elements), beside the generic scheme itself.
TMatrixMultKernels TransposingGeneric(int32_t align) {
    TMatrixMultKernels K = GenericMatrixMultKernels;
    K.TransposeAlign = align;
    return K;
}
const TMatrixMultKernels kTransposing2 = TransposingGeneric(2);
const TMatrixMultKernels kTransposing4 = TransposingGeneric(4);

// The bound table's members, as a SIMD family would hand them over.
TMatrixMultKernels TableKernels() {
    const TMathFunctionTable& T = MathFunctions();
    return {T.MatrixAdd,
            T.MatrixSub,
            T.MatrixCopy,
            T.MatrixTranspose,
            T.MatrixMultT2Direct,
            T.MatrixMtxVecMult,
            4};
}

// Runs body for every kernel set: the generic scheme, the transposing scheme on the generic
// bodies, and the transposing scheme on each family this machine binds.
void ForEachKernelSet(
    const std::function<void(const TMatrixMultKernels&, const std::string&)>& body) {
    body(GenericMatrixMultKernels, "generic scheme");
    body(kTransposing2, "transposing, align 2");
    body(kTransposing4, "transposing, align 4");
    for (TCPUInstrSet set : {isGeneric, isSSE, isAVX, isFMA, isAVX512}) {
        InitMathFunctions(set, false);
        if (CurrentInstrSet() != set) continue;
        body(TableKernels(), "table family " + std::to_string(int(set)));
    }
    InitMathFunctions(BestInstrSet(), false);
}

struct TSize {
    int32_t height1, width1, width2;
};

std::string Name(TSize s) {
    return std::to_string(s.height1) + "x" + std::to_string(s.width1) + "x" +
           std::to_string(s.width2);
}

// One level with every odd fix-up (33), an even square (64), every fix-up at two levels (67,
// 71, 75 halve to 33, 35, 37), each odd size alone, pairs of odd sizes, a narrow result that stops
// at the top level's base case, and shapes that go straight to the direct product.
const TSize kSizes[] = {{33, 33, 33}, {64, 64, 64},  {67, 71, 75},   {66, 66, 67},
                        {67, 66, 66}, {66, 67, 66},  {67, 66, 67},   {67, 67, 66},
                        {66, 67, 67}, {70, 70, 20},  {100, 40, 130}, {45, 200, 33},
                        {70, 40, 1},  {20, 100, 50}, {50, 10, 60},   {40, 1, 40}};

TEST(StrassenMatrixMult, MatchesNaiveProductOnStridedMisalignedOperands) {
    std::mt19937_64 rng(29);
    ForEachKernelSet([&](const TMatrixMultKernels& K, const std::string& name) {
        for (TSize s : kSizes)
            for (bool misaligned : {true, false}) {
                TBlock A(s.width1, s.height1, misaligned), B(s.width2, s.width1, misaligned);
                TBlock C(s.width2, s.height1, misaligned);
                A.Randomize(rng);
                B.Randomize(rng);
                C.Fill(kNaN); // every element is overwritten
                StrassenMatrixMult(K, C.Start(), C.LineWidth(), A.Start(), B.Start(), s.width1,
                                   s.height1, s.width2, s.width1, A.LineWidth(), B.LineWidth());
                ExpectProduct(C, A, B, name + " " + Name(s) + (misaligned ? " misaligned" : ""));
            }
    });
}

// The recursion is the product, not a fallback: on integers it is exact, and so any wrongly
// placed quarter or fix-up shows as a wrong integer.
TEST(StrassenMatrixMult, ExactOnSmallIntegers) {
    std::mt19937_64 rng(31);
    std::uniform_int_distribution<int> digit(-4, 4);
    const TSize sizes[] = {{33, 33, 33}, {67, 71, 75}, {64, 64, 64}};
    ForEachKernelSet([&](const TMatrixMultKernels& K, const std::string& name) {
        for (TSize s : sizes) {
            TBlock A(s.width1, s.height1), B(s.width2, s.width1), C(s.width2, s.height1);
            for (int32_t y = 0; y < s.height1; ++y)
                for (int32_t x = 0; x < s.width1; ++x)
                    A(x, y) = digit(rng);
            for (int32_t y = 0; y < s.width1; ++y)
                for (int32_t x = 0; x < s.width2; ++x)
                    B(x, y) = digit(rng);
            StrassenMatrixMult(K, C.Start(), C.LineWidth(), A.Start(), B.Start(), s.width1,
                               s.height1, s.width2, s.width1, A.LineWidth(), B.LineWidth());
            for (int32_t i = 0; i < s.height1; ++i)
                for (int32_t j = 0; j < s.width2; ++j) {
                    double want = 0;
                    for (int32_t k = 0; k < s.width1; ++k)
                        want += A(k, i) * B(j, k);
                    ASSERT_EQ(C(j, i), want) << name << " " << Name(s) << " " << i << "," << j;
                }
        }
    });
}

// The step runs in exactly StrassenMultMemSize bytes: a guarded buffer of that size shows any
// overrun of the quarter scratch or of the base case's transposed copy.
TEST(StrassenMatrixMultStep, StaysInsideTheComputedScratch) {
    std::mt19937_64 rng(37);
    const TSize sizes[] = {{33, 33, 33},  {67, 71, 75}, {33, 100, 200},
                           {200, 33, 40}, {70, 70, 20}, {130, 66, 34}};
    ForEachKernelSet([&](const TMatrixMultKernels& K, const std::string& name) {
        for (TSize s : sizes) {
            const int64_t bytes = StrassenMultMemSize(K, s.width1, s.height1, s.width2);
            ASSERT_EQ(bytes % 8, 0);
            std::vector<double> scratch(size_t(bytes / 8) + 32, kGuard);
            TBlock A(s.width1, s.height1), B(s.width2, s.width1), C(s.width2, s.height1);
            A.Randomize(rng);
            B.Randomize(rng);
            StrassenMatrixMultStep(K, C.Start(), C.LineWidth(), A.Start(), B.Start(), s.width1,
                                   s.height1, s.width2, s.width1, A.LineWidth(), B.LineWidth(),
                                   bytes > 0 ? scratch.data() : nullptr);
            ExpectProduct(C, A, B, name + " step " + Name(s));
            for (size_t i = size_t(bytes / 8); i < scratch.size(); ++i)
                ASSERT_EQ(scratch[i], kGuard) << name << " " << Name(s) << " past scratch";
        }
    });
}

TEST(StrassenMultMemSize, PerLevelTermsAndTheBaseCase) {
    // One level at 64: 8 * (64 * 64 + 64 * 64); the transposing scheme adds the 32 x 32 base copy.
    EXPECT_EQ(StrassenMultMemSize(GenericMatrixMultKernels, 64, 64, 64), 65536);
    EXPECT_EQ(StrassenMultMemSize(kTransposing4, 64, 64, 64), 65536 + 8192);
    // Two levels: 8 * (67 * 75 + 71 * 75) + 8 * (33 * 37 + 35 * 37), base 17 x 18 below 1024.
    EXPECT_EQ(StrassenMultMemSize(GenericMatrixMultKernels, 71, 67, 75), 82800 + 20128);
    EXPECT_EQ(StrassenMultMemSize(kTransposing2, 71, 67, 75), 82800 + 20128 + 8192);
    // No level when some size is at most 32: only the transposed copy of B.
    EXPECT_EQ(StrassenMultMemSize(GenericMatrixMultKernels, 70, 70, 20), 0);
    EXPECT_EQ(StrassenMultMemSize(kTransposing4, 70, 70, 20), 8 * 70 * 20);
}

TEST(StrassenMatrixMult, ZeroSizeLeavesDestUntouched) {
    TBlock A(40, 40), B(40, 40), C(40, 40);
    std::mt19937_64 rng(41);
    A.Randomize(rng);
    B.Randomize(rng);
    C.Randomize(rng);
    const std::vector<double> before = C.Raw();
    const int32_t lw = A.LineWidth();
    for (const TMatrixMultKernels* K : {&kTransposing4, &GenericMatrixMultKernels}) {
        // Above the threshold in width1 and height1, nothing to compute in width2.
        StrassenMatrixMult(*K, C.Start(), lw, A.Start(), B.Start(), 40, 40, 0, 40, lw, lw);
        EXPECT_TRUE(SameBits(C.Raw(), before));
    }
    for (const auto& d : {std::array<int32_t, 4>{0, 40, 40, 0}, {40, 0, 40, 40}, {40, 40, 40, 0}}) {
        StrassenMatrixMult(kTransposing4, C.Start(), lw, A.Start(), B.Start(), d[0], d[1], d[2],
                           d[3], lw, lw);
        EXPECT_TRUE(SameBits(C.Raw(), before));
    }
}

TEST(StrassenMatrixMult, BadArgumentsRaiseTheirMessageAndWriteNothing) {
    TBlock A(40, 40), B(40, 41), C(40, 40);
    std::mt19937_64 rng(43);
    A.Randomize(rng);
    B.Randomize(rng);
    C.Randomize(rng);
    const std::vector<double> before = C.Raw();
    const int32_t lw = A.LineWidth();
    struct TCase {
        const char* what;
        int32_t h2, dlw, lw1, lw2;
        const char* message;
    };
    const TCase cases[] = {{"inner mismatch", 41, lw, lw, lw, "Dimension error"},
                           {"dest line width", 40, 8 * 39, lw, lw, "Line widths do not match"},
                           {"first line width", 40, lw, 8 * 39, lw, "Line widths do not match"},
                           {"second line width", 40, lw, lw, 8 * 39, "Line widths do not match"}};
    ForEachKernelSet([&](const TMatrixMultKernels& K, const std::string& name) {
        for (const TCase& c : cases) {
            ExpectAssertion(
                [&] {
                    StrassenMatrixMult(K, C.Start(), c.dlw, A.Start(), B.Start(), 40, 40, 40, c.h2,
                                       c.lw1, c.lw2);
                },
                c.message, name + " " + c.what);
            EXPECT_TRUE(SameBits(C.Raw(), before)) << name << " " << c.what;
        }
    });
}

// ---- the direct product ----

TEST(DirectMatrixMult, MatchesNaiveProduct) {
    std::mt19937_64 rng(47);
    const TSize sizes[] = {{1, 1, 1}, {5, 7, 9}, {17, 33, 15}, {40, 3, 2}, {2, 2, 2}, {64, 64, 64}};
    ForEachKernelSet([&](const TMatrixMultKernels& K, const std::string& name) {
        if (K.TransposeAlign == 0) return; // the generic scheme has no direct product of its own
        for (TSize s : sizes) {
            TBlock A(s.width1, s.height1), B(s.width2, s.width1), C(s.width2, s.height1);
            A.Randomize(rng);
            B.Randomize(rng);
            C.Fill(kNaN);
            DirectMatrixMult(K, C.Start(), C.LineWidth(), A.Start(), B.Start(), s.width1, s.height1,
                             s.width2, s.width1, A.LineWidth(), B.LineWidth());
            ExpectProduct(C, A, B, name + " direct " + Name(s), 2.0);
        }
    });
}

// width2 == 1 is A*b; stale inf/NaN in dest must not leak into it. width1 == 1 is the outer
// product. Both with a strided operand.
TEST(DirectMatrixMult, VectorAndOuterProducts) {
    std::mt19937_64 rng(53);
    ForEachKernelSet([&](const TMatrixMultKernels& K, const std::string& name) {
        if (K.TransposeAlign == 0) return;
        {
            TBlock A(37, 21), b(1, 37), c(1, 21);
            A.Randomize(rng);
            b.Randomize(rng);
            c.Fill(kNaN);
            c(0, 3) = std::numeric_limits<double>::infinity();
            DirectMatrixMult(K, c.Start(), c.LineWidth(), A.Start(), b.Start(), 37, 21, 1, 37,
                             A.LineWidth(), b.LineWidth());
            ExpectProduct(c, A, b, name + " A*b", 2.0);
        }
        {
            TBlock x(1, 19), y(23, 1), C(23, 19);
            x.Randomize(rng);
            y.Randomize(rng);
            C.Fill(kNaN);
            DirectMatrixMult(K, C.Start(), C.LineWidth(), x.Start(), y.Start(), 1, 19, 23, 1,
                             x.LineWidth(), y.LineWidth());
            for (int32_t i = 0; i < 19; ++i)
                for (int32_t j = 0; j < 23; ++j)
                    ASSERT_EQ(C(j, i), x(0, i) * y(j, 0)) << name << " outer " << i << "," << j;
            EXPECT_TRUE(C.GuardsIntact());
        }
    });
}

// Caller scratch for the transposed copy: width2 lines of height2 rounded up to the family's
// vector width, and not one double more.
TEST(DirectMatrixMult, TransposedCopyFitsTheRoundedLineWidth) {
    std::mt19937_64 rng(59);
    for (const TMatrixMultKernels* K : {&kTransposing2, &kTransposing4}) {
        for (int32_t h2 : {5, 6, 7, 8}) {
            const int32_t w2 = 9;
            const int32_t padded =
                (h2 + K->TransposeAlign - 1) / K->TransposeAlign * K->TransposeAlign;
            const size_t used = size_t(w2) * padded;
            std::vector<double> scratch(used + 16, kGuard);
            TBlock A(h2, 11), B(w2, h2), C(w2, 11);
            A.Randomize(rng);
            B.Randomize(rng);
            DirectMatrixMult(*K, C.Start(), C.LineWidth(), A.Start(), B.Start(), h2, 11, w2, h2,
                             A.LineWidth(), B.LineWidth(), scratch.data());
            const std::string where =
                "align " + std::to_string(K->TransposeAlign) + " h2 " + std::to_string(h2);
            ExpectProduct(C, A, B, where, 2.0);
            // The last line starts at (w2 - 1) * padded: written, so the rounding is the one used.
            EXPECT_NE(scratch[size_t(w2 - 1) * padded], kGuard) << where;
            for (size_t i = used; i < scratch.size(); ++i)
                ASSERT_EQ(scratch[i], kGuard) << where << " past scratch";
        }
    }
}

TEST(DirectMatrixMult, ZeroSizeAndBadArguments) {
    TBlock A(8, 8), B(8, 8), C(8, 8);
    std::mt19937_64 rng(61);
    A.Randomize(rng);
    B.Randomize(rng);
    C.Randomize(rng);
    const std::vector<double> before = C.Raw();
    const int32_t lw = A.LineWidth();
    for (const auto& d :
         {std::array<int32_t, 4>{0, 8, 8, 8}, {8, 0, 8, 8}, {8, 8, 0, 8}, {8, 8, 8, 0}}) {
        DirectMatrixMult(kTransposing4, C.Start(), lw, A.Start(), B.Start(), d[0], d[1], d[2], d[3],
                         lw, lw);
        EXPECT_TRUE(SameBits(C.Raw(), before));
    }
    ExpectAssertion(
        [&] {
            DirectMatrixMult(kTransposing4, C.Start(), lw, A.Start(), B.Start(), 8, 8, 8, 7, lw,
                             lw);
        },
        "Dimension error", "inner mismatch");
    ExpectAssertion(
        [&] {
            DirectMatrixMult(kTransposing4, C.Start(), 56, A.Start(), B.Start(), 8, 8, 8, 8, lw,
                             lw);
        },
        "Line widths do not match", "dest line width");
    EXPECT_TRUE(SameBits(C.Raw(), before));
}

// A transposed copy of B larger than the address space cannot be had: the direct product fails
// with its message before it reads an operand or writes dest, so small blocks stand in for them.
TEST(DirectMatrixMult, TransposeMemoryThatCannotBeHadRaisesItsMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator aborts on such a request instead of failing it";
#else
    TBlock A(4, 4), B(4, 4), C(4, 4);
    C.Fill(1.5);
    const std::vector<double> before = C.Raw();
    // width2 lines of 2^27 doubles each: 2^57 bytes.
    constexpr int32_t n = 1 << 27;
    ExpectAssertion(
        [&] {
            DirectMatrixMult(kTransposing4, C.Start(), 8 * n, A.Start(), B.Start(), n, 4, n, n,
                             8 * n, 8 * n);
        },
        "Error could not reserve transpose memory", "2^27 x 2^27 operand");
    EXPECT_TRUE(SameBits(C.Raw(), before));
#endif
}

// The generic Strassen product, and the MatrixMultDirect entry of every mode this machine binds,
// with and without Strassen, through the MatrixMult entry routine.
TEST(StrassenMatrixMult, GenericAndBoundEntries) {
    std::mt19937_64 rng(67);
    TBlock A(67, 71), B(69, 67), C(69, 71);
    A.Randomize(rng);
    B.Randomize(rng);
    C.Fill(kNaN);
    GenericStrassenMatrixMult(C.Start(), C.LineWidth(), A.Start(), B.Start(), 67, 71, 69, 67,
                              A.LineWidth(), B.LineWidth());
    ExpectProduct(C, A, B, "generic Strassen");
    for (TCPUInstrSet set : {isGeneric, isSSE, isAVX, isFMA, isAVX512})
        for (bool strassen : {false, true}) {
            InitMathFunctions(set, strassen);
            if (CurrentInstrSet() != set) continue;
            C.Fill(kNaN);
            MatrixMult(C.Start(), C.LineWidth(), A.Start(), B.Start(), 67, 71, 69, 67,
                       A.LineWidth(), B.LineWidth());
            ExpectProduct(C, A, B,
                          "MatrixMult family " + std::to_string(int(set)) +
                              (strassen ? " Strassen" : " direct"));
        }
    InitMathFunctions(BestInstrSet(), false);
}

} // namespace
