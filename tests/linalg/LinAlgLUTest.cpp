/*
 * Exercises LU factoring with partial pivoting and what is built on it: solving, inversion and
 * determinants. Tests put a dense matrix into a TBlock, run the routine on the raw pointer and
 * byte line width, then read the block back and compare it with the input, a slow reference or a
 * hand-worked value. LUBacksubst needs the factors and pivots left by LUDecomp, so tests that
 * check a solve or an inverse against it factor a second copy first. Two file-level counters link
 * the substitute routines to the test that passes them in; it zeroes each before the call it
 * measures.
 */
#include "voralin/linalg/LinAlgLU.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/ExpectAssertion.h"
#include "support/GuardedBlock.h"
#include "support/LinAlgMatrices.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin {
namespace {

using testing::ExpectAssertion;
using testing::Eye;
using testing::Load;
using testing::MaxAbs;
using testing::MaxAbsDiff;
using testing::Mul;
using testing::Norm2;
using testing::Random;
using testing::Store;
using testing::TDense;
using testing::TGuardedBlock;
using testing::TGuardedLayout;
using testing::WithCondition;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kGuard = 7.25e11;

TGuardedLayout Layout(bool aligned) {
    TGuardedLayout l{kGuard};
    l.aligned = aligned;
    return l;
}

// A guarded block holding m.
struct TBlock {
    // The values are copied in, so a routine that factors in place leaves the caller's TDense
    // intact for the comparison afterwards.
    TBlock(const TDense& m, bool aligned = false) : b(m.w, m.h, Layout(aligned)) { Store(b, m); }
    double* Data() { return b.Start(); }
    // Distance between rows in bytes, not elements: a row of 4 doubles needs at least 32, so the
    // 24 used in ArgumentChecks is too short.
    int32_t LineWidth() const { return b.LineWidth(); }
    TDense Values() { return Load(b, b.Width(), b.Height()); }
    TGuardedBlock b;
};

// Records every progress value.
struct TProgressLog {
    std::vector<int32_t> values;
    void Report(int32_t p) { values.push_back(p); }
    // The callback keeps a pointer to this log, so the log has to stay alive and in place for as
    // long as the routine may report.
    TLinEquProgress Callback() { return TLinEquProgress::Bind<&TProgressLog::Report>(this); }
};

// P·A with the interchanges applied in order, as the pivot vector records them.
TDense Permuted(TDense a, const std::vector<int32_t>& pivots) {
    // pivots[i] names the row swapped with row i at step i, not the final place of row i, so the
    // order of the swaps matters. With pivots {2, 2, 2} the rows a, b, c become c, b, a, then c,
    // a, b, and the last step swaps row 2 with itself.
    for (int32_t i = 0; i < a.h; ++i)
        for (int32_t x = 0; x < a.w; ++x)
            std::swap(a(x, i), a(x, pivots[size_t(i)]));
    return a;
}

// Both factors share one square: the multipliers lie strictly below the diagonal and U takes the
// rest. The unit diagonal of L is not stored, so it comes from Eye, and the lower part of U stays
// at the zeros it was created with.
void SplitLU(const TDense& lu, TDense& L, TDense& U) {
    const int32_t n = lu.h;
    L = Eye(n);
    U = TDense(n, n);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            (x < y ? L(x, y) : U(x, y)) = lu(x, y);
}

// Works on its by-value copy, so the factors passed in keep their signs for the product L·U.
TDense Abs(TDense m) {
    for (double& x : m.v)
        x = std::fabs(x);
    return m;
}

// ---- the decomposition ----

struct TSizeCase {
    int32_t n;
    bool aligned;
};

class LUDecompSizes : public ::testing::TestWithParam<TSizeCase> {};

// Sizes on both sides of the recursion crossover (48) and far beyond it, where the Schur updates
// run through the blocked product. Each element of P·A - L·U stays within the rounding bound
// 2·n·eps·(|L|·|U|), the multipliers are at most 1 in magnitude, and nothing outside the block is
// written.
TEST_P(LUDecompSizes, FactorsReproduceThePermutedMatrix) {
    const auto [n, aligned] = GetParam();
    const TDense a = Random(n, n, 100 + n);
    TBlock block(a, aligned);
    // -1 is no valid row, so an entry the routine fails to write is caught by the range check
    // below.
    std::vector<int32_t> pivots(size_t(n), -1);
    ASSERT_EQ(LUDecomp(block.Data(), block.LineWidth(), n, TLinEquProgress(), pivots.data()), leOk);
    EXPECT_TRUE(block.b.GuardsIntact());
    for (int32_t i = 0; i < n; ++i) {
        // Rows above i are finished by step i, so the pivot can come from row i or below; i itself
        // means no interchange. An entry outside this range would also send Permuted to a wrong or
        // missing row.
        EXPECT_GE(pivots[size_t(i)], i);
        EXPECT_LT(pivots[size_t(i)], n);
    }
    TDense L(0, 0), U(0, 0);
    SplitLU(block.Values(), L, U);
    EXPECT_LE(MaxAbs(L), 1.0);
    const TDense pa = Permuted(a, pivots);
    const TDense lu = Mul(L, U);
    const TDense bound = Mul(Abs(L), Abs(U));
    // Failures are counted and reported once, as a bad factorisation could otherwise print up to
    // n·n messages. For n = 200 the factor 2·n·eps is about 8.9e-14, applied to the matching
    // element of |L|·|U|; the added 1e-300 leaves a sliver of room where that element is zero.
    int bad = 0;
    for (size_t i = 0; i < pa.v.size(); ++i)
        bad += std::fabs(pa.v[i] - lu.v[i]) > 2 * n * kEps * bound.v[i] + 1e-300;
    EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(
    LinAlgLU, LUDecompSizes,
    ::testing::Values(TSizeCase{1, false}, TSizeCase{2, true}, TSizeCase{3, false},
                      TSizeCase{5, false}, TSizeCase{17, true}, TSizeCase{47, false},
                      TSizeCase{48, true}, TSizeCase{49, false}, TSizeCase{97, false},
                      TSizeCase{130, true}, TSizeCase{200, false}),
    [](const ::testing::TestParamInfo<TSizeCase>& info) {
        return std::to_string(info.param.n) + (info.param.aligned ? "Aligned" : "Unaligned");
    });

// The Schur updates of blocks above the crossover run through the product handed in.
int gProductCalls = 0;
// Checks the operation and block size of the call, then passes the arguments on unchanged, so the
// factors must come out as they do with MatrixMultEx itself. The signature has to match the
// product type LUDecompEx accepts.
void CountingProduct(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                     int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                     int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                     TMatrixMultDestOperation op, double* mem) {
    ++gProductCalls;
    EXPECT_EQ(op, doSub);
    EXPECT_EQ(blockSize, kLUMultBlockSize);
    MatrixMultEx(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1,
                 LineWidth2, blockSize, op, mem);
}

// A forward substitution that solves the columns of A12 in two halves, as a threaded form would.
int gSolveCalls = 0;
// The columns of A12 do not depend on one another, since each is solved against the same L, so
// they can be split anywhere. An odd width puts the extra column in the second half: width 5 gives
// 2 and 3, and width 1 gives an empty first half.
void SplitForwardSubst(const double* L, double* A12, int32_t LineWidth, int32_t kl, int32_t width) {
    ++gSolveCalls;
    const int32_t half = width / 2;
    LUUnitLowerForwardSubst(L, A12, LineWidth, kl, half);
    LUUnitLowerForwardSubst(L, A12 + half, LineWidth, kl, width - half);
}

TEST(LinAlgLU, DecompositionRunsItsStepsThroughTheGivenRoutines) {
    const int32_t n = 150;
    const TDense a = Random(n, n, 5);
    TBlock plain(a), ex(a);
    std::vector<int32_t> p1(n), p2(n);
    ASSERT_EQ(LUDecomp(plain.Data(), plain.LineWidth(), n, TLinEquProgress(), p1.data()), leOk);
    std::vector<double> mem(size_t(4 * kLUMultBlockSize * kLUMultBlockSize) + 4);
    // Rounds the start up to a 32-byte boundary, counted in doubles. If the address divided by 8
    // leaves 2 modulo 4, the shift is 2 doubles; if it leaves 0, the outer modulo turns the 4 into
    // 0. The shift is at most 3, which the 4 spare elements of mem cover.
    double* aligned = mem.data() + (4 - (reinterpret_cast<uintptr_t>(mem.data()) / 8) % 4) % 4;
    gProductCalls = 0;
    ASSERT_EQ(LUDecompEx(ex.Data(), ex.LineWidth(), n, TLinEquProgress(), p2.data(),
                         &CountingProduct, aligned),
              leOk);
    EXPECT_GT(gProductCalls, 0);
    EXPECT_EQ(p1, p2);
    // Exact equality, without a tolerance: the wrapper changes no argument, so a difference would
    // mean that the two entries take different steps or take them in a different order.
    EXPECT_EQ(plain.Values().v, ex.Values().v);

    // Columns solved apart give the same factors bit for bit.
    TBlock split(a);
    gSolveCalls = 0;
    ASSERT_EQ(LUDecompEx(split.Data(), split.LineWidth(), n, TLinEquProgress(), p2.data(),
                         &MatrixMultEx, aligned, &SplitForwardSubst),
              leOk);
    EXPECT_GT(gSolveCalls, 0);
    EXPECT_EQ(plain.Values().v, split.Values().v);
}

// Textbook partial pivoting, one column at a time on the whole matrix.
TDense ReferenceLU(TDense a, std::vector<int32_t>& pivots) {
    const int32_t n = a.h;
    for (int32_t j = 0; j < n; ++j) {
        int32_t r = j;
        // The strict comparison keeps the topmost row when two magnitudes tie, and r starts at j
        // so that no swap happens unless a lower row is larger.
        for (int32_t i = j + 1; i < n; ++i)
            if (std::fabs(a(j, i)) > std::fabs(a(j, r))) r = i;
        pivots[size_t(j)] = r;
        // Whole rows are swapped, including the multipliers already stored left of column j. That
        // keeps L in step with the final row order, the form in which the tested routine is
        // expected to return it.
        for (int32_t x = 0; x < n; ++x)
            std::swap(a(x, j), a(x, r));
        for (int32_t i = j + 1; i < n; ++i) {
            a(j, i) /= a(j, j);
            for (int32_t x = j + 1; x < n; ++x)
                a(x, i) -= a(j, i) * a(x, j);
        }
    }
    return a;
}

// Sizes around the width of the panels factored apart and across several recursion levels: the
// same pivots as the textbook order and the same factors up to rounding.
TEST(LinAlgLU, PivotsAndFactorsMatchTheTextbookOrder) {
    for (const int32_t n : {31, 32, 33, 64, 97, 257}) {
        SCOPED_TRACE(n);
        const TDense a = Random(n, n, 40 + n);
        std::vector<int32_t> expectedPivots(static_cast<size_t>(n)), pivots(static_cast<size_t>(n));
        const TDense expected = ReferenceLU(a, expectedPivots);
        TBlock lu(a);
        ASSERT_EQ(LUDecomp(lu.Data(), lu.LineWidth(), n, TLinEquProgress(), pivots.data()), leOk);
        // Pivots are compared exactly, since one different choice would reorder the rows and make
        // the elementwise comparison of the factors meaningless. The factors get a tolerance
        // because the order of the updates changes their rounding.
        EXPECT_EQ(pivots, expectedPivots);
        EXPECT_LE(MaxAbsDiff(lu.Values(), expected), 1e3 * n * kEps * MaxAbs(expected));
    }
}

TEST(LinAlgLU, CopyingEntryLeavesTheSource) {
    const TDense a = Random(6, 6, 9);
    TBlock src(a), lu(TDense(6, 6)), inPlace(a);
    std::vector<int32_t> p1(6), p2(6);
    ASSERT_EQ(LUDecomp(src.Data(), src.LineWidth(), lu.Data(), lu.LineWidth(), 6, TLinEquProgress(),
                       p1.data()),
              leOk);
    // The in-place entry supplies the expected factors, so the two entries must agree exactly and
    // not just within rounding.
    ASSERT_EQ(LUDecomp(inPlace.Data(), inPlace.LineWidth(), 6, TLinEquProgress(), p2.data()), leOk);
    EXPECT_EQ(src.Values().v, a.v);
    EXPECT_EQ(lu.Values().v, inPlace.Values().v);
    EXPECT_EQ(p1, p2);
    // Size 0 is refused with an assertion and is not treated as an empty success.
    ExpectAssertion(
        [&] {
            LUDecomp(src.Data(), src.LineWidth(), lu.Data(), lu.LineWidth(), 0, TLinEquProgress(),
                     p1.data());
        },
        "Dimension Error");
}

// ---- singular matrices ----

TEST(LinAlgLU, SingularMatricesAreReportedAndLeaveTheOutputsAlone) {
    struct TCase {
        const char* what;
        TDense a;
    };
    TDense zeroColumn = Random(60, 60, 3);
    // A column of exact zeros stays zero through the elimination, because each update subtracts a
    // multiple of one of its own elements. The pivot search in column 37 therefore finds nothing
    // but zeros, free of rounding.
    for (int32_t y = 0; y < 60; ++y)
        zeroColumn(37, y) = 0.0;
    TDense rankOne(2, 2);
    // Exactly singular in floating point too: the pivot is 2, the multiplier 0.5, and the last
    // element becomes 2 - 0.5·4 = 0.
    rankOne.v = {1, 2, 2, 4};
    TDense tiny(1, 1, 5.88235294117647e-308); // at the threshold
    // Negative, so the threshold has to be applied to the magnitude of the pivot and not to its
    // signed value.
    TDense negTiny(1, 1, -1e-308);
    const TCase cases[] = {{"zero column", zeroColumn},
                           {"[[1, 2], [2, 4]]", rankOne},
                           {"1 x 1 at the threshold", tiny},
                           {"1 x 1 below it", negTiny},
                           {"1 x 1 zero", TDense(1, 1, 0.0)}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t n = c.a.h;
        TBlock lu(c.a);
        std::vector<int32_t> pivots(static_cast<size_t>(n));
        EXPECT_EQ(LUDecomp(lu.Data(), lu.LineWidth(), n, TLinEquProgress(), pivots.data()),
                  leSingular);

        // x is filled with -3 beforehand, so a partial solution written before the singularity is
        // noticed would show up.
        TBlock a(c.a), b(Random(2, n, 4)), x(TDense(2, n, -3.0));
        EXPECT_EQ(LinEquSolve(a.Data(), a.LineWidth(), n, x.Data(), x.LineWidth(), b.Data(),
                              b.LineWidth(), 2, 1, TLinEquProgress()),
                  leSingular);
        EXPECT_EQ(x.Values().v, TDense(2, n, -3.0).v);

        // The same block a goes through the solve, the failed inversion and the determinant, so
        // the comparison after the inversion covers the solve as well. A singular matrix is a
        // status for the first two, but a plain value of 0 for the determinant.
        EXPECT_EQ(MatrixInverse(a.Data(), a.LineWidth(), n, TLinEquProgress()), leSingular);
        EXPECT_EQ(a.Values().v, c.a.v);
        EXPECT_EQ(MatrixDeterminant(a.Data(), a.LineWidth(), n, TLinEquProgress()), 0.0);
    }
}

// A pivot just above the threshold is an ordinary one.
TEST(LinAlgLU, OneByOneMatrices) {
    // The extremes are chosen so that the reciprocals stay finite and normal: 1e-307 gives 1e307
    // and 1e300 gives 1e-300. The determinant runs first because the inversion overwrites the
    // block.
    for (const double v : {2.0, -0.25, 1e-307, 1e300}) {
        SCOPED_TRACE(v);
        TBlock a(TDense(1, 1, v));
        EXPECT_EQ(MatrixDeterminant(a.Data(), a.LineWidth(), 1, TLinEquProgress()), v);
        ASSERT_EQ(MatrixInverse(a.Data(), a.LineWidth(), 1, TLinEquProgress()), leOk);
        EXPECT_EQ(a.Values()(0, 0), 1.0 / v);
    }
}

// ---- determinants ----

// Parity of a permutation from its cycles: each cycle of length k takes k - 1 transpositions.
int Parity(const std::vector<int32_t>& perm) {
    // Marks visited elements so that each cycle is walked once, from its lowest index. For {1, 2,
    // 0, 4, 3} the cycles have lengths 3 and 2; the even one flips the sign, giving -1.
    std::vector<bool> seen(perm.size());
    int sign = 1;
    for (size_t i = 0; i < perm.size(); ++i) {
        if (seen[i]) continue;
        size_t len = 0;
        for (size_t j = i; !seen[j]; j = size_t(perm[j])) {
            seen[j] = true;
            ++len;
        }
        if (len % 2 == 0) sign = -sign;
    }
    return sign;
}

TEST(LinAlgLU, DeterminantOfPermutationMatricesIsTheirParity) {
    // The seed is fixed, but the standard leaves the algorithm of std::shuffle open, so the
    // permutations can differ between standard libraries. The expected sign is therefore computed
    // from each permutation and not listed.
    std::mt19937_64 rng(17);
    for (const int32_t n : {1, 2, 3, 4, 7, 16, 49, 64, 101}) {
        for (int trial = 0; trial < 3; ++trial) {
            std::vector<int32_t> perm(static_cast<size_t>(n));
            std::iota(perm.begin(), perm.end(), 0);
            std::shuffle(perm.begin(), perm.end(), rng);
            TDense p(n, n);
            // Row i has its single 1 in column perm[i]. Elimination on such a matrix meets nothing
            // but zeros and ones, so the determinant is exact and can be compared without a
            // tolerance.
            for (int32_t i = 0; i < n; ++i)
                p(perm[size_t(i)], i) = 1.0;
            TBlock a(p);
            EXPECT_EQ(MatrixDeterminant(a.Data(), a.LineWidth(), n, TLinEquProgress()),
                      Parity(perm))
                << "n = " << n;
        }
    }
}

TEST(LinAlgLU, DeterminantsOfKnownMatrices) {
    struct TCase {
        const char* what;
        int32_t n;
        std::vector<double> values;
        double det;
    };
    // The cases stay exact under elimination, which allows EXPECT_EQ on doubles. For [[2, 1], [1,
    // 3]] the multiplier is 0.5, the second pivot 3 - 0.5 = 2.5, and the product 2·2.5 = 5.
    const TCase cases[] = {
        {"rows (1,0,0), (0,0,1), (0,1,0)", 3, {1, 0, 0, 0, 0, 1, 0, 1, 0}, -1.0},
        {"[[2, 1], [1, 3]]", 2, {2, 1, 1, 3}, 5.0},
        {"[[0, 1], [1, 0]]", 2, {0, 1, 1, 0}, -1.0},
        {"upper triangular", 3, {2, 5, 7, 0, 3, 11, 0, 0, -4}, -24.0},
        {"[[1, 2], [2, 4]]", 2, {1, 2, 2, 4}, 0.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TDense m(c.n, c.n);
        m.v = c.values;
        TBlock a(m);
        EXPECT_EQ(MatrixDeterminant(a.Data(), a.LineWidth(), c.n, TLinEquProgress()), c.det);
        EXPECT_EQ(a.Values().v, m.v); // the source is left alone
    }
    // 2·I of size 60: 2^60, past the recursion crossover.
    TDense twice = Eye(60);
    for (double& x : twice.v)
        x *= 2;
    TBlock a(twice);
    EXPECT_EQ(MatrixDeterminant(a.Data(), a.LineWidth(), 60, TLinEquProgress()),
              std::ldexp(1.0, 60));
}

TEST(LinAlgLU, DeterminantsStayInRangeWhereTheRunningProductWouldNot) {
    for (const testing::TDeterminantCase& c : testing::DeterminantRangeCases()) {
        SCOPED_TRACE(c.what);
        TBlock a(c.a);
        const double det = MatrixDeterminant(a.Data(), a.LineWidth(), c.a.w, TLinEquProgress());
        // A zero or infinite expectation has to be matched directly, since the quotient below
        // would be 0/0 or inf/inf, which is NaN. Finite results are judged by relative error, as
        // their magnitudes may lie far from 1.
        if (c.det == 0.0 || std::isinf(c.det))
            EXPECT_EQ(det, c.det);
        else
            EXPECT_NEAR(det / c.det, 1.0, 8 * c.a.w * kEps) << det;
    }
}

// ---- solving and inverting ----

struct TSolveCase {
    // kappa is the condition number requested from WithCondition; it also scales the permitted
    // forward error.
    int32_t n;
    double kappa;
    int32_t refinements;
};

class LinEquSolveCases : public ::testing::TestWithParam<TSolveCase> {};

// Backward error ||A·x - b|| / (||A||·||x||) within 4·n·eps, forward error within 4·n·eps·kappa.
TEST_P(LinEquSolveCases, ResidualAndErrorWithinTheirBounds) {
    const auto [n, kappa, refinements] = GetParam();
    const TDense a = WithCondition(n, kappa, 40 + n);
    const TDense xTrue = Random(3, n, 41);
    // b is itself rounded, so xTrue is not the exact solution of the stored system. The forward
    // bound has to absorb that difference too, which kappa can magnify.
    const TDense b = Mul(a, xTrue);
    TBlock A(a), B(b), X(TDense(3, n));
    ASSERT_EQ(LinEquSolve(A.Data(), A.LineWidth(), n, X.Data(), X.LineWidth(), B.Data(),
                          B.LineWidth(), 3, refinements, TLinEquProgress()),
              leOk);
    EXPECT_TRUE(X.b.GuardsIntact());
    EXPECT_EQ(A.Values().v, a.v);
    EXPECT_EQ(B.Values().v, b.v);
    const TDense x = X.Values();
    for (int32_t c = 0; c < 3; ++c) {
        double res = 0, xn = 0, err = 0, tn = 0;
        for (int32_t i = 0; i < n; ++i) {
            // Starting from -b makes s the component i of A·x - b, computed from the caller's
            // matrix and not from the factors.
            double s = -b(c, i);
            for (int32_t k = 0; k < n; ++k)
                s += a(k, i) * x(c, k);
            res += s * s;
            xn += x(c, i) * x(c, i);
            err += (x(c, i) - xTrue(c, i)) * (x(c, i) - xTrue(c, i));
            tn += xTrue(c, i) * xTrue(c, i);
        }
        // Square roots are taken of both sides' sums, so these are 2-norms per column. For n = 50
        // and kappa = 1e8 the residual factor 4·n·eps is about 4.4e-14, while the permitted
        // relative error in x is about 4.4e-6.
        EXPECT_LE(std::sqrt(res), 4 * n * kEps * Norm2(a) * std::sqrt(xn)) << "column " << c;
        EXPECT_LE(std::sqrt(err), 4 * n * kEps * kappa * std::sqrt(tn)) << "column " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(LinAlgLU, LinEquSolveCases,
                         ::testing::Values(TSolveCase{1, 1, 0}, TSolveCase{10, 1e2, 0},
                                           TSolveCase{50, 1e8, 0}, TSolveCase{50, 1e8, 2},
                                           TSolveCase{100, 1e4, 1}, TSolveCase{150, 1e10, 0}),
                         [](const ::testing::TestParamInfo<TSolveCase>& info) {
                             // Test names may hold just letters, digits and underscores, and must
                             // be unique within the suite. The fourth case becomes
                             // N50Kappa1e8Ref2; without the refinement count it would clash with
                             // the third.
                             std::string name = "N";
                             name += std::to_string(info.param.n);
                             name += "Kappa1e";
                             name += std::to_string(int(std::log10(info.param.kappa)));
                             name += "Ref";
                             name += std::to_string(info.param.refinements);
                             return name;
                         });

// Without refinement the solve is the plain substitution with the factors; one refinement step
// subtracts the solution of the residual taken from the unfactored A.
TEST(LinAlgLU, RefinementStepsStartFromTheResidualOfTheOriginalMatrix) {
    const int32_t n = 30;
    const TDense a = WithCondition(n, 1e9, 7);
    const TDense b = Random(1, n, 8);
    TBlock A(a), B(b), X0(TDense(1, n)), X1(TDense(1, n)), LU(a);
    ASSERT_EQ(LinEquSolve(A.Data(), A.LineWidth(), n, X0.Data(), X0.LineWidth(), B.Data(),
                          B.LineWidth(), 1, 0, TLinEquProgress()),
              leOk);
    ASSERT_EQ(LinEquSolve(A.Data(), A.LineWidth(), n, X1.Data(), X1.LineWidth(), B.Data(),
                          B.LineWidth(), 1, 1, TLinEquProgress()),
              leOk);
    std::vector<int32_t> pivots(n);
    ASSERT_EQ(LUDecomp(LU.Data(), LU.LineWidth(), n, TLinEquProgress(), pivots.data()), leOk);
    // LUBacksubst works in place: x holds the right-hand side on entry and the solution on return.
    // The line width of 8 bytes means one double per row, a single packed column.
    std::vector<double> x(b.v);
    LUBacksubst(LU.Data(), LU.LineWidth(), n, TLinEquProgress(), x.data(), 8, pivots.data());
    EXPECT_EQ(X0.Values().v, x);
    // Refinement runs only for a positive count: a negative one is the plain solve as well.
    TBlock Xneg(TDense(1, n));
    ASSERT_EQ(LinEquSolve(A.Data(), A.LineWidth(), n, Xneg.Data(), Xneg.LineWidth(), B.Data(),
                          B.LineWidth(), 1, -3, TLinEquProgress()),
              leOk);
    EXPECT_EQ(Xneg.Values().v, x);
    // r is A·x - b, so its solution is subtracted from x below. The sum starts at -b and runs over
    // k in ascending order; another order could round differently and break the exact comparison
    // with X1.
    std::vector<double> r(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) {
        double s = -b(0, j);
        for (int32_t k = 0; k < n; ++k)
            s += a(k, j) * x[size_t(k)];
        r[size_t(j)] = s;
    }
    LUBacksubst(LU.Data(), LU.LineWidth(), n, TLinEquProgress(), r.data(), 8, pivots.data());
    for (int32_t j = 0; j < n; ++j)
        x[size_t(j)] -= r[size_t(j)];
    EXPECT_EQ(X1.Values().v, x);
}

TEST(LinAlgLU, InverseTimesMatrixIsTheIdentity) {
    for (const auto& [n, kappa] : {std::pair{1, 1.0}, std::pair{7, 1e3}, std::pair{48, 1e6},
                                   std::pair{49, 1e2}, std::pair{120, 1e8}}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const TDense a = WithCondition(n, kappa, 70 + n);
        // Even sizes use an aligned block and odd ones an unaligned block, so both layouts are
        // covered without a further parameter.
        TBlock inv(a, n % 2 == 0);
        ASSERT_EQ(MatrixInverse(inv.Data(), inv.LineWidth(), n, TLinEquProgress()), leOk);
        EXPECT_TRUE(inv.b.GuardsIntact());
        EXPECT_LE(MaxAbsDiff(Mul(inv.Values(), a), Eye(n)), 4 * n * kEps * kappa);
    }
}

// Column i of the inverse is the substitution of unit vector i with the factors, bit for bit,
// also across the blocks of columns the inverse is solved in.
TEST(LinAlgLU, InverseColumnsAreTheSubstitutionsOfTheUnitVectors) {
    for (const int32_t n : {5, 64, 65, 130}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const TDense a = WithCondition(n, 1e5, 90 + n);
        TBlock inv(a), lu(a);
        ASSERT_EQ(MatrixInverse(inv.Data(), inv.LineWidth(), n, TLinEquProgress()), leOk);
        std::vector<int32_t> pivots(static_cast<size_t>(n));
        ASSERT_EQ(LUDecomp(lu.Data(), lu.LineWidth(), n, TLinEquProgress(), pivots.data()), leOk);
        const TDense got = inv.Values();
        int differ = 0;
        for (int32_t i = 0; i < n; ++i) {
            // A fresh vector is needed for each column, since the substitution replaces the unit
            // vector with its result.
            std::vector<double> e(static_cast<size_t>(n), 0.0);
            e[size_t(i)] = 1.0;
            LUBacksubst(lu.Data(), lu.LineWidth(), n, TLinEquProgress(), e.data(), 8,
                        pivots.data());
            // Comparing the bit patterns is stricter than ==, which would accept -0.0 for 0.0.
            // Column i of the inverse is read down its rows j, against element j of the
            // substitution.
            for (int32_t j = 0; j < n; ++j)
                differ +=
                    std::bit_cast<uint64_t>(got(i, j)) != std::bit_cast<uint64_t>(e[size_t(j)]);
        }
        EXPECT_EQ(differ, 0);
    }
}

// ---- progress and argument checks ----

TEST(LinAlgLU, ProgressSequences) {
    const int32_t n = 5;
    const TDense a = WithCondition(n, 10, 3);
    const TDense b = Random(3, n, 4);
    // One report per column of the 5 x 5 matrix, in steps of 100 / 5. The inversion further down
    // yields this same list, so its substitutions add no reports of their own.
    const std::vector<int32_t> decomp = {20, 40, 60, 80, 100};
    {
        TProgressLog log;
        TBlock A(a);
        std::vector<int32_t> pivots(n);
        LUDecomp(A.Data(), A.LineWidth(), n, log.Callback(), pivots.data());
        EXPECT_EQ(log.values, decomp);
        // A second log keeps the reports of the substitution apart from those of the
        // decomposition, whose factors and pivots it uses.
        TProgressLog subst;
        std::vector<double> x(size_t(n), 1.0);
        LUBacksubst(A.Data(), A.LineWidth(), n, subst.Callback(), x.data(), 8, pivots.data());
        EXPECT_EQ(subst.values, (std::vector<int32_t>{0, 50, 100}));
    }
    {
        TProgressLog log;
        TBlock A(a);
        MatrixInverse(A.Data(), A.LineWidth(), n, log.Callback());
        EXPECT_EQ(log.values, decomp);
    }
    for (const int32_t refinements : {0, 2}) {
        TProgressLog log;
        TBlock A(a), B(b), X(TDense(3, n));
        LinEquSolve(A.Data(), A.LineWidth(), n, X.Data(), X.LineWidth(), B.Data(), B.LineWidth(), 3,
                    refinements, log.Callback());
        // With refinement the decomposition maps to 0..80 and each column to 80 + 2·(i·100 div
        // numRHS) div 10.
        const std::vector<int32_t> expected =
            refinements == 0 ? std::vector<int32_t>{20, 40, 60, 80, 100, 100}
                             : std::vector<int32_t>{16, 32, 48, 64, 80, 80, 86, 93, 100};
        EXPECT_EQ(log.values, expected) << refinements << " refinements";
    }
}

TEST(LinAlgLU, ArgumentChecks) {
    TBlock a(Eye(4));
    std::vector<double> x(4);
    std::vector<int32_t> pivots(4);
    ExpectAssertion(
        [&] { LUBacksubst(a.Data(), 24, 4, TLinEquProgress(), x.data(), 8, pivots.data()); },
        "Dimension Error");
    ExpectAssertion([&] { MatrixInverse(a.Data(), 24, 4, TLinEquProgress()); }, "Dimension Error");
    ExpectAssertion([&] { MatrixInverse(a.Data(), a.LineWidth(), 0, TLinEquProgress()); },
                    "Dimension error");
    ExpectAssertion([&] { MatrixDeterminant(a.Data(), a.LineWidth(), 0, TLinEquProgress()); },
                    "Dimension error");
    ExpectAssertion([&] { MatrixDeterminant(a.Data(), 24, 4, TLinEquProgress()); },
                    "Dimension error");
    // The refused calls must assert before they write: the in-place inversion would otherwise have
    // changed the block.
    EXPECT_EQ(a.Values().v, Eye(4).v);
}

} // namespace
} // namespace voralin
