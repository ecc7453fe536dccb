/*
 * Tests the singular value decomposition and the pseudo-inverse against their mathematical
 * definitions, with a few known results beside them. Decompose stores a matrix in guarded blocks,
 * runs SVDDecomp and collects U from the overwritten input along with W and V; ExpectValidSVD then
 * checks sign, order, orthonormality and the product of the factors. Other tests drive the steps
 * below that entry point directly: the worker with its record of routines, the bidiagonal
 * iteration, the panel reduction, and the 2 x 2 and rotation helpers. Matrix elements are
 * addressed as (column, row), and line widths passed to the routines are in bytes.
 */
#include "voralin/linalg/LinAlgSVD.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/DecompCases.h"
#include "support/DenseRef.h"
#include "support/GuardedBlock.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin::testing {
namespace {

// Also marks the spare entry behind W in Decompose. Singular values are not negative, so one
// written there by mistake cannot pass for the guard.
constexpr double kGuard = -555.0;
const TGuardedLayout kLayout{kGuard};

// The field order matters: the bidiagonal iteration test fills this as an aggregate with result,
// U, V, W.
struct TSVDFactors {
    TSVDResult result;
    TDense U, V;
    std::vector<double> W;
};

// SVDDecomp of a: U (h x k), W (k), V (k x w) with k = min(w, h).
TSVDFactors Decompose(const TDense& a, int32_t pnl, bool withCopy = true) {
    const int32_t k = std::min(a.w, a.h);
    TGuardedBlock A(a.w, a.h, kLayout), Copy(a.w, a.h, kLayout);
    TGuardedBlock V(a.w, std::max(k, std::min(a.w, a.h)), kLayout);
    Store(A, a);
    Store(Copy, a);
    TSVDFactors f;
    // One entry more than the k values, so that a write past the end of W shows up as a changed
    // guard.
    f.W.assign(k + 1, kGuard);
    f.result = SVDDecomp(A.Start(), A.LineWidth(), a.w, a.h, f.W.data(), V.Start(), V.LineWidth(),
                         withCopy ? Copy.Start() : nullptr, Copy.LineWidth(), pnl, {});
    EXPECT_TRUE(A.GuardsIntact());
    EXPECT_TRUE(V.GuardsIntact());
    const TDense copy = Load(Copy, a.w, a.h);
    // Compares bytes rather than values, so even a zero that changed its sign in the copy would
    // count as a write.
    EXPECT_EQ(std::memcmp(copy.v.data(), a.v.data(), a.v.size() * 8), 0) << "the copy is read only";
    EXPECT_EQ(f.W[k], kGuard);
    f.W.resize(k);
    // SVDDecomp leaves U in the place of its input, in the first k columns.
    f.U = Load(A, k, a.h);
    // For a wide block the columns behind U must be exact zeros: with 8 columns and 5 rows, k is 5
    // and columns 5 to 7 are checked.
    for (int32_t y = 0; y < a.h; ++y)
        for (int32_t x = k; x < a.w; ++x)
            EXPECT_EQ(A(x, y), 0.0);
    f.V = Load(V, a.w, k);
    return f;
}

// Scales column x of U by W[x] and multiplies by V. V already holds the right singular vectors as
// rows, so it is not transposed here.
TDense Reconstruct(const TSVDFactors& f) {
    TDense us = f.U;
    for (int32_t y = 0; y < us.h; ++y)
        for (int32_t x = 0; x < us.w; ++x)
            us(x, y) *= f.W[x];
    return Mul(us, f.V);
}

// The bounds grow with the larger dimension, and the one for the product also with the largest
// entry of a. For a zero matrix that last bound is 0, so the product must then be exact. A failed
// ASSERT_EQ leaves this helper but not the calling test.
void ExpectValidSVD(const TDense& a, const TSVDFactors& f, double factor = 20) {
    ASSERT_EQ(f.result, srOk);
    const double n = std::max(a.w, a.h);
    for (size_t i = 0; i < f.W.size(); ++i) {
        EXPECT_GE(f.W[i], 0.0);
        if (i > 0) {
            EXPECT_LE(f.W[i], f.W[i - 1]);
        }
    }
    EXPECT_LE(ColumnOrthoError(f.U), factor * n * kEps);
    EXPECT_LE(RowOrthoError(f.V), factor * n * kEps);
    EXPECT_LE(MaxAbsDiff(Reconstruct(f), a), factor * n * kEps * MaxAbs(a));
}

// Width first, then height. The list has single rows and columns, squares, wide and tall blocks;
// 30 x 47 stays just under the ratio of 1.6 at which QR comes first (48 rows for 30 columns),
// while 20 x 100 is far above it.
const TShapeCase kShapes[] = {{1, 1},   {1, 9},    {9, 1},    {2, 2},   {2, 7},
                              {3, 3},   {5, 8},    {8, 5},    {30, 30}, {30, 47},
                              {47, 30}, {20, 100}, {100, 20}, {64, 64}, {70, 80}};

class SVDDecompProperties : public ::testing::TestWithParam<TShapeCase> {};

TEST_P(SVDDecompProperties, FactorsReconstructAndAreOrthonormal) {
    const TShapeCase s = GetParam();
    ForEachFamily([&] {
        for (TTestMatrixKind kind : kTestKinds)
            for (int32_t pnl : kTestPanels) {
                SCOPED_TRACE(std::string(KindName(kind)) + " panel " + std::to_string(pnl));
                // The last argument depends on the shape alone, 43 for 5 x 8, so the panel widths
                // are all tried with the same arguments for a given kind.
                const TDense a = MakeTestMatrix(kind, s.w, s.h, 7 * s.w + s.h);
                ExpectValidSVD(a, Decompose(a, pnl));
            }
    });
}

INSTANTIATE_TEST_SUITE_P(Shapes, SVDDecompProperties, ::testing::ValuesIn(kShapes), TShapeName());

TEST(SVDDecomp, TallAndNearlySquarePathsAgree) {
    // 100 rows: QR first for 40 columns (100 > 64), directly for 70 columns; the first 40
    // columns of the wider matrix are the narrow one.
    const TDense wide = Random(70, 100, 3);
    TDense narrow(40, 100);
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 40; ++x)
            narrow(x, y) = wide(x, y);
    const TSVDFactors tall = Decompose(narrow, 24);
    ExpectValidSVD(narrow, tall);
    // The same singular values without QR: the transposed (wide) route of the same matrix.
    const TSVDFactors viaTranspose = Decompose(Transposed(narrow), 24);
    ExpectValidSVD(Transposed(narrow), viaTranspose);
    // The bound is relative to the largest singular value, not to each one: rounding errors in a
    // decomposition are of the size of the whole matrix, so small values agree to fewer digits.
    for (int32_t i = 0; i < 40; ++i)
        EXPECT_NEAR(tall.W[i], viaTranspose.W[i], 100 * kEps * tall.W[0]);
}

