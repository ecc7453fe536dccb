/*
 * Checks the Householder QR routines against properties of the factors rather than stored results:
 * Q has orthonormal columns, R is upper triangular and Q·R gives back the input. QRDecomp leaves R
 * and the reflectors in one block with the scalars in tau, and QFromQRDecomp then overwrites that
 * block with Q, so R has to be saved between the two calls. Factor wraps this sequence for most of
 * the decomposition tests. The least squares tests compare with a separately solved system and pin
 * down what happens to the output when the solve is refused.
 */
#include "voralin/linalg/LinAlgQR.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/DecompCases.h"
#include "support/DenseRef.h"
#include "support/GuardedBlock.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/HouseholderReflectors.h"

namespace voralin::testing {
namespace {

// Fill value for the guards, also put behind the end of tau. A stray write is noticed if it stores
// some other number.
constexpr double kGuard = 777.0;
const TGuardedLayout kLayout{kGuard};

// With k = min(width, height), Q is k wide and as high as the input, R is as wide as the input and
// k high, and tau has k entries. An input 8 wide and 3 high gives a 3 x 3 Q and an R 8 wide and 3
// high.
struct TQRFactors {
    TQRResult result;
    TDense Q, R;
    std::vector<double> tau;
};

// QRDecomp and QFromQRDecomp of a, both with the given panel / block size.
TQRFactors Factor(const TDense& a, int32_t pnl) {
    const int32_t k = std::min(a.w, a.h);
    TGuardedBlock A(a.w, a.h, kLayout);
    Store(A, a);
    TQRFactors f;
    // One element more than the routine may use; it must still hold the guard value afterwards and
    // is then cut off, so callers see just the k scalars.
    f.tau.assign(k + 1, kGuard);
    f.result = QRDecomp(A.Start(), A.LineWidth(), a.w, a.h, f.tau.data(), nullptr, pnl, {});
    EXPECT_TRUE(A.GuardsIntact());
    EXPECT_EQ(f.tau[k], kGuard) << "tau written past min(width, height)";
    f.tau.resize(k);
    f.R = TDense(a.w, k);
    // Must run before QFromQRDecomp replaces the block. Just the part from the diagonal rightwards
    // is copied, because the elements below it hold reflector data and not zeros.
    for (int32_t y = 0; y < k; ++y)
        for (int32_t x = y; x < a.w; ++x)
            f.R(x, y) = A(x, y);
    QFromQRDecomp(A.Start(), A.LineWidth(), a.w, a.h, f.tau.data(), pnl, nullptr, {});
    EXPECT_TRUE(A.GuardsIntact());
    f.Q = Load(A, k, a.h);
    // Applies to inputs wider than high: there are k = height columns of Q, and the rest of the
    // block has to be cleared of what remained of R. EXPECT is used since ASSERT cannot return
    // from a function with a result.
    for (int32_t y = 0; y < a.h; ++y)
        for (int32_t x = k; x < a.w; ++x)
            EXPECT_EQ(A(x, y), 0.0) << "column " << x << " beyond the height is not zeroed";
    return f;
}

const TShapeCase kShapes[] = {{1, 1},  {1, 9},  {9, 1},   {2, 2},   {5, 5},
                              {3, 8},  {8, 3},  {30, 50}, {50, 30}, {61, 61},
                              {7, 90}, {90, 7}, {40, 41}, {41, 40}, {100, 130}};

class QRDecompProperties : public ::testing::TestWithParam<TShapeCase> {};

TEST_P(QRDecompProperties, ReconstructsWithOrthonormalQAndUpperR) {
    const TShapeCase s = GetParam();
    ForEachFamily([&] {
        for (TTestMatrixKind kind : kTestKinds)
            for (int32_t pnl : kTestPanels) {
                SCOPED_TRACE(std::string(KindName(kind)) + " panel " + std::to_string(pnl));
                // The seed depends on the shape alone, so for a given kind the panel sizes are
                // tried on the same matrix.
                const TDense a = MakeTestMatrix(kind, s.w, s.h, 11 * s.w + s.h);
                const TQRFactors f = Factor(a, pnl);
                const double n = std::max(s.w, s.h);
                EXPECT_LE(ColumnOrthoError(f.Q), 10 * n * kEps);
                EXPECT_LE(MaxAbsDiff(Mul(f.Q, f.R), a), 10 * n * kEps * MaxAbs(a));
                // Values strictly between 0 and 1 fail as well: 0.5 is rejected, while 0 and 1.25
                // pass.
                for (double t : f.tau) {
                    // Every reflector is either the identity or a true reflection.
                    EXPECT_TRUE(t == 0.0 || (t >= 1.0 && t <= 2.0)) << t;
                }
            }
    });
}

INSTANTIATE_TEST_SUITE_P(Shapes, QRDecompProperties, ::testing::ValuesIn(kShapes), TShapeName());

TEST(QRDecomp, PanelSizesAgreeToRounding) {
    const TDense a = Random(70, 95, 5);
    // Panel size 1 serves as the reference. A QR factorisation is unique only up to signs, so this
    // elementwise comparison also demands that the panel sizes choose the same sign for each
    // reflector.
    const TQRFactors ref = Factor(a, 1);
    for (int32_t pnl : {2, 3, 8, 24, 64}) {
        const TQRFactors f = Factor(a, pnl);
        EXPECT_LE(MaxAbsDiff(f.R, ref.R), 10 * 95 * kEps * MaxAbs(ref.R)) << "panel " << pnl;
        EXPECT_LE(MaxAbsDiff(f.Q, ref.Q), 10 * 95 * kEps) << "panel " << pnl;
    }
}

TEST(QRDecomp, IdentityIsAlreadyReducedAndReportsSingular) {
    for (int32_t n : {2, 3, 30}) {
        for (int32_t pnl : {1, 24}) {
            const TQRFactors f = Factor(Eye(n), pnl);
            // qrSingular does not mean a loss of rank here: the identity has full rank, but its
            // columns are already zero below the diagonal. The factors are still complete and
            // exact. The 1 x 1 matrix at the end has nothing below its diagonal and reports qrOK.
            EXPECT_EQ(f.result, qrSingular);
            EXPECT_EQ(MaxAbsDiff(f.R, Eye(n)), 0.0);
            EXPECT_EQ(MaxAbsDiff(f.Q, Eye(n)), 0.0);
            for (double t : f.tau)
                EXPECT_EQ(t, 0.0);
        }
    }
    EXPECT_EQ(Factor(TDense(1, 1, -3.0), 24).result, qrOK);
}

// A negative size is a caller's error, not an empty success; an empty block has nothing to do.
TEST(QRDecomp, NegativeSizesFailAndEmptyBlocksSucceed) {
    std::vector<double> a(16, 1.0), tau(4, 7.0);
    const std::vector<double> a0 = a, tau0 = tau;
    for (const auto& [w, h] : {std::pair{-1, 4}, std::pair{4, -1}, std::pair{-2, -2}}) {
        try {
            QRDecomp(a.data(), 32, w, h, tau.data(), nullptr, 24, TLinEquProgress());
            // Records the failure without leaving the test, so the remaining sizes are still
            // tried.
            ADD_FAILURE() << w << " x " << h << ": no assertion";
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), "Dimension error");
        }
    }
    EXPECT_EQ(QRDecomp(a.data(), 32, 0, 4, tau.data(), nullptr, 24, TLinEquProgress()), qrOK);
    // Compared after the refused calls and the empty one, so none of them may have touched the
    // matrix or tau.
    EXPECT_EQ(a, a0);
    EXPECT_EQ(tau, tau0);
}

