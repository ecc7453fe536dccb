// AVX reductions: MatrixMax, MatrixMin, MatrixElementwiseNorm2, MatrixSum, MatrixMean,
// MatrixVar, MatrixMeanVar and MatrixNormalize.
//
// Summation orders (they fix the rounding; everything else is as in the generic kernels):
//   row sums: two 4-lane accumulators, the first taking pieces 1 and 3 of every 16-element step,
//     the second pieces 2 and 4; their sum folded to (lane0 + lane1, lane2 + lane3); the
//     remaining pairs added to that in order, a last odd element to its low lane; then low + high.
//   sums of squares (norms, the deviations of the variance): one 4-lane accumulator taking the
//     4-element pieces in order (across all rows for the elementwise norm), a remaining pair in
//     lanes 0 and 1, a remaining single element in lane 0; then (lane0 + lane1) + (lane2 + lane3).
//   column-wise sums: every column top to bottom, four (then two, then one) columns at a time, so
//     each equals the generic sum bit for bit.
#include "voralin/kernels/avx/AVXKernelBase.h"

namespace voralin::avx {

namespace {

template <bool kAligned>
double RowSum(const double* p, int32_t n) {
    __m256d a0 = _mm256_setzero_pd();
    __m256d a1 = _mm256_setzero_pd();
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        a0 = _mm256_add_pd(a0, Load4<kAligned>(p + x));
        a1 = _mm256_add_pd(a1, Load4<kAligned>(p + x + 4));
        a0 = _mm256_add_pd(a0, Load4<kAligned>(p + x + 8));
        a1 = _mm256_add_pd(a1, Load4<kAligned>(p + x + 12));
    }
    const __m256d t = _mm256_add_pd(a0, a1);
    __m128d s = _mm_hadd_pd(_mm256_castpd256_pd128(t), _mm256_extractf128_pd(t, 1));
    for (; x + 2 <= n; x += 2)
        s = _mm_add_pd(s, _mm_loadu_pd(p + x));
    if (x < n) s = _mm_add_sd(s, _mm_load_sd(p + x));
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

// acc += f(piece) over one row in the sum-of-squares order; f squares (after centring).
template <bool kAligned, class TSquare>
__m256d AddSquares(__m256d acc, const double* p, int32_t n, TSquare square) {
    int32_t x = 0;
    for (; x + 4 <= n; x += 4)
        acc = _mm256_add_pd(acc, square(Load4<kAligned>(p + x)));
    // Zero upper lanes, once squared, add +0: the accumulator keeps its other lanes.
    if (n - x >= 2) {
        acc =
            _mm256_add_pd(acc, _mm256_and_pd(square(_mm256_castpd128_pd256(_mm_loadu_pd(p + x))),
                                             _mm256_castsi256_pd(_mm256_set_epi64x(0, 0, -1, -1))));
        x += 2;
    }
    if (x < n)
        acc =
            _mm256_add_pd(acc, _mm256_and_pd(square(_mm256_castpd128_pd256(_mm_load_sd(p + x))),
                                             _mm256_castsi256_pd(_mm256_set_epi64x(0, 0, 0, -1))));
    return acc;
}

__m256d Square(__m256d v) {
    return _mm256_mul_pd(v, v);
}

template <bool kAligned>
double RowSumOfSquares(const double* p, int32_t n) {
    return Reduce1(AddSquares<kAligned>(_mm256_setzero_pd(), p, n, Square));
}

template <bool kAligned>
double RowSquaredDeviations(const double* p, int32_t n, double mean) {
    const __m256d m = _mm256_set1_pd(mean);
    return Reduce1(AddSquares<kAligned>(_mm256_setzero_pd(), p, n,
                                        [m](__m256d v) { return Square(_mm256_sub_pd(v, m)); }));
}

// Columns per pass of the column-wise reductions: their running sums stay in the first-level
// cache while whole row pieces stream past, so every cache line read is used in full.
constexpr int32_t kColumnChunk = 256;
// Up to this many rows, groups of 32 columns are summed in registers instead (walking down a
// tall block column group by column group would touch a new page on every row).
constexpr int32_t kRegisterRows = 256;

// acc[x] += term(row[x], x) for x < n, four columns per step; each column still sums top to
// bottom. TTerm maps a vector of four elements and a single element.
template <class TTerm>
void AddRowPiece(double* acc, const double* row, int32_t x0, int32_t n, const TTerm& term) {
    int32_t x = 0;
    for (; x + 4 <= n; x += 4)
        _mm256_storeu_pd(acc + x, _mm256_add_pd(_mm256_loadu_pd(acc + x),
                                                term(_mm256_loadu_pd(row + x), x0 + x)));
    for (; x < n; ++x)
        acc[x] = acc[x] + term(row[x], x0 + x);
}

// Column sums of term(element, column) top to bottom; store(x, sum) receives them.
template <class TTerm, class TStore>
void ColumnTerms(const double* Src, int32_t srcLineWidth, int32_t width, int32_t height,
                 const TTerm& term, TStore store) {
    double acc[kColumnChunk];
    for (int32_t x0 = 0; x0 < width; x0 += kColumnChunk) {
        const int32_t n = width - x0 < kColumnChunk ? width - x0 : kColumnChunk;
        for (int32_t x = 0; x < n; ++x)
            acc[x] = 0.0;
        int32_t x = 0;
        // Short blocks: 32 columns at a time in registers down all rows.
        if (height <= kRegisterRows)
            for (; x + 32 <= n; x += 32) {
                __m256d r[8];
                for (__m256d& v : r)
                    v = _mm256_setzero_pd();
                for (int32_t y = 0; y < height; ++y) {
                    const double* row = Line(Src, srcLineWidth, y) + x0 + x;
                    for (int k = 0; k < 8; ++k)
                        r[k] =
                            _mm256_add_pd(r[k], term(_mm256_loadu_pd(row + 4 * k), x0 + x + 4 * k));
                }
                for (int k = 0; k < 8; ++k)
                    _mm256_storeu_pd(acc + x + 4 * k, r[k]);
            }
        for (int32_t y = 0; y < height; ++y)
            AddRowPiece(acc + x, Line(Src, srcLineWidth, y) + x0 + x, x0 + x, n - x, term);
        for (int32_t x = 0; x < n; ++x)
            store(x0 + x, acc[x]);
    }
}

struct TPlain {
    __m256d operator()(__m256d v, int32_t) const { return v; }
    double operator()(double v, int32_t) const { return v; }
};

// (x - mean[column])^2, or x^2 without means.
struct TSquaredDeviation {
    const double* mean;
    __m256d operator()(__m256d v, int32_t x) const {
        const __m256d d = mean ? _mm256_sub_pd(v, _mm256_loadu_pd(mean + x)) : v;
        return _mm256_mul_pd(d, d);
    }
    double operator()(double v, int32_t x) const {
        const double d = mean ? v - mean[x] : v;
        return d * d;
    }
};

template <class TStore>
void ColumnSums(const double* Src, int32_t srcLineWidth, int32_t width, int32_t height,
                TStore store) {
    ColumnTerms(Src, srcLineWidth, width, height, TPlain{}, store);
}

// Column-wise sums of squared deviations from mean[x] (or of squares, mean null), top to bottom.
void ColumnSquares(const double* Src, int32_t srcLineWidth, int32_t width, int32_t height,
                   const double* mean, double* q) {
    ColumnTerms(Src, srcLineWidth, width, height, TSquaredDeviation{mean},
                [q](int32_t x, double s) { q[x] = s; });
}

// A contiguous column asked for column-wise is one row asked for row-wise.
bool ReshapeColumn(int32_t& width, int32_t& height, int32_t& srcLineWidth, bool& RowWise) {
    if (RowWise || width != 1 || srcLineWidth != 8) return false;
    width = height;
    height = 1;
    srcLineWidth = 0;
    RowWise = true;
    return true;
}

void CheckReduction(int32_t destLineWidth, int32_t srcLineWidth, int32_t width, bool RowWise,
                    int32_t rowWiseDest) {
    VORALIN_ASSERT(FitsLine(srcLineWidth, width) &&
                       int64_t{destLineWidth} >= (RowWise ? rowWiseDest : int64_t{width} * 8),
                   "Dimension error");
}

bool SrcAligned(const double* Src, int32_t srcLineWidth) {
    return Aligned32(Src) && srcLineWidth % 32 == 0;
}

double Divisor(int32_t n, bool unbiased) {
    return unbiased ? (n > 1 ? double(n - 1) : 1.0) : double(n);
}

// Mean and variance of every row or column; put(k, mean, var) stores them.
template <class TPut>
void MeanVars(const double* Src, int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise,
              bool unbiased, TPut put) {
    if (RowWise) {
        const bool al = SrcAligned(Src, srcLineWidth);
        for (int32_t y = 0; y < height; ++y) {
            const double* p = Line(Src, srcLineWidth, y);
            const double mean = (al ? RowSum<true>(p, width) : RowSum<false>(p, width)) / width;
            const double q = al ? RowSquaredDeviations<true>(p, width, mean)
                                : RowSquaredDeviations<false>(p, width, mean);
            put(y, mean, q / Divisor(width, unbiased));
        }
        return;
    }
    // Means first, kept in the squares' buffer while the deviations are summed per chunk.
    constexpr int32_t kChunk = 64;
    double mean[kChunk];
    double q[kChunk];
    for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
        const int32_t n = width - x0 < kChunk ? width - x0 : kChunk;
        ColumnSums(Src + x0, srcLineWidth, n, height,
                   [&](int32_t x, double s) { mean[x] = s / height; });
        ColumnSquares(Src + x0, srcLineWidth, n, height, mean, q);
        for (int32_t x = 0; x < n; ++x)
            put(x0 + x, mean[x], q[x] / Divisor(height, unbiased));
    }
}

// Lane-wise "replace when greater" (maximum) or "replace when smaller or equal" (minimum).
template <bool kMax>
__m256d Better(__m256d v, __m256d m) {
    if constexpr (kMax)
        return _mm256_max_pd(v, m);
    else
        return _mm256_blendv_pd(m, v, _mm256_cmp_pd(v, m, _CMP_LE_OQ));
}

template <bool kMax>
double Extreme(const double* mt, int32_t width, int32_t height, int32_t LineWidth) {
    const double start = kMax ? kMaxSearchStart : kMinSearchStart;
    const auto better = [](double x, double m) { return kMax ? x > m : x <= m; };
    // Four independent lane-wise searches over 16-element steps, then 4-element steps.
    __m256d m4[4];
    for (__m256d& m : m4)
        m = _mm256_set1_pd(start);
    double m = start;
    const int32_t w4 = width & ~3;
    for (int32_t y = 0; y < height; ++y) {
        const double* p = Line(mt, LineWidth, y);
        int32_t x = 0;
        for (; x + 16 <= width; x += 16)
            for (int k = 0; k < 4; ++k)
                m4[k] = Better<kMax>(_mm256_loadu_pd(p + x + 4 * k), m4[k]);
        for (; x < w4; x += 4)
            m4[0] = Better<kMax>(_mm256_loadu_pd(p + x), m4[0]);
        for (x = w4; x < width; ++x)
            if (better(p[x], m)) m = p[x];
    }
    const __m256d all = Better<kMax>(Better<kMax>(m4[3], m4[2]), Better<kMax>(m4[1], m4[0]));
    double lanes[4];
    _mm256_storeu_pd(lanes, all);
    double r = lanes[0];
    for (int k = 1; k < 4; ++k)
        if (better(lanes[k], r)) r = lanes[k];
    if (better(m, r)) r = m;
    return r;
}

} // namespace

