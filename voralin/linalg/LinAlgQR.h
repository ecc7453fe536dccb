// Blocked Householder QR of strided row-major blocks (A = Q * R, compact WY panel updates), the
// orthogonal factor from stored reflectors, and the least-squares solve built on both.
//
// After QRDecomp of an m x n block (m = height, n = width, k = min(m, n)), R is the upper
// triangle and reflector j lies below the diagonal of column j with tau[j]; Q = H_0 ... H_(k-1).
// Cost: about 2 m n^2 - 2 n^3 / 3 flops, all but the panels in blocked products.
#pragma once

#include <cstdint>

#include "voralin/core/MatrixConst.h"
#include "voralin/kernels/KernelTable.h"

namespace voralin {

// QRDecomp's parameter list: the threaded variant has the same.
using TQRDecompFunc = TQRResult (*)(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                                    double* tau, double* work, int32_t pnlSize,
                                    TLinEquProgress progress);
// The Q generations' parameter list.
using TQFromQRFunc = void (*)(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                              const double* tau, int32_t BlockSize, double* work,
                              TLinEquProgress progress);

// Bytes of the work area QRDecomp takes (T/W rows, then the products' scratch); the same for
// the Q generations with BlockSize in place of pnlSize and, row-wise, the height as the count.
int64_t QRDecompWorkMemSize(int32_t width, int32_t pnlSize);

// QR of A in place with panels of pnlSize columns (1: unblocked); tau receives min(m, n)
// coefficients. work: null, or QRDecompWorkMemSize(width, pnlSize) bytes. qrSingular when a
// column below the diagonal was already exactly zero; the factorization is complete either way.
TQRResult QRDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* tau,
                   double* work, int32_t pnlSize, TLinEquProgress progress);

// Overwrites the reflectors of QRDecomp with Q (height x min(width, height), orthonormal
// columns); columns from the height on are zeroed.
void QFromQRDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height, const double* tau,
                   int32_t BlockSize, double* work, TLinEquProgress progress);

// Overwrites the square block of row reflectors (reflector i in row i right of the diagonal)
// with the orthogonal matrix H_(n-1) * ... * H_0 they define.
void LeftQFromQRDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                       const double* tau, int32_t BlockSize, double* work,
                       TLinEquProgress progress);

// Bytes of the work area QRLeastSquares takes: tau (width), the Q copy (height x width, packed),
// Q^T b (width), then the decomposition's work area.
int64_t QRLeastSquaresWorkMemSize(int32_t width, int32_t height);

// qrOK when every diagonal element of R (the upper triangle of the decomposed block) exceeds
// max(width, height) * eps times the norm of its column; otherwise qrSingular: the block is
// rank-deficient to working precision. Decides where a zero sub-column made QRDecomp report
// qrSingular although the factorization is complete.
TQRResult QRResultByDiagonal(const double* A, int32_t LineWidthA, int32_t width, int32_t height);

// x (width elements, one column, LineWidthX apart) := argmin |A x - b|_2 for the column b
// (height elements, LineWidthB apart); A is overwritten. Returns the decomposition's qrSingular,
// and qrSingular when R's diagonal shows rank deficiency, without writing x. "Error function
// only defined for height >= width" when height < width.
TQRResult QRLeastSquares(double* x, int32_t LineWidthX, double* A, int32_t LineWidthA,
                         const double* B, int32_t LineWidthB, int32_t width, int32_t height,
                         double* work);

// The same, but R's diagonal alone decides (QRResultByDiagonal): a full-rank block whose
// columns are already reduced below the diagonal (a triangular one) is solved.
TQRResult QRLeastSquaresByDiagonal(double* x, int32_t LineWidthX, double* A, int32_t LineWidthA,
                                   const double* B, int32_t LineWidthB, int32_t width,
                                   int32_t height, double* work);

// ---- the same routines with the block updates' products given ----

// The products of the panel updates (TMatrixBlockedMultfunc, block size QRMultBlockSize) and
// their scratch: null for the part of the work area sized for one single-threaded product,
// otherwise as much as the products take.
struct TQRProducts {
    TMatrixBlockedMultfunc MatrixMultT1; // dest (op)= mt1^T * mt2
    TMatrixBlockedMultfunc MatrixMultT2; // dest (op)= mt1 * mt2^T
    TMatrixBlockedMultfunc MatrixMultEx; // dest (op)= mt1 * mt2
    double* BlkMultMem;
};

// MatrixMultT1Ex, MatrixMultT2Ex and MatrixMultEx, scratch in the work area.
const TQRProducts& SingleThreadedQRProducts() noexcept;

TQRResult QRDecompWith(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* tau,
                       double* work, int32_t pnlSize, TLinEquProgress progress,
                       const TQRProducts& products);
void QFromQRDecompWith(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                       const double* tau, int32_t BlockSize, double* work, TLinEquProgress progress,
                       const TQRProducts& products);
void LeftQFromQRDecompWith(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                           const double* tau, int32_t BlockSize, double* work,
                           TLinEquProgress progress, const TQRProducts& products);
// QRLeastSquares (byDiagonal: QRLeastSquaresByDiagonal) through the given decomposition and Q
// generation.
TQRResult QRLeastSquaresWith(double* x, int32_t LineWidthX, double* A, int32_t LineWidthA,
                             const double* B, int32_t LineWidthB, int32_t width, int32_t height,
                             double* work, TQRDecompFunc decomp, TQFromQRFunc qFromQR,
                             bool byDiagonal);

// ---- threaded forms (the pool of MtxThreadPool.h) ----
//
// The same algorithms with the threaded products of ThreadedMatrixOperations.h in the panel
// updates; results equal the single-threaded ones up to rounding, progress is reported on the
// calling thread. The products' scratch (ThreadedMultMemSize(QRMultBlockSize) bytes) is taken
// apart from work, which is as the single-threaded forms take it.

TQRResult ThrQRDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* tau,
                      double* work, int32_t pnlSize, TLinEquProgress progress);
void ThrQFromQRDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                      const double* tau, int32_t BlockSize, double* work, TLinEquProgress progress);
void ThrLeftQFromQRDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                          const double* tau, int32_t BlockSize, double* work,
                          TLinEquProgress progress);
// QRLeastSquares, on the threaded routines when width > 8 * QRBlockSize (narrower problems have
// too few panel updates to share).
TQRResult ThrQRLeastSquares(double* x, int32_t LineWidthX, double* A, int32_t LineWidthA,
                            const double* B, int32_t LineWidthB, int32_t width, int32_t height,
                            double* work);
// QRLeastSquaresByDiagonal, on the threaded routines as ThrQRLeastSquares chooses them.
TQRResult ThrQRLeastSquaresByDiagonal(double* x, int32_t LineWidthX, double* A, int32_t LineWidthA,
                                      const double* B, int32_t LineWidthB, int32_t width,
                                      int32_t height, double* work);

} // namespace voralin
