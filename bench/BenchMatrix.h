// Operands for the benchmark programs and the comparison: blocks from the library's aligned
// allocator; InstrSetName names the bound kernel family.
#pragma once

#include <cstdint>
#include <random>

#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin::bench {

// A matrix block from MtxAllocMatrix (rows 32-byte aligned and padded), filled with uniform
// values in [-1, 1) drawn from seed, or left zero for seed 0.
class TBenchMatrix {
public:
    TBenchMatrix(int32_t width, int32_t height, uint64_t seed) : fWidth(width), fHeight(height) {
        fData = MtxAllocMatrix(width, height, fLineWidth, fMem);
        if (seed == 0) return;
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                At(x, y) = dist(rng);
    }
    ~TBenchMatrix() { MtxFree(fMem); }
    TBenchMatrix(const TBenchMatrix&) = delete;
    TBenchMatrix& operator=(const TBenchMatrix&) = delete;

    double* Data() { return fData; }
    int32_t LineWidth() const { return fLineWidth; }
    int32_t Ld() const { return fLineWidth / 8; } // leading dimension in elements
    int32_t Width() const { return fWidth; }
    int32_t Height() const { return fHeight; }
    double& At(int32_t x, int32_t y) { return fData[int64_t(y) * Ld() + x]; }

private:
    int32_t fWidth;
    int32_t fHeight;
    int32_t fLineWidth = 0;
    void* fMem = nullptr;
    double* fData = nullptr;
};

// For the decompositions: n added to the diagonal of a square matrix of values in [-1, 1) makes
// it nonsingular and, symmetrised from its upper triangle, positive definite.
inline void MakeDominant(TBenchMatrix& a, bool symmetric) {
    const int32_t n = a.Width();
    for (int32_t y = 0; y < n; ++y) {
        if (symmetric)
            for (int32_t x = 0; x < y; ++x)
                a.At(x, y) = a.At(y, x);
        a.At(y, y) += n;
    }
}

using voralin::InstrSetName;

} // namespace voralin::bench