TEST(SVDDecomp, TallBlockWithAReducedColumnRestartsWithoutQR) {
    // Column 0 is zero below the diagonal: the QR reports qrSingular, the direct path follows.
    TDense a = Random(5, 40, 8);
    for (int32_t y = 1; y < 40; ++y)
        a(0, y) = 0.0;
    {
        // Makes sure of the premise first: if QRDecomp accepted this matrix, the checks below
        // would not exercise the restart. The block has its own scope because QRDecomp works in
        // place; a itself stays as it was.
        TGuardedBlock A(5, 40, kLayout);
        Store(A, a);
        std::vector<double> tau(5);
        ASSERT_EQ(QRDecomp(A.Start(), A.LineWidth(), 5, 40, tau.data(), nullptr, 24, {}),
                  qrSingular);
    }
    for (bool withCopy : {true, false}) {
        SCOPED_TRACE(withCopy ? "caller's copy" : "own copy");
        ExpectValidSVD(a, Decompose(a, 24, withCopy));
        // The small scale combines the restart with the scaling of tiny entries. The caller's copy
        // holds the entries as passed in, so a restart from it must still arrive at singular
        // values of the size of 1e-200.
        ExpectValidSVD(Scaled(a, 1e-200), Decompose(Scaled(a, 1e-200), 24, withCopy));
    }
    // Each column of the identity is already zero below the diagonal, but 6 rows are not more than
    // 1.6 * 6 = 9.6, so this covers reduced columns without a QR before them.
    ExpectValidSVD(Eye(6), Decompose(Eye(6), 24));
}

TEST(SVDDecomp, KnownSingularValues) {
    // [3 0; 4 5]: A^T A = [25 20; 20 25], eigenvalues 45 and 5.
    TDense a(2, 2);
    // The elements are stored row by row: 3, 0 is the first row and 4, 5 the second.
    a.v = {3, 0, 4, 5};
    TSVDFactors f = Decompose(a, 24);
    ExpectValidSVD(a, f);
    // The square roots of 45 and 5 are about 6.71 and 2.24; the factors 7 and 3 in the bounds are
    // these rounded up, which makes the bounds relative ones.
    EXPECT_NEAR(f.W[0], 3 * std::sqrt(5.0), 4 * kEps * 7);
    EXPECT_NEAR(f.W[1], std::sqrt(5.0), 4 * kEps * 3);
    // The all-ones 3 x 4 block has rank one: sqrt(12), 0, 0.
    const TDense ones(4, 3, 1.0);
    f = Decompose(ones, 24);
    ExpectValidSVD(ones, f);
    EXPECT_NEAR(f.W[0], std::sqrt(12.0), 8 * kEps * 4);
    // Zero is expected here, so the bound is taken from the largest value, about 3.46. W[2] needs
    // no line of its own, since ExpectValidSVD has already shown that it lies between 0 and W[1].
    EXPECT_LE(f.W[1], 8 * kEps * 4);
}

