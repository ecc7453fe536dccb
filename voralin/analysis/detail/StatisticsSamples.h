// What the statistical test units share: samples as plain arrays, their mean and variance, and
// the histogram count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "voralin/matrix/Matrix.h"

namespace voralin::stats_detail {

using TSample = std::vector<double>;

// The window's elements row by row (the one-shot tests) or column by column (the prepared
// tests, as AsVector(true)).
TSample RowMajorSample(const TDoubleMatrix& m);
TSample ColMajorSample(const TDoubleMatrix& m);

// The elements of a single-row window, in place.
std::span<double> RowElements(TDoubleMatrix& row) noexcept;
std::span<const double> RowElements(const TDoubleMatrix& row) noexcept;

// Mean and unbiased variance (a single value: variance 0). The kernel's assertion
// "No data assigned" for an empty sample.
TMeanVarRec MeanVarOf(std::span<const double> values);

// Counts values into count bins over [minV, maxV]: bins 0 .. count - 2 of width
// (maxV - minV)/(count - 1), the last bin for values ≥ maxV, values below minV (and NaN) in
// bin 0.
void HistogramCount(std::span<const double> values, double* bins, int32_t count, double minV,
                    double maxV);

} // namespace voralin::stats_detail