double MatrixMax(const double* mt, int32_t width, int32_t height, int32_t LineWidth) {
    if (!CheckExtremeArgs(width, height, LineWidth)) return kMaxSearchStart;
    const double r = Extreme<true>(mt, width, height, LineWidth);
    _mm256_zeroupper();
    return r;
}

double MatrixMin(const double* mt, int32_t width, int32_t height, int32_t LineWidth) {
    if (!CheckExtremeArgs(width, height, LineWidth)) return kMinSearchStart;
    const double r = Extreme<false>(mt, width, height, LineWidth);
    _mm256_zeroupper();
    return r;
}

double MatrixElementwiseNorm2(const double* dest, int32_t LineWidth, int32_t width, int32_t height,
                              bool doSqrt) {
    if (width <= 0 || height <= 0) return 0.0;
    if (width == 1 && LineWidth == 8) {
        width = height;
        height = 1;
        LineWidth = 0;
    }
    __m256d acc = _mm256_setzero_pd();
    const bool al = SrcAligned(dest, LineWidth);
    for (int32_t y = 0; y < height; ++y) {
        const double* p = Line(dest, LineWidth, y);
        acc =
            al ? AddSquares<true>(acc, p, width, Square) : AddSquares<false>(acc, p, width, Square);
    }
    const double s = Reduce1(acc);
    const double r = doSqrt ? _mm_cvtsd_f64(_mm_sqrt_pd(_mm_set_sd(s))) : s;
    _mm256_zeroupper();
    return r;
}

