// The repulsive part of the t-SNE gradient by the Barnes–Hut method, for 1-, 2- and 3-dimensional
// embeddings.
//
// With w_ij = 1 / (1 + |y_i - y_j|^2) the gradient needs, per point, rep_i = sum_j w_ij^2 (y_i -
// y_j), and once Z = sum_{i != j} w_ij. A tree of cubic cells (2^dims children each) over the
// embedding replaces every cell whose width is below theta times its distance from y_i by its
// point count at its centre of mass; theta = 0 sums every pair. O(n log n) per evaluation.
#pragma once

#include <cstdint>

namespace voralin {

inline constexpr double kDefaultBarnesHutTheta = 0.5;

// Y: n points of dims coordinates, row by row; rep receives n x dims values. Returns Z. The
// points are shared out in tree order; the result does not depend on the share count.
double BarnesHutRepulsion(const double* Y, int32_t n, int32_t dims, double theta, double* rep,
                          int32_t shares);

} // namespace voralin
