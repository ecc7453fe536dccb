/*
 * Checks the Cholesky factorisation and the forward substitution built on it. Test matrices go
 * into a guarded block whose upper triangle holds a chosen filler; the decomposition overwrites
 * the lower triangle in place, and the factor is then copied out and multiplied back, compared
 * across block sizes or used to solve L·x = b. Other tests cover known factors, matrices that are
 * not positive definite, the progress values reported on the way, and the argument assertions.
 */
#include "voralin/linalg/LinAlgCholesky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/ExpectAssertion.h"
#include "support/GuardedBlock.h"
#include "support/LinAlgMatrices.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin {
namespace {

using testing::ExpectAssertion;
using testing::Eye;
using testing::Load;
using testing::MaxAbs;
using testing::MaxAbsDiff;
using testing::Mul;
using testing::Random;
using testing::RandomSpd;
using testing::TDense;
using testing::TGuardedBlock;
using testing::TGuardedLayout;
using testing::Transposed;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kGuard = -6.5e13;

// A guarded block holding the lower triangle of a and `upper` above the diagonal.
struct TLowerBlock {
    // The lambda sets the alignment flag before the block is built, since b is constructed in the
    // initialiser list. Elements of a above the diagonal are not read, so a need not be symmetric.
    TLowerBlock(const TDense& a, double upper, bool aligned = false)
        : b(a.w, a.h, [&] {
              TGuardedLayout l{kGuard};
              l.aligned = aligned;
              return l;
          }()) {
        for (int32_t y = 0; y < a.h; ++y)
            for (int32_t x = 0; x < a.w; ++x)
                b(x, y) = x <= y ? a(x, y) : upper;
    }
    double* Data() { return b.Start(); }
    int32_t LineWidth() const { return b.LineWidth(); }
    // A copy of the factor with zeros above the diagonal, ready for multiplication; the block
    // keeps its filler, so it can still be inspected afterwards.
    TDense Lower() {
        TDense l = Load(b, b.Width(), b.Height());
        for (int32_t y = 0; y < l.h; ++y)
            for (int32_t x = y + 1; x < l.w; ++x)
                l(x, y) = 0.0;
        return l;
    }
    TGuardedBlock b;
};

// The callback is bound to this object's address, so the log has to stay in place and outlive the
// decomposition that reports to it.
struct TProgressLog {
    std::vector<int32_t> values;
    void Report(int32_t p) { values.push_back(p); }
    TLinEquProgress Callback() { return TLinEquProgress::Bind<&TProgressLog::Report>(this); }
};

struct TCholCase {
    int32_t n;
    int32_t blockSize; // 0: CholBlockSize
};

class CholeskySizes : public ::testing::TestWithParam<TCholCase> {};

// L·Lᵀ reproduces A to rounding (|A - L·Lᵀ| <= 2·(n + 1)·eps·|L|·|Lᵀ| per element), the
// factor's diagonal is positive, and neither the upper triangle nor anything outside the block
// is touched. The upper triangle holds NaN: reading it anywhere would spread into the factor.
TEST_P(CholeskySizes, FactorReproducesTheMatrixFromItsLowerTriangle) {
    const auto [n, blockSize] = GetParam();
    const TDense a = RandomSpd(n, 300 + n);
    // Odd sizes ask for the aligned layout and even ones do not, so the size list covers both.
    TLowerBlock block(a, std::numeric_limits<double>::quiet_NaN(), n % 2 == 1);
    ASSERT_EQ(CholeskyDecomp(block.Data(), block.LineWidth(), n, TLinEquProgress(), blockSize),
              crOk);
    EXPECT_TRUE(block.b.GuardsIntact());
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = y + 1; x < n; ++x)
            ASSERT_TRUE(std::isnan(block.b(x, y))) << "upper element written";
    const TDense L = block.Lower();
    for (int32_t i = 0; i < n; ++i)
        EXPECT_GT(L(i, i), 0.0);
    // An element of L·Lᵀ can be a small sum of large cancelling products. The tolerance therefore
    // follows the product of absolute values, not the size of the element itself.
    TDense absL = L;
    for (double& v : absL.v)
        v = std::fabs(v);
    const TDense llt = Mul(L, Transposed(L));
    const TDense bound = Mul(absL, Transposed(absL));
    // Counting the misses gives one message on failure instead of up to n² of them.
    int bad = 0;
    for (size_t i = 0; i < llt.v.size(); ++i)
        bad += std::fabs(llt.v[i] - a.v[i]) > 2 * (n + 1) * kEps * bound.v[i];
    EXPECT_EQ(bad, 0);
}

