// FMA matrix-vector kernels: MatrixMtxVecMult (dest := alpha * A*v + beta * dest) and
// MatrixMtxVecMultT (with At), the AVX kernels with fused multiply-adds.
//
// MatrixMtxVecMult sums each row like the A*Bt kernel: one 4-lane accumulator per row, lane l
// taking the elements k = l (mod 4) of the whole 4-element steps, a remaining pair in lanes 0
// and 1, a remaining single element in lane 0, then (lane0 + lane1) + (lane2 + lane3).
// MatrixMtxVecMultT sums each column top to bottom. Every result is then combined as
// alpha * sum + (beta * dest) with one rounding for the final multiply-add.
#include "voralin/kernels/fma/FMAKernelBase.h"

namespace voralin::fma {

namespace {

// How the members read v: contiguous, aligned or not (a strided v goes to the AVX member).
enum TVecRead { vAligned, vUnaligned };

template <TVecRead kRead>
__m256d LoadRow(const double* p) {
    if constexpr (kRead == vAligned)
        return _mm256_load_pd(p);
    else
        return _mm256_loadu_pd(p);
}

template <TVecRead kRead>
__m256d LoadV(const double* v, int32_t, int32_t k) {
    return LoadRow<kRead>(v + k);
}

// Sums of R rows from a against v, each in its own accumulator, stored into s.
template <int R, TVecRead kRead>
void RowDots(const double* a, int32_t lw, const double* v, int32_t inc, int32_t width, double* s) {
    __m256d acc[R];
    const double* row[R];
    for (int r = 0; r < R; ++r) {
        acc[r] = _mm256_setzero_pd();
        row[r] = Line(a, lw, r);
    }
    int32_t k = 0;
    for (; k + 4 <= width; k += 4) {
        const __m256d vv = LoadV<kRead>(v, inc, k);
        for (int r = 0; r < R; ++r)
            acc[r] = MulAdd(LoadRow<kRead>(row[r] + k), vv, acc[r]);
    }
    // Zero upper lanes add +0 products, which leave the accumulators as they were.
    if (width - k >= 2) {
        const __m256d vv =
            _mm256_zextpd128_pd256(_mm_set_pd(*Line(v, inc, k + 1), *Line(v, inc, k)));
        for (int r = 0; r < R; ++r)
            acc[r] = MulAdd(_mm256_zextpd128_pd256(_mm_loadu_pd(row[r] + k)), vv, acc[r]);
        k += 2;
    }
    if (k < width) {
        const __m256d vv = _mm256_zextpd128_pd256(_mm_set_sd(*Line(v, inc, k)));
        for (int r = 0; r < R; ++r)
            acc[r] = MulAdd(_mm256_zextpd128_pd256(_mm_load_sd(row[r] + k)), vv, acc[r]);
    }
    for (int r = 0; r < R; ++r)
        s[r] = Reduce1(acc[r]);
}

void Combine(double& d, double alpha, double beta, double s) {
    d = MulAdd(alpha, s, beta * d);
}

// Four rows per pass over v, the leftover rows one at a time.
template <TVecRead kRead>
void MtxVec(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
            int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height, double alpha,
            double beta) {
    int32_t y = 0;
    double s[4];
    for (; y + 4 <= height; y += 4) {
        RowDots<4, kRead>(Line(mt1, LineWidthMT, y), LineWidthMT, v, LineWidthV, width, s);
        for (int r = 0; r < 4; ++r)
            Combine(*Line(dest, destLineWidth, y + r), alpha, beta, s[r]);
    }
    for (; y < height; ++y) {
        RowDots<1, kRead>(Line(mt1, LineWidthMT, y), LineWidthMT, v, LineWidthV, width, s);
        Combine(*Line(dest, destLineWidth, y), alpha, beta, s[0]);
    }
}

// Columns x0 ... x0 + 4 * N - 1 summed down all rows, N accumulators of four columns.
template <int N>
void ColumnSums(const double* mt1, int32_t lw, const double* v, int32_t inc, int32_t height,
                int32_t x0, double* s) {
    __m256d acc[N];
    for (int c = 0; c < N; ++c)
        acc[c] = _mm256_setzero_pd();
    for (int32_t y = 0; y < height; ++y) {
        const __m256d vy = _mm256_set1_pd(*Line(v, inc, y));
        const double* row = Line(mt1, lw, y) + x0;
        for (int c = 0; c < N; ++c)
            acc[c] = MulAdd(vy, _mm256_loadu_pd(row + 4 * c), acc[c]);
    }
    for (int c = 0; c < N; ++c)
        _mm256_storeu_pd(s + 4 * c, acc[c]);
}

} // namespace

void MatrixMtxVecMult(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                      int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                      double alpha, double beta) {
    if (!CheckMtxVecMultArgs(width, height) || (alpha == 0.0 && beta == 1.0)) return;
    if (LineWidthV != 8)
        avx::MatrixMtxVecMult(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width, height,
                              alpha, beta);
    else if (Aligned32(mt1) && Aligned32(v) && LineWidthMT % 32 == 0)
        MtxVec<vAligned>(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width, height, alpha,
                         beta);
    else
        MtxVec<vUnaligned>(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width, height,
                           alpha, beta);
    _mm256_zeroupper();
}

void MatrixMtxVecMultT(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                       int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                       double alpha, double beta) {
    if (!CheckMtxVecMultArgs(width, height) || (alpha == 0.0 && beta == 1.0)) return;
    double s[16];
    int32_t x = 0;
    const auto combine = [&](int32_t n) {
        for (int32_t c = 0; c < n; ++c)
            Combine(*Line(dest, destLineWidth, x + c), alpha, beta, s[c]);
        x += n;
    };
    while (x + 16 <= width) {
        ColumnSums<4>(mt1, LineWidthMT, v, LineWidthV, height, x, s);
        combine(16);
    }
    while (x + 4 <= width) {
        ColumnSums<1>(mt1, LineWidthMT, v, LineWidthV, height, x, s);
        combine(4);
    }
    // The last columns one by one, each summed top to bottom.
    const int32_t rest = width - x;
    for (int32_t c = 0; c < rest; ++c) {
        double sum = 0.0;
        for (int32_t y = 0; y < height; ++y)
            sum = MulAdd(*Line(v, LineWidthV, y), Line(mt1, LineWidthMT, y)[x + c], sum);
        s[c] = sum;
    }
    combine(rest);
    _mm256_zeroupper();
}

} // namespace voralin::fma
