// A strided block of doubles inside a guarded buffer, for kernel tests. Every double outside the
// block, row padding included, holds a guard value, so a kernel that writes outside its block or
// ignores the line width leaves a trace that GuardsIntact() reports.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace voralin::testing {

// Where a block lies in its buffer and what surrounds it.
struct TGuardedLayout {
    double guard; // every double outside the block
    // Start on a 32-byte boundary with a line width that is a multiple of 32 bytes; otherwise
    // 8 bytes past a boundary with `pad` doubles after each row.
    bool aligned = false;
    int32_t pad = 3;
    size_t lead = 4; // guard doubles before the start, at least
    size_t tail = 9; // guard doubles after the last row's padding, at least
};

class TGuardedBlock {
public:
    TGuardedBlock(int32_t width, int32_t height, const TGuardedLayout& layout)
        : fWidth(width), fHeight(height),
          fStride(layout.aligned ? (std::max(width, 1) + 3) / 4 * 4 : width + layout.pad),
          fGuard(layout.guard) {
        // kSlack doubles more than lead + tail leave room to move the start to its place.
        fStorage.assign(layout.lead + kSlack + static_cast<size_t>(fStride) * std::max(height, 1) +
                            layout.tail,
                        fGuard);
        const uintptr_t want = layout.aligned ? 0 : 8;
        fOffset = layout.lead;
        while (reinterpret_cast<uintptr_t>(fStorage.data() + fOffset) % 32 != want)
            ++fOffset;
    }
    TGuardedBlock(const TGuardedBlock&) = delete;
    TGuardedBlock& operator=(const TGuardedBlock&) = delete;

    double* Start() { return fStorage.data() + fOffset; }
    int32_t LineWidth() const { return fStride * 8; }
    int32_t Width() const { return fWidth; }
    int32_t Height() const { return fHeight; }
    double& operator()(int32_t x, int32_t y) {
        return fStorage[fOffset + static_cast<size_t>(y) * fStride + x];
    }

    void Randomize(std::mt19937_64& rng, double lo = -1.0, double hi = 1.0) {
        std::uniform_real_distribution<double> dist(lo, hi);
        for (int32_t y = 0; y < fHeight; ++y)
            for (int32_t x = 0; x < fWidth; ++x)
                (*this)(x, y) = dist(rng);
    }
    void Set(const std::vector<std::vector<double>>& rows) {
        for (int32_t y = 0; y < fHeight; ++y)
            for (int32_t x = 0; x < fWidth; ++x)
                (*this)(x, y) = rows[y][x];
    }
    void Fill(double v) {
        for (int32_t y = 0; y < fHeight; ++y)
            for (int32_t x = 0; x < fWidth; ++x)
                (*this)(x, y) = v;
    }
    // Row-major copy of the block's values.
    std::vector<double> Values() {
        std::vector<double> v;
        for (int32_t y = 0; y < fHeight; ++y)
            for (int32_t x = 0; x < fWidth; ++x)
                v.push_back((*this)(x, y));
        return v;
    }
    // The whole buffer, guards included, to show that nothing changed.
    const std::vector<double>& Raw() const { return fStorage; }

    bool GuardsIntact() const {
        for (size_t i = 0; i < fStorage.size(); ++i) {
            const int64_t rel = static_cast<int64_t>(i) - static_cast<int64_t>(fOffset);
            const bool inside = rel >= 0 && rel / fStride < fHeight && rel % fStride < fWidth;
            if (!inside && fStorage[i] != fGuard) return false;
        }
        return true;
    }

private:
    // At most this many doubles between an 8-byte aligned address and the wanted place.
    static constexpr size_t kSlack = 3;
    int32_t fWidth;
    int32_t fHeight;
    int32_t fStride;
    double fGuard;
    size_t fOffset;
    std::vector<double> fStorage;
};

} // namespace voralin::testing
