// The preconditions of the switched operations, once for every family (KernelTable.h).
#include <cstdint>

#include "voralin/core/detail/StridedBlock.h"
#include "voralin/kernels/KernelTable.h"

namespace voralin {

// Negative sizes fail first, then any zero size returns false, and only then are shapes and line
// widths compared. An empty operand therefore passes even when the other sizes disagree: A*B with
// width1 = 0 and height2 = 5 returns false without failing.
bool CheckMultArgs(TMultShape shape, int32_t destLineWidth, int32_t width1, int32_t height1,
                   int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2) {
    VORALIN_ASSERT(width1 >= 0 && height1 >= 0 && width2 >= 0 && height2 >= 0, "Dimension error");
    if (width1 == 0 || height1 == 0 || width2 == 0 || height2 == 0) return false;
    const bool shapesMatch = shape == msAB    ? width1 == height2
                             : shape == msAtB ? height1 == height2
                                              : width1 == width2;
    VORALIN_ASSERT(shapesMatch, "Dimension error");
    // For A*Bt each row of dest holds one value per row of B, so the row length is height2. With
    // width1 = width2 = 4 and height2 = 3, a dest row takes 24 bytes, not 32.
    const int32_t resultWidth = shape == msABt ? height2 : width2;
    VORALIN_ASSERT(FitsLine(destLineWidth, resultWidth) && FitsLine(LineWidth1, width1) &&
                       FitsLine(LineWidth2, width2),
                   "Line widths do not match");
    return true;
}

bool CheckMtxVecMultArgs(int32_t width, int32_t height) {
    VORALIN_ASSERT(width >= 0 && height >= 0, "Dimension error");
    return width > 0 && height > 0;
}

void CheckMultBlockSize(int32_t blockSize) {
    VORALIN_ASSERT(blockSize >= 2, "Error blocksize must be at least 2");
}

// Unlike in the product checks, a zero size fails here instead of meaning there is nothing to do.
void CheckAddSubArgs(int32_t width, int32_t height) {
    VORALIN_ASSERT(width > 0 && height > 0, "Dimension error");
}

void CheckElemMultArgs(int32_t destLineWidth, int32_t width, int32_t height, int32_t LineWidth1,
                       int32_t LineWidth2) {
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(destLineWidth, width) &&
                       FitsLine(LineWidth1, width) && FitsLine(LineWidth2, width),
                   "Dimension error");
}

bool CheckExtremeArgs(int32_t width, int32_t height, int32_t LineWidth) {
    // Negative sizes also return false here, where the product checks fail on them.
    if (width <= 0 || height <= 0) return false;
    VORALIN_ASSERT(FitsLine(LineWidth, width), "Dimension error");
    return true;
}

bool CheckReduceArgs(int32_t destLineWidth, int32_t srcLineWidth, int32_t width, int32_t height,
                     bool RowWise, int32_t rowWiseDest) {
    if (width <= 0 || height <= 0) return false;
    // The column-wise row size is computed in 64 bits, since width * 8 overflows int32_t from
    // width = 268435456 on.
    VORALIN_ASSERT(FitsLine(srcLineWidth, width) &&
                       int64_t{destLineWidth} >= (RowWise ? rowWiseDest : int64_t{width} * 8),
                   "Dimension error");
    return true;
}

// width2 stays unnamed because no condition depends on it; At*B only ties the two heights
// together.
void CheckMultT1UnitLowerTriaArgs(int32_t width1, int32_t height1, int32_t, int32_t height2) {
    VORALIN_ASSERT(width1 > 0 && height1 > 0 && height2 == height1, "Dimension error");
}

void CheckMultUnitUpperTriaT2Args(int32_t width1, int32_t height1, int32_t width2,
                                  int32_t height2) {
    VORALIN_ASSERT(width1 > 0 && height1 > 0 && width2 == width1, "Dimension error");
    // Together with width2 == width1 this makes the second operand square: width1 = 4 needs a 4 x
    // 4 block, whatever height1 is.
    VORALIN_ASSERT(height2 == width1, "Width1 <> height1");
}

void CheckMultInPlaceUpperTriaT2Args(int32_t width1, int32_t height1, int32_t width2,
                                     int32_t height2) {
    VORALIN_ASSERT(width1 > 0 && height1 > 0 && width2 == width1, "Dimension error");
    VORALIN_ASSERT(height2 == width1, "width1 <> height2");
}

void CheckMultInPlaceTriaArgs(int32_t width1, int32_t height1, int32_t width2, int32_t height2) {
    // Both conditions together force a square B of order width1, so the product has A's own shape
    // and can overwrite it.
    VORALIN_ASSERT(width1 > 0 && height1 > 0 && height2 == width1, "Dimension error");
    VORALIN_ASSERT(width2 == width1, "Widths need to be the same");
}

} // namespace voralin
