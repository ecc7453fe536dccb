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

// x := L⁻¹·b for the lower triangular L (N x N): b and x are vectors whose elements lie incB and
// incX bytes apart; x may be b.
void CholeskyForwardSubst(const double* L, int32_t LineWidthL, int32_t N, const double* b,
                          int32_t incB, double* x, int32_t incX);

} // namespace voralin
