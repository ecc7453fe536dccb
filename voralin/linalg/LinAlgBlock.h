// What the decompositions share: row access in strided blocks, and their scratch (one zeroed,
// 32-byte aligned block per call, freed on every path).
#pragma once

#include <cstdint>
#include <new>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin {

// Row y of a block whose rows lie LineWidth bytes apart (also element y of a strided vector).
inline double* Row(double* A, int32_t LineWidth, int32_t y) noexcept {
    return reinterpret_cast<double*>(reinterpret_cast<char*>(A) + int64_t{y} * LineWidth);
}

inline const double* Row(const double* A, int32_t LineWidth, int32_t y) noexcept {
    return reinterpret_cast<const double*>(reinterpret_cast<const char*>(A) +
                                           int64_t{y} * LineWidth);
}

class TAlignedScratch {
public:
    // numBytes > 0; std::bad_alloc when the heap has no room.
    explicit TAlignedScratch(int64_t numBytes)
        : fData(static_cast<double*>(MtxAllocAlignZero(numBytes, fMem))) {
        if (fData == nullptr) throw std::bad_alloc();
    }
    ~TAlignedScratch() { MtxFree(fMem); }
    TAlignedScratch(const TAlignedScratch&) = delete;
    TAlignedScratch& operator=(const TAlignedScratch&) = delete;

    double* Data() const noexcept { return fData; }

private:
    void* fMem = nullptr;
    double* fData;
};

// Bytes per row of an N-column buffer, N rounded up to even: in an aligned block every row then
// starts 16-byte aligned.
inline int32_t EvenLineWidth(int32_t N) {
    return CheckedMul(CheckedAdd(N, N & 1), 8);
}

} // namespace voralin
