// What the methods of the matrix classes share: window tests and new results of the receiver's
// result class.
#pragma once

#include <cstdint>

#include "voralin/matrix/Matrix.h"
#include "voralin/matrix/detail/Owned.h"

namespace voralin {

inline bool IsEmptyWindow(const TDoubleMatrix& m) noexcept {
    return m.Width() < 1 || m.Height() < 1;
}

inline bool SameWindowSize(const TDoubleMatrix& a, const TDoubleMatrix& b) noexcept {
    return a.Width() == b.Width() && a.Height() == b.Height();
}

// A new matrix of m's result class.
inline TOwned NewResultOf(const TDoubleMatrix& m, int32_t aWidth, int32_t aHeight) {
    return TOwned(m.ResultClass()->Create(aWidth, aHeight, 0.0));
}

// A full copy of m (full size, m's window size at offset 0), of m's result class.
inline TOwned FullCopyOf(const TDoubleMatrix& m) {
    TOwned result(NewResultOf(m, m.FullWidth(), m.FullHeight()));
    result->Assign(m, false);
    return result;
}

} // namespace voralin
