// Cache-blocked products (A*B, At*B, A*Bt) and the Strassen-Winograd product.
//
// The blocked products over a family's kernel set (BlockedMatrixMult, BlockedMatrixMultT1 and
// BlockedMatrixMultT2, declared with the kernel contract) serve the SIMD modes; the Generic ones
// here are built on the generic kernels only and serve generic mode. All have the
// TMatrixBlockedMultfunc parameter list (the kernel set aside). Shapes: A*B needs width1 == height2
// (result width2 x height1); At*B needs height1 == height2 (result width2 x width1); A*Bt needs
// width1 == width2 (result height2 x height1).
#pragma once

#include <cstdint>

#include "voralin/kernels/KernelTable.h"

namespace voralin {

// Scratch of a blocked product: four blockSize^2 blocks of doubles, in bytes.
int64_t BlockMultMemSize(int32_t blockSize);

// The block size a table-based blocked product runs with when it allocates its own scratch and
// the matrices are narrower than blockSize: the smallest power of two not below n, found by
// doubling from 1 while below both n and blockSize (so 64 for n = 40, blockSize = 48).
int32_t BlockedMultInnerBlockSize(int32_t n, int32_t blockSize);

void GenericBlockedMatrixMult(double* dest, int32_t destLineWidth, const double* mt1,
                              const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                              int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                              int32_t blockSize, TMatrixMultDestOperation op, double* mem);
void GenericBlockedMatrixMultT1(double* dest, int32_t destLineWidth, const double* mt1,
                                const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                                int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                                int32_t blockSize, TMatrixMultDestOperation op, double* mem);
void GenericBlockedMatrixMultT2(double* dest, int32_t destLineWidth, const double* mt1,
                                const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                                int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                                int32_t blockSize, TMatrixMultDestOperation op, double* mem);

// Strassen-Winograd on the generic kernels (bound to MatrixMultDirect in generic mode when
// Strassen is requested).
void GenericStrassenMatrixMult(double* dest, int32_t destLineWidth, const double* mt1,
                               const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                               int32_t height2, int32_t LineWidth1, int32_t LineWidth2);

} // namespace voralin
