// What the decompositions share for addressing strided blocks and owning their scratch.
#pragma once

#include <cstdint>
#include <new>

#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin {

// Element (x, y) of a strided block (line width in bytes).
inline double* ElemPtr(double* A, int32_t LineWidth, int32_t x, int32_t y) noexcept {
    return reinterpret_cast<double*>(reinterpret_cast<char*>(A) + int64_t{y} * LineWidth) + x;
}
inline const double* ElemPtr(const double* A, int32_t LineWidth, int32_t x, int32_t y) noexcept {
    return reinterpret_cast<const double*>(reinterpret_cast<const char*>(A) +
                                           int64_t{y} * LineWidth) +
           x;
}
inline double& ElemRef(double* A, int32_t LineWidth, int32_t x, int32_t y) noexcept {
    return *ElemPtr(A, LineWidth, x, y);
}

// The increment of a contiguous vector, in bytes.
inline constexpr int32_t kContiguous = sizeof(double);

// A zeroed, 32-byte aligned scratch block owned for the scope of a call (null for 0 bytes).
class TAlignedScratch {
public:
    TAlignedScratch() noexcept = default;
    explicit TAlignedScratch(int64_t NumBytes) { Allocate(NumBytes); }
    ~TAlignedScratch() { MtxFree(fMem); }
    TAlignedScratch(const TAlignedScratch&) = delete;
    TAlignedScratch& operator=(const TAlignedScratch&) = delete;

    // std::bad_alloc when the heap has no room; the previous block is freed first.
    double* Allocate(int64_t NumBytes) {
        Release();
        if (NumBytes <= 0) return nullptr;
        fData = static_cast<double*>(MtxAllocAlignZero(NumBytes, fMem));
        if (fData == nullptr) throw std::bad_alloc();
        return fData;
    }
    void Release() noexcept {
        MtxFree(fMem);
        fMem = nullptr;
        fData = nullptr;
    }
    double* Data() const noexcept { return fData; }

private:
    void* fMem = nullptr;
    double* fData = nullptr;
};

// Sets a block to zero; empty blocks are allowed.
inline void ZeroBlock(double* A, int32_t LineWidth, int32_t width, int32_t height) noexcept {
    for (int32_t y = 0; y < height; ++y) {
        double* row = ElemPtr(A, LineWidth, 0, y);
        for (int32_t x = 0; x < width; ++x)
            row[x] = 0.0;
    }
}

} // namespace voralin
