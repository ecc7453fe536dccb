// AVX-512 reductions: MatrixMax, MatrixMin, MatrixElementwiseNorm2 and MatrixSum.
//
// Orders: the extremes are lane-wise searches from the start value, then across the lanes (an
// order that changes no result). Row sums and the squares of the norm: four 8-lane accumulators
// taking the vectors of every 32-element step in turn, the remaining vectors and the masked tail
// into the first; folded as (a0 + a1) + (a2 + a3) and then across the lanes pairwise. The order
// follows the element index alone, never the address, so a sum repeats bit for bit wherever
// its data lie. Column sums run
// every column top to bottom, 128 columns (16 vectors) per pass down the rows, so each equals the
// generic sum bit for bit.
#include "voralin/kernels/avx512/AVX512KernelBase.h"

namespace voralin::avx512 {
namespace {

// Rows from this length on are read through aligned loads (TAlignedReader): a long row streams
// from memory, where a load across two cache lines halves the bandwidth; a short one is likely
// in cache, where plain loads cost less than putting vectors together. Both give the same
// vectors, so the choice changes no result.
constexpr int32_t kStreamedRow = 256;

// Plain loads of p[8j .. 8j + 7] in turn, lanes past n zero.
class TPlainReader {
public:
    TPlainReader(const double* p, int64_t n) : fP(p), fN(n) {}
    __m512d Next() {
        const double* q = fP;
        fP += 8;
        const int64_t left = fN;
        fN -= 8;
        return left >= 8 ? _mm512_loadu_pd(q) : _mm512_maskz_loadu_pd(FirstLanes(left), q);
    }

private:
    const double* fP;
    int64_t fN;
};

// Sum over a row of f(x) for every element (f(0) must be 0: lanes past the row are zeros).
template <class TReader, class TTerm>
inline __m512d AddRowFrom(__m512d acc[4], TReader row, int32_t n, const TTerm& term) {
    int32_t x = 0;
    for (; x + 32 <= n; x += 32)
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            acc[k] = _mm512_add_pd(acc[k], term(row.Next()));
    for (; x < n; x += 8)
        acc[0] = _mm512_add_pd(acc[0], term(row.Next()));
    return _mm512_add_pd(_mm512_add_pd(acc[0], acc[1]), _mm512_add_pd(acc[2], acc[3]));
}

template <class TTerm>
inline __m512d AddRow(__m512d acc[4], const double* p, int32_t n, const TTerm& term) {
    return n >= kStreamedRow ? AddRowFrom(acc, TAlignedReader(p, n), n, term)
                             : AddRowFrom(acc, TPlainReader(p, n), n, term);
}

inline __m512d Same(__m512d v) {
    return v;
}
inline __m512d Square(__m512d v) {
    return _mm512_mul_pd(v, v);
}

template <bool kMax>
double Extreme(const double* mt, int32_t width, int32_t height, int32_t LineWidth) {
    const double start = kMax ? kMaxSearchStart : kMinSearchStart;
    const __m512d s = _mm512_set1_pd(start);
    __m512d m[4] = {s, s, s, s};
    // An element replaces the running value when greater (maximum) or smaller or equal
    // (minimum); masked lanes keep it.
    const auto better = [](__m512d v, __m512d cur, __mmask8 lanes) {
        const __mmask8 take = kMax ? _mm512_mask_cmp_pd_mask(lanes, v, cur, _CMP_GT_OQ)
                                   : _mm512_mask_cmp_pd_mask(lanes, v, cur, _CMP_LE_OQ);
        return _mm512_mask_mov_pd(cur, take, v);
    };
    const auto search = [&](auto row) {
        int32_t x = 0;
        for (; x + 32 <= width; x += 32)
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
                m[k] = better(row.Next(), m[k], 0xFF);
        for (; x < width; x += 8)
            m[0] = better(row.Next(), m[0], FirstLanes(width - x));
    };
    for (int32_t y = 0; y < height; ++y) {
        const double* p = Line(mt, LineWidth, y);
        if (width >= kStreamedRow)
            search(TAlignedReader(p, width));
        else
            search(TPlainReader(p, width));
    }
    double lanes[32];
    for (int k = 0; k < 4; ++k)
        _mm512_storeu_pd(lanes + 8 * k, m[k]);
    double r = start;
    for (double v : lanes)
        if (kMax ? v > r : v <= r) r = v;
    return r;
}

// Columns summed per pass down the rows: 16 accumulators, so each row is read as 1 KiB in one.
constexpr int32_t kColumnStrip = 128;

// n <= 8 * kVectors columns of the strip.
template <int kVectors>
void ColumnStrip(double* dest, const double* Src, int32_t srcLineWidth, int32_t n, int32_t height) {
    __m512d s[kVectors];
    __mmask8 m[kVectors];
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
        s[v] = _mm512_setzero_pd();
        m[v] = FirstLanes(n - 8 * v);
    }
    for (int32_t y = 0; y < height; ++y) {
        TPlainReader row(Line(Src, srcLineWidth, y), n);
#pragma GCC unroll 16
        for (int v = 0; v < kVectors; ++v)
            s[v] = _mm512_add_pd(s[v], row.Next());
    }
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v)
        _mm512_mask_storeu_pd(dest + 8 * v, m[v], s[v]);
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
    }
    // One set of accumulators across all rows.
    __m512d acc[4] = {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(),
                      _mm512_setzero_pd()};
    for (int32_t y = 0; y < height; ++y) {
        const __m512d row = AddRow(acc, Line(dest, LineWidth, y), width, Square);
        acc[0] = row;
        acc[1] = acc[2] = acc[3] = _mm512_setzero_pd();
    }
    const double s = SumLanes(acc[0]);
    _mm256_zeroupper();
    return doSqrt ? __builtin_sqrt(s) : s;
}

