// What the decompositions share for addressing strided blocks and taking their scratch.
#pragma once

#include <cstdint>
#include <new>

#include "voralin/core/detail/StridedBlock.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin {

// Element (x, y) of a strided block (line width in bytes).
template <class T>
inline T* ElemPtr(T* A, int32_t LineWidth, int32_t x, int32_t y) noexcept {
    return RowAt(A, LineWidth, y) + x;
}
// The element itself.
inline double& ElemRef(double* A, int32_t LineWidth, int32_t x, int32_t y) noexcept {
    return *ElemPtr(A, LineWidth, x, y);
}

// The increment of a contiguous vector, in bytes.
inline constexpr int32_t kContiguous = sizeof(double);

// NumBytes of zeroed, 32-byte aligned scratch held by owner (null for none);
// std::bad_alloc when the heap has no room.
inline double* AllocZeroed(TMtxScratch& owner, int64_t NumBytes) {
    if (NumBytes <= 0) {
        owner.Adopt(nullptr);
        return nullptr;
    }
    double* p = owner.AlignZero(NumBytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Sets a block to zero; empty blocks are allowed.
inline void ZeroBlock(double* A, int32_t LineWidth, int32_t width, int32_t height) noexcept {
    for (int32_t y = 0; y < height; ++y) {
        double* row = ElemPtr(A, LineWidth, 0, y);
        for (int32_t x = 0; x < width; ++x)
            row[x] = 0.0;
    }
}

} // namespace voralin