TEST(QRDecomp, ZeroMatrixGivesZeroRAndIdentityQ) {
    const TQRFactors f = Factor(TDense(4, 6), 2);
    EXPECT_EQ(f.result, qrSingular);
    EXPECT_EQ(MaxAbs(f.R), 0.0);
    // The first 4 columns of the 6 x 6 identity, 4 wide and 6 high, which is what Q becomes when
    // no column needs a reflection.
    TDense I64(4, 6);
    for (int32_t i = 0; i < 4; ++i)
        I64(i, i) = 1.0;
    EXPECT_EQ(MaxAbsDiff(f.Q, I64), 0.0);
}

TEST(QRDecomp, ColumnsBelowTheSafeMinimumAreStillReflected) {
    // Squares of these entries underflow to zero: the norm and beta are taken on a scaled copy.
    for (double scale : {1e-300, 1e-305, 1e200}) {
        const TDense a = Scaled(Random(4, 7, 3), scale);
        const TQRFactors f = Factor(a, 1);
        EXPECT_EQ(f.result, qrOK) << scale;
        EXPECT_LE(ColumnOrthoError(f.Q), 70 * kEps) << scale;
        EXPECT_LE(MaxAbsDiff(Mul(f.Q, f.R), a), 70 * kEps * MaxAbs(a)) << scale;
    }
}

