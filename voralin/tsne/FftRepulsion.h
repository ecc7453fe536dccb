// The repulsive part of the t-SNE gradient by interpolation on an equispaced grid and convolution
// by FFT, for 1- and 2-dimensional embeddings.
//
// The sums the gradient needs, rep_i = sum_j w_ij^2 (y_i - y_j) and Z = sum_{i != j} w_ij with
// w_ij = 1 / (1 + |y_i - y_j|^2), all follow from the potentials phi_t(y) = sum_j K(y - y_j)
// q_t(j) of the kernel K = w^2 and the charges q = 1, y_j (each coordinate) and |y_j|^2, since
// w = (1 + |y_i|^2 - 2 <y_i, y_j> + |y_j|^2) K. The bounding square of the points is cut into
// intervals of at most kFftIntervalWidth (at least kFftMinIntervals per side), each holding
// kFftNodesPerInterval equispaced nodes; the charges are spread to the nodes of their interval by
// Lagrange interpolation, the node potentials are one convolution with K on the grid (an FFT of
// twice the grid's side, FFTW), and they are interpolated back to the points the same way.
// O(n + N log N) per evaluation for N grid nodes.
#pragma once

#include <cstdint>
#include <memory>

namespace voralin {

inline constexpr int32_t kFftNodesPerInterval = 3;
inline constexpr int32_t kFftMinIntervals = 50;
inline constexpr double kFftIntervalWidth = 1.0;

// Keeps the FFT plans and the grids from one evaluation to the next (they change only with the
// grid's size). One object serves one calculation at a time.
class TFftRepulsion {
public:
    // dims 1 or 2; a std::runtime_error otherwise.
    explicit TFftRepulsion(int32_t dims, int32_t minIntervals = kFftMinIntervals);
    ~TFftRepulsion();
    TFftRepulsion(const TFftRepulsion&) = delete;
    TFftRepulsion& operator=(const TFftRepulsion&) = delete;

    // Y: n points of dims coordinates, row by row; rep receives n x dims values. Returns Z.
    // The result does not depend on the share count.
    double Repulsion(const double* Y, int32_t n, double* rep, int32_t shares);

    // Intervals per side of the last evaluation's grid.
    int32_t Intervals() const noexcept { return fIntervals; }

private:
    struct TPlans;

    int32_t fDims;
    int32_t fMinIntervals;
    int32_t fIntervals = 0;
    std::unique_ptr<TPlans> fPlans;
};

} // namespace voralin
