/*
 * Checks QR factorisation and least-squares solving of double matrices against small dense
 * reference helpers. A test builds a dense matrix, copies it into the library type, runs a method,
 * then converts the outputs back to compare factors, residuals, result codes or exception
 * messages. Elements are addressed as (x, y), column first, and tolerances are multiples of kEps,
 * while results that must agree bit for bit are compared exactly. Outputs come back either as raw
 * pointers, which the test must adopt, or through IMatrix handles. Some cases rely on a preceding
 * call having left the matrix unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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

// Entries below the diagonal must equal zero exactly, not within a tolerance. The min keeps x
// inside tall matrices: with w = 2 and y = 3 it checks columns 0 and 1 only.
void ExpectUpperTriangular(const TDense& r) {
    for (int32_t y = 1; y < r.h; ++y)
        for (int32_t x = 0; x < std::min(y, r.w); ++x)
            EXPECT_EQ(r(x, y), 0.0) << "(" << x << ", " << y << ")";
}

// FAIL() returns from the enclosing function, so this helper has to return void. An exception of
// an unrelated type is not caught here and reaches the test framework.
void ExpectDimensionMessage(const std::function<void()>& call, const char* msg) {
    try {
        call();
        FAIL() << "no exception";
    } catch (const EBaseMatrixException& e) {
        EXPECT_STREQ(e.what(), msg);
    }
}

class MatrixQR : public ::testing::TestWithParam<TShapeCase> {};

TEST_P(MatrixQR, FullFactorsReconstructAndAgreeWithTheEconomicR) {
    const TShapeCase s = GetParam();
    // Size shared by the two factors: Q is k wide and R is k high, so their product has the shape
    // of a.
    const int32_t k = std::min(s.w, s.h);
    const TDense a = Random(s.w, s.h, 3 * s.w + s.h);
    TOwned m = FromDense(a);
    TDoubleMatrix *q = nullptr, *r = nullptr, *rOnly = nullptr;
    ASSERT_EQ(m->QRFull(q, r), qrOK);
    // The raw outputs belong to the caller. They are adopted as soon as the result code is known
    // to be good, so a later failed assertion still frees them.
    TOwned Q(q), R(r);
    ASSERT_EQ(m->QR(rOnly), qrOK);
    TOwned ROnly(rOnly);
    EXPECT_EQ(Q->Width(), k);
    EXPECT_EQ(Q->Height(), s.h);
    EXPECT_EQ(R->Width(), s.w);
    EXPECT_EQ(R->Height(), k);
    const TDense qd = ToDense(*Q), rd = ToDense(*R);
    ExpectUpperTriangular(rd);
    // Exact equality: leaving out Q must not change a single bit of R.
    EXPECT_EQ(ToDense(*ROnly).v, rd.v);
    // The allowed error grows with the larger dimension; for 20 by 70 it is 700 * kEps.
    EXPECT_LE(ColumnOrthoError(qd), 10 * std::max(s.w, s.h) * kEps);
    EXPECT_LE(MaxAbsDiff(Mul(qd, rd), a), 10 * std::max(s.w, s.h) * kEps);
    EXPECT_EQ(ToDense(*m).v, a.v) << "QR changed the matrix";
}

INSTANTIATE_TEST_SUITE_P(Shapes, MatrixQR,
                         ::testing::Values(TShapeCase{1, 1}, TShapeCase{1, 5}, TShapeCase{5, 1},
                                           TShapeCase{2, 3}, TShapeCase{3, 2}, TShapeCase{30, 30},
                                           TShapeCase{20, 70}, TShapeCase{70, 20}),
                         TShapeName());

TEST(MatrixQRMethods, TwoOutputFormGivesTheDecomposedCopyAndCoefficients) {
    TTaggedMatrix m(3, 5);
    const TDense a = Random(3, 5, 1);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 3; ++x)
            m.SetItems(x, y, a(x, y));
    IMatrix R, tau;
    ASSERT_EQ(m.QR(R, tau), qrOK);
    // Outputs must have the dynamic type of the matrix the method was called on, not just the base
    // type.
    EXPECT_NE(dynamic_cast<TTaggedMatrix*>(R.GetObjRef()), nullptr);
    EXPECT_NE(dynamic_cast<TTaggedMatrix*>(tau.GetObjRef()), nullptr);
    EXPECT_EQ(R->Width(), 3);
    // This form keeps all 5 rows of the input, whereas the R of the other forms is cut to min(w,
    // h) rows.
    EXPECT_EQ(R->Height(), 5);
    EXPECT_EQ(tau->Width(), 3);
    EXPECT_EQ(tau->Height(), 1);
    for (int32_t i = 0; i < 3; ++i) {
        // For a real Householder reflection whose vector starts with 1, the coefficient is 1 +
        // |alpha| / norm, with alpha the leading entry of the column. A column (3, 4) gives 1 +
        // 3/5 = 1.6, and the ratio cannot leave 0 to 1.
        EXPECT_GE(tau->GetItems(i, 0), 1.0);
        EXPECT_LE(tau->GetItems(i, 0), 2.0);
    }
    // |R(0,0)| is the norm of the first column.
    double norm = 0;
    for (int32_t y = 0; y < 5; ++y)
        norm += a(0, y) * a(0, y);
    // The sign of the diagonal entry depends on the reflection chosen, so only its magnitude is
    // compared.
    EXPECT_NEAR(std::fabs(R->GetItems(0, 0)), std::sqrt(norm), 8 * kEps);
}

// The vector must hold w * h values, since its size is not checked here. RowsOf(3, 2, {3, 1, 2, 0,
// 1, 5}) has the rows 3 1 2 and 0 1 5.
TDense RowsOf(int32_t w, int32_t h, std::vector<double> rowMajor) {
    TDense d(w, h);
    d.v = std::move(rowMajor);
    return d;
}

// The diagonal is 1 + 1.5 * y, never zero, which gives full rank. For n = 3 the upper rows are 1 2
// 3, then 2.5 3.5, then 4.
TDense UpperTriangle(int32_t n) {
    TDense t(n, n);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = y; x < n; ++x)
            t(x, y) = 1.0 + x + 0.5 * y;
    return t;
}

struct TNamedMatrix {
    const char* name;
    TDense a;
};

// Full rank, but some column is already zero below the diagonal, so the raw decomposition
// reports qrSingular: the methods must still factor and solve.
const TNamedMatrix kReducedColumns[] = {
    {"identity", Eye(4)},
    {"upper triangular", UpperTriangle(3)},
    {"lower triangular", Transposed(UpperTriangle(3))},
    {"anti-identity", RowsOf(3, 3, {0, 0, 1, 0, 1, 0, 1, 0, 0})},
    {"tall", RowsOf(2, 3, {2, 1, 0, 1, 0, 1})},
    {"wide", RowsOf(3, 2, {3, 1, 2, 0, 1, 5})},
};

TEST(MatrixQRMethods, FullRankMatricesWithReducedColumnsFactorAndSolve) {
    for (const TNamedMatrix& c : kReducedColumns) {
        SCOPED_TRACE(c.name);
        const TDense& a = c.a;
        const int32_t k = std::min(a.w, a.h);
        TOwned m = FromDense(a);
        IMatrix Q, R, ROnly;
        ASSERT_EQ(m->QRFull(Q, R), qrOK);
        ASSERT_EQ(m->QR(ROnly), qrOK);
        ASSERT_EQ(Q->Width(), k);
        ASSERT_EQ(R->Height(), k);
        const TDense qd = ToDense(*Q), rd = ToDense(*R);
        ExpectUpperTriangular(rd);
        EXPECT_EQ(ToDense(*ROnly).v, rd.v);
        EXPECT_LE(ColumnOrthoError(qd), 10 * kEps);
        // These entries exceed 1 in places, so the bound is scaled by the largest magnitude in a.
        EXPECT_LE(MaxAbsDiff(Mul(qd, rd), a), 10 * kEps * MaxAbs(a));
        // Least squares requires height at least equal to width, so wide cases end after the
        // factor checks.
        if (a.h < a.w) continue;
        // Against the normal equations, solved independently.
        const TDense b = Random(1, a.h, 9);
        const std::vector<double> ref = SolveDense(Mul(Transposed(a), a), Mul(Transposed(a), b).v);
        IMatrix x;
        ASSERT_EQ(m->SolveLeastSquares(x, IMatrix(FromDense(b).release())), qrOK);
        ASSERT_NE(x, nullptr);
        for (int32_t i = 0; i < a.w; ++i)
            EXPECT_NEAR(x->GetItems(0, i), ref[size_t(i)], 50 * kEps);
    }
}

// Rank-deficient to working precision: no least-squares solution, qrSingular.
const TNamedMatrix kRankDeficient[] = {
    {"zero 1 x 1", TDense(1, 1, 0.0)},
    {"all ones", TDense(2, 2, 1.0)},
    {"dependent rows", RowsOf(2, 2, {1, 2, 2, 4})},
    {"zero column", RowsOf(2, 2, {1, 0, 0, 0})},
    {"zero column, tall", RowsOf(2, 3, {1, 0, 0, 0, 0, 0})},
    {"rank 2 of 4 columns", RankDeficient(4, 7, 2, 31)},
    {"rank 2 of 3 columns, scaled by 1e-200", Scaled(RankDeficient(3, 60, 2, 5), 1e-200)},
};

TEST(MatrixQRMethods, RankDeficientSystemsHaveNoLeastSquaresSolution) {
    for (const TNamedMatrix& c : kRankDeficient) {
        SCOPED_TRACE(c.name);
        TOwned m = FromDense(c.a);
        // The handle starts out holding a matrix, so finding null afterwards proves that the
        // failed call cleared it.
        IMatrix x(FromDense(TDense(1, 1, 7.0)).release());
        EXPECT_EQ(m->SolveLeastSquares(x, IMatrix(FromDense(TDense(1, c.a.h, 1.0)).release())),
                  qrSingular);
        EXPECT_EQ(x, nullptr);
        EXPECT_EQ(m->SolveLeastSquaresInPlace(x, IMatrix(FromDense(TDense(1, c.a.h)).release())),
                  qrSingular);
        EXPECT_EQ(x, nullptr);
    }
}

// A zero sub-column where the diagonal is zero too: QR and QRFull agree with the raw result.
TEST(MatrixQRMethods, ZeroColumnsAreSingularAndQRFullReleasesItsOutputs) {
    for (const TDense& a :
         {RowsOf(2, 2, {1, 0, 0, 0}), RowsOf(3, 3, {0, 1, 2, 0, 3, 4, 0, 0, 5})}) {
        TOwned m = FromDense(a);
        // Both handles are filled beforehand to show that a singular result empties them, unlike
        // the single-output QR below, which still delivers its matrix.
        IMatrix Q(FromDense(TDense(1, 1)).release()), R(FromDense(TDense(1, 1)).release());
        EXPECT_EQ(m->QRFull(Q, R), qrSingular);
        EXPECT_EQ(Q, nullptr);
        EXPECT_EQ(R, nullptr);
        IMatrix decomposed;
        EXPECT_EQ(m->QR(decomposed), qrSingular);
        ASSERT_NE(decomposed, nullptr) << "the decomposed copy belongs to the caller";
        EXPECT_EQ(ToDense(*decomposed).v, a.v) << "already triangular: nothing to reflect";
    }
}

TEST(MatrixQRMethods, LeastSquaresMatchesTheNormalEquations) {
    TDense a = Random(4, 25, 6);
    // Forming the normal equations squares the condition number, so the reference is only as
    // accurate as the columns are independent; the larger diagonal helps here.
    for (int32_t i = 0; i < 4; ++i)
        a(i, i) += 2.0;
    const TDense b = Random(1, 25, 7);
    const std::vector<double> ref = SolveDense(Mul(Transposed(a), a), Mul(Transposed(a), b).v);
    TOwned m = FromDense(a), B = FromDense(b);
    TDoubleMatrix* x = nullptr;
    ASSERT_EQ(m->SolveLeastSquares(x, *B), qrOK);
    TOwned X(x);
    EXPECT_EQ(ToDense(*m).v, a.v);
    IMatrix xi;
    // The in-place variant may overwrite its operands, so it gets a clone of B and runs last,
    // after m has been compared with a.
    ASSERT_EQ(m->SolveLeastSquaresInPlace(xi, IMatrix(B->Clone())), qrOK);
    for (const TDoubleMatrix* r : {X.get(), xi.GetObjRef()}) {
        ASSERT_EQ(r->Width(), 1);
        ASSERT_EQ(r->Height(), 4);
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_NEAR(r->GetItems(0, i), ref[i], 200 * kEps);
    }
}

TEST(MatrixQRMethods, LeastSquaresOnItselfAsRightHandSide) {
    // A single column solving against itself: x = 1, although the decomposition overwrites b.
    TOwned m = FromDense(Random(1, 6, 2));
    TDoubleMatrix* x = nullptr;
    // The result must be a separate object from m, because m and X each free their own pointer.
    ASSERT_EQ(m->SolveLeastSquaresInPlace(x, *m), qrOK);
    TOwned X(x);
    EXPECT_NEAR(X->GetItems(0, 0), 1.0, 8 * kEps);
}

// "Replace A by its factor" and "replace b by the solution": the out handle may be the only
// handle of the matrix the method runs on, or of its right-hand side.
TEST(MatrixQRMethods, OutHandlesMayHoldTheOperands) {
    const TDense a = Random(3, 5, 4);
    TOwned ref = FromDense(a), refB = FromDense(Random(1, 5, 5));
    TDoubleMatrix *refR = nullptr, *refQ = nullptr, *refX = nullptr;
    ASSERT_EQ(ref->QR(refR), qrOK);
    TOwned R(refR);
    TDoubleMatrix* fullR = nullptr;
    ASSERT_EQ(ref->QRFull(refQ, fullR), qrOK);
    TOwned Q(refQ), FR(fullR);
    ASSERT_EQ(ref->SolveLeastSquares(refX, *refB), qrOK);
    TOwned X(refX);

    IMatrix A(FromDense(a).release());
    // A is both the handle keeping the operand alive and the output, so the operand must survive
    // until the method has finished reading it.
    ASSERT_EQ(A->QR(A), qrOK);
    EXPECT_EQ(ToDense(*A).v, ToDense(*R).v);

    // A now holds the factor, so each following case needs a fresh copy of a.
    A = IMatrix(FromDense(a).release());
    IMatrix q;
    ASSERT_EQ(A->QRFull(q, A), qrOK);
    EXPECT_EQ(ToDense(*q).v, ToDense(*Q).v);
    EXPECT_EQ(ToDense(*A).v, ToDense(*FR).v);

    A = IMatrix(FromDense(a).release());
    IMatrix t;
    ASSERT_EQ(A->QR(A, t), qrOK);
    EXPECT_EQ(A->Height(), 5);
    EXPECT_EQ(t->Height(), 1);

    A = IMatrix(FromDense(a).release());
    IMatrix b(refB->Clone());
    ASSERT_EQ(A->SolveLeastSquares(b, b), qrOK);
    EXPECT_EQ(ToDense(*b).v, ToDense(*X).v);
    // b was replaced by the 3-row solution and must be rebuilt with 5 rows; A can be reused
    // because SolveLeastSquares leaves it unchanged.
    b = IMatrix(refB->Clone());
    ASSERT_EQ(A->SolveLeastSquaresInPlace(b, b), qrOK);
    EXPECT_EQ(ToDense(*b).v, ToDense(*X).v);
}

TEST(MatrixQRMethods, LeastSquaresResultsAndMessages) {
    // b2 has the 2 rows that wide has, so the shape of the matrix itself is the only thing wrong.
    TOwned wide = FromDense(Random(3, 2, 1)), b2 = FromDense(TDense(1, 2, 1.0));
    TDoubleMatrix* px = nullptr;
    ExpectDimensionMessage([&] { (void)wide->SolveLeastSquares(px, *b2); },
                           "Height must be at least width");
    ExpectDimensionMessage([&] { (void)wide->SolveLeastSquaresInPlace(px, *b2); },
                           "Height must be at least width");
    // rowB holds the right number of values, 4, but as one row; the height is what has to match.
    TOwned tall = FromDense(Random(2, 4, 1)), shortB = FromDense(TDense(1, 3, 1.0)),
           rowB = FromDense(TDense(4, 1, 1.0));
    ExpectDimensionMessage([&] { (void)tall->SolveLeastSquares(px, *shortB); }, "Dimension error");
    ExpectDimensionMessage([&] { (void)tall->SolveLeastSquares(px, *rowB); }, "Dimension error");
    // None of the throwing calls may have assigned an output.
    EXPECT_EQ(px, nullptr);

    TDoubleMatrix empty;
    empty.Clear();
    TDoubleMatrix *r = nullptr, *t = nullptr;
    // An empty matrix is reported by an exception, not by a result code.
    ExpectDimensionMessage([&] { (void)empty.QR(r, t); }, "Dimension error");
}

} // namespace
} // namespace voralin::testing