TEST(SVDDecomp, HilbertSingularValuesMatchLapack) {
    // Singular values of 1 / (x + y + 1), computed once with LAPACK's dgesvd (OpenBLAS 0.3.21).
    struct TRef {
        int32_t w, h;
        std::vector<double> sigma;
    };
    const TRef refs[] = {
        {8,
         8,
         {1.6959389969219496, 0.2981252113169307, 0.026212843578119035, 0.0014676881177418427,
          5.4369433697499789e-05, 1.2943320918688685e-06, 1.7988737459490709e-08,
          1.1115389812040764e-10}},
        {6,
         10,
         {1.6792215841391229, 0.28535052444458497, 0.02369861280104758, 0.0012143578760189543,
          3.8814867650831077e-05, 6.8523065498109618e-07}},
    };
    for (const TRef& r : refs) {
        for (bool transposed : {false, true}) {
            // Transposing swaps U and V but keeps the singular values, so one list of references
            // serves both orientations.
            const TDense a = transposed ? Transposed(Hilbert(r.w, r.h)) : Hilbert(r.w, r.h);
            const TSVDFactors f = Decompose(a, 2);
            ExpectValidSVD(a, f);
            // The bound is absolute, based on sigma[0]. The smallest value of the 8 x 8 case,
            // about 1.1e-10, is therefore confirmed to far fewer digits than the largest.
            for (size_t i = 0; i < r.sigma.size(); ++i)
                EXPECT_NEAR(f.W[i], r.sigma[i], 10 * r.h * kEps * r.sigma[0]) << i;
        }
    }
}

TEST(SVDDecomp, DiagonalWithMixedSignsSortsAndNegatesRows) {
    TDense a(4, 4);
    const double diag[4] = {-2.0, 5.0, 0.5, -7.0};
    for (int32_t i = 0; i < 4; ++i)
        a(i, i) = diag[i];
    const TSVDFactors f = Decompose(a, 24);
    ExpectValidSVD(a, f);
    // Exact equality is intended: a diagonal matrix needs just sign changes and a sort, neither of
    // which rounds.
    EXPECT_EQ(f.W, (std::vector<double>{7.0, 5.0, 2.0, 0.5}));
    for (double w : f.W) {
        // Row j of V is +-e_i for the |diag_i| = W_j; U's column carries +1, V the sign.
        const int32_t i = int32_t(
            std::find_if(diag, diag + 4, [&](double d) { return std::fabs(d) == w; }) - diag);
        // i is the position on the diagonal and j the rank after sorting. For w = 7 they are 3 and
        // 0, so V(3, 0) must be 1 or -1, and its product with U(0, 3) must be -1 because the entry
        // was -7.
        const int32_t j = int32_t(std::find(f.W.begin(), f.W.end(), w) - f.W.begin());
        EXPECT_EQ(std::fabs(f.V(i, j)), 1.0);
        EXPECT_EQ(f.U(j, i) * f.V(i, j), diag[i] < 0 ? -1.0 : 1.0);
    }
}

TEST(SVDDecomp, EqualValuesKeepTheirOrder) {
    // Ties move the last of equal minima, which is already in place: nothing is permuted.
    const TSVDFactors f = Decompose(Scaled(Eye(5), -2.0), 24);
    EXPECT_EQ(f.W, std::vector<double>(5, 2.0));
    EXPECT_EQ(f.U.v, Eye(5).v);
    // The vectors are compared by value, so it does not matter whether a zero in either of them is
    // negative.
    EXPECT_EQ(f.V.v, Scaled(Eye(5), -1.0).v);
}

