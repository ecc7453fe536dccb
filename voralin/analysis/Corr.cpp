#include "voralin/analysis/Corr.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "voralin/analysis/SpecialFunctions.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin {

namespace {

// Keeps the significance finite at r = ±1.
constexpr double kPearsonGuard = 1e-20;
// √2: |zd| / √2 turns a standard normal deviate into the argument of erfc.
constexpr double kSqrtTwo = 1.4142136;

// The sample as one row: the matrix itself when its window is a single row, else a row copy of
// its elements (row by row) made through cls and held by copy.
TDoubleMatrix& SampleRow(const IMatrix& sample, IMatrix& copy, TDoubleMatrixClass cls) {
    TDoubleMatrix& m = ObjectOf(sample);
    if (m.Height() <= 1) return m;
    copy = IMatrix(cls->Create(m.SubMatrix(), m.VecLen(), 1));
    return *copy;
}

TMeanVarRec RowMeanVar(const TDoubleMatrix& row) {
    double meanVar[2];
    MatrixMeanVar(meanVar, sizeof(meanVar), row.StartElement(), row.LineWidth(), row.Width(), 1,
                  true, true);
    return {meanVar[0], meanVar[1]};
}

// Two-sided significance of a correlation r under Student's t with df degrees of freedom.
double TSignificance(double t, double df) {
    return IncompleteBeta(df / 2, 0.5, df / (df + t * t));
}

// Ascending, NaN behind every number: a strict weak order also for NaN values.
bool NaNLastLess(double a, double b) noexcept {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// Sorts key ascending and applies the same permutation to carried.
void SortCarrying(std::vector<double>& key, std::vector<double>& carried) {
    std::vector<size_t> order(key.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return NaNLastLess(key[a], key[b]); });
    std::vector<double> sortedKey(key.size()), sortedCarried(key.size());
    for (size_t i = 0; i < order.size(); ++i) {
        sortedKey[i] = key[order[i]];
        sortedCarried[i] = carried[order[i]];
    }
    key.swap(sortedKey);
    carried.swap(sortedCarried);
}

// Replaces the ascending values of w by their zero-based ranks, ties by their mid-rank; returns
// the tie sum Σ (t³ - t) over the groups of t equal values.
double SpearmanRanks(std::vector<double>& w) {
    const size_t n = w.size();
    double s = 0;
    size_t i = 0;
    while (i + 1 < n) {
        if (w[i + 1] != w[i]) {
            w[i] = static_cast<double>(i);
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < n && w[j] == w[i])
            ++j;
        const double rank = 0.5 * static_cast<double>(i + j - 1);
        for (size_t k = i; k < j; ++k)
            w[k] = rank;
        const double t = static_cast<double>(j - i);
        s += t * t * t - t;
        i = j;
    }
    if (i + 1 == n) w[i] = static_cast<double>(i);
    return s;
}

} // namespace

double TCorrelation::Correlate(const IMatrix& x, const IMatrix& y) {
    IMatrix xCopy, yCopy;
    TDoubleMatrix& xRow = SampleRow(x, xCopy, MatrixClass());
    TDoubleMatrix& yRow = SampleRow(y, yCopy, MatrixClass());
    VORALIN_ASSERT(xRow.Width() == yRow.Width(), "Dimension error");
    const int32_t n = xRow.Width();
    const TMeanVarRec mx = RowMeanVar(xRow);
    const TMeanVarRec my = RowMeanVar(yRow);
    xRow.AddInPlace(-mx.aMean);
    // The same row passed twice is centred once.
    if (&yRow != &xRow) yRow.AddInPlace(-my.aMean);
    // x · y as the product of the row x and the row y read as a column (its elements are
    // contiguous, so its line width as a column is one element).
    double dot = 0;
    MatrixMult(&dot, sizeof(dot), xRow.StartElement(), yRow.StartElement(), n, 1, 1, n,
               xRow.LineWidth(), sizeof(double));
    const double r = dot / (std::sqrt(mx.aVar * my.aVar) * (n - 1));
    return std::clamp(r, -1.0, 1.0);
}

