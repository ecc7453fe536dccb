// Threaded matrix products: the result cut into a grid of chunks, each chunk a blocked product
// run as a pool task, the last chunk on the calling thread.
//
// Every product has the TMatrixBlockedMultfunc parameter list and the shapes of the blocked
// products (A*B: width1 == height2; At*B: height1 == height2; A*Bt: width1 == width2); results
// equal those of the single-threaded blocked products up to rounding. A caller-supplied mem must
// hold ThreadedMultTaskCount(...) slices of 4 * blockSize^2 + 2 doubles, one per chunk. The pool
// must exist unless the product is small enough for one chunk.
#pragma once

#include <cstdint>

#include "voralin/core/CoreTypes.h"

namespace voralin {

// One chunk of a task-split product: the operands and result of an independent blocked product.
struct TThreadedMultTask {
    TMatrixMultDestOperation op;
    double* dest;
    int32_t destLineWidth;
    const double* mt1;
    const double* mt2;
    int32_t width1, height1, width2, height2;
    int32_t LineWidth1, LineWidth2;
    double* mem;
    int32_t blockSize;
};

// One row range of a threaded matrix-vector product.
struct TThreadedVecMultTask {
    double* dest;
    int32_t destLineWidth;
    const double* mt1;
    const double* v;
    int32_t width, height;
    int32_t LineWidthMT, LineWidthV;
    double alpha, beta;
};

enum TThreadedMultKind : uint8_t { tmAB, tmAtB, tmABt };

// The chunks of a task-split product of the given kind (the Ex parameters), written to recs
// (room for numCPUCores records); returns their number. Row chunks run down the result inside
// column chunks; chunk sizes are rounded up to even counts, except the rows of A*B.
int32_t ThreadedMultGrid(TThreadedMultKind kind, TThreadedMultTask* recs, double* dest,
                         int32_t destLineWidth, const double* mt1, const double* mt2,
                         int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                         int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                         TMatrixMultDestOperation op, double* mem);

// Doubles of caller scratch one chunk uses.
int64_t ThreadedMultTaskMemDoubles(int32_t blockSize);

// Number of chunks (at most numCPUCores) of a product with the given inner length and result
// rows and columns.
int32_t ThreadedMultTaskCount(int32_t inner, int32_t rows, int32_t cols, int32_t blockSize);

// True when A*B and A*Bt run in lock step on spinning workers rather than as chunks: always
// when no two logical processors share a core, otherwise for A between 512 and 1024 on a side;
// never with the AVX-512 kernels bound, whose packed products take whole chunks (the lock step
// hands the A*Bt kernel one piece of a block at a time, and each piece would repack its panels).
bool PreferSpinningMult(int32_t width1, int32_t height1);

void ThreadedMatrixMultEx(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                          int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                          TMatrixMultDestOperation op, double* mem);
void ThreadedMatrixMultT1Ex(double* dest, int32_t destLineWidth, const double* mt1,
                            const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                            int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                            int32_t blockSize, TMatrixMultDestOperation op, double* mem);
void ThreadedMatrixMultT2Ex(double* dest, int32_t destLineWidth, const double* mt1,
                            const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                            int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                            int32_t blockSize, TMatrixMultDestOperation op, double* mem);

// The Ex forms with blockSize = BlockedMultSize and no scratch.
void ThreadedMatrixMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                        int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                        int32_t LineWidth1, int32_t LineWidth2,
                        TMatrixMultDestOperation op = doNone);
void ThreadedMatrixMultT1(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                          int32_t LineWidth1, int32_t LineWidth2,
                          TMatrixMultDestOperation op = doNone);
void ThreadedMatrixMultT2(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                          int32_t LineWidth1, int32_t LineWidth2,
                          TMatrixMultDestOperation op = doNone);

// The row ranges of a threaded matrix-vector product (the ThreadedMatrixVecMult parameters),
// written to recs (room for numCPUCores records); returns their number.
int32_t ThreadedVecMultGrid(TThreadedVecMultTask* recs, double* dest, int32_t destLineWidth,
                            const double* mt1, const double* v, int32_t width, int32_t height,
                            int32_t LineWidthMT, int32_t LineWidthV, double alpha, double beta);

// dest := alpha * A * v + beta * dest through MatrixMtxVecMult, in row ranges of at least 8.
// Note the order: sizes before line widths (MatrixMtxVecMult has line widths first).
void ThreadedMatrixVecMult(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                           int32_t width, int32_t height, int32_t LineWidthMT, int32_t LineWidthV,
                           double alpha, double beta);

} // namespace voralin