namespace {

void Sums(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
          int32_t width, int32_t height, bool RowWise, bool mean) {
    if (width <= 0 || height <= 0) return;
    CheckReduction(destLineWidth, srcLineWidth, width, RowWise, 8);
    ReshapeColumn(width, height, srcLineWidth, RowWise);
    if (RowWise) {
        const bool al = SrcAligned(Src, srcLineWidth);
        for (int32_t y = 0; y < height; ++y) {
            const double* p = Line(Src, srcLineWidth, y);
            const double s = al ? RowSum<true>(p, width) : RowSum<false>(p, width);
            *Line(dest, destLineWidth, y) = mean ? s / width : s;
        }
    } else {
        ColumnSums(Src, srcLineWidth, width, height,
                   [&](int32_t x, double s) { dest[x] = mean ? s / height : s; });
    }
    _mm256_zeroupper();
}

} // namespace

void MatrixSum(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
               int32_t width, int32_t height, bool RowWise) {
    Sums(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise, false);
}

void MatrixMean(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height, bool RowWise) {
    Sums(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise, true);
}

void MatrixVar(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
               int32_t width, int32_t height, bool RowWise, bool unbiased) {
    if (width <= 0 || height <= 0) return;
    CheckReduction(destLineWidth, srcLineWidth, width, RowWise, 8);
    ReshapeColumn(width, height, srcLineWidth, RowWise);
    MeanVars(Src, srcLineWidth, width, height, RowWise, unbiased,
             [&](int32_t k, double, double var) {
                 if (RowWise)
                     *Line(dest, destLineWidth, k) = var;
                 else
                     dest[k] = var;
             });
    _mm256_zeroupper();
}