TEST(QRDecomp, ReportsProgressPerColumnWithinRange) {
    struct TRecorder {
        std::vector<int32_t> seen;
        void OnProgress(int32_t p) { seen.push_back(p); }
    } rec;
    const TDense a = Random(60, 80, 9);
    TGuardedBlock A(60, 80, kLayout);
    Store(A, a);
    std::vector<double> tau(60);
    QRDecomp(A.Start(), A.LineWidth(), 60, 80, tau.data(), nullptr, 8,
             TLinEquProgress::Bind<&TRecorder::OnProgress>(&rec));
    ASSERT_EQ(rec.seen.size(), 60u);
    // The decomposition reports the columns already done before each step, in integer division: 0,
    // 1, 3 and so on up to 59·100 / 60 = 98. It does not reach 100, unlike the forming of Q below,
    // which ends there.
    for (size_t i = 0; i < rec.seen.size(); ++i)
        EXPECT_EQ(rec.seen[i], int32_t(i * 100 / 60));
    rec.seen.clear();
    QFromQRDecomp(A.Start(), A.LineWidth(), 60, 80, tau.data(), 8, nullptr,
                  TLinEquProgress::Bind<&TRecorder::OnProgress>(&rec));
    ASSERT_EQ(rec.seen.size(), 60u);
    EXPECT_TRUE(std::is_sorted(rec.seen.begin(), rec.seen.end()));
    EXPECT_EQ(rec.seen.back(), 100);
}

TEST(QRDecomp, CallerWorkAreaGivesTheSameFactors) {
    const TDense a = Random(33, 47, 4);
    const TQRFactors ref = Factor(a, 8);
    TGuardedBlock A(33, 47, kLayout);
    Store(A, a);
    std::vector<double> tau(33);
    // The size is given in bytes; dividing by 8 turns it into doubles and the extra element covers
    // a remainder. The same area then serves both calls, one after the other.
    std::vector<double> work(QRDecompWorkMemSize(33, 8) / 8 + 1, 0.0);
    EXPECT_EQ(QRDecomp(A.Start(), A.LineWidth(), 33, 47, tau.data(), work.data(), 8, {}), qrOK);
    QFromQRDecomp(A.Start(), A.LineWidth(), 33, 47, tau.data(), 8, work.data(), {});
    EXPECT_EQ(MaxAbsDiff(Load(A, 33, 47), ref.Q), 0.0);
}

// Row reflectors of a: the column reflectors of a^T stored transposed. LeftQFromQRDecomp of
// them must give H_(n-1) ... H_0, the transpose of the Q that QFromQRDecomp gives for a^T.
TEST(LeftQFromQRDecomp, IsTheTransposeOfTheColumnWiseQ) {
    ForEachFamily([&] {
        for (int32_t n : {1, 2, 5, 30, 61})
            for (int32_t bs : {1, 2, 24, 100}) {
                SCOPED_TRACE("n " + std::to_string(n) + " block " + std::to_string(bs));
                const TDense at = Random(n, n, n);
                const TQRFactors colWise = Factor(at, bs);
                TGuardedBlock Rows(n, n, kLayout);
                TGuardedBlock Cols(n, n, kLayout);
                Store(Cols, at);
                std::vector<double> tau(n);
                // Factor has already turned its own block into Q, so the decomposition is repeated
                // here to get the raw reflectors and tau. Transposing the result puts the
                // reflectors into rows, as LeftQFromQRDecomp expects them.
                QRDecomp(Cols.Start(), Cols.LineWidth(), n, n, tau.data(), nullptr, bs, {});
                Store(Rows, Transposed(Load(Cols, n, n)));
                LeftQFromQRDecomp(Rows.Start(), Rows.LineWidth(), n, n, tau.data(), bs, nullptr,
                                  {});
                EXPECT_TRUE(Rows.GuardsIntact());
                const TDense q = Load(Rows, n, n);
                EXPECT_LE(MaxAbsDiff(q, Transposed(colWise.Q)), 20 * n * kEps);
                EXPECT_LE(RowOrthoError(q), 10 * n * kEps);
            }
    });
}