void MatrixSum(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
               int32_t width, int32_t height, bool RowWise) {
    if (!CheckReduceArgs(destLineWidth, srcLineWidth, width, height, RowWise, 8)) return;
    if (!RowWise && width == 1 && srcLineWidth == 8) {
        // A contiguous column is one row.
        width = height;
        height = 1;
        RowWise = true;
    }
    if (RowWise) {
        int32_t y = 0;
        // Short rows four at a time, each with its own accumulators in its own order, so that
        // one row's final folds overlap the others' loads.
        for (; width < kStreamedRow && y + 4 <= height; y += 4) {
            __m512d acc[4][4];
            TPlainReader rows[4] = {{Line(Src, srcLineWidth, y), width},
                                    {Line(Src, srcLineWidth, y + 1), width},
                                    {Line(Src, srcLineWidth, y + 2), width},
                                    {Line(Src, srcLineWidth, y + 3), width}};
#pragma GCC unroll 4
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    acc[r][k] = _mm512_setzero_pd();
            int32_t x = 0;
            for (; x + 32 <= width; x += 32)
#pragma GCC unroll 4
                for (int r = 0; r < 4; ++r)
#pragma GCC unroll 4
                    for (int k = 0; k < 4; ++k)
                        acc[r][k] = _mm512_add_pd(acc[r][k], rows[r].Next());
            for (; x < width; x += 8)
#pragma GCC unroll 4
                for (int r = 0; r < 4; ++r)
                    acc[r][0] = _mm512_add_pd(acc[r][0], rows[r].Next());
#pragma GCC unroll 4
            for (int r = 0; r < 4; ++r)
                *Line(dest, destLineWidth, y + r) = SumLanes(_mm512_add_pd(
                    _mm512_add_pd(acc[r][0], acc[r][1]), _mm512_add_pd(acc[r][2], acc[r][3])));
        }
        for (; y < height; ++y) {
            __m512d acc[4] = {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(),
                              _mm512_setzero_pd()};
            *Line(dest, destLineWidth, y) =
                SumLanes(AddRow(acc, Line(Src, srcLineWidth, y), width, Same));
        }
    } else {
        for (int32_t x0 = 0; x0 < width; x0 += kColumnStrip) {
            const int32_t n = width - x0 < kColumnStrip ? width - x0 : kColumnStrip;
            // As few vectors as the strip needs.
            if (n <= 8)
                ColumnStrip<1>(dest + x0, Src + x0, srcLineWidth, n, height);
            else if (n <= 32)
                ColumnStrip<4>(dest + x0, Src + x0, srcLineWidth, n, height);
            else
                ColumnStrip<kColumnStrip / 8>(dest + x0, Src + x0, srcLineWidth, n, height);
        }
    }
    _mm256_zeroupper();
}

} // namespace voralin::avx512
