// How much memory an exact t-SNE run takes, known before anything is allocated: its n x n
// matrices (distances, affinities, kernel, gradient terms) dominate everything else.
#pragma once

#include <cstdint>
#include <string>

namespace voralin::cli {

// The largest n whose n x n matrix still has a 32-bit element count.
inline constexpr int64_t cMaxMatrixRows = 46340;

// Bytes of a run on rows x cols input with dims output dimensions.
int64_t EstimateRunBytes(int64_t rows, int64_t cols, int64_t dims) noexcept;

// The most rows a run with cols input columns and dims outputs may have within budget bytes
// (never above cMaxMatrixRows); 0 when not even one row fits.
int64_t MaxRowsWithin(int64_t budget, int64_t cols, int64_t dims) noexcept;

// What this process may still allocate: the kernel's available-memory figure, lowered by a
// control group's limit; 0 when neither can be read.
int64_t AvailableMemoryBytes();

// "1.5 GiB", "640 MiB", ...
std::string FormatBytes(int64_t bytes);

} // namespace voralin::cli