// Every heavy step goes through the record: a record whose routines count their calls and
// delegate gives the same decomposition as SVDDecomp, and every routine was reached.
struct TCounting {
    // Static because the wrappers below are plain functions with no object to keep a count in, and
    // because a template argument of type int& needs a variable with static storage. The counts
    // outlive a test case and have to be reset before each run.
    static inline int qr, q, leftQ, ex, t1, t2, updB, updF, rot;
};
TQRResult CountQR(double* A, int32_t lw, int32_t w, int32_t h, double* tau, double* work,
                  int32_t pnl, TLinEquProgress p) {
    ++TCounting::qr;
    return QRDecomp(A, lw, w, h, tau, work, pnl, p);
}
void CountQ(double* A, int32_t lw, int32_t w, int32_t h, const double* tau, int32_t bs,
            double* work, TLinEquProgress p) {
    ++TCounting::q;
    QFromQRDecomp(A, lw, w, h, tau, bs, work, p);
}
void CountLeftQ(double* A, int32_t lw, int32_t w, int32_t h, const double* tau, int32_t bs,
                double* work, TLinEquProgress p) {
    ++TCounting::leftQ;
    LeftQFromQRDecomp(A, lw, w, h, tau, bs, work, p);
}
// Each pair of counter and product gives a function of its own with the signature of the product,
// so one template serves three entries of the record.
template <int& counter, TMatrixBlockedMultfunc product>
void CountProduct(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                  int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                  TMatrixMultDestOperation op, double* mem) {
    ++counter;
    product(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1, LineWidth2,
            blockSize, op, mem);
}
template <int& counter, TMatrixSingularVecUpd upd>
void CountUpd(double* u, int32_t lwU, double* vt, int32_t lwVT, int32_t mm, int32_t nru,
              int32_t ncvt, const double* w1, const double* w2, const double* w3,
              const double* w4) {
    ++counter;
    upd(u, lwU, vt, lwVT, mm, nru, ncvt, w1, w2, w3, w4);
}
void CountRotate(double* u, int32_t lwU, double* vt, int32_t lwVT, int32_t m, int32_t nru,
                 int32_t ncvt, double cosl, double sinl, double cosr, double sinr) {
    ++TCounting::rot;
    MatrixRotate(u, lwU, vt, lwVT, m, nru, ncvt, cosl, sinl, cosr, sinr);
}

TEST(SVDDecompWorker, ReachesEveryStepThroughTheRecord) {
    for (const TShapeCase s : {TShapeCase{40, 45}, TShapeCase{30, 90}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const TDense a = Random(s.w, s.h, 12);
        // The reference uses the same panel width, 8, as the record below. Singular vectors are
        // fixed only up to their sign, so comparing U and V element by element relies on both runs
        // taking the same steps.
        const TSVDFactors ref = Decompose(a, 8);
        TCounting::qr = TCounting::q = TCounting::leftQ = TCounting::ex = TCounting::t1 =
            TCounting::t2 = TCounting::updB = TCounting::updF = TCounting::rot = 0;
        TMtxSVDDecompData data;
        data.SVDPnlSize = 8;
        data.QRPnlSize = QRBlockSize;
        data.BlkMltSize = BlockedMultSize;
        data.SVDMultSize = 7; // several row chunks on the tall path
        data.qrDecomp = CountQR;
        data.qFromQRDecomp = CountQ;
        data.LeftQFromQRDecomp = CountLeftQ;
        data.MatrixMultEx = CountProduct<TCounting::ex, MatrixMultEx>;
        data.MatrixMultT1 = CountProduct<TCounting::t1, MatrixMultT1Ex>;
        data.MatrixMultT2 = CountProduct<TCounting::t2, MatrixMultT2Ex>;
        data.MatrixRotateUpdB = CountUpd<TCounting::updB, MatrixRotateUpdB>;
        data.MatrixRotateUpdF = CountUpd<TCounting::updF, MatrixRotateUpdF>;
        data.MatrixRotate = CountRotate;
        TGuardedBlock A(s.w, s.h, kLayout), V(s.w, s.w, kLayout);
        Store(A, a);
        std::vector<double> W(s.w);
        ASSERT_EQ(SVDDecompWorker(A.Start(), A.LineWidth(), s.w, s.h, false, data, V.Start(),
                                  V.LineWidth(), W.data()),
                  srOk);
        EXPECT_LE(MaxAbsDiff(Load(A, s.w, s.h), ref.U), 1e3 * kEps);
        EXPECT_LE(MaxAbsDiff(Load(V, s.w, s.w), ref.V), 1e3 * kEps);
        // The worker's choice of path, computed again here: 45 rows are not more than 1.6 * 40 =
        // 64, so the first shape goes directly, while 90 rows exceed 1.6 * 30 = 48 and the second
        // starts with a QR.
        const bool tall = s.h > 1.6 * s.w;
        EXPECT_EQ(TCounting::qr, tall ? 1 : 0);
        // The tall path forms two left factors, the Q of the QR and the one of the bidiagonal
        // reduction; the direct path has just the latter.
        EXPECT_EQ(TCounting::q, tall ? 2 : 1);
        EXPECT_EQ(TCounting::leftQ, 1);
        EXPECT_GT(TCounting::t2, 0);
        // The panel updates, and on the tall path the row chunks of U = Q * UB.
        EXPECT_EQ(TCounting::ex, TCounting::t2 + (tall ? (s.h + 6) / 7 : 0));
        // Which direction the sweeps take depends on the values in the matrix, so the test asks
        // for the sum and not for each counter.
        EXPECT_GT(TCounting::updB + TCounting::updF, 0);
    }
}

TEST(SVDDecomp, OneByOne) {
    // The sign goes into V and U stays 1; zero counts as not negative, so its V is 1 too.
    for (double a : {-3.0, 0.0, 2.5}) {
        const TSVDFactors f = Decompose(TDense(1, 1, a), 24);
        EXPECT_EQ(f.result, srOk);
        EXPECT_EQ(f.W[0], std::fabs(a));
        EXPECT_EQ(f.U(0, 0), 1.0);
        EXPECT_EQ(f.V(0, 0), a < 0 ? -1.0 : 1.0);
    }
}

TEST(SVDDecomp, NegativeSizesFailAndEmptyBlocksSucceed) {
    std::vector<double> a(16, 1.0), w(4, 7.0), v(16, 7.0);
    const std::vector<double> a0 = a, w0 = w, v0 = v;
    // Each pair has one negative size; in the last one the other size is small and valid, so the
    // check cannot rest on the product of the two.
    for (const auto& [width, height] : {std::pair{-1, 4}, std::pair{4, -1}, std::pair{-3, 2}}) {
        try {
            SVDDecomp(a.data(), 32, width, height, w.data(), v.data(), 32, nullptr, 0, 24,
                      TLinEquProgress());
            ADD_FAILURE() << width << " x " << height << ": no assertion";
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), "Dimension error");
        }
    }
    // Without rows there is nothing to do: the call reports success, and the comparisons below
    // show that the input, W and V keep their fill values.
    EXPECT_EQ(
        SVDDecomp(a.data(), 32, 4, 0, w.data(), v.data(), 32, nullptr, 0, 24, TLinEquProgress()),
        srOk);
    EXPECT_EQ(a, a0);
    EXPECT_EQ(w, w0);
    EXPECT_EQ(v, v0);
}