void MatrixMeanVar(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                   int32_t width, int32_t height, bool RowWise, bool unbiased) {
    if (width <= 0 || height <= 0) return;
    CheckReduction(destLineWidth, srcLineWidth, width, RowWise, 16);
    // Column-wise results take two rows (means, then variances), a reshaped column one pair.
    const bool reshaped = ReshapeColumn(width, height, srcLineWidth, RowWise);
    MeanVars(Src, srcLineWidth, width, height, RowWise, unbiased,
             [&](int32_t k, double mean, double var) {
                 if (reshaped) {
                     dest[0] = mean;
                     *Line(dest, destLineWidth, 1) = var;
                 } else if (RowWise) {
                     double* d = Line(dest, destLineWidth, k);
                     d[0] = mean;
                     d[1] = var;
                 } else {
                     dest[k] = mean;
                     Line(dest, destLineWidth, 1)[k] = var;
                 }
             });
    _mm256_zeroupper();
}

void MatrixNormalize(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                     int32_t width, int32_t height, bool RowWise) {
    if (width <= 0 || height <= 0) return;
    VORALIN_ASSERT(FitsLine(srcLineWidth, width) && FitsLine(destLineWidth, width),
                   "Dimension error");
    if (!RowWise && width == 1 && srcLineWidth == 8 && destLineWidth == 8) {
        width = height;
        height = 1;
        srcLineWidth = destLineWidth = 0;
        RowWise = true;
    }
    const auto scaleRow = [width](double* d, const double* s, double f) {
        const __m256d f4 = _mm256_set1_pd(f);
        int32_t x = 0;
        for (; x + 4 <= width; x += 4)
            _mm256_storeu_pd(d + x, _mm256_mul_pd(_mm256_loadu_pd(s + x), f4));
        for (; x < width; ++x)
            d[x] = s[x] * f;
    };
    if (RowWise) {
        const bool al = SrcAligned(Src, srcLineWidth);
        for (int32_t y = 0; y < height; ++y) {
            const double* s = Line(Src, srcLineWidth, y);
            const double q =
                al ? RowSumOfSquares<true>(s, width) : RowSumOfSquares<false>(s, width);
            scaleRow(Line(dest, destLineWidth, y), s,
                     1.0 / _mm_cvtsd_f64(_mm_sqrt_pd(_mm_set_sd(q))));
        }
    } else {
        constexpr int32_t kChunk = 64;
        double f[kChunk];
        for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
            const int32_t n = width - x0 < kChunk ? width - x0 : kChunk;
            ColumnSquares(Src + x0, srcLineWidth, n, height, nullptr, f);
            for (int32_t x = 0; x < n; ++x)
                f[x] = 1.0 / _mm_cvtsd_f64(_mm_sqrt_pd(_mm_set_sd(f[x])));
            for (int32_t y = 0; y < height; ++y) {
                const double* s = Line(Src, srcLineWidth, y) + x0;
                double* d = Line(dest, destLineWidth, y) + x0;
                for (int32_t x = 0; x < n; ++x)
                    d[x] = s[x] * f[x];
            }
        }
    }
    _mm256_zeroupper();
}

} // namespace voralin::avx
