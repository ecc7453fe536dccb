// LU decomposition with partial pivoting, substitution, linear solve with refinement, inverse
// and determinant of square strided blocks (row-major, line widths in bytes).
//
// LUDecomp computes P·A = L·U in place: the strictly lower triangle holds L (unit diagonal not
// stored), the upper triangle with the diagonal holds U. Pivot entry i is the row interchanged
// with row i when column i was processed, the interchanges applied in the order i = 0, 1, ...
// The recursion halves the columns, and its triangular solves the rows, so that almost all of
// the 2/3·N³ flops are updates A22 -= A21·A12 run by a blocked product. A pivot of magnitude <=
// kLUSingularThreshold stops the decomposition with leSingular, the matrix left partially factored.
//
// The single-threaded entries run their updates with MatrixMultEx; the Ex forms take the product
// routine (and its scratch) as values, so that threaded products plug into the same algorithm.
// The Thr forms run the same steps with the threaded products and column ranges on the pool
// (which must exist once a step is large enough to be split); their results equal those of the
// single-threaded forms up to rounding, and they report progress on the calling thread only.
#pragma once

#include <cstdint>

#include "voralin/core/MatrixConst.h"
#include "voralin/kernels/KernelTable.h"

namespace voralin {

// 1 / 1.7e307: a pivot at or below it counts as zero.
inline constexpr double kLUSingularThreshold = 5.88235294117647e-308;
// Blocks of at most this many rows and columns get their Schur update from one direct product.
inline constexpr int32_t kLURecursionCrossover = 48;
// Block size of the blocked products inside the decomposition.
inline constexpr int32_t kLUMultBlockSize = 48;
// Panels of at most this many columns are factored column by column in a transposed copy, where
// the pivot search, the scaling and the rank-1 updates run along contiguous rows instead of
// down columns a line width apart.
inline constexpr int32_t kLUPanelWidth = 32;

// A12 := L11⁻¹·A12 for the unit lower triangular kl x kl block L11 at L and the kl x width
// block A12, both with line width LineWidth. The decomposition's triangular solves halve L11
// until it has at most kLURecursionCrossover rows (the rest of the work is products) and run
// this routine on the blocks that remain. Columns of A12 are independent, so a threaded form may
// hand column ranges to it.
using TLUForwardSubstFunc = void (*)(const double* L, double* A12, int32_t LineWidth, int32_t kl,
                                     int32_t width);
void LUUnitLowerForwardSubst(const double* L, double* A12, int32_t LineWidth, int32_t kl,
                             int32_t width);

struct TLUDecompData;
// The whole triangular solve of one recursion step (A12 := L11⁻¹·A12 for any kl), for a form that
// splits it over column ranges before the recursion does.
using TLUSolveStepFunc = void (*)(TLUDecompData& data, const double* L, double* A12, int32_t kl,
                                  int32_t width);

// The working record of one decomposition.
struct TLUDecompData {
    TLinEquProgress progress; // may be unassigned
    int32_t N = 0;            // denominator of the progress
    int32_t columnsDone = 0;
    double* multMem = nullptr; // scratch of BlockMultMemSize(kLUMultBlockSize) bytes or more
    int32_t LineWidth = 0;     // of the matrix being factored
    TMatrixBlockedMultfunc multEx = nullptr; // A·B with doSub for the Schur updates
    TLUForwardSubstFunc forwardSubst = nullptr;
    double* panel = nullptr; // kLUPanelWidth x N doubles for the transposed panels (or null)
    TLUSolveStepFunc solveStep = nullptr; // null: LUForwardSubstRecursive
};

// A12 := L11⁻¹·A12 for the kl x kl unit lower triangle at L, halving the rows until at most
// kLURecursionCrossover remain (data.forwardSubst), the rest as products (data.multEx with
// data.multMem).
void LUForwardSubstRecursive(TLUDecompData& data, const double* L, double* A12, int32_t kl,
                             int32_t width);
// LUDecompEx whose recursion steps run their whole triangular solve through solveStep (null:
// LUForwardSubstRecursive).
TLinEquResult LUDecompWith(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                           int32_t* pivots, TMatrixBlockedMultfunc multEx, double* multMem,
                           TLUForwardSubstFunc forwardSubst, TLUSolveStepFunc solveStep);

// Reports the progress of a solve: the decomposition maps to 0..80 when refinement follows.
class TLinearEQProgress {
public:
    TLinEquProgress refProgress;
    int32_t numRefinenmentSteps = 0;

