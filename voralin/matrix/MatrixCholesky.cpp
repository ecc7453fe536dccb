// TDoubleMatrix::Cholesky: the factor of the window in a new matrix.
#include <cstdint>
#include <exception>
#include <memory>

#include "voralin/linalg/LinAlgCholesky.h"
#include "voralin/matrix/Matrix.h"
#include "voralin/matrix/detail/MatrixDecompRoutines.h"
#include "voralin/matrix/detail/MatrixOutHandles.h"

namespace voralin {

TCholeskyResult TDoubleMatrix::Cholesky(TDoubleMatrix*& Chol) const {
    return CholeskyWith(SingleThreadedDecompRoutines(), Chol);
}

// Factors a clone, so this matrix is only read. Chol is cleared before the checks and set only
// after success, so it stays null whenever the call throws or returns crNoPositiveDefinite.
TCholeskyResult TDoubleMatrix::CholeskyWith(const TMatrixDecompRoutines& routines,
                                            TDoubleMatrix*& Chol) const {
    Chol = nullptr;
    if (fSubWidth < 1 || fSubHeight < 1) throw EBaseMatrixException("No data assigned");
    if (fSubWidth != fSubHeight)
        throw EBaseMatrixException("Cholesky decomposition is only allowed on square matrices");
    // The window's own elements, also for a window away from the matrix's origin.
    std::unique_ptr<TDoubleMatrix> L(Clone());
    const int32_t n = fSubWidth;
    try {
        // A result other than crOk and a standard exception from the routine both become
        // crNoPositiveDefinite, while the size errors above lie outside the try and reach the
        // caller.
        if (routines.cholesky(L->StartElement(), L->LineWidth(), n, fLinEQProgress) != crOk)
            return crNoPositiveDefinite;
    } catch (const std::exception&) {
        return crNoPositiveDefinite;
    }
    // Whatever the routine left above the diagonal must not reach the caller: x is the column, so
    // n = 3 clears (1, 0), (2, 0) and (2, 1).
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = y + 1; x < n; ++x)
            (*L)(x, y) = 0.0;
    Chol = L.release();
    return crOk;
}

TCholeskyResult TDoubleMatrix::Cholesky(IMatrix& Chol) const {
    return RunIntoHandles<1>({&Chol}, [&](auto& o) { return Cholesky(o[0]); });
}

} // namespace voralin
