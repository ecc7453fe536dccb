// The linear-equation methods of TDoubleMatrix: solve, inverse and determinant through the LU
// routines, on the window. Results under construction are owned until they are handed out, so a
// failure frees them and leaves this matrix as it was.
#include <cstdint>
#include <memory>

#include "voralin/core/detail/Raise.h"
#include "voralin/linalg/LinAlgLU.h"
#include "voralin/matrix/Matrix.h"
#include "voralin/matrix/detail/MatrixDecompRoutines.h"
#include "voralin/matrix/detail/MatrixOutHandles.h"
#include "voralin/matrix/detail/Owned.h"

namespace voralin {

namespace {

// Emptiness is tested first so that a 0 x 0 window is reported as having no data and does not pass
// as square.
void CheckInvertible(const TDoubleMatrix& m) {
    if (m.Width() < 1 || m.Height() < 1) Raise("No data assigned");
    if (m.Width() != m.Height()) Raise("Operation only allowed on square matrices");
}

} // namespace

// Inverts a clone in place. Null stands for a result other than leOk, while an empty or non-square
// window throws; the callers turn the null into an exception or into leSingular.
TDoubleMatrix* TDoubleMatrix::InverseOrNullWith(const TMatrixDecompRoutines& routines) const {
    CheckInvertible(*this);
    TOwned inv(Clone());
    if (routines.inverse(inv->StartElement(), inv->LineWidth(), inv->Width(), fLinEQProgress) !=
        leOk)
        return nullptr;
    return inv.release();
}

TDoubleMatrix* TDoubleMatrix::SolveLinEQ(const TDoubleMatrix& Value, int32_t numRefinements) const {
    return SolveLinEQWith(SingleThreadedDecompRoutines(), Value, numRefinements);
}

// Solves for one unknown column per column of Value: a 3 x 3 system with a Value 2 wide and 3 high
// gives a solution 2 wide and 3 high.
TDoubleMatrix* TDoubleMatrix::SolveLinEQWith(const TMatrixDecompRoutines& routines,
                                             const TDoubleMatrix& Value,
                                             int32_t numRefinements) const {
    if (fSubWidth < 1 || fSubHeight < 1) Raise("No data assigned");
    if (fSubWidth != fSubHeight || Value.Height() != fSubHeight) Raise("Dimension error");
    TOwned X(ResultClass()->Create(Value.Width(), fSubHeight, 0.0));
    // Both inputs are passed with their own line widths, so either may be a window of a larger
    // matrix. On the throw below, X is freed by its owner.
    if (routines.linEquSolve(StartElement(), fLineWidth, fSubWidth, X->StartElement(),
                             X->LineWidth(), Value.StartElement(), Value.LineWidth(), Value.Width(),
                             numRefinements, fLinEQProgress) != leOk)
        throw ELinEQSingularException("Matrix is singular");
    return X.release();
}

TDoubleMatrix* TDoubleMatrix::SolveLinEQ(const IMatrix& Value, int32_t numRefinements) const {
    return SolveLinEQ(ObjectOf(Value), numRefinements);
}

// The solution has the width of Value, so this matrix can change its shape. The handle keeps the
// solution alive until TakeOver has finished.
void TDoubleMatrix::SolveLinEQInPlace(const TDoubleMatrix& Value, int32_t numRefinements) {
    const IMatrix X(SolveLinEQ(Value, numRefinements));
    TakeOver(*X);
}

void TDoubleMatrix::SolveLinEQInPlace(const IMatrix& Value, int32_t numRefinements) {
    SolveLinEQInPlace(ObjectOf(Value), numRefinements);
}

// A singular matrix is an ordinary result here and leaves the elements as they were; a wrong shape
// still throws from CheckInvertible.
TLinEquResult TDoubleMatrix::InvertInPlace() {
    const TOwned inv(InverseOrNullWith(SingleThreadedDecompRoutines()));
    if (!inv) return leSingular;
    TakeOver(*inv);
    return leOk;
}

TDoubleMatrix* TDoubleMatrix::Invert() const {
    TOwned inv(InverseOrNullWith(SingleThreadedDecompRoutines()));
    if (!inv) throw ELinEQSingularException("Singular matrix");
    return inv.release();
}

// The pointer is cleared on its own line because the helper can throw on a wrong shape; without
// that, the caller would keep its old value in InvMtx.
TLinEquResult TDoubleMatrix::Invert(TDoubleMatrix*& InvMtx) const {
    InvMtx = nullptr;
    InvMtx = InverseOrNullWith(SingleThreadedDecompRoutines());
    return InvMtx != nullptr ? leOk : leSingular;
}

TLinEquResult TDoubleMatrix::Invert(IMatrix& InvMtx) const {
    return RunIntoHandles<1>({&InvMtx}, [&](auto& o) { return Invert(o[0]); });
}

double TDoubleMatrix::Determinant() const {
    return DeterminantWith(SingleThreadedDecompRoutines());
}

// Empty and non-square windows share one message. The routine gets an empty progress callback, so
// fLinEQProgress is not called for determinants, unlike for solving and inverting.
double TDoubleMatrix::DeterminantWith(const TMatrixDecompRoutines& routines) const {
    if (fSubWidth < 1 || fSubWidth != fSubHeight)
        Raise("Determinant only allowed on square matrices");
    return routines.determinant(StartElement(), fLineWidth, fSubWidth, TLinEquProgress());
}

} // namespace voralin
