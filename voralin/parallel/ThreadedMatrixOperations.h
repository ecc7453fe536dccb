// Threaded matrix products: the result cut into a grid of chunks, each chunk a blocked product
// run as a pool task, the last chunk on the calling thread. Below them, the chunked element-wise
// routines of the threaded matrix class (ThreadedMatrixChunks.cpp).
//
// Every product has the TMatrixBlockedMultfunc parameter list and the shapes of the blocked
// products (A*B: width1 == height2; At*B: height1 == height2; A*Bt: width1 == width2); results
// equal those of the single-threaded blocked products up to rounding. A caller-supplied mem must
// hold ThreadedMultTaskCount(...) slices of 4 * blockSize^2 + 2 doubles, one per chunk. The pool
// must exist unless the product is small enough for one chunk.
#pragma once

#include <cstdint>

#include "voralin/core/Callbacks.h"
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
// Bytes of caller scratch enough for any threaded product with this block size: one chunk's
// slice for each of numCPUCores chunks (the spinning products need less).
int64_t ThreadedMultMemSize(int32_t blockSize);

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

// ---- chunked element-wise routines ----
//
// Each has the parameters of the kernel entry it calls. Blocks below the routine's size stay on
// the calling thread (and need no pool); larger ones are cut along their longer side (rows when
// height >= width) into ceil(N / tasks) rows or columns per chunk, chunks running as pool tasks
// and the last on the calling thread. Chunks write disjoint rows or columns; an exception of a
// chunk (a callback's, say) is raised again in the caller once every chunk has ended.

// MatrixAdd / MatrixSub in numCPUCores chunks; on the caller below BlockedMultSize on both sides.
void ThreadedMatrixAdd(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                       int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
void ThreadedMatrixSub(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                       int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
// MatrixAddAndScale in numPhysCoresMax3 chunks (one when that count is unknown), on the caller
// below BlockedMultSize on both sides.
void ThreadedMatrixAddAndScale(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                               double Offset, double Scale);
// MatrixFunc in numCPUCores chunks; on the caller when both sides are below numCPUCores. The
// callback runs on several threads at once. The matrix-reference kinds see each chunk as their
// matrix: data is the chunk's first element, x and y count from the chunk's corner.
void ThreadedMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        TMatrixFunc func);
void ThreadedMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        TMatrixObjFunc func);
void ThreadedMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        TMatrixMtxRefFunc func);
void ThreadedMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        TMatrixMtxRefObjFunc func);
void ThreadedMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        const TMatrixFuncRef& func);
void ThreadedMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        const TMatrixMtxRefFuncRef& func);
// MatrixSort, rows split when RowWise, columns otherwise, in min(numCPUCores, rows or columns)
// chunks; on the caller when both sides are below numCPUCores.
void ThreadedMatrixSort(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        bool RowWise);
// MatrixMedian (dest one column of height values RowWise, one row of width values otherwise),
// split like ThreadedMatrixSort in min(numPhysCoresMax3, rows or columns) chunks.
void ThreadedMatrixMedian(double* dest, int32_t destLineWidth, const double* src, int32_t LineWidth,
                          int32_t width, int32_t height, bool RowWise);

// The library's additions, chunked like ThreadedMatrixAdd: MatrixReciprocal and
// MatrixScaledDiffMult (dest := (alpha * A - B) .* C).
void ThreadedMatrixReciprocal(double* dest, int32_t LineWidth, int32_t width, int32_t height);
void ThreadedMatrixScaledDiffMult(double* dest, int32_t destLineWidth, const double* A,
                                  const double* B, const double* C, int32_t width, int32_t height,
                                  int32_t LineWidthA, int32_t LineWidthB, int32_t LineWidthC,
                                  double alpha);
// Products too small for the blocked threaded products, as MatrixMult (A * B) and the direct
// MatrixMultT2 (A * B^T) compute them: A's rows (and dest's) in numCPUCores ranges, on the
// caller when A has fewer than 2 * numCPUCores rows or the product fewer than 2^16 multiply-adds.
void ThreadedMatrixMultDirect(double* dest, int32_t destLineWidth, const double* mt1,
                              const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                              int32_t height2, int32_t LineWidth1, int32_t LineWidth2);
void ThreadedMatrixMultT2Direct(double* dest, int32_t destLineWidth, const double* mt1,
                                const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                                int32_t height2, int32_t LineWidth1, int32_t LineWidth2);

} // namespace voralin
