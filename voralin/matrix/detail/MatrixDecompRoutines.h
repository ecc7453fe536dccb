// The decomposition routines the linear-algebra methods of a matrix class run: the
// single-threaded ones for TDoubleMatrix, the threaded ones for TThreadedMatrix. The methods'
// bodies exist once and take the set as a value.
#pragma once

#include <cstdint>

#include "voralin/core/MatrixConst.h"
#include "voralin/linalg/LinAlgQR.h"

namespace voralin {

struct TMatrixDecompRoutines {
    TQRDecompFunc qrDecomp;
    TQFromQRFunc qFromQRDecomp;
    TQRResult (*leastSquares)(double* x, int32_t LineWidthX, double* A, int32_t LineWidthA,
                              const double* B, int32_t LineWidthB, int32_t width, int32_t height,
                              double* work);
    TSVDResult (*svdDecomp)(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* W,
                            double* V, int32_t LineWidthV, const double* ACopy,
                            int32_t LineWidthACopy, int32_t SVDPnlSize, TLinEquProgress progress);
    TLinEquResult (*linEquSolve)(const double* A, int32_t LineWidthA, int32_t N, double* X,
                                 int32_t LineWidthX, const double* B, int32_t LineWidthB,
                                 int32_t numRHS, int32_t numRefinements, TLinEquProgress progress);
    TLinEquResult (*inverse)(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress);
    double (*determinant)(const double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress);
    // With the default block size.
    TCholeskyResult (*cholesky)(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress);
};

// QRDecomp, QFromQRDecomp, QRLeastSquaresByDiagonal, SVDDecomp, LinEquSolve, MatrixInverse,
// MatrixDeterminant and CholeskyDecomp.
const TMatrixDecompRoutines& SingleThreadedDecompRoutines() noexcept;

} // namespace voralin