TEST(SVDDecomp, ZeroMatrixHasZeroValuesAndOrthonormalFactors) {
    // The shapes cover the square, the tall and the wide route. No direction is singled out in a
    // zero matrix, yet U and V must still come out orthonormal.
    for (const TShapeCase s : {TShapeCase{3, 3}, {4, 20}, {20, 4}}) {
        const TDense z(s.w, s.h);
        const TSVDFactors f = Decompose(z, 2);
        ExpectValidSVD(z, f);
        EXPECT_EQ(MaxAbs(TDense(1, int32_t(f.W.size()))), 0.0);
        for (double w : f.W)
            EXPECT_EQ(w, 0.0);
    }
}

TEST(SVDDecomp, ExtremeScalesAreUnscaledExactly) {
    // Entries far outside [smlnum, bignum]: the block is scaled in and the values back out.
    const TDense a = Random(6, 9, 4);
    const TSVDFactors ref = Decompose(a, 24);
    // Squares of such entries leave the range of a double: 1e250 squared overflows and 1e-250
    // squared becomes zero. The last scale is a power of two, so unlike the powers of ten it
    // brings no rounding of its own while the results stay normal numbers.
    for (double scale : {1e-250, 1e250, 0x1p-900}) {
        const TDense s = Scaled(a, scale);
        const TSVDFactors f = Decompose(s, 24);
        ExpectValidSVD(s, f);
        for (size_t i = 0; i < f.W.size(); ++i)
            EXPECT_NEAR(f.W[i] / scale, ref.W[i], 50 * kEps * ref.W[0]) << scale;
    }
}

// Bidiagonals with a zero on the diagonal have a zero singular value: the iteration takes the
// zero-shift sweeps there, in both directions.
TEST(BidiagSVDIteration, ZeroShiftSweepsKeepTheFactorization) {
    struct TCase {
        std::vector<double> d, e;
    };
    const TCase cases[] = {
        {{1.0, 0.0, 1.0}, {1.0, 1.0}},
        {{1e-3, 2.0, 0.0, 3.0, 1.0}, {1.0, 0.5, 1.0, 2.0}},
        {{4.0, 0.0, 0.0, 1.0, 1e3}, {0.5, 1.0, 1.0, 3.0}},
        {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, {1e-9, 1.0, 1.0, 1.0, 1.0}},
    };
    // The iteration gets a record with just the three rotation routines set; a change that makes
    // it call another entry has to set that entry here as well.
    TMtxSVDDecompData data;
    data.MatrixRotate = MatrixRotate;
    data.MatrixRotateUpdB = MatrixRotateUpdB;
    data.MatrixRotateUpdF = MatrixRotateUpdF;
    for (const TCase& c : cases) {
        const int32_t n = int32_t(c.d.size());
        TDense B(n, n);
        for (int32_t i = 0; i < n; ++i) {
            B(i, i) = c.d[i];
            // Column i + 1 of row i, so e is the superdiagonal and has one entry fewer than d.
            if (i + 1 < n) B(i + 1, i) = c.e[i];
        }
        std::vector<double> d = c.d, e = c.e, rot(4 * n);
        // Starting from identities makes the accumulated rotations themselves the factors of B.
        TDense U = Eye(n), VT = Eye(n);
        // Four separate arrays of n values cut from one buffer; for n = 5 they start at 0, 5, 10
        // and 15.
        const TRotationWork work{rot.data(), rot.data() + n, rot.data() + 2 * n,
                                 rot.data() + 3 * n};
        ASSERT_EQ(BidiagSVDIteration(n, d.data(), e.data(), VT.v.data(), n * 8, n, U.v.data(),
                                     n * 8, n, work, data),
                  srOk);
        // d now holds the singular values. Going through ExpectValidSVD means the iteration must
        // also have sorted them and moved negative signs into the vectors.
        TSVDFactors f{srOk, U, VT, d};
        ExpectValidSVD(B, f);
    }
}

