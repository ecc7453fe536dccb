// AVX-512 triangular products of the Householder routines, with fused multiply-adds. Unit
// triangles ignore the stored diagonal.
//
// MultUnitUpperTriaT2, MultInPlaceUpperTriaT2 and MultInPlaceUnitLowerTriaT2 are inner products
// along rows: one 8-lane fused chain (lane l takes the elements k = l mod 8, the tail through a
// mask), then the lanes pairwise. MultT1UnitLowerTria runs eight result columns per vector, each
// summed down the rows, the last columns through a mask.
#include "voralin/kernels/avx512/AVX512KernelBase.h"

namespace voralin::avx512 {
namespace {

// Sum of a[k] * b[k] for k < n.
double Dot(const double* a, const double* b, int32_t n) {
    __m512d acc = _mm512_setzero_pd();
    int32_t k = 0;
    for (; k + 8 <= n; k += 8)
        acc = _mm512_fmadd_pd(_mm512_loadu_pd(a + k), _mm512_loadu_pd(b + k), acc);
    if (k < n) {
        const __mmask8 m = FirstLanes(n - k);
        acc = _mm512_mask3_fmadd_pd(_mm512_maskz_loadu_pd(m, a + k),
                                    _mm512_maskz_loadu_pd(m, b + k), acc, m);
    }
    return SumLanes(acc);
}

} // namespace

void MultT1UnitLowerTria(double* dest, int32_t destLineWidth, const double* mt1, int32_t LineWidth1,
                         const double* mt2, int32_t LineWidth2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2) {
    CheckMultT1UnitLowerTriaArgs(width1, height1, width2, height2);
    // dest[c][i] = mt1[i][c] + sum over k > i of mt1[k][c] * mt2[k][i]; eight c per vector.
    for (int32_t i = 0; i < width2; ++i) {
        if (i >= height2) {
            // A column of L right of the last row has no entries at all.
            for (int32_t c = 0; c < width1; ++c)
                Line(dest, destLineWidth, c)[i] = 0.0;
            continue;
        }
        for (int32_t c = 0; c < width1; c += 8) {
            const __mmask8 m = FirstLanes(width1 - c);
            __m512d acc = _mm512_setzero_pd();
            for (int32_t k = i + 1; k < height2; ++k)
                acc = _mm512_mask3_fmadd_pd(_mm512_maskz_loadu_pd(m, Line(mt1, LineWidth1, k) + c),
                                            _mm512_set1_pd(Line(mt2, LineWidth2, k)[i]), acc, m);
            const __m512d r =
                _mm512_maskz_add_pd(m, _mm512_maskz_loadu_pd(m, Line(mt1, LineWidth1, i) + c), acc);
            double v[8];
            _mm512_storeu_pd(v, r);
            const int32_t n = width1 - c < 8 ? width1 - c : 8;
            for (int32_t l = 0; l < n; ++l)
                Line(dest, destLineWidth, c + l)[i] = v[l];
        }
    }
    _mm256_zeroupper();
}

void MultUnitUpperTriaT2(double* dest, int32_t destLineWidth, const double* mt1, int32_t LineWidth1,
                         const double* mt2, int32_t LineWidth2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2) {
    CheckMultUnitUpperTriaT2Args(width1, height1, width2, height2);
    for (int32_t i = 0; i < height1; ++i) {
        const double* a = Line(mt1, LineWidth1, i);
        double* d = Line(dest, destLineWidth, i);
        for (int32_t j = 0; j < width1; ++j) {
            const double* u = Line(mt2, LineWidth2, j);
            d[j] = a[j] + Dot(u + j + 1, a + j + 1, width1 - j - 1);
        }
    }
    _mm256_zeroupper();
}

void MultInPlaceUpperTriaT2(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                            int32_t width1, int32_t height1, int32_t width2, int32_t height2) {
    CheckMultInPlaceUpperTriaT2Args(width1, height1, width2, height2);
    // Ascending j only reads columns >= j, which are not yet overwritten.
    for (int32_t y = 0; y < height1; ++y) {
        double* a = Line(A, LineWidthA, y);
        for (int32_t j = 0; j < width1; ++j)
            a[j] = Dot(Line(B, LineWidthB, j) + j, a + j, width1 - j);
    }
    _mm256_zeroupper();
}

void MultInPlaceUnitLowerTriaT2(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                                int32_t width1, int32_t height1, int32_t width2, int32_t height2) {
    CheckMultInPlaceTriaArgs(width1, height1, width2, height2);
    // Descending j only reads columns < j, which are not yet overwritten.
    for (int32_t j = width1 - 1; j >= 1; --j) {
        const double* l = Line(B, LineWidthB, j);
        for (int32_t y = 0; y < height1; ++y) {
            double* a = Line(A, LineWidthA, y);
            a[j] = a[j] + Dot(a, l, j);
        }
    }
    _mm256_zeroupper();
}

} // namespace voralin::avx512
