// The direct product (transpose B, then the A*Bt kernel) and the Strassen-Winograd product,
// each written once over a small set of kernels so that every family runs the same scheme
// with its own members.
//
// A family describes its kernels in one TMatrixMultKernels constant and binds
// DirectMatrixMultWith<itsKernels> / StrassenMatrixMultWith<itsKernels> to MatrixMultDirect.
// Shapes as for every A*B product: width1 == height2, result width2 x height1.
#pragma once

#include <cstdint>

#include "voralin/kernels/KernelTable.h"

namespace voralin {

struct TMatrixMultKernels {
    TMatrixAddSubFunc MatrixAdd;
    TMatrixAddSubFunc MatrixSub;
    TMatrixTransposeFunc MatrixTranspose;
    TMatrixMultFunc MatrixMultT2Direct; // the A*Bt kernel
    TMatrixMtxVecMultFunc MatrixMtxVecMult;
    TMatrixMultFunc GenericMatrixMult;         // width1 == 1 and the odd-size fix-ups
    TMatrixRank1UpdateFunc GenericRank1Update; // the odd-width1 fix-up
    // Elements the line width of a transposed copy of B is rounded up to (2 for SSE, 4 for
    // AVX/FMA). 0 selects the generic scheme: the small case and the recursion's base case are
    // the plain generic product, no transposed copy, and the scratch holds the recursion only.
    int32_t TransposeAlign;
};

// The generic bodies in the generic scheme.
extern const TMatrixMultKernels GenericMatrixMultKernels;

// Dimensions at or below which Strassen-Winograd stops recursing.
inline constexpr int32_t kStrassenThreshold = 32;

// dest := A*B. A zero dimension returns without touching dest. For width1 > 1 and width2 > 1 B
// is transposed into scratch (mem, when given, must hold width2 lines of height2 rounded up to
// TransposeAlign elements; null allocates), then the A*Bt kernel runs; width2 == 1 is a
// matrix-vector product, width1 == 1 the generic product.
void DirectMatrixMult(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                      const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                      int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                      double* mem = nullptr);

// dest := A*B by Strassen-Winograd down to blocks of kStrassenThreshold; the direct product of
// the same kernels when width1 or height1 is at most the threshold.
void StrassenMatrixMult(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                        const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                        int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2);

// Scratch bytes StrassenMatrixMultStep needs for these sizes (without the alignment slack).
int64_t StrassenMultMemSize(const TMatrixMultKernels& K, int32_t width1, int32_t height1,
                            int32_t width2);

// One recursion level on checked arguments; mem holds StrassenMultMemSize bytes.
void StrassenMatrixMultStep(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                            const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                            int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                            double* mem);

// The two products with the routine type of the table's MatrixMultDirect entry.
template <const TMatrixMultKernels& K>
void DirectMatrixMultWith(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                          int32_t LineWidth1, int32_t LineWidth2) {
    DirectMatrixMult(K, dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1,
                     LineWidth2);
}

template <const TMatrixMultKernels& K>
void StrassenMatrixMultWith(double* dest, int32_t destLineWidth, const double* mt1,
                            const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                            int32_t height2, int32_t LineWidth1, int32_t LineWidth2) {
    StrassenMatrixMult(K, dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                       LineWidth1, LineWidth2);
}

} // namespace voralin
