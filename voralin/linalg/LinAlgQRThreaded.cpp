// The threaded QR routines: the single-threaded algorithms with the threaded products in their
// panel updates.
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/linalg/LinAlgQR.h"
#include "voralin/linalg/detail/LinAlgBlock.h"
#include "voralin/parallel/ThreadedMatrixOperations.h"

namespace voralin {

namespace {

// The threaded products with scratch for as many chunks as they may cut.
struct TThreadedQRProducts {
    // Declared ahead of products because members are built in declaration order and the products'
    // scratch is allocated from mem. It owns that memory, so BlkMultMem must not be used after
    // this object is gone.
    TMtxScratch mem;
    TQRProducts products;

    TThreadedQRProducts()
        : products{&ThreadedMatrixMultT1Ex, &ThreadedMatrixMultT2Ex, &ThreadedMatrixMultEx,
                   AllocZeroed(mem, ThreadedMultMemSize(QRMultBlockSize))} {}
};

} // namespace

// The scratch is a local of this call, so concurrent calls do not share it. work keeps the size
// QRDecompWorkMemSize gives, as BindWork takes a scratch pointer that is set in place of the tail
// of work.
TQRResult ThrQRDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* tau,
                      double* work, int32_t pnlSize, TLinEquProgress progress) {
    const TThreadedQRProducts threaded;
    return QRDecompWith(A, LineWidthA, width, height, tau, work, pnlSize, progress,
                        threaded.products);
}

void ThrQFromQRDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                      const double* tau, int32_t BlockSize, double* work,
                      TLinEquProgress progress) {
    // Must stay alive until the call below has returned, since the products work in its memory.
    const TThreadedQRProducts threaded;
    QFromQRDecompWith(A, LineWidthA, width, height, tau, BlockSize, work, progress,
                      threaded.products);
}

void ThrLeftQFromQRDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                          const double* tau, int32_t BlockSize, double* work,
                          TLinEquProgress progress) {
    const TThreadedQRProducts threaded;
    LeftQFromQRDecompWith(A, LineWidthA, width, height, tau, BlockSize, work, progress,
                          threaded.products);
}

namespace {

// Solves through QRLeastSquaresWith and only chooses the routines. The comparison is strict, so a
// width of exactly 8 * QRBlockSize stays single-threaded.
TQRResult ThreadedLeastSquares(double* x, int32_t LineWidthX, double* A, int32_t LineWidthA,
                               const double* B, int32_t LineWidthB, int32_t width, int32_t height,
                               double* work, bool byDiagonal) {
    // Narrower problems have too few panel updates to share.
    const bool threaded = width > 8 * QRBlockSize;
    // One flag picks both routines. A work area of QRLeastSquaresWorkMemSize bytes fits either
    // choice, because the threaded routines allocate their products' scratch themselves, once for
    // the decomposition and again for Q.
    return QRLeastSquaresWith(x, LineWidthX, A, LineWidthA, B, LineWidthB, width, height, work,
                              threaded ? &ThrQRDecomp : &QRDecomp,
                              threaded ? &ThrQFromQRDecomp : &QFromQRDecomp, byDiagonal);
}

} // namespace

TQRResult ThrQRLeastSquares(double* x, int32_t LineWidthX, double* A, int32_t LineWidthA,
                            const double* B, int32_t LineWidthB, int32_t width, int32_t height,
                            double* work) {
    return ThreadedLeastSquares(x, LineWidthX, A, LineWidthA, B, LineWidthB, width, height, work,
                                false);
}

// Passing true lets the solve go on after a qrSingular from the decomposition, which
// ThrQRLeastSquares returns at once.
TQRResult ThrQRLeastSquaresByDiagonal(double* x, int32_t LineWidthX, double* A, int32_t LineWidthA,
                                      const double* B, int32_t LineWidthB, int32_t width,
                                      int32_t height, double* work) {
    return ThreadedLeastSquares(x, LineWidthX, A, LineWidthA, B, LineWidthB, width, height, work,
                                true);
}

} // namespace voralin
