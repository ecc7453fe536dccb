// The matrix methods on the singular value decomposition.
#include <algorithm>
#include <memory>
#include <vector>

#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/linalg/LinAlgSVD.h"
#include "voralin/matrix/Matrix.h"
#include "voralin/matrix/detail/MatrixDecompRoutines.h"
#include "voralin/matrix/detail/MatrixOutHandles.h"
#include "voralin/matrix/detail/Owned.h"

namespace voralin {

namespace {

// Runs before the out pointers are touched, so an empty matrix throws and leaves the caller's
// pointers as they were.
void CheckNotEmpty(const TDoubleMatrix& m) {
    if (m.Width() < 1 || m.Height() < 1) throw EBaseMatrixException("Dimension error");
}

} // namespace

TSVDResult TDoubleMatrix::SVD(TDoubleMatrix*& U, TDoubleMatrix*& V, TDoubleMatrix*& W,
                              bool onlyDiagElements) const {
    return SVDWith(SingleThreadedDecompRoutines(), U, V, W, onlyDiagElements);
}

// The plain and threaded classes share this body and differ only in routines. The old out pointers
// are overwritten with null, not freed; they receive matrices, owned by the caller, only on srOk.
TSVDResult TDoubleMatrix::SVDWith(const TMatrixDecompRoutines& routines, TDoubleMatrix*& U,
                                  TDoubleMatrix*& V, TDoubleMatrix*& W,
                                  bool onlyDiagElements) const {
    CheckNotEmpty(*this);
    U = V = W = nullptr;
    const int32_t w = fSubWidth, h = fSubHeight, n = std::min(w, h);
    TOwned values(ResultClass()->Create(onlyDiagElements ? 1 : n, n));
    // The routine writes n consecutive values, but a matrix diagonal is not consecutive in memory,
    // so a full W is filled by way of scratch.
    std::vector<double> scratch(onlyDiagElements ? 0 : n);
    // A one-column matrix is packed, so its elements follow each other.
    double* sv = onlyDiagElements ? values->StartElement() : scratch.data();
    TOwned u, v;
    TSVDResult r;
    if (h >= w) {
        u.reset(Clone());
        v.reset(ResultClass()->Create(w, w));
        r = routines.svdDecomp(u->StartElement(), u->LineWidth(), w, h, sv, v->StartElement(),
                               v->LineWidth(), StartElement(), fLineWidth, SVDBlockSize,
                               fLinEQProgress);
    } else {
        // The transpose is tall: its left factor is this matrix's right one.
        v.reset(Transpose());
        // For a matrix 5 wide and 3 high, v starts 3 wide and 5 high, and u is 3 by 3. After the
        // transposes v is 5 wide and 3 high, so U * W * V has the shape of this matrix.
        u.reset(ResultClass()->Create(h, h));
        r = routines.svdDecomp(v->StartElement(), v->LineWidth(), h, w, sv, u->StartElement(),
                               u->LineWidth(), nullptr, 0, SVDBlockSize, fLinEQProgress);
        if (r == srOk) {
            u->TransposeInPlace();
            v->TransposeInPlace();
        }
    }
    if (r != srOk) return r;
    if (!onlyDiagElements)
        for (int32_t i = 0; i < n; ++i)
            values->SetItems(i, i, sv[i]);
    // Released only after the last step that can throw, so the caller gets all three matrices or
    // none.
    U = u.release();
    V = v.release();
    W = values.release();
    return srOk;
}

TSVDResult TDoubleMatrix::SVD(IMatrix& U, IMatrix& V, IMatrix& W, bool onlyDiagElements) const {
    // The object form is virtual, so a threaded matrix runs its own routines here. On a failed
    // status the handles receive null objects.
    return RunIntoHandles<3>({&U, &V, &W},
                             [&](auto& o) { return SVD(o[0], o[1], o[2], onlyDiagElements); });
}

TSVDResult TDoubleMatrix::PseudoInversion(TDoubleMatrix*& Mtx) const {
    CheckNotEmpty(*this);
    Mtx = nullptr;
    TOwned work(Clone());
    // Width and height swap: 5 wide and 3 high gives a result 3 wide and 5 high.
    TOwned result(ResultClass()->Create(fSubHeight, fSubWidth));
    const TSVDResult r =
        PseudoInverse(result->StartElement(), result->LineWidth(), work->StartElement(),
                      work->LineWidth(), fSubWidth, fSubHeight, fLinEQProgress);
    if (r == srOk) Mtx = result.release();
    return r;
}

TSVDResult TDoubleMatrix::PseudoInversion(IMatrix& Mtx) const {
    return RunIntoHandles<1>({&Mtx}, [&](auto& o) { return PseudoInversion(o[0]); });
}

// Passes its own elements to the routine where PseudoInversion passes a clone. After a status
// other than srOk the size is unchanged, but the old values must not be relied on.
TSVDResult TDoubleMatrix::PseudoInversionInPlace() {
    CheckNotEmpty(*this);
    TOwned result(ResultClass()->Create(fSubHeight, fSubWidth));
    const TSVDResult r = PseudoInverse(result->StartElement(), result->LineWidth(), StartElement(),
                                       fLineWidth, fSubWidth, fSubHeight, fLinEQProgress);
    if (r == srOk) TakeOver(*result);
    return r;
}

} // namespace voralin
