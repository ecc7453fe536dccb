// Argument checks and chunk arithmetic shared by the threaded products.
#pragma once

#include <cstdint>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/core/detail/StridedBlock.h"

namespace voralin::productargs {

// The checks of the blocked products, made once on the whole product so that a chunk's smaller
// shape cannot hide a line width that is too small for the full result (or a negative size
// leave an empty grid of chunks or a negative scratch size behind).
inline void Check(bool shapesMatch, int32_t width1, int32_t height1, int32_t width2,
                  int32_t height2, int32_t destLineWidth, int32_t resultWidth, int32_t LineWidth1,
                  int32_t LineWidth2) {
    VORALIN_ASSERT(shapesMatch && width1 > 0 && height1 > 0 && width2 > 0 && height2 > 0,
                   "Dimension error");
    VORALIN_ASSERT(FitsLine(destLineWidth, resultWidth) && FitsLine(LineWidth1, width1) &&
                       FitsLine(LineWidth2, width2),
                   "Line widths do not match");
}

inline bool AnyZero(int32_t width1, int32_t height1, int32_t width2, int32_t height2) {
    return width1 == 0 || height1 == 0 || width2 == 0 || height2 == 0;
}

inline int32_t RoundUpEven(int32_t n) {
    return n + (n & 1);
}

inline int32_t CeilDiv(int32_t a, int32_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

} // namespace voralin::productargs