TEST(SVD2x2, DiagonalizesTheTriangle) {
    const double cases[][3] = {{3, 4, 5},  {-1, 1e-20, 2}, {1e-3, 1e10, 1}, {0, 2, 0},
                               {5, 0, -3}, {1, 1, 1},      {2, -7, 1e-300}};
    for (const auto& c : cases) {
        double smin, smax, snr, csr, snl, csl;
        SVD2x2(c[0], c[1], c[2], smin, smax, snr, csr, snl, csl);
        // [csl snl; -snl csl] [f g; 0 h] [csr -snr; snr csr]
        const double f = c[0], g = c[1], h = c[2];
        // Multiplies the product out by hand, left rotation first. For 3, 4, 5 the squares of the
        // singular values add up to 9 + 16 + 25 = 50 and multiply to (3 * 5)^2 = 225, which gives
        // 45 and 5, so smax is about 6.71 and smin about 2.24 in magnitude.
        const double a00 = csl * f, a01 = csl * g + snl * h, a10 = -snl * f,
                     a11 = -snl * g + csl * h;
        const double r00 = a00 * csr + a01 * snr, r01 = -a00 * snr + a01 * csr;
        const double r10 = a10 * csr + a11 * snr, r11 = -a10 * snr + a11 * csr;
        const double scale = std::max({std::fabs(f), std::fabs(g), std::fabs(h)});
        EXPECT_NEAR(r00, smax, 8 * kEps * scale);
        EXPECT_NEAR(r11, smin, 8 * kEps * scale);
        EXPECT_NEAR(r01, 0.0, 8 * kEps * scale);
        EXPECT_NEAR(r10, 0.0, 8 * kEps * scale);
        EXPECT_GE(std::fabs(smax), std::fabs(smin));
        double s2min, s2max;
        SingularValues2x2(f, g, h, s2min, s2max);
        // SVD2x2 may return negative values, whose signs belong to the factorization, so
        // magnitudes are compared.
        EXPECT_NEAR(s2max, std::fabs(smax), 4 * kEps * scale);
        // The small value must be accurate relative to itself. For 1e-3, 1e10, 1 it is about 1e-13
        // beside 1e10, and a bound based on the scale would accept nearly anything. The floor of
        // 1e-300 keeps the bound above zero when smin is 0, as for 0, 2, 0.
        EXPECT_NEAR(s2min, std::fabs(smin), 4 * kEps * std::max(std::fabs(smin), 1e-300));
    }
}

TEST(GenerateRotation, ZeroesTheSecondComponentAtEveryScale) {
    const double cases[][2] = {{3, 4},         {-3, 4},           {0, 2},         {2, 0},
                               {1e300, 1e299}, {1e-300, -3e-301}, {1e150, 1e-150}};
    for (const auto& c : cases) {
        double cs, sn, r;
        GenerateRotation(c[0], c[1], cs, sn, r);
        EXPECT_NEAR(cs * cs + sn * sn, 1.0, 4 * kEps);
        // Dividing by r itself lets r have either sign, as long as the rotation agrees with it: 3,
        // 4 may give 5 with 0.6, 0.8, or -5 with both negated. The division also makes the check
        // relative, which entries such as 1e300 and 1e-300 need.
        EXPECT_NEAR((cs * c[0] + sn * c[1]) / r, 1.0, 4 * kEps);
        EXPECT_NEAR((-sn * c[0] + cs * c[1]) / std::fabs(r), 0.0, 4 * kEps);
    }
    double cs, sn, r;
    GenerateRotation(INFINITY, 1.0, cs, sn, r); // ends
    EXPECT_TRUE(std::isinf(r) || std::isnan(r));
}