// The sizes sit around the default block of 24: 24 is one full panel, while 25 and 49 leave a last
// panel of a single row. 130 with block 7 ends in a panel of 4, and block 200 exceeds the matrix.
INSTANTIATE_TEST_SUITE_P(LinAlgCholesky, CholeskySizes,
                         ::testing::Values(TCholCase{1, 0}, TCholCase{2, 1}, TCholCase{5, 2},
                                           TCholCase{24, 0}, TCholCase{25, 0}, TCholCase{49, 1},
                                           TCholCase{49, 24}, TCholCase{100, 0}, TCholCase{130, 7},
                                           TCholCase{130, 200}),
                         [](const ::testing::TestParamInfo<TCholCase>& info) {
                             // Test names must be unique and alphanumeric. Sizes 49 and 130 occur
                             // twice, so the block size is part of the name, as in N49Block24.
                             std::string name = "N";
                             name += std::to_string(info.param.n);
                             name += "Block";
                             name += std::to_string(info.param.blockSize);
                             return name;
                         });

// Block sizes 1, 24 and >= N run different loops over the same arithmetic: the factors agree
// to rounding, and the default block size is CholBlockSize.
TEST(LinAlgCholesky, BlockSizesAgree) {
    const int32_t n = 77;
    const TDense a = RandomSpd(n, 8);
    std::vector<TDense> factors;
    // The order fixes the indices used below: factors[0] is block size 1, [1] is 24, [2] is the
    // whole matrix and [3] the default.
    for (const int32_t bs : {1, 24, n, 0}) {
        TLowerBlock block(a, 0.0);
        ASSERT_EQ(CholeskyDecomp(block.Data(), block.LineWidth(), n, TLinEquProgress(), bs), crOk);
        factors.push_back(block.Lower());
    }
    const double scale = MaxAbs(factors[0]);
    EXPECT_LE(MaxAbsDiff(factors[0], factors[1]), 8 * n * kEps * scale);
    EXPECT_LE(MaxAbsDiff(factors[0], factors[2]), 8 * n * kEps * scale);
    EXPECT_EQ(factors[1].v, factors[3].v); // 0 selects CholBlockSize = 24
}

// The blocked form updates its panels through the product handed in.
int gPanelProducts = 0;
// Stands in for MatrixMultT2Ex and must keep its exact signature. A plain function pointer carries
// no state, hence the global counter, which the test resets before use.
void CountingT2(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                TMatrixMultDestOperation op, double* mem) {
    ++gPanelProducts;
    EXPECT_EQ(op, doSub);
    MatrixMultT2Ex(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1,
                   LineWidth2, blockSize, op, mem);
}

TEST(LinAlgCholesky, BlockedFormUsesTheGivenPanelProduct) {
    const int32_t n = 60;
    const TDense a = RandomSpd(n, 12);
    TLowerBlock plain(a, 0.0), ex(a, 0.0);
    ASSERT_EQ(CholeskyDecomp(plain.Data(), plain.LineWidth(), n, TLinEquProgress(), 16), crOk);
    std::vector<double> mem(4 * 16 * 16 + 4);
    // Moves the scratch pointer up to a 32-byte boundary, that is to a multiple of 4 doubles. An
    // address that is 2 doubles past a boundary skips (4 - 2) % 4 = 2, an aligned one skips 0; the
    // 4 spare doubles in mem cover the largest skip of 3.
    double* aligned = mem.data() + (4 - (reinterpret_cast<uintptr_t>(mem.data()) / 8) % 4) % 4;
    gPanelProducts = 0;
    ASSERT_EQ(
        CholeskyBlocked(ex.Data(), ex.LineWidth(), n, TLinEquProgress(), 16, &CountingT2, aligned),
        crOk);
    // With N = 60 the panels start at 0, 16, 32 and 48. The first has no columns to its left, and
    // the last reaches the bottom row.
    EXPECT_EQ(gPanelProducts, 2); // panels at 16 and 32 have rows below them and columns left
    EXPECT_EQ(plain.Lower().v, ex.Lower().v);
}

