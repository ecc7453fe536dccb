// Sorting and selection on raw arrays of doubles.
#pragma once

#include <cstdint>

namespace voralin {

// Ascending in place; count < 2 does nothing.
void QuickSortDoubles(double* data, int32_t count);
// The element that would be at index k after an ascending sort; reorders data; 0.0 for count 0.
double KthSmallest(double* data, int32_t count, int32_t k);

} // namespace voralin
