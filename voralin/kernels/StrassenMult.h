// The direct product (transpose B, then the A*Bt kernel) and the Strassen-Winograd product,
// each written once over a kernel set (TMatrixMultKernels, KernelTable.h) so that every family
// runs the same scheme with its own members. DirectMatrixMult and StrassenMatrixMult are
// declared with the kernel contract; this header adds what the baseline needs besides.
// Shapes as for every A*B product: width1 == height2, result width2 x height1.
#pragma once

#include <cstdint>

#include "voralin/kernels/KernelTable.h"

namespace voralin {

// The generic bodies in the generic scheme.
extern const TMatrixMultKernels GenericMatrixMultKernels;

// Dimensions at or below which Strassen-Winograd stops recursing.
inline constexpr int32_t kStrassenThreshold = 32;

// Scratch bytes StrassenMatrixMultStep needs for these sizes (without the alignment slack).
int64_t StrassenMultMemSize(const TMatrixMultKernels& K, int32_t width1, int32_t height1,
                            int32_t width2);

// One recursion level on checked arguments; mem holds StrassenMultMemSize bytes.
void StrassenMatrixMultStep(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                            const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                            int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                            double* mem);

} // namespace voralin
