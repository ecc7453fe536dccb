// AVX-512 matrix-vector products: MatrixMtxVecMult (dest := alpha * A*v + beta * dest) and
// MatrixMtxVecMultT (with At), on contiguous v; a strided v goes to the FMA members.
//
// MatrixMtxVecMult: four rows per pass over v, each row a fused multiply-add chain per lane
// (lane l takes the elements k = l mod 8, the row's tail through a mask), then the lanes
// pairwise. MatrixMtxVecMultT: 64 result columns per pass down the rows, each column a fused
// chain top to bottom. Every result is then alpha * sum + (beta * dest), one rounding for the
// final multiply-add, as in the FMA family.
#include "voralin/kernels/avx512/AVX512KernelBase.h"

namespace voralin::fma {
TMatrixMtxVecMultFn MatrixMtxVecMult, MatrixMtxVecMultT;
} // namespace voralin::fma

namespace voralin::avx512 {
namespace {

inline void Combine(double& d, double alpha, double beta, double s) {
    d = _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(alpha), _mm_set_sd(s), _mm_set_sd(beta * d)));
}

// Dot products of kRows rows (line width lw) with v over width elements.
template <int kRows>
void RowDots(const double* a, int32_t lw, const double* v, int32_t width, double* s) {
    __m512d acc[kRows];
#pragma GCC unroll 4
    for (int r = 0; r < kRows; ++r)
        acc[r] = _mm512_setzero_pd();
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m512d vv = _mm512_loadu_pd(v + x);
#pragma GCC unroll 4
        for (int r = 0; r < kRows; ++r)
            acc[r] = _mm512_fmadd_pd(_mm512_loadu_pd(Line(a, lw, r) + x), vv, acc[r]);
    }
    if (x < width) {
        const __mmask8 m = FirstLanes(width - x);
        const __m512d vv = _mm512_maskz_loadu_pd(m, v + x);
#pragma GCC unroll 4
        for (int r = 0; r < kRows; ++r)
            acc[r] =
                _mm512_mask3_fmadd_pd(_mm512_maskz_loadu_pd(m, Line(a, lw, r) + x), vv, acc[r], m);
    }
#pragma GCC unroll 4
    for (int r = 0; r < kRows; ++r)
        s[r] = SumLanes(acc[r]);
}

// Column sums of v[y] * A[y][x0 .. x0 + n) down all rows, n <= 8 * kVectors.
template <int kVectors>
void ColumnDots(const double* mt1, int32_t lw, const double* v, int32_t height, int32_t n,
                double* s) {
    __m512d acc[kVectors];
    __mmask8 m[kVectors];
#pragma GCC unroll 8
    for (int k = 0; k < kVectors; ++k) {
        acc[k] = _mm512_setzero_pd();
        m[k] = FirstLanes(n - 8 * k);
    }
    for (int32_t y = 0; y < height; ++y) {
        const double* row = Line(mt1, lw, y);
        const __m512d vy = _mm512_set1_pd(v[y]);
#pragma GCC unroll 8
        for (int k = 0; k < kVectors; ++k)
            acc[k] =
                _mm512_mask3_fmadd_pd(_mm512_maskz_loadu_pd(m[k], row + 8 * k), vy, acc[k], m[k]);
    }
#pragma GCC unroll 8
    for (int k = 0; k < kVectors; ++k)
        _mm512_mask_storeu_pd(s + 8 * k, m[k], acc[k]);
}

} // namespace

void MatrixMtxVecMult(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                      int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                      double alpha, double beta) {
    if (LineWidthV != 8) {
        fma::MatrixMtxVecMult(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width, height,
                              alpha, beta);
        return;
    }
    if (!CheckMtxVecMultArgs(width, height) || (alpha == 0.0 && beta == 1.0)) return;
    double s[4];
    int32_t y = 0;
    for (; y + 4 <= height; y += 4) {
        RowDots<4>(Line(mt1, LineWidthMT, y), LineWidthMT, v, width, s);
        for (int r = 0; r < 4; ++r)
            Combine(*Line(dest, destLineWidth, y + r), alpha, beta, s[r]);
    }
    for (; y < height; ++y) {
        RowDots<1>(Line(mt1, LineWidthMT, y), LineWidthMT, v, width, s);
        Combine(*Line(dest, destLineWidth, y), alpha, beta, s[0]);
    }
    _mm256_zeroupper();
}

void MatrixMtxVecMultT(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                       int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                       double alpha, double beta) {
    if (LineWidthV != 8) {
        fma::MatrixMtxVecMultT(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width, height,
                               alpha, beta);
        return;
    }
    if (!CheckMtxVecMultArgs(width, height) || (alpha == 0.0 && beta == 1.0)) return;
    double s[64];
    for (int32_t x = 0; x < width; x += 64) {
        const int32_t n = width - x < 64 ? width - x : 64;
        if (n <= 8)
            ColumnDots<1>(mt1 + x, LineWidthMT, v, height, n, s);
        else
            ColumnDots<8>(mt1 + x, LineWidthMT, v, height, n, s);
        for (int32_t c = 0; c < n; ++c)
            Combine(*Line(dest, destLineWidth, x + c), alpha, beta, s[c]);
    }
    _mm256_zeroupper();
}

} // namespace voralin::avx512
