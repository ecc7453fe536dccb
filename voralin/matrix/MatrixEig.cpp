// The matrix methods on the eigensystem routines.
#include <cstdint>

#include "voralin/core/detail/Raise.h"
#include "voralin/linalg/Eigensystems.h"
#include "voralin/matrix/Matrix.h"
#include "voralin/matrix/detail/MatrixOutHandles.h"
#include "voralin/matrix/detail/Owned.h"

namespace voralin {

namespace {

// The width is tested against 1 as well, because an empty 0 x 0 window would pass the comparison
// of the two sizes.
void CheckSquare(const TDoubleMatrix& m, const char* msg) {
    if (m.Width() < 1 || m.Width() != m.Height()) Raise(msg);
}

constexpr const char* kSymEigMsg = "Eigenvalue calculation only allowed on square matrices";
constexpr const char* kEigMsg = "Eigenvalues are only defined for square matrices";

} // namespace

// The eigenvalues form one column of n rows and the vectors an n x n matrix. Both out pointers are
// cleared before the size check and set together after qlOk, so a caller gets both results or two
// nulls.
TEigenvalueConvergence TDoubleMatrix::SymEig(TDoubleMatrix*& EigVals,
                                             TDoubleMatrix*& EigVect) const {
    EigVals = EigVect = nullptr;
    CheckSquare(*this, kSymEigMsg);
    const int32_t n = fSubWidth;
    TOwned vals(ResultClass()->Create(1, n));
    TOwned vect(ResultClass()->Create(n, n));
    const TEigenvalueConvergence res =
        SymEigDecomp(vect->StartElement(), vect->LineWidth(), StartElement(), fLineWidth,
                     vals->StartElement(), vals->LineWidth(), n);
    if (res != qlOk) return res;
    EigVals = vals.release();
    EigVect = vect.release();
    return qlOk;
}

TEigenvalueConvergence TDoubleMatrix::SymEig(TDoubleMatrix*& EigVals) const {
    // The vectors are computed here too; only their ownership ends in this method. If the call
    // reports a failure, vect is still null and there is nothing to free.
    TDoubleMatrix* vect = nullptr;
    const TEigenvalueConvergence res = SymEig(EigVals, vect);
    TOwned discarded(vect);
    return res;
}

TEigenvalueConvergence TDoubleMatrix::SymEig(IMatrix& EigVals, IMatrix& EigVect) const {
    return RunIntoHandles<2>({&EigVals, &EigVect}, [&](auto& o) { return SymEig(o[0], o[1]); });
}

TEigenvalueConvergence TDoubleMatrix::SymEig(IMatrix& EigVals) const {
    return RunIntoHandles<1>({&EigVals}, [&](auto& o) { return SymEig(o[0]); });
}

TEigenvalueConvergence TDoubleMatrix::Eig(TDoubleMatrix*& EigVals, TDoubleMatrix*& EigVect,
                                          bool normEigVecs) const {
    EigVals = EigVect = nullptr;
    CheckSquare(*this, kEigMsg);
    // n serves for both directions from here on, which holds because CheckSquare has passed.
    const int32_t n = fSubWidth;
    // The routine destroys its input: it works on a plain copy of the window's elements.
    TDoubleMatrix work(n, n, 0.0);
    work.Assign(*this, true);
    // Two values belong to each eigenvalue, so the matrix has two columns: one series starts at wr
    // and the other at wr + 1. Both step by the line width, which moves one row down and stays in
    // the same column.
    TOwned vals(ResultClass()->Create(2, n));
    TOwned vect(ResultClass()->Create(n, n));
    double* wr = vals->StartElement();
    const int32_t stride = vals->LineWidth();
    const TEigenvalueConvergence res =
        EigDecomp(work.StartElement(), work.LineWidth(), n, true, vect->StartElement(),
                  vect->LineWidth(), wr, stride, wr + 1, stride);
    if (res != qlOk) return res;
    // Normalising reads the second value column along with the vectors, so it has to run after
    // EigDecomp has filled both and before they are handed out.
    if (normEigVecs) NormalizeEigVecs(vect->StartElement(), vect->LineWidth(), n, wr + 1, stride);
    EigVals = vals.release();
    EigVect = vect.release();
    return qlOk;
}

// Without vectors there is no work copy: EigValues gets this window directly, so the method
// depends on that routine leaving its input unchanged.
TEigenvalueConvergence TDoubleMatrix::Eig(TDoubleMatrix*& EigVals) const {
    EigVals = nullptr;
    CheckSquare(*this, kEigMsg);
    const int32_t n = fSubWidth;
    TOwned vals(ResultClass()->Create(2, n));
    double* wr = vals->StartElement();
    const int32_t stride = vals->LineWidth();
    const TEigenvalueConvergence res =
        EigValues(StartElement(), fLineWidth, n, wr, stride, wr + 1, stride);
    if (res != qlOk) return res;
    EigVals = vals.release();
    return qlOk;
}

TEigenvalueConvergence TDoubleMatrix::Eig(IMatrix& EigVals, IMatrix& EigVect,
                                          bool normEigVecs) const {
    return RunIntoHandles<2>({&EigVals, &EigVect},
                             [&](auto& o) { return Eig(o[0], o[1], normEigVecs); });
}

TEigenvalueConvergence TDoubleMatrix::Eig(IMatrix& EigVals) const {
    return RunIntoHandles<1>({&EigVals}, [&](auto& o) { return Eig(o[0]); });
}

} // namespace voralin
