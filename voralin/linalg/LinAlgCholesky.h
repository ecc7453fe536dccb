// Cholesky decomposition A = L·Lᵀ of a symmetric positive definite strided block, in place, and
// the forward substitution with the factor.
//
// Only the lower triangle with the diagonal is read and written: on success it holds L; the
// strict upper triangle keeps the caller's values. A diagonal value that is not greater than 0
// (NaN included) stops the decomposition with crNoPositiveDefinite, the factor incomplete.
//
// The blocked form is left-looking: per panel of nb columns, the diagonal block is updated by the
// panels to its left and factored element by element, and the rows below it get one A·Bᵀ
// product (doSub) and a triangular solve. The product routine is a value, so that the threaded
// A·Bᵀ plugs into the same algorithm.
#pragma once

#include <cstdint>

#include "voralin/core/MatrixConst.h"
#include "voralin/kernels/KernelTable.h"

namespace voralin {

// A (N x N) in place. blockSize 0 selects CholBlockSize; a block size >= N runs the unblocked
// form (progress i·100 div (N - 1) per row), a smaller one the blocked form with MatrixMultT2Ex
// (progress per panel).
TCholeskyResult CholeskyDecomp(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                               int32_t blockSize = 0);

// The blocked form with the panel product multT2 (an A·Bᵀ product of the TMatrixBlockedMultfunc
// kind) and its scratch mem (BlockMultMemSize(max(blockSize, 2)) bytes at least, 32-byte
// aligned, or what multT2 needs if more); between the products the decomposition keeps a
// blockSize² block of its own there. blockSize >= 1.
TCholeskyResult CholeskyBlocked(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                                int32_t blockSize, TMatrixBlockedMultfunc multT2, double* mem);

// The rows below one diagonal block: panel (rows x jb, at row j + jb, column j) loses the product
// of rowsLeft (its rows' j columns left of it) with left (the diagonal block's rows, j columns
// wide), then is solved with the factored diagonal block diag. Rows are independent.
struct TCholPanel {
    double* panel;
    const double* rowsLeft;
    const double* left;
    const double* diag;
    int32_t lw, rows, j, jb;
};
// Rows first .. first + count - 1 of the panel: the product by multT2 (doSub) and the solve, with
// scratch mem as CholeskyBlocked's.
void CholeskyPanelStep(const TCholPanel& p, int32_t first, int32_t count,
                       TMatrixBlockedMultfunc multT2, double* mem);
// Runs the whole panel step (CholeskyPanelStep over ranges that cover the rows).
using TCholPanelFunc = void (*)(const TCholPanel& p, TMatrixBlockedMultfunc multT2, double* mem);
// CholeskyBlocked with the panel step as a value.
TCholeskyResult CholeskyBlockedEx(double* A, int32_t LineWidthA, int32_t N,
                                  TLinEquProgress progress, int32_t blockSize,
                                  TMatrixBlockedMultfunc multT2, double* mem,
                                  TCholPanelFunc panelStep);

// Bytes of scratch ThrCholeskyDecomp takes for a block size (0 = CholBlockSize):
// (BlockMultMemSize(max(blockSize, 2)) + 32) · numCPUCores.
int64_t ThrCholeskyMemSize(int32_t blockSize);

// The blocked form for every block size (one panel when blockSize >= N) with the rows below each
// diagonal block cut into up to numCPUCores ranges, each getting its A·Bᵀ product and its
// triangular solve on one pool thread with a scratch chunk of mem of its own; a panel too small
// to split runs on the caller with ThreadedMatrixMultT2Ex. mem: ThrCholeskyMemSize(blockSize)
// bytes, 32-byte aligned, or null for scratch of its own. The pool must exist once a panel is
// large enough to be split;
// the result equals CholeskyDecomp's up to rounding, progress is reported on the calling thread.
TCholeskyResult ThrCholeskyDecomp(double* A, int32_t LineWidthA, int32_t N,
                                  TLinEquProgress progress, double* mem = nullptr,
                                  int32_t blockSize = 0);

// x := L⁻¹·b for the lower triangular L (N x N): b and x are vectors whose elements lie incB and
// incX bytes apart; x may be b.
void CholeskyForwardSubst(const double* L, int32_t LineWidthL, int32_t N, const double* b,
                          int32_t incB, double* x, int32_t incX);

} // namespace voralin
