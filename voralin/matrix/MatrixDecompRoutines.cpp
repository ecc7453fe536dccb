/*
 * Collects the library's decomposition and linear-equation routines in one constant table and
 * returns a reference to it, so matrix methods can call through whichever table they are given.
 */
#include "voralin/matrix/detail/MatrixDecompRoutines.h"

#include "voralin/linalg/LinAlgCholesky.h"
#include "voralin/linalg/LinAlgLU.h"
#include "voralin/linalg/LinAlgSVD.h"

namespace voralin {

namespace {

TCholeskyResult DefaultCholesky(double* A, int32_t LineWidthA, int32_t N,
                                TLinEquProgress progress) {
    return CholeskyDecomp(A, LineWidthA, N, progress);
}

// The entries are positional, so their order must follow the member order of
// TMatrixDecompRoutines.
constexpr TMatrixDecompRoutines kSingleThreaded{
    &QRDecomp,    &QFromQRDecomp, &QRLeastSquaresByDiagonal, &SVDDecomp,
    &LinEquSolve, &MatrixInverse, &MatrixDeterminant,        &DefaultCholesky};

} // namespace

const TMatrixDecompRoutines& SingleThreadedDecompRoutines() noexcept {
    return kSingleThreaded;
}

} // namespace voralin