TEST(PseudoInverse, SatisfiesThePenroseConditions) {
    for (const TShapeCase s :
         {TShapeCase{1, 1}, {1, 5}, {5, 1}, {4, 4}, {6, 11}, {11, 6}, {30, 45}}) {
        for (TTestMatrixKind kind : {tmRandom, tmRankDeficient, tmHuge}) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " " + KindName(kind));
            const TDense a = MakeTestMatrix(kind, s.w, s.h, 3 * s.w + s.h);
            // The pseudo-inverse has the shape of the transpose, so X is s.h wide and s.w high.
            TGuardedBlock A(s.w, s.h, kLayout), X(s.h, s.w, kLayout);
            Store(A, a);
            ASSERT_EQ(
                PseudoInverse(X.Start(), X.LineWidth(), A.Start(), A.LineWidth(), s.w, s.h, {}),
                srOk);
            EXPECT_TRUE(X.GuardsIntact());
            const TDense x = Load(X, s.h, s.w);
            const double n = std::max(s.w, s.h);
            const double na = MaxAbs(a), nx = MaxAbs(x);
            const TDense ax = Mul(a, x), xa = Mul(x, a);
            // A X A = A is measured against the entries of A and X A X = X against those of X,
            // which can be of very different size. The symmetry checks below need no such factor,
            // because A X and X A are orthogonal projections with entries of at most 1.
            EXPECT_LE(MaxAbsDiff(Mul(ax, a), a), 100 * n * kEps * na);
            EXPECT_LE(MaxAbsDiff(Mul(xa, x), x), 100 * n * kEps * nx);
            EXPECT_LE(MaxAbsDiff(ax, Transposed(ax)), 100 * n * kEps);
            EXPECT_LE(MaxAbsDiff(xa, Transposed(xa)), 100 * n * kEps);
        }
    }
}

TEST(PseudoInverse, OfAWideMatrixIsTheTransposeOfThatOfItsTranspose) {
    const TDense a = Random(7, 3, 9);
    TGuardedBlock A(7, 3, kLayout), X(3, 7, kLayout), At(3, 7, kLayout), Xt(7, 3, kLayout);
    Store(A, a);
    Store(At, Transposed(a));
    ASSERT_EQ(PseudoInverse(X.Start(), X.LineWidth(), A.Start(), A.LineWidth(), 7, 3, {}), srOk);
    ASSERT_EQ(PseudoInverse(Xt.Start(), Xt.LineWidth(), At.Start(), At.LineWidth(), 3, 7, {}),
              srOk);
    EXPECT_LE(MaxAbsDiff(Load(X, 3, 7), Transposed(Load(Xt, 7, 3))), 50 * kEps);
}

TEST(PseudoInverse, OfZeroIsZeroAndArgumentsAreChecked) {
    TGuardedBlock A(3, 5, kLayout), X(5, 3, kLayout);
    A.Fill(0.0);
    // Filled with something other than zero, so an output that was not written cannot pass for the
    // expected result.
    X.Fill(9.0);
    ASSERT_EQ(PseudoInverse(X.Start(), X.LineWidth(), A.Start(), A.LineWidth(), 3, 5, {}), srOk);
    EXPECT_EQ(MaxAbs(Load(X, 5, 3)), 0.0);
    std::vector<double> buf(64);
    // X has 5 columns here and needs 40 bytes a line: 32 must be refused and 40, the exact
    // minimum, accepted.
    for (int32_t lwX : {8 * 4, 8 * 5}) {
        const bool bad = lwX < 5 * 8;
        try {
            PseudoInverse(buf.data(), lwX, buf.data() + 32, 24, 3, 5, {});
            EXPECT_FALSE(bad);
        } catch (const EAssertionFailed& e) {
            EXPECT_TRUE(bad);
            EXPECT_EQ(e.Message(), "Dimension error");
        }
    }
    try {
        // A width of zero is an error here, whereas SVDDecomp accepts a block without rows.
        PseudoInverse(buf.data(), 8, buf.data(), 8, 0, 1, {});
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Dimension error");
    }
}

TEST(SVDDecompWorker, RefusesWideBlocks) {
    TMtxSVDDecompData data;
    std::vector<double> a(6), v(9), w(3);
    try {
        // Three columns and two rows. The worker takes blocks at least as high as wide; SVDDecomp
        // handles wide ones through the transpose.
        SVDDecompWorker(a.data(), 24, 3, 2, false, data, v.data(), 24, w.data());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not implemented");
    }
}

TEST(Bidiagonalize, PanelsRefuseWideBlocks) {
    TMtxSVDDecompData data;
    data.SVDPnlSize = 1;
    std::vector<double> a(15, 1.0), d(5), e(5), tq(5), tp(5), x(16), y(16), mem(64);
    try {
        Bidiagonalize(a.data(), 40, 5, 3, d.data(), e.data(), tq.data(), tp.data(),
                      {x.data(), y.data(), mem.data()}, data);
        FAIL();
    } catch (const EAssertionFailed& ex) {
        EXPECT_EQ(ex.Message(), "width < height not implemented");
    }
}

