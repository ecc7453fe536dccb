// The matrix methods on the QR decomposition.
#include <algorithm>
#include <memory>

#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/linalg/LinAlgQR.h"
#include "voralin/matrix/Matrix.h"
#include "voralin/matrix/detail/MatrixDecompRoutines.h"
#include "voralin/matrix/detail/MatrixOutHandles.h"
#include "voralin/matrix/detail/Owned.h"

namespace voralin {

namespace {

// Zeroes the elements below the diagonal: what remains is the triangular factor.
void ZeroBelowDiagonal(TDoubleMatrix& R) {
    // Row 0 has nothing left of the diagonal, so the loop starts at 1. The min keeps x inside a
    // matrix taller than wide: at 3 wide and 5 high, row 4 clears columns 0 to 2 only.
    for (int32_t y = 1; y < R.Height(); ++y)
        for (int32_t x = 0; x < std::min(y, R.Width()); ++x)
            R.SetItems(x, y, 0.0);
}

// A new packed copy of the top-left width x height part of m.
TOwned CopyPart(TDoubleMatrix& m, int32_t width, int32_t height) {
    // This moves the window of m itself and does not put it back, so m should be an object the
    // caller is about to discard, as QRFullWith does.
    m.SetSubMatrix(0, 0, width, height);
    return TOwned(m.Clone());
}

// The raw result says qrSingular whenever a column was already zero below the diagonal (the
// identity, any triangular matrix); the factorization is complete then, and R's diagonal tells
// whether the matrix really is rank-deficient.
TQRResult DecidedByDiagonal(TQRResult raw, const TDoubleMatrix& decomposed) {
    if (raw == qrOK) return qrOK;
    return QRResultByDiagonal(decomposed.StartElement(), decomposed.LineWidth(), decomposed.Width(),
                              decomposed.Height());
}

} // namespace

TQRResult TDoubleMatrix::QR(TDoubleMatrix*& ecosizeR, TDoubleMatrix*& tau) const {
    return QRWith(SingleThreadedDecompRoutines(), ecosizeR, tau);
}

// Hands out the factorization in compact form: R on and above the diagonal, and below it the data
// that qFromQRDecomp later needs together with tau. Both outputs are set whatever the result code
// is, and the caller owns them.
TQRResult TDoubleMatrix::QRWith(const TMatrixDecompRoutines& routines, TDoubleMatrix*& ecosizeR,
                                TDoubleMatrix*& tau) const {
    ecosizeR = nullptr;
    tau = nullptr;
    if (fSubWidth < 1 || fSubHeight < 1) throw EBaseMatrixException("Dimension error");
    // The routine factorizes in place, so it works on a clone and this matrix keeps its elements.
    // Both objects stay owned until the routine has returned, so an exception leaks neither and
    // leaves the outputs null.
    TOwned r(Clone());
    TOwned t(ResultClass()->Create(fSubWidth, 1));
    const TQRResult res =
        routines.qrDecomp(r->StartElement(), r->LineWidth(), fSubWidth, fSubHeight,
                          t->StartElement(), nullptr, QRBlockSize, fLinEQProgress);
    ecosizeR = r.release();
    tau = t.release();
    return res;
}

TQRResult TDoubleMatrix::QR(IMatrix& ecosizeR, IMatrix& tau) const {
    return RunIntoHandles<2>({&ecosizeR, &tau}, [&](auto& o) { return QR(o[0], o[1]); });
}

// What R holds depends on the result. With qrOK it is the clean triangular factor; otherwise it is
// the compact form at full size, with the elements below the diagonal still in place.
TQRResult TDoubleMatrix::QR(TDoubleMatrix*& R) const {
    R = nullptr;
    TDoubleMatrix *r = nullptr, *t = nullptr;
    const TQRResult raw = QR(r, t);
    TOwned decomposed(r), coefficients(t);
    const TQRResult res = DecidedByDiagonal(raw, *decomposed);
    if (res == qrOK) {
        // Rows past the width hold no part of R: 3 wide and 5 high shrinks to 3 x 3, while 4 wide
        // and 2 high keeps its size.
        decomposed->Resize(fSubWidth, std::min(fSubWidth, fSubHeight));
        ZeroBelowDiagonal(*decomposed);
    }
    R = decomposed.release();
    return res;
}

TQRResult TDoubleMatrix::QR(IMatrix& R) const {
    return RunIntoHandles<1>({&R}, [&](auto& o) { return QR(o[0]); });
}

TQRResult TDoubleMatrix::QRFull(TDoubleMatrix*& Q, TDoubleMatrix*& R) const {
    return QRFullWith(SingleThreadedDecompRoutines(), Q, R);
}

TQRResult TDoubleMatrix::QRFullWith(const TMatrixDecompRoutines& routines, TDoubleMatrix*& Q,
                                    TDoubleMatrix*& R) const {
    Q = nullptr;
    R = nullptr;
    TDoubleMatrix *r = nullptr, *t = nullptr;
    const TQRResult raw = QR(r, t);
    TOwned decomposed(r), coefficients(t);
    const TQRResult res = DecidedByDiagonal(raw, *decomposed);
    // Unlike QR with a single output, a rank-deficient matrix yields no factors here: Q and R both
    // stay null.
    if (res != qrOK) return res;
    const int32_t w = fSubWidth, h = fSubHeight, k = std::min(w, h);
    // Q is built over its input, so it gets its own copy. The copy must be taken before
    // ZeroBelowDiagonal wipes the part that Q is computed from.
    TOwned q(decomposed->Clone());
    routines.qFromQRDecomp(q->StartElement(), q->LineWidth(), w, h, coefficients->StartElement(),
                           QRBlockSize, nullptr, fLinEQProgress);
    coefficients.reset();
    // With k the smaller side, Q becomes k wide and h high, R w wide and k high. For w = 3, h = 5
    // that is a 3 x 5 Q and a 3 x 3 R; for w = 5, h = 3 a 3 x 3 Q and a 5 x 3 R. Square factors
    // already fit.
    if (w != h) {
        q = CopyPart(*q, k, h);
        decomposed = CopyPart(*decomposed, w, k);
    }
    ZeroBelowDiagonal(*decomposed);
    Q = q.release();
    R = decomposed.release();
    return qrOK;
}

TQRResult TDoubleMatrix::QRFull(IMatrix& Q, IMatrix& R) const {
    return RunIntoHandles<2>({&Q, &R}, [&](auto& o) { return QRFull(o[0], o[1]); });
}

TQRResult TDoubleMatrix::SolveLeastSquaresInPlace(TDoubleMatrix*& x, const TDoubleMatrix& b) {
    return SolveLeastSquaresInPlaceWith(SingleThreadedDecompRoutines(), x, b);
}

TQRResult TDoubleMatrix::SolveLeastSquaresInPlaceWith(const TMatrixDecompRoutines& routines,
                                                      TDoubleMatrix*& x, const TDoubleMatrix& b) {
    x = nullptr;
    if (fSubHeight < fSubWidth) throw EBaseMatrixException("Height must be at least width");
    // b must be a single column with one element per row: a window 3 wide and 5 high takes a b of
    // height 5 and gives an x of height 3.
    if (fSubWidth < 1 || b.Width() != 1 || b.Height() != fSubHeight)
        throw EBaseMatrixException("Dimension error");
    // b is read after the decomposition, which may be b itself.
    TOwned bCopy(&b == this ? b.Clone() : nullptr);
    const TDoubleMatrix& rhs = bCopy ? *bCopy : b;
    TOwned result(ResultClass()->Create(1, fSubWidth));
    const TQRResult res = routines.leastSquares(result->StartElement(), result->LineWidth(),
                                                StartElement(), fLineWidth, rhs.StartElement(),
                                                rhs.LineWidth(), fSubWidth, fSubHeight, nullptr);
    // For any other result x stays null and the partly computed solution is freed with its owner.
    if (res == qrOK) x = result.release();
    return res;
}

TQRResult TDoubleMatrix::SolveLeastSquares(TDoubleMatrix*& x, const TDoubleMatrix& b) const {
    x = nullptr;
    if (fSubHeight < fSubWidth) throw EBaseMatrixException("Height must be at least width");
    // The clone takes the overwriting, so this matrix survives. It is also a different object from
    // b even when b is this matrix, so the in-place call needs no second copy of b.
    TOwned work(Clone());
    return work->SolveLeastSquaresInPlace(x, b);
}

TQRResult TDoubleMatrix::SolveLeastSquaresInPlace(IMatrix& x, const IMatrix& b) {
    return RunIntoHandles<1>({&x},
                             [&](auto& o) { return SolveLeastSquaresInPlace(o[0], ObjectOf(b)); });
}

TQRResult TDoubleMatrix::SolveLeastSquares(IMatrix& x, const IMatrix& b) const {
    return RunIntoHandles<1>({&x}, [&](auto& o) { return SolveLeastSquares(o[0], ObjectOf(b)); });
}

} // namespace voralin
