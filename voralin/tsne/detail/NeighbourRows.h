// What the exact and the approximate neighbour search share: the input as contiguous rows, the
// check of k, and the final direct distances in sorted order.
#pragma once

#include <cstdint>
#include <vector>

#include "voralin/tsne/NearestNeighbours.h"

namespace voralin::detail {

// X's rows as one contiguous row-major array.
[[nodiscard]] std::vector<double> ContiguousRows(const TDoubleMatrix& X);
// A std::runtime_error unless 1 <= k < n.
void CheckNeighbourCount(int32_t n, int32_t k);
// Replaces every distance by the direct sum of squares and sorts each row by (distance, index).
void ExactDistancesSorted(const std::vector<double>& rows, int32_t d, TNeighbours& nb,
                          int32_t shares);

} // namespace voralin::detail