// A NaN or an infinity fails at once, whatever the size: before the first progress report,
// and the pseudo-inverse leaves its output alone.
TEST(SVDDecomp, NonFiniteEntriesFailAtOnce) {
    struct TRecorder {
        int32_t calls = 0;
        void OnProgress(int32_t) { ++calls; }
    };
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        for (const TShapeCase s : {TShapeCase{1, 1},
                                   {1, 4},
                                   {4, 1},
                                   {2, 2},
                                   {2, 7},
                                   {7, 2},
                                   {4, 4},
                                   {3, 20},
                                   {60, 60}}) {
            SCOPED_TRACE(std::to_string(bad) + " in " + std::to_string(s.w) + "x" +
                         std::to_string(s.h));
            TDense a = Random(s.w, s.h, 2);
            // Puts the bad entry in the last column, halfway down, so a check that looks at the
            // first column or row alone would miss it in the larger shapes.
            a(s.w - 1, s.h / 2) = bad;
            const int32_t k = std::min(s.w, s.h);
            TGuardedBlock A(s.w, s.h, kLayout), V(s.w, k, kLayout), X(s.h, s.w, kLayout);
            Store(A, a);
            std::vector<double> w(k);
            TRecorder rec;
            const TLinEquProgress progress = TLinEquProgress::Bind<&TRecorder::OnProgress>(&rec);
            EXPECT_EQ(SVDDecomp(A.Start(), A.LineWidth(), s.w, s.h, w.data(), V.Start(),
                                V.LineWidth(), nullptr, 0, 2, progress),
                      srNoConvergence);
            EXPECT_EQ(rec.calls, 0);
            // SVDDecomp works in place, so the block is filled again before the second call.
            Store(A, a);
            X.Fill(-3.0);
            EXPECT_EQ(PseudoInverse(X.Start(), X.LineWidth(), A.Start(), A.LineWidth(), s.w, s.h,
                                    progress),
                      srNoConvergence);
            EXPECT_EQ(rec.calls, 0);
            // Compared without tolerance: each element must still be the -3 from before the call.
            EXPECT_EQ(MaxAbsDiff(Load(X, s.h, s.w), TDense(s.h, s.w, -3.0)), 0.0);
        }
    }
}

TEST(Bidiagonalize, ReportsPanelProgressUpToHundred) {
    struct TRecorder {
        std::vector<int32_t> seen;
        void OnProgress(int32_t p) { seen.push_back(p); }
    } rec;
    // 100 columns in panels of 24 while below nx = 76: the last panel ends at column 96.
    const int32_t n = 100, nb = 24;
    TMtxSVDDecompData data;
    data.SVDPnlSize = nb;
    data.MatrixMultEx = MatrixMultEx;
    data.MatrixMultT2 = MatrixMultT2Ex;
    data.QRProgress = TLinEquProgress::Bind<&TRecorder::OnProgress>(&rec);
    TDense a = Random(n, n, 3);
    // BlockMultMemSize gives bytes, hence the division by 8 for a vector of doubles.
    std::vector<double> d(n), e(n), tq(n), tp(n), x(n * nb), y(n * nb),
        mem(BlockMultMemSize(nb) / 8);
    Bidiagonalize(a.v.data(), n * 8, n, n, d.data(), e.data(), tq.data(), tp.data(),
                  {x.data(), y.data(), mem.data()}, data);
    // The values are the end column of each panel as a percentage of 76, cut to whole numbers: 24
    // gives 31, 48 gives 63, 72 gives 94, and 96 would give 126 but is held at 100.
    EXPECT_EQ(rec.seen, (std::vector<int32_t>{31, 63, 94, 100}));
}

TEST(SVDDecomp, ProgressRisesFromZeroToHundred) {
    struct TRecorder {
        std::vector<int32_t> seen;
        void OnProgress(int32_t p) { seen.push_back(p); }
    };
    // The first shape takes the direct path and the second, with 100 rows against 1.6 * 20 = 32,
    // starts with a QR; both must report on one scale from 0 to 100.
    for (const TShapeCase s : {TShapeCase{30, 30}, {20, 100}}) {
        TRecorder rec;
        const TDense a = Random(s.w, s.h, 1);
        TGuardedBlock A(s.w, s.h, kLayout), V(s.w, s.w, kLayout);
        Store(A, a);
        std::vector<double> W(s.w);
        ASSERT_EQ(SVDDecomp(A.Start(), A.LineWidth(), s.w, s.h, W.data(), V.Start(), V.LineWidth(),
                            nullptr, 0, 8, TLinEquProgress::Bind<&TRecorder::OnProgress>(&rec)),
                  srOk);
        // Has to be fatal, because front and back of an empty vector are undefined.
        ASSERT_FALSE(rec.seen.empty());
        EXPECT_EQ(rec.seen.front(), 0);
        EXPECT_EQ(rec.seen.back(), 100);
        for (int32_t p : rec.seen) {
            EXPECT_GE(p, 0);
            EXPECT_LE(p, 100);
        }
    }
}

} // namespace
} // namespace voralin::testing
