// How much memory a t-SNE run takes, known before anything is allocated. The exact method's n x n
// matrices (distances, affinities, kernel, gradient terms) dominate everything else; the fast
// methods hold the neighbour lists and the sparse affinities, a fixed multiple of n k
// (k = 3 perplexity), beside copies of the input.
#pragma once

#include <cstdint>
#include <string>

#include "voralin/tsne/FastTSNE.h"

namespace voralin::cli {

// The largest n whose n x n matrix still has a 32-bit element count.
inline constexpr int64_t cMaxMatrixRows = 46340;

// Bytes of an exact run on rows x cols input with dims output dimensions.
int64_t EstimateRunBytes(int64_t rows, int64_t cols, int64_t dims) noexcept;
// Bytes of a run with the method as asked for (tmAuto: the one it picks for rows and dims) and
// the perplexity, with the neighbours searched as knn asks.
int64_t EstimateRunBytes(int64_t rows, int64_t cols, int64_t dims, TTSNEMethod method,
                         double perplexity, TTSNENeighbours knn) noexcept;

// The most rows an exact run with cols input columns and dims outputs may have within budget
// bytes (never above cMaxMatrixRows); 0 when not even one row fits.
int64_t MaxRowsWithin(int64_t budget, int64_t cols, int64_t dims) noexcept;
// Likewise for the method as asked for (the fast methods: never above the largest 32-bit count).
int64_t MaxRowsWithin(int64_t budget, int64_t cols, int64_t dims, TTSNEMethod method,
                      double perplexity, TTSNENeighbours knn) noexcept;

// What this process may still allocate: the kernel's available-memory figure, lowered by a
// control group's limit; 0 when neither can be read.
int64_t AvailableMemoryBytes();

// "1.5 GiB", "640 MiB", ...
std::string FormatBytes(int64_t bytes);

} // namespace voralin::cli
