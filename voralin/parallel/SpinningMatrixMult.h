// Products run in lock step: one blocked product whose column blocks of the result are computed
// one after the other, each shared by the caller and pool workers that stay in their task for
// the whole product and busy-wait for each step.
//
// Parameters, shapes, assertions and results are those of the blocked A*B and A*Bt products.
// Only workers the pool really runs on threads of their own take part: when fewer are idle than
// the product has shares, the team shrinks (down to the caller alone), so a spinning product
// never waits for a share nobody runs, whether nested in a pool task or beside another product.
//
// A step covers one column block of up to 1024 result rows. Its rows are cut into pieces of at
// most 32 that the caller and the workers claim one at a time; a piece runs the whole inner
// length for its rows (the inner blocks in order, so every element sums as in the blocked
// product) and stores them. A participant that the system does not schedule (the machine may be
// shared) thus delays a step by at most the piece it holds. A*B first transposes the B columns
// of the column block into a panel (blockSize x width1 doubles) in a step of its own. Scratch:
// the panel and three blocks of (rows per step) x blockSize doubles, from the caller's mem when
// that holds them, otherwise allocated per product.
#pragma once

#include <cstdint>

#include "voralin/core/CoreTypes.h"

namespace voralin {

void SpinningMatrixMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                        int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                        int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                        TMatrixMultDestOperation op, double* mem);
void SpinningMatrixMultT2(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                          int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                          TMatrixMultDestOperation op, double* mem);

} // namespace voralin
