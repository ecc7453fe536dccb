/*
 * Checks the singular value decomposition and the pseudo-inverse by multiplying results back
 * together instead of comparing them with stored numbers. Inputs are built as TDense values,
 * copied into library matrices and read back with ToDense. To rebuild A, the singular values are
 * first multiplied into the columns of U, and that product times V is compared with the input
 * under a bound proportional to kEps. Further cases cover windows, output handles that hold the
 * operand, empty input and progress reports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/DecompCases.h"
#include "support/DenseMatrix.h"
#include "support/DenseRef.h"
#include "support/TaggedMatrix.h"
#include "voralin/matrix/Matrix.h"

namespace voralin::testing {
namespace {

class MatrixSVD : public ::testing::TestWithParam<TShapeCase> {};

// Both routes (h >= w directly, h < w through the transpose) give window = U diag(W) V with the
// documented shapes, for the full diagonal and the column of values alike.
TEST_P(MatrixSVD, ReconstructsTheWindowWithDocumentedShapes) {
    const TShapeCase s = GetParam();
    const int32_t n = std::min(s.w, s.h);
    for (TTestMatrixKind kind : kTestKinds) {
        SCOPED_TRACE(KindName(kind));
        const TDense a = MakeTestMatrix(kind, s.w, s.h, 5 * s.w + s.h);
        TOwned m = FromDense(a);
        for (bool onlyDiag : {false, true}) {
            TDoubleMatrix *u = nullptr, *v = nullptr, *w = nullptr;
            ASSERT_EQ(m->SVD(u, v, w, onlyDiag), srOk);
            TOwned U(u), V(v), W(w);
            ASSERT_EQ(U->Width(), n);
            ASSERT_EQ(U->Height(), s.h);
            ASSERT_EQ(V->Width(), s.w);
            ASSERT_EQ(V->Height(), n);
            // For a window 10 wide and 40 high, n is 10: U is 10 x 40, V is 10 x 10, and W is 10 x
            // 10, or 1 x 10 when only the diagonal is asked for.
            ASSERT_EQ(W->Width(), onlyDiag ? 1 : n);
            ASSERT_EQ(W->Height(), n);
            TDense us = ToDense(*U);
            for (int32_t i = 0; i < n; ++i) {
                const double wi = onlyDiag ? W->GetItems(0, i) : W->GetItems(i, i);
                EXPECT_GE(wi, 0.0);
                // Values must not increase along the diagonal; ties are allowed, so a repeated
                // singular value passes.
                if (i > 0) {
                    EXPECT_LE(wi, onlyDiag ? W->GetItems(0, i - 1) : W->GetItems(i - 1, i - 1));
                }
                for (int32_t y = 0; y < s.h; ++y)
                    us(i, y) *= wi;
                if (!onlyDiag)
                    for (int32_t j = 0; j < n; ++j)
                        if (j != i) {
                            // Compared exactly: an off-diagonal entry has to be zero, not merely
                            // small.
                            EXPECT_EQ(W->GetItems(j, i), 0.0);
                        }
            }
            // The bound grows with the longer side and is 800 * kEps when that side is 40.
            // Orthogonality errors do not depend on the size of the entries, but the
            // reconstruction error does, hence the extra factor MaxAbs(a) there.
            const double tol = 20 * std::max(s.w, s.h) * kEps;
            EXPECT_LE(ColumnOrthoError(ToDense(*U)), tol);
            EXPECT_LE(RowOrthoError(ToDense(*V)), tol);
            EXPECT_LE(MaxAbsDiff(Mul(us, ToDense(*V)), a), tol * MaxAbs(a));
        }
        // Both passes run on the same m, so one exact comparison after the loop covers them.
        EXPECT_EQ(ToDense(*m).v, a.v) << "SVD changed the matrix";
    }
}

// Mirrored pairs such as 10, 40 and 40, 10 send the same sizes down both routes; the squares and
// the single rows and columns are edge cases.
INSTANTIATE_TEST_SUITE_P(Shapes, MatrixSVD,
                         ::testing::Values(TShapeCase{1, 1}, TShapeCase{1, 6}, TShapeCase{6, 1},
                                           TShapeCase{3, 2}, TShapeCase{2, 3}, TShapeCase{12, 12},
                                           TShapeCase{10, 40}, TShapeCase{40, 10},
                                           TShapeCase{33, 30}),
                         TShapeName());

TEST(MatrixSVDMethods, WorkOnTheWindowAndYieldResultClassMatrices) {
    TTaggedMatrix big(9, 8);
    const TDense full = Random(9, 8, 2);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 9; ++x)
            big.SetItems(x, y, full(x, y));
    big.SetSubMatrix(2, 1, 4, 6);
    const TDense window = ToDense(big);
    IMatrix U, V, W;
    ASSERT_EQ(big.SVD(U, V, W), srOk);
    for (const IMatrix* r : {&U, &V, &W})
        EXPECT_NE(dynamic_cast<TTaggedMatrix*>(r->GetObjRef()), nullptr);
    TDense us = ToDense(*U);
    for (int32_t y = 0; y < us.h; ++y)
        for (int32_t x = 0; x < us.w; ++x)
            us(x, y) *= W->GetItems(x, x);
    EXPECT_LE(MaxAbsDiff(Mul(us, ToDense(*V)), window), 100 * kEps);

    IMatrix P;
    ASSERT_EQ(big.PseudoInversion(P), srOk);
    EXPECT_NE(dynamic_cast<TTaggedMatrix*>(P.GetObjRef()), nullptr);
    // The window is 4 wide and 6 high, so its pseudo-inverse has the sides swapped.
    EXPECT_EQ(P->Width(), 6);
    EXPECT_EQ(P->Height(), 4);
    // A^+ A = I for a full column rank window.
    EXPECT_LE(MaxAbsDiff(Mul(ToDense(*P), window), Eye(4)), 200 * kEps);
}

TEST(MatrixSVDMethods, TallWindowWithAReducedColumnRestartsFromTheWindow) {
    // The QR pre-reduction reports qrSingular (column 0 is zero below the diagonal); the
    // decomposition restarts from this matrix's window, read through its own line width.
    TDoubleMatrix big(12, 50);
    TDense a = Random(5, 40, 3);
    for (int32_t y = 1; y < 40; ++y)
        a(0, y) = 0.0;
    // Surrounds the window with large non-zero values, so that a read with the wrong offset or
    // line width spoils the reconstruction.
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 12; ++x)
            big.SetItems(x, y, 100.0 + x + y);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 5; ++x)
            big.SetItems(x + 3, y + 7, a(x, y));
    big.SetSubMatrix(3, 7, 5, 40);
    IMatrix U, V, W;
    ASSERT_EQ(big.SVD(U, V, W), srOk);
    TDense us = ToDense(*U);
    for (int32_t y = 0; y < us.h; ++y)
        for (int32_t x = 0; x < us.w; ++x)
            us(x, y) *= W->GetItems(x, x);
    EXPECT_LE(MaxAbsDiff(Mul(us, ToDense(*V)), a), 400 * kEps);
    EXPECT_LE(ColumnOrthoError(ToDense(*U)), 400 * kEps);
    EXPECT_EQ(ToDense(big).v, a.v);
}

TEST(MatrixSVDMethods, PseudoInversionFormsAgreeAndSatisfyPenrose) {
    for (const TShapeCase s : {TShapeCase{5, 3}, TShapeCase{3, 5}, TShapeCase{4, 4}}) {
        const TDense a = RankDeficient(s.w, s.h, 2, 13);
        TOwned m = FromDense(a);
        TDoubleMatrix* p = nullptr;
        ASSERT_EQ(m->PseudoInversion(p), srOk);
        TOwned P(p);
        ASSERT_EQ(m->PseudoInversionInPlace(), srOk);
        EXPECT_EQ(m->Width(), s.h);
        EXPECT_EQ(m->Height(), s.w);
        // m now holds its own pseudo-inverse, so the Penrose products below use a, the untouched
        // input. They test A X A = A and X A X = X.
        EXPECT_EQ(ToDense(*m).v, ToDense(*P).v);
        const TDense x = ToDense(*P);
        EXPECT_LE(MaxAbsDiff(Mul(Mul(a, x), a), a), 500 * kEps * MaxAbs(a));
        EXPECT_LE(MaxAbsDiff(Mul(Mul(x, a), x), x), 500 * kEps * MaxAbs(x));
    }
    // A zero matrix has no singular value that can be inverted; the result must be zeros in the
    // swapped shape, not infinities from 1 / 0.
    TDoubleMatrix zero(3, 2);
    ASSERT_EQ(zero.PseudoInversionInPlace(), srOk);
    EXPECT_EQ(ToDense(zero).v, std::vector<double>(6, 0.0));
    EXPECT_EQ(zero.Width(), 2);
}

// "Replace A by its pseudo-inverse" or by one of its factors: the out handle may be the only
// handle of the matrix the method runs on.
TEST(MatrixSVDMethods, OutHandlesMayHoldTheOperand) {
    const TDense a = MakeTestMatrix(kTestKinds[0], 3, 5, 7);
    TOwned ref = FromDense(a);
    TDoubleMatrix *refP = nullptr, *u = nullptr, *v = nullptr, *w = nullptr;
    ASSERT_EQ(ref->PseudoInversion(refP), srOk);
    TOwned P(refP);
    ASSERT_EQ(ref->SVD(u, v, w, false), srOk);
    TOwned U(u), V(v), W(w);

    IMatrix A(FromDense(a).release());
    ASSERT_EQ(A->PseudoInversion(A), srOk);
    EXPECT_EQ(ToDense(*A).v, ToDense(*P).v);

    const TOwned* refs[] = {&U, &V, &W};
    for (int32_t which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        IMatrix out[3];
        out[which] = IMatrix(FromDense(a).release());
        // self adds no reference, so storing a result in out[which] can release the operand during
        // the call. The method must be done reading it by then or keep it alive itself; self is
        // not used afterwards.
        TDoubleMatrix* self = out[which].GetObjRef();
        ASSERT_EQ(self->SVD(out[0], out[1], out[2]), srOk);
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(ToDense(*out[i]).v, ToDense(**refs[i]).v);
    }
}

TEST(MatrixSVDMethods, EmptyWindowIsADimensionError) {
    TDoubleMatrix m(3, 3);
    m.Clear();
    TDoubleMatrix *u = nullptr, *v = nullptr, *w = nullptr, *p = nullptr;
    // FAIL leaves only this lambda, so the remaining calls are still tested. An exception of
    // another type passes through and fails the test.
    auto expectDimError = [](auto&& call) {
        try {
            call();
            FAIL() << "no exception";
        } catch (const EBaseMatrixException& e) {
            EXPECT_STREQ(e.what(), "Dimension error");
        }
    };
    expectDimError([&] { (void)m.SVD(u, v, w); });
    expectDimError([&] { (void)m.PseudoInversion(p); });
    expectDimError([&] { (void)m.PseudoInversionInPlace(); });
    EXPECT_EQ(u, nullptr);
    EXPECT_EQ(p, nullptr);
}

TEST(MatrixSVDMethods, ReportsProgressThroughTheMatrixCallback) {
    struct TRecorder {
        std::vector<int32_t> seen;
        void OnProgress(int32_t p) { seen.push_back(p); }
    } rec;
    // rec is declared before m and therefore outlives it, which keeps the bound pointer valid for
    // as long as m can report.
    TOwned m = FromDense(Random(20, 60, 4));
    m->SetLineEQProgress(TLinEquProgress::Bind<&TRecorder::OnProgress>(&rec));
    IMatrix U, V, W;
    ASSERT_EQ(m->SVD(U, V, W, true), srOk);
    ASSERT_FALSE(rec.seen.empty());
    EXPECT_EQ(rec.seen.back(), 100);
}

} // namespace
} // namespace voralin::testing
