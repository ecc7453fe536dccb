// The k nearest neighbours (squared Euclidean distance) of every example, itself excluded: the
// input of the sparse affinities.
//
// ExactNeighbours compares every pair, tile by tile, by the norm expansion
// |x|^2 + |y|^2 - 2 X Y^T with the library's products: O(n^2 d) time and O(n k) memory, never an
// n x n matrix. ApproxNeighbours searches a hierarchical navigable small-world graph (hnswlib):
// about O(n log n) time, most but not all true neighbours (the recall). Both give each example's
// neighbours in increasing distance (ties by index), with their distances computed directly.
#pragma once

#include <cstdint>
#include <vector>

#include "voralin/matrix/Matrix.h"

namespace voralin {

// The k nearest neighbours of each of n examples, nearest first.
struct TNeighbours {
    int32_t n = 0;
    int32_t k = 0;
    // Row i's neighbours are index[i k .. i k + k - 1], their squared distances dist2[...].
    std::vector<int32_t> index;
    std::vector<double> dist2;
};

// X: n examples as rows. A std::runtime_error unless 1 <= k < n.
[[nodiscard]] TNeighbours ExactNeighbours(const TDoubleMatrix& X, int32_t k, int32_t shares);
// seed fixes the graph's random levels; the graph is built on the calling thread, the searches
// run on the shares, and the result repeats exactly for any share count.
[[nodiscard]] TNeighbours ApproxNeighbours(const TDoubleMatrix& X, int32_t k, int32_t shares,
                                           int32_t seed);

// The fraction of the true neighbours (exact.index) that approx also found, row by row.
[[nodiscard]] double NeighbourRecall(const TNeighbours& approx, const TNeighbours& exact);

} // namespace voralin
