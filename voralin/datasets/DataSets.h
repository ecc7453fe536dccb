// The demo's synthetic datasets and the mapping of a two-column matrix to pixel points: what the
// window and the command-line program draw, free of any window toolkit.
#pragma once

#include <cstdint>
#include <vector>

#include "voralin/datasets/DemoSettings.h"
#include "voralin/matrix/Matrix.h"

namespace voralin {

// Every dataset: 100 points in the plane, one per row (column 0 x, column 1 y); the first
// Height() div 2 rows form the first group, the rest the second.
inline constexpr int32_t cDataSetWidth = 2;
inline constexpr int32_t cDataSetHeight = 100;

// Two circular Gaussian clusters of standard deviation 0.2 centred at (0.5, 0.5) and
// (-0.5, -0.5), one Gaussian draw per element in row-major order. A new matrix of mtxCls.
// seed 0 (what the window uses) takes a fresh seed from the tick counter, so every call is a
// new draw; any other seed repeats its dataset.
[[nodiscard]] IMatrix CreateGaussDataSet(TDoubleMatrixClass mtxCls, int32_t seed = 0);
// Two noisy rings around the origin: radius [2.0, 2.2) for the first group, [0.2, 0.4) for
// the second; per row an angle draw, then a radius draw; x is the sine, y the cosine.
[[nodiscard]] IMatrix CreateCircleDataSet(TDoubleMatrixClass mtxCls, int32_t seed = 0);

// A pixel position in the drawing area's client coordinates (origin top left, y down).
struct TScatterPoint {
    int32_t X;
    int32_t Y;
    friend bool operator==(const TScatterPoint&, const TScatterPoint&) = default;
};

// Maps row i of the two-column matrix M to a pixel of a pixelWidth x pixelHeight area: each
// axis spans the column's [min - 0.1, max + 0.1] (data units), y grows upwards, halves round to
// the even pixel. M's view is moved column by column and always left on the full matrix, also
// when an error leaves (M needs two columns: "Dimension x error" otherwise). A coordinate with
// no 32-bit pixel (NaN, infinite, too far out) becomes INT32_MIN, far outside any area.
std::vector<TScatterPoint> ScatterPoints(TDoubleMatrix& M, int32_t pixelWidth, int32_t pixelHeight);
std::vector<TScatterPoint> ScatterPoints(const IMatrix& M, int32_t pixelWidth, int32_t pixelHeight);
// The same mapping on the area inside a margin of radius pixels (one more on the right and at
// the bottom, where a dot's last column and row fall), shifted back into the whole area: dots of
// that radius around the points stay whole at the edges.
std::vector<TScatterPoint> ScatterPointsInside(const IMatrix& M, int32_t pixelWidth,
                                               int32_t pixelHeight, int32_t radius);

// Fill of point i of n: the first n div 2 points are the first group (red), the rest blue.
TRGBColor PointFillColor(int32_t i, int32_t n) noexcept;

} // namespace voralin