TEST(QRLeastSquares, MatchesTheNormalEquationsOnWellConditionedSystems) {
    for (const TShapeCase s : {TShapeCase{1, 1}, {1, 6}, {4, 4}, {5, 40}, {30, 31}, {40, 90}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        TDense a = Random(s.w, s.h, 21);
        // The reference solves the normal equations, which square the condition number of a. The
        // stronger diagonal keeps that number small, so the reference is accurate enough for the
        // tight tolerance.
        for (int32_t i = 0; i < s.w; ++i)
            a(i, i) += 3.0; // well conditioned
        const TDense b = Random(1, s.h, 22);
        const std::vector<double> ref = SolveDense(Mul(Transposed(a), a), Mul(Transposed(a), b).v);
        for (bool callerWork : {false, true}) {
            TGuardedBlock A(s.w, s.h, kLayout), B(1, s.h, kLayout), X(1, s.w, kLayout);
            Store(A, a);
            Store(B, b);
            // When no work area is passed the vector stays empty and the routine receives nullptr
            // instead; both ways must give the same quality of result.
            std::vector<double> work(callerWork ? QRLeastSquaresWorkMemSize(s.w, s.h) / 8 : 0);
            EXPECT_EQ(QRLeastSquares(X.Start(), X.LineWidth(), A.Start(), A.LineWidth(), B.Start(),
                                     B.LineWidth(), s.w, s.h, callerWork ? work.data() : nullptr),
                      qrOK);
            EXPECT_TRUE(X.GuardsIntact() && A.GuardsIntact() && B.GuardsIntact());
            // The tolerance is relative for components larger than 1 and absolute for smaller
            // ones, so a component near zero does not demand an impossible precision.
            for (int32_t i = 0; i < s.w; ++i)
                EXPECT_NEAR(X(0, i), ref[i], 100 * s.h * kEps * std::max(1.0, std::fabs(ref[i])));
        }
    }
}

// The raw solve stops at a zero sub-column (the triangular system) and at a rank-deficient R
// (the dependent rows and columns, where the decomposition itself reports qrOK).
TEST(QRLeastSquares, SingularSystemsLeaveXAlone) {
    TDense tri(3, 3);
    // Gives the rows (1, 2, 3), (0, 3, 4), (0, 0, 5). The matrix is invertible, yet its first
    // column is already zero below the diagonal, and the solve reports qrSingular for it.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = y; x < 3; ++x)
            tri(x, y) = 1.0 + x + y;
    TDense dependent(2, 2);
    dependent.v = {1, 2, 2, 4};
    for (const TDense& a :
         {tri, dependent, TDense(2, 2, 1.0), TDense(1, 1, 0.0), RankDeficient(4, 9, 3, 12)}) {
        SCOPED_TRACE(std::to_string(a.w) + "x" + std::to_string(a.h));
        TGuardedBlock A(a.w, a.h, kLayout), B(1, a.h, kLayout), X(1, a.w, kLayout);
        Store(A, a);
        B.Fill(1.0);
        // A preset value in x shows whether the refused solve wrote part of a solution.
        X.Fill(-5.0);
        EXPECT_EQ(QRLeastSquares(X.Start(), X.LineWidth(), A.Start(), A.LineWidth(), B.Start(),
                                 B.LineWidth(), a.w, a.h, nullptr),
                  qrSingular);
        for (int32_t i = 0; i < a.w; ++i)
            EXPECT_EQ(X(0, i), -5.0);
    }
}

TEST(QRLeastSquares, RefusesWideSystems) {
    std::vector<double> a(6, 1.0), b(2, 1.0), x(3);
    try {
        // 3 wide and 2 high, so there are fewer equations than unknowns. The line widths of 24 and
        // 8 bytes fit the data, which leaves the shape as the reason for the assertion.
        QRLeastSquares(x.data(), 8, a.data(), 24, b.data(), 8, 3, 2, nullptr);
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Error function only defined for height >= width");
    }
}

} // namespace
} // namespace voralin::testing
