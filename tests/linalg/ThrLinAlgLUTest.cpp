// The threaded LU entries against the single-threaded ones, with the pool running and with every
// worker busy (the shares then run on the calling thread), each under a time limit.
#include "voralin/linalg/LinAlgLU.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/BusyWorkers.h"
#include "support/ExpectAssertion.h"
#include "support/GuardedBlock.h"
#include "support/LinAlgMatrices.h"
#include "support/ThrLinAlgCase.h"
#include "support/TimeoutGuard.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/parallel/MtxThreadPool.h"

namespace voralin {
namespace {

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

// Spacing of doubles just above 1, about 2.2e-16. The bounds below scale it by the matrix size,
// and by the condition number where that enters the error.
constexpr double kEps = std::numeric_limits<double>::epsilon();

using TBlock = testing::TGuardedDense;

// Each case runs once with idle workers and once with all of them occupied.
class ThrLinAlgLU : public testing::TThrLinAlgCase {};

// Sizes below and far beyond the point where the Schur updates go to the threaded product
// (257: 128 x 129 x 129 multiply-adds and more), ragged against every block size.
constexpr int32_t kSizes[] = {1, 2, 47, 65, 130, 257, 301, 600};

// Both routines factor their own copy of one matrix in place. The pivots must match exactly, while
// the factors may differ by rounding: at n = 600 the bound is 64 * 600 * kEps, about 8.5e-12.
TEST_P(ThrLinAlgLU, FactorsAndPivotsEqualThePlainOnes) {
    Run([] {
        for (const int32_t n : kSizes) {
            SCOPED_TRACE("n = " + std::to_string(n));
            const TDense a = Random(n, n, 300 + n);
            TBlock plain(a), thr(a);
            // The fillers differ so that an entry neither routine writes makes the vectors unequal
            // instead of agreeing by accident.
            std::vector<int32_t> p1(size_t(n), -1), p2(size_t(n), -2);
            ASSERT_EQ(LUDecomp(plain.Data(), plain.LineWidth(), n, TLinEquProgress(), p1.data()),
                      leOk);
            ASSERT_EQ(ThrLUDecomp(thr.Data(), thr.LineWidth(), n, TLinEquProgress(), p2.data()),
                      leOk);
            EXPECT_TRUE(thr.b.GuardsIntact());
            EXPECT_EQ(p1, p2);
            // |L| <= 1 and U of the size of A's entries times a modest growth.
            EXPECT_LE(MaxAbsDiff(plain.Values(), thr.Values()), 64 * n * kEps);
        }
    });
}

// Columns split over the pool give the single-threaded solve bit for bit (each column sees the
// same operations in the same order).
TEST_P(ThrLinAlgLU, SplitTriangularSolveEqualsThePlainOne) {
    Run([] {
        for (const auto& [kl, width] :
             {std::pair{48, 2000}, std::pair{40, 3001}, std::pair{8, 65}}) {
            SCOPED_TRACE(std::to_string(kl) + " x " + std::to_string(width));
            // L11 in the first kl columns, A12 beside it: both share the line width.
            const TDense m = Random(kl + width, kl, 7);
            TBlock plain(m), thr(m);
            // The right-hand sides start kl elements into the same rows and are replaced by the
            // solution. For 48 x 2000 the block is therefore 2048 wide and 48 high.
            LUUnitLowerForwardSubst(plain.Data(), plain.Data() + kl, plain.LineWidth(), kl, width);
            ThrLUForwardSubst(thr.Data(), thr.Data() + kl, thr.LineWidth(), kl, width);
            EXPECT_EQ(plain.Values().v, thr.Values().v);
            // Rules out that the two agree only because neither changed its block.
            EXPECT_NE(plain.Values().v, m.v);
            EXPECT_TRUE(thr.b.GuardsIntact());
        }
    });
}

TEST_P(ThrLinAlgLU, SolveEqualsThePlainSolve) {
    Run([] {
        struct TCase {
            int32_t n, numRHS, refinements;
        };
        for (const TCase c : {TCase{5, 1, 0}, TCase{130, 7, 1}, TCase{300, 16, 0},
                              TCase{300, 40, 2}, TCase{257, 250, 0}}) {
            SCOPED_TRACE(std::to_string(c.n) + " x " + std::to_string(c.numRHS));
            const TDense a = WithCondition(c.n, 1e4, 50 + c.n);
            const TDense b = Random(c.numRHS, c.n, 51);
            TBlock A(a), B(b), X1(TDense(c.numRHS, c.n)), X2(TDense(c.numRHS, c.n));
            // Both solves read the same A and B, so the comparison is fair only if the first
            // leaves them unchanged. The checks against a and b below cover both calls.
            ASSERT_EQ(LinEquSolve(A.Data(), A.LineWidth(), c.n, X1.Data(), X1.LineWidth(), B.Data(),
                                  B.LineWidth(), c.numRHS, c.refinements, TLinEquProgress()),
                      leOk);
            ASSERT_EQ(ThrLinEquSolve(A.Data(), A.LineWidth(), c.n, X2.Data(), X2.LineWidth(),
                                     B.Data(), B.LineWidth(), c.numRHS, c.refinements,
                                     TLinEquProgress()),
                      leOk);
            EXPECT_TRUE(X2.b.GuardsIntact());
            EXPECT_EQ(A.Values().v, a.v);
            EXPECT_EQ(B.Values().v, b.v);
            const TDense x = X2.Values();
            // The difference between two computed solutions may grow with the condition number,
            // hence the factor 1e4: at n = 300 the bound is about 2.7e-9 of the largest entry of
            // x.
            EXPECT_LE(MaxAbsDiff(X1.Values(), x), 4 * c.n * kEps * 1e4 * MaxAbs(x));
            // Backward error of every column together.
            TDense r = Mul(a, x);
            for (size_t i = 0; i < r.v.size(); ++i)
                r.v[i] -= b.v[i];
            // The residual A x - b needs no condition factor, and it judges the threaded solution
            // without relying on the plain one.
            EXPECT_LE(Norm2(r), 4 * c.n * kEps * Norm2(a) * Norm2(x));
        }
    });
}

// The inverse overwrites its input, so each routine gets its own copy. Multiplying the result by
// the original matrix also catches an error that both routines might share.
TEST_P(ThrLinAlgLU, InverseEqualsThePlainInverse) {
    Run([] {
        for (const int32_t n : {1, 5, 70, 301}) {
            SCOPED_TRACE("n = " + std::to_string(n));
            const TDense a = WithCondition(n, 1e3, 80 + n);
            TBlock plain(a), thr(a);
            ASSERT_EQ(MatrixInverse(plain.Data(), plain.LineWidth(), n, TLinEquProgress()), leOk);
            ASSERT_EQ(ThrMatrixInverse(thr.Data(), thr.LineWidth(), n, TLinEquProgress()), leOk);
            EXPECT_TRUE(thr.b.GuardsIntact());
            const TDense inv = thr.Values();
            EXPECT_LE(MaxAbsDiff(plain.Values(), inv), 4 * n * kEps * 1e3 * MaxAbs(inv));
            EXPECT_LE(MaxAbsDiff(Mul(inv, a), Eye(n)), 4 * n * kEps * 1e3);
        }
    });
}

TEST_P(ThrLinAlgLU, Determinants) {
    Run([] {
        std::mt19937_64 rng(23);
        // Permutation matrices: ±1 by parity, also past the threaded sizes.
        for (const int32_t n : {3, 64, 301}) {
            std::vector<int32_t> perm(static_cast<size_t>(n));
            std::iota(perm.begin(), perm.end(), 0);
            std::shuffle(perm.begin(), perm.end(), rng);
            TDense p(n, n);
            for (int32_t i = 0; i < n; ++i)
                p(perm[size_t(i)], i) = 1.0;
            TBlock a(p);
            // The same block serves several determinant calls, which works only if each of them
            // leaves the matrix as it was.
            EXPECT_EQ(ThrMatrixDeterminant(a.Data(), a.LineWidth(), n, TLinEquProgress()),
                      MatrixDeterminant(a.Data(), a.LineWidth(), n, TLinEquProgress()))
                << "n = " << n;
            // Exact equality is fair here: elimination on a permutation matrix meets only zeros
            // and ones, so nothing is rounded.
            EXPECT_EQ(std::fabs(ThrMatrixDeterminant(a.Data(), a.LineWidth(), n, {})), 1.0);
        }
        TDense m(3, 3);
        // The identity with its last two rows exchanged: one swap, so the determinant is -1. The
        // matrix is symmetric and reads the same by rows or by columns.
        m.v = {1, 0, 0, 0, 0, 1, 0, 1, 0};
        TBlock swap(m);
        EXPECT_EQ(ThrMatrixDeterminant(swap.Data(), swap.LineWidth(), 3, TLinEquProgress()), -1.0);
        // A random matrix: the same value to rounding (a product of n pivots).
        const TDense r = WithCondition(300, 10, 3);
        TBlock big(r);
        const double d1 = MatrixDeterminant(big.Data(), big.LineWidth(), 300, TLinEquProgress());
        const double d2 = ThrMatrixDeterminant(big.Data(), big.LineWidth(), 300, TLinEquProgress());
        EXPECT_NE(d1, 0.0);
        // The ratio makes the bound relative, about 4.3e-12, whatever the magnitude of the
        // determinant. It is meaningful only for a nonzero d1, which the line above checks.
        EXPECT_NEAR(d2 / d1, 1.0, 300 * 64 * kEps);
    });
}

// Multiplying pivots one after another can leave the range of double although the result fits:
// 1e200 * 1e200 * 1e-300 passes through infinity, yet the true product is 1e100.
TEST_P(ThrLinAlgLU, DeterminantsStayInRangeWhereTheRunningProductWouldNot) {
    Run([] {
        for (const testing::TDeterminantCase& c : testing::DeterminantRangeCases()) {
            SCOPED_TRACE(c.what);
            TBlock a(c.a);
            const double det =
                ThrMatrixDeterminant(a.Data(), a.LineWidth(), c.a.w, TLinEquProgress());
            // Zero and infinity need direct comparison, because 0 / 0 and infinity / infinity give
            // NaN and the ratio test would fail on a correct result.
            if (c.det == 0.0 || std::isinf(c.det))
                EXPECT_EQ(det, c.det);
            else
                EXPECT_NEAR(det / c.det, 1.0, 8 * c.a.w * kEps) << det;
        }
    });
}

TEST_P(ThrLinAlgLU, SingularMatricesLeaveTheOutputsAlone) {
    Run([] {
        for (const int32_t n : {2, 300}) {
            SCOPED_TRACE("n = " + std::to_string(n));
            TDense a = Random(n, n, 9);
            // The column is 1 for n = 2 and 199 for n = 300, so the large case has many regular
            // columns to eliminate first. Updates keep an exactly zero column at zero, so the
            // missing pivot is found without a tolerance.
            for (int32_t y = 0; y < n; ++y)
                a(n - 1 - n / 3, y) = 0.0; // a zero column
            TBlock lu(a);
            std::vector<int32_t> pivots(static_cast<size_t>(n));
            EXPECT_EQ(ThrLUDecomp(lu.Data(), lu.LineWidth(), n, TLinEquProgress(), pivots.data()),
                      leSingular);
            // X starts at -3.0 so that any write to it before the failure is reported would show
            // up in the comparison below.
            TBlock A(a), B(Random(3, n, 4)), X(TDense(3, n, -3.0));
            EXPECT_EQ(ThrLinEquSolve(A.Data(), A.LineWidth(), n, X.Data(), X.LineWidth(), B.Data(),
                                     B.LineWidth(), 3, 1, TLinEquProgress()),
                      leSingular);
            EXPECT_EQ(X.Values().v, TDense(3, n, -3.0).v);
            // On success the inverse replaces A, so on failure the original must still be there.
            // The determinant call afterwards relies on that too, and reports singularity as a
            // plain 0.0 rather than a status.
            EXPECT_EQ(ThrMatrixInverse(A.Data(), A.LineWidth(), n, TLinEquProgress()), leSingular);
            EXPECT_EQ(A.Values().v, a.v);
            EXPECT_EQ(ThrMatrixDeterminant(A.Data(), A.LineWidth(), n, TLinEquProgress()), 0.0);
        }
    });
}

// Progress as in the plain decomposition, and only from the calling thread.
struct TThreadProgress {
    // Taken when the recorder is constructed, so it must be created on the thread that makes the
    // library call, here inside the body given to Run.
    std::thread::id caller = std::this_thread::get_id();
    std::vector<int32_t> values;
    int foreign = 0;
    void Report(int32_t p) {
        values.push_back(p);
        foreign += std::this_thread::get_id() != caller;
    }
    // The callback holds a pointer to this recorder, which must stay in place and alive until the
    // call returns.
    TLinEquProgress Callback() { return TLinEquProgress::Bind<&TThreadProgress::Report>(this); }
};

TEST_P(ThrLinAlgLU, ProgressComesFromTheCallingThread) {
    Run([] {
        const int32_t n = 300;
        const TDense a = Random(n, n, 12);
        const TDense b = Random(20, n, 13);
        TThreadProgress plain, thr;
        TBlock A(a), B(b), X(TDense(20, n));
        LinEquSolve(A.Data(), A.LineWidth(), n, X.Data(), X.LineWidth(), B.Data(), B.LineWidth(),
                    20, 1, plain.Callback());
        ThrLinEquSolve(A.Data(), A.LineWidth(), n, X.Data(), X.LineWidth(), B.Data(), B.LineWidth(),
                       20, 1, thr.Callback());
        // Comparing the whole lists fixes the number, the values and the order of the reports, not
        // just the final one.
        EXPECT_EQ(thr.values, plain.values);
        EXPECT_EQ(thr.foreign, 0);
        TThreadProgress inv;
        // This comes last because it overwrites A, which both solves above needed intact. The
        // inverse is expected to report n times, ending at 100.
        ThrMatrixInverse(A.Data(), A.LineWidth(), n, inv.Callback());
        EXPECT_EQ(inv.values.size(), size_t(n));
        EXPECT_EQ(inv.values.back(), 100);
        EXPECT_EQ(inv.foreign, 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Pool, ThrLinAlgLU, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The returned text ends the test name, so a failure shows which pool
                             // state it ran in, as in Pool/ThrLinAlgLU.Determinants/WorkersBusy.
                             return info.param ? "WorkersBusy" : "WorkersIdle";
                         });

// Without a pool a decomposition large enough to split raises the pool's assertion; the copying
// entries leave their inputs alone.
TEST(ThrLinAlgLUNoPool, LargeWorkNeedsThePool) {
    // A plain TEST without the fixture, with a size large enough to reach the pool.
    const int32_t n = 300;
    const TDense a = Random(n, n, 2);
    TBlock A(a);
    testing::ExpectAssertion(
        [&] { ThrMatrixInverse(A.Data(), A.LineWidth(), n, TLinEquProgress()); },
        "Error thread pool not initialized. Call InitMtxThreadPool first");
    EXPECT_EQ(A.Values().v, a.v);
    // Small work stays on the calling thread and needs none.
    TDense two(2, 2);
    // The determinant is 2 * 3 - 1 * 1 = 5. Elimination gives the pivots 2 and 3 - 0.5 * 1 = 2.5,
    // all exact in binary, so equality needs no tolerance.
    two.v = {2, 1, 1, 3};
    TBlock B(two);
    EXPECT_EQ(ThrMatrixDeterminant(B.Data(), B.LineWidth(), 2, TLinEquProgress()), 5.0);
}

} // namespace
} // namespace voralin