    void LUDecompSolveProgress(int32_t Progress);
    void RefinementProgress(int32_t Progress);
};

// A (N x N) in place; pivots: N entries (output). progress reports columns done · 100 div N.
TLinEquResult LUDecomp(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                       int32_t* pivots);
// The copying entry: A is left alone, LU (N x N, its own line width) receives the factors.
// "Dimension Error" unless N > 0.
TLinEquResult LUDecomp(const double* A, int32_t LineWidthA, double* LU, int32_t LineWidthLU,
                       int32_t N, TLinEquProgress progress, int32_t* pivots);
// LUDecomp with the product routine of the Schur updates and its scratch
// (BlockMultMemSize(kLUMultBlockSize) bytes at least, 32-byte aligned) given by the caller, and
// the triangular solve of the recursion steps.
TLinEquResult LUDecompEx(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                         int32_t* pivots, TMatrixBlockedMultfunc multEx, double* multMem,
                         TLUForwardSubstFunc forwardSubst = &LUUnitLowerForwardSubst);

// Solves L·U·x = P·b in place: B is one column (stride LineWidthB bytes), overwritten by x.
// Reports 0, 50 and 100 when progress is assigned. "Dimension Error" if LineWidthLU < N·8.
void LUBacksubst(const double* LU, int32_t LineWidthLU, int32_t N, TLinEquProgress progress,
                 double* B, int32_t LineWidthB, const int32_t* pivots);

// A·X = B for numRHS columns of B (N x numRHS); X receives the solution, A and B are left
// alone. numRefinements steps of iterative refinement follow per column, each from the residual
// of the unfactored A. leSingular leaves X untouched.
TLinEquResult LinEquSolve(const double* A, int32_t LineWidthA, int32_t N, double* X,
                          int32_t LineWidthX, const double* B, int32_t LineWidthB, int32_t numRHS,
                          int32_t numRefinements, TLinEquProgress progress);

// A (N x N) := A⁻¹; leSingular leaves A unchanged. "Dimension Error" if LineWidthA < N·8,
// "Dimension error" if N <= 0.
TLinEquResult MatrixInverse(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress);

// det A (A left alone); 0 for a singular matrix. "Dimension error" if N < 1 or LineWidthA < N·8.
double MatrixDeterminant(const double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress);

// ---- threaded forms (the pool of MtxThreadPool.h) ----

// Triangular solves of more than kThrSubstMinColumns columns are split into column ranges of
// ceil(width / numCPUCores) columns, at least kThrMinChunkColumns, once they hold
// kThrMinSplitMultAdds multiply-adds; products of fewer multiply-adds stay single-threaded too
// (below that, handing work to the pool costs more than it saves).
inline constexpr int32_t kThrSubstMinColumns = 64;
inline constexpr int32_t kThrMinChunkColumns = 32;
inline constexpr int64_t kThrMinSplitMultAdds = int64_t{1} << 20;
// Multiply-adds per share of a threaded Schur product.
inline constexpr int64_t kThrMinShareMultAdds = int64_t{1} << 18;

// LUUnitLowerForwardSubst with the columns split over the pool.
void ThrLUForwardSubst(const double* L, double* A12, int32_t LineWidth, int32_t kl, int32_t width);

// Bytes of product scratch ThrLUDecomp allocates: 1536·p·(p + 50) + 32, p = numCPUCores (or p
// blocked-product scratches for block size kLUMultBlockSize, if more).
int64_t ThrLUDecompMemSize();

// LUDecomp on the pool: a triangular solve of a recursion step large enough is cut into column
// ranges, each solved whole (its products included) on one thread; a Schur update of at least
// 2·kThrMinShareMultAdds multiply-adds is cut along its long side into up to numCPUCores ranges of
// single-threaded blocked products; smaller steps run on the calling thread.
TLinEquResult ThrLUDecomp(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                          int32_t* pivots);
// LinEquSolve on ThrLUDecomp; the right-hand sides are solved in min(c, p) column ranges of
// c = max(ceil(numRHS / p), 1) columns (p = numCPUCores, the last range takes the rest).
TLinEquResult ThrLinEquSolve(const double* A, int32_t LineWidthA, int32_t N, double* X,
                             int32_t LineWidthX, const double* B, int32_t LineWidthB,
                             int32_t numRHS, int32_t numRefinements, TLinEquProgress progress);
// MatrixInverse on ThrLUDecomp; the unit vectors are solved in ranges of
// max(ceil(N / numCPUCores), 32) columns.
TLinEquResult ThrMatrixInverse(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress);
// MatrixDeterminant on ThrLUDecomp.
double ThrMatrixDeterminant(const double* A, int32_t LineWidthA, int32_t N,
                            TLinEquProgress progress);

} // namespace voralin
