// Samples as arrays, the histogram count and the histograms of TStatTest.
#include <algorithm>
#include <cmath>

#include "voralin/analysis/Statistics.h"
#include "voralin/analysis/detail/StatisticsSamples.h"
#include "voralin/core/detail/Raise.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/matrix/detail/Owned.h"

namespace voralin {

namespace stats_detail {

TSample RowMajorSample(const TDoubleMatrix& m) {
    return m.SubMatrix();
}

// For a window 2 wide and 3 high the order is (0,0), (0,1), (0,2), (1,0), (1,1), (1,2), with x
// first.
TSample ColMajorSample(const TDoubleMatrix& m) {
    TSample values;
    values.reserve(static_cast<size_t>(m.Width()) * static_cast<size_t>(m.Height()));
    for (int32_t x = 0; x < m.Width(); ++x)
        for (int32_t y = 0; y < m.Height(); ++y)
            values.push_back(m(x, y));
    return values;
}

// The span covers Width() adjacent elements from the window's start; further rows would be left
// out silently.
std::span<double> RowElements(TDoubleMatrix& row) noexcept {
    return {row.StartElement(), static_cast<size_t>(row.Width())};
}

std::span<const double> RowElements(const TDoubleMatrix& row) noexcept {
    return {row.StartElement(), static_cast<size_t>(row.Width())};
}

TMeanVarRec MeanVarOf(std::span<const double> values) {
    const auto n = static_cast<int32_t>(values.size());
    double meanVar[2];
    // The sample goes in as one row of n values. max(n, 1) keeps the line width positive for an
    // empty sample, so that the kernel's check on the data is what rejects it.
    MatrixMeanVar(meanVar, sizeof(meanVar), values.data(), std::max(n, 1) * 8, n, 1, true, true);
    return {meanVar[0], meanVar[1]};
}

void HistogramCount(std::span<const double> values, double* bins, int32_t count, double minV,
                    double maxV) {
    std::fill(bins, bins + count, 0.0);
    // With minV 0, maxV 10 and count 6 the width is 2: 3 falls into bin 1, 9.9 into bin 4, and 10
    // into bin 5. If minV equals maxV the width is 0, but then no value lies strictly between them
    // and the division is never reached.
    const double binWidth = (maxV - minV) / (count - 1);
    const double last = count - 1;
    for (double v : values) {
        double index = 0;
        if (v >= maxV) {
            index = last;
        } else if (v > minV) {
            // Rounding (or an infinite range) can put the quotient at or past the last bin.
            const double q = std::floor((v - minV) / binWidth);
            // An infinite minV gives inf/inf, a NaN that fails both comparisons and ends in bin 0,
            // so the integer cast below never sees it.
            index = q >= last ? last : (q >= 0 ? q : 0);
        }
        bins[static_cast<int32_t>(index)] += 1;
    }
}

} // namespace stats_detail

namespace {

using namespace stats_detail;

// The histograms of every row (RowWise) or column of data; range: the common [min, max], or
// null for each row's (column's) own.
TDoubleMatrix* CountBins(const TDoubleMatrix& data, int32_t nBins, bool RowWise,
                         const double* range) {
    // Past this check each row has at least one element, which dereferencing min_element and
    // max_element in countRow requires.
    if (data.Width() < 1 || data.Height() < 1) Raise("No data assigned");
    const auto countRow = [&](std::span<const double> row, double* bins) {
        const double lo = range ? range[0] : *std::min_element(row.begin(), row.end());
        const double hi = range ? range[1] : *std::max_element(row.begin(), row.end());
        HistogramCount(row, bins, nBins, lo, hi);
    };
    if (RowWise) {
        TOwned result(data.ResultClass()->Create(nBins, data.Height()));
        for (int32_t y = 0; y < data.Height(); ++y) {
            TSample row(data.Width());
            for (int32_t x = 0; x < data.Width(); ++x)
                row[x] = data(x, y);
            // Each histogram is counted straight into row y of the result, whose nBins elements
            // are adjacent.
            countRow(row, &(*result)(0, y));
        }
        return result.release();
    }
    // Columns become contiguous rows.
    const IMatrix columns(data.Transpose());
    // Here a histogram is a column of the result, whose elements are not adjacent, so it is
    // counted in bins and then copied. HistogramCount clears bins on each pass.
    TOwned result(data.ResultClass()->Create(data.Width(), nBins));
    TSample bins(nBins);
    // Read before the loop, because SetSubMatrix narrows the window to one row and Height() would
    // then no longer give the number of columns.
    const int32_t numColumns = columns->Height();
    for (int32_t c = 0; c < numColumns; ++c) {
        columns->SetSubMatrix(0, c, columns->Width(), 1);
        countRow(RowElements(*columns), bins.data());
        result->SetColumn(c, bins);
    }
    return result.release();
}

} // namespace

TDoubleMatrix* TStatTest::Histogram(const TDoubleMatrix& data, int32_t nBins, bool RowWise) {
    return CountBins(data, nBins, RowWise, nullptr);
}

TDoubleMatrix* TStatTest::Histogram(const TDoubleMatrix& data, int32_t nBins, double minVal,
                                    double maxVal, bool RowWise) {
    const double range[2] = {minVal, maxVal};
    return CountBins(data, nBins, RowWise, range);
}

IMatrix TStatTest::HistogramIntf(const IMatrix& data, int32_t nBins, bool RowWise) {
    return IMatrix(Histogram(ObjectOf(data), nBins, RowWise));
}

IMatrix TStatTest::HistogramIntf(const IMatrix& data, int32_t nBins, double minVal, double maxVal,
                                 bool RowWise) {
    return IMatrix(Histogram(ObjectOf(data), nBins, minVal, maxVal, RowWise));
}

} // namespace voralin