TEST(LinAlgCholesky, KnownFactors) {
    struct TCase {
        const char* what;
        int32_t n;
        std::vector<double> a, l;
    };
    // The values are chosen so that roots and quotients are exact, which permits comparison
    // without a tolerance. For [[4, 2], [2, 10]]: sqrt(4) = 2, 2 / 2 = 1, sqrt(10 - 1·1) = 3.
    const TCase cases[] = {
        {"identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"[4]", 1, {4}, {2}},
        {"[[4, 2], [2, 10]]", 2, {4, 2, 2, 10}, {2, 0, 1, 3}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TDense a(c.n, c.n);
        a.v = c.a;
        for (const int32_t bs : {1, 0}) {
            TLowerBlock block(a, 99.0);
            ASSERT_EQ(CholeskyDecomp(block.Data(), block.LineWidth(), c.n, TLinEquProgress(), bs),
                      crOk);
            EXPECT_EQ(block.Lower().v, c.l);
        }
    }
}

// The first diagonal value that is not greater than 0 stops the decomposition, whatever the
// block size.
TEST(LinAlgCholesky, NotPositiveDefinite) {
    struct TCase {
        const char* what;
        TDense a;
    };
    TDense indefinite(2, 2), semidefinite(2, 2), zero(1, 1, 0.0), negative(1, 1, -1.0),
        nan(1, 1, std::numeric_limits<double>::quiet_NaN());
    // After the first column the second diagonal value is 1 - 2·2 = -3 here and 1 - 1·1 = 0 for
    // the semidefinite matrix; both must be refused. NaN is refused as well, because it does not
    // compare greater than 0.
    indefinite.v = {1, 2, 2, 1};
    semidefinite.v = {1, 1, 1, 1};
    // Rank 40 of 60: positive semi-definite and singular, beyond the first panels.
    const TDense m = Random(40, 60, 21);
    TDense lowRank = Mul(m, Transposed(m));
    TDense lateNegative = RandomSpd(60, 22);
    // The leading 55 rows stay positive definite, and row 55 only subtracts squares from -1e6.
    // With block size 24 the failure thus falls into the third panel, which starts at row 48.
    lateNegative(55, 55) = -1e6;
    const TCase cases[] = {{"[[1, 2], [2, 1]]", indefinite},
                           {"[[1, 1], [1, 1]]", semidefinite},
                           {"[0]", zero},
                           {"[-1]", negative},
                           {"[NaN]", nan},
                           {"rank 40 of 60", lowRank},
                           {"negative diagonal late", lateNegative}};
    for (const TCase& c : cases) {
        for (const int32_t bs : {1, 24, 1000}) {
            SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(bs));
            TLowerBlock block(c.a, 0.0);
            EXPECT_EQ(CholeskyDecomp(block.Data(), block.LineWidth(), c.a.h, TLinEquProgress(), bs),
                      crNoPositiveDefinite);
            EXPECT_TRUE(block.b.GuardsIntact());
        }
    }
}

TEST(LinAlgCholesky, ProgressSequences) {
    struct TCase {
        int32_t n, blockSize;
        std::vector<int32_t> expected;
    };
    // Unblocked: i·100 div (N - 1) per row; blocked: per panel, (j + nb)·100 div N, at most 100.
    const TCase cases[] = {
        {1, 0, {100}}, {5, 10, {0, 25, 50, 75, 100}}, {50, 24, {48, 96, 100}}, {48, 24, {50, 100}}};
    // For N = 50 and block 24 the panels give 24·100 / 50 = 48, then 96, then 144 capped to 100.
    // Block 10 exceeds N = 5, so that case counts rows: 0, 25, 50, 75, 100. N = 1 would make the
    // divisor N - 1 zero and expects a single 100.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.n);
        TProgressLog log;
        TLowerBlock block(RandomSpd(c.n, 5), 0.0);
        ASSERT_EQ(CholeskyDecomp(block.Data(), block.LineWidth(), c.n, log.Callback(), c.blockSize),
                  crOk);
        EXPECT_EQ(log.values, c.expected);
    }
}

// L·x = b, with b and x read and written through their strides; x may overwrite b.
TEST(LinAlgCholesky, ForwardSubstitution) {
    const int32_t n = 33;
    const TDense a = RandomSpd(n, 30);
    TLowerBlock block(a, 0.0);
    ASSERT_EQ(CholeskyDecomp(block.Data(), block.LineWidth(), n, TLinEquProgress()), crOk);
    const TDense L = block.Lower();
    const TDense b = Random(1, n, 31);
    // Strides are passed in bytes: 24 reads every third double of b and 16 writes every second one
    // of x. The gaps hold kGuard, so a misread stride would bring a huge number into the solution.
    std::vector<double> bStrided(size_t(3 * n), kGuard), x(size_t(2 * n), kGuard);
    for (int32_t i = 0; i < n; ++i)
        bStrided[size_t(3 * i)] = b(0, i);
    CholeskyForwardSubst(block.Data(), block.LineWidth(), n, bStrided.data(), 24, x.data(), 16);
    TDense xd(1, n);
    for (int32_t i = 0; i < n; ++i) {
        xd(0, i) = x[size_t(2 * i)];
        EXPECT_EQ(x[size_t(2 * i + 1)], kGuard);
    }
    EXPECT_LE(MaxAbsDiff(Mul(L, xd), b), 4 * n * kEps * (MaxAbs(L) * MaxAbs(xd) + 1));
    std::vector<double> inPlace(bStrided);
    // Row i needs only b[i] and the x values before it, so overwriting b[i] loses nothing that
    // later rows read. The result has to match the separate run exactly.
    CholeskyForwardSubst(block.Data(), block.LineWidth(), n, inPlace.data(), 24, inPlace.data(),
                         24);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(inPlace[size_t(3 * i)], xd(0, i));
}

TEST(LinAlgCholesky, ArgumentChecks) {
    TLowerBlock block(Eye(3), 0.0);
    ExpectAssertion([&] { CholeskyDecomp(block.Data(), block.LineWidth(), 0, TLinEquProgress()); },
                    "Dimension error");
    // A line of 16 bytes holds 2 doubles, too short for a row of 3.
    ExpectAssertion([&] { CholeskyDecomp(block.Data(), 16, 3, TLinEquProgress()); },
                    "Dimension error");
    // The negative size is the one to test, since 0 is accepted and selects the default block
    // size.
    ExpectAssertion(
        [&] { CholeskyDecomp(block.Data(), block.LineWidth(), 3, TLinEquProgress(), -1); },
        "Error blocksize must be at least 1");
}

} // namespace
} // namespace voralin