double TCorrelation::Correlate(const IMatrix& x, const IMatrix& y, double& prob, double& z) {
    const double n = ObjectOf(x).VecLen();
    const double r = Correlate(x, y);
    const double df = n - 2;
    const double below = 1 - r + kPearsonGuard;
    const double above = 1 + r + kPearsonGuard;
    const double t = r * std::sqrt(df / (below * above));
    z = 0.5 * std::log(above / below);
    prob = TSignificance(t, df);
    return r;
}

double TCorrelation::CorrelateSpearman(const IMatrix& x, const IMatrix& y, double& zd,
                                       double& probd, double& rs, double& probrs) {
    std::vector<double> wx = ObjectOf(x).SubMatrix();
    std::vector<double> wy = ObjectOf(y).SubMatrix();
    VORALIN_ASSERT(wx.size() == wy.size(), "Error unequal length in x, y");
    SortCarrying(wx, wy);
    const double sf = SpearmanRanks(wx);
    SortCarrying(wy, wx);
    const double sg = SpearmanRanks(wy);
    double d = 0;
    for (size_t i = 0; i < wx.size(); ++i)
        d += (wx[i] - wy[i]) * (wx[i] - wy[i]);

    // Mean and variance of D under independence, corrected for ties.
    const double en = static_cast<double>(wx.size());
    const double en3n = en * en * en - en;
    const double aved = en3n / 6 - (sf + sg) / 12;
    double fac = (1 - sf / en3n) * (1 - sg / en3n);
    const double vard = (en - 1) * en * en * (en + 1) * (en + 1) / 36 * fac;
    zd = (d - aved) / std::sqrt(vard);
    probd = ErrFuncC(std::fabs(zd) / kSqrtTwo);

    rs = (1 - (6 / en3n) * (d + (sf + sg) / 12)) / std::sqrt(fac);
    fac = (1 + rs) * (1 - rs);
    if (fac > 0) {
        const double t = rs * std::sqrt((en - 2) / fac);
        probrs = TSignificance(t, en - 2);
    } else {
        probrs = 0;
    }
    return d;
}

IMatrix TCorrelation::Covariance(const IMatrix& x, const IMatrix& y, bool Unbiased) {
    const TDoubleMatrix& xm = ObjectOf(x);
    const TDoubleMatrix& ym = ObjectOf(y);
    if (xm.VecLen() != ym.VecLen())
        throw std::runtime_error("Error length of x and y must be the same");
    const int32_t n = xm.VecLen();
    IMatrix pairs(xm.ResultClass()->Create(2, n));
    const auto setColumn = [&](int32_t col, const TDoubleMatrix& sample) {
        if (sample.Width() == 1) {
            pairs->SetColumn(col, sample);
        } else {
            const IMatrix column(sample.Reshape(1, n, true));
            pairs->SetColumn(col, *column);
        }
    };
    setColumn(0, xm);
    setColumn(1, ym);
    return Covariance(pairs, Unbiased);
}

IMatrix TCorrelation::Covariance(const IMatrix& A, bool Unbiased) {
    const TDoubleMatrix& a = ObjectOf(A);
    const IMatrix mean(a.Mean(false));
    const IMatrix centred(a.SubVec(*mean, true));
    IMatrix result(centred->MultT1(*centred));
    const int32_t divisor = Unbiased ? a.Height() - 1 : a.Height();
    // One value for (i, j) and (j, i): the product's two triangles may differ in the last bit.
    TDoubleMatrix& c = *result;
    for (int32_t i = 0; i < c.Width(); ++i) {
        for (int32_t j = i; j < c.Width(); ++j) {
            const double v = divisor >= 1 ? c(j, i) / divisor : c(j, i);
            c(j, i) = v;
            c(i, j) = v;
        }
    }
    return result;
}

} // namespace voralin
