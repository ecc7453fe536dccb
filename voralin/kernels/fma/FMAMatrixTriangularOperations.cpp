// FMA triangular products of the Householder routines (the AVX kernels with fused
// multiply-adds). Unit triangles ignore the stored diagonal.
//
// MultUnitUpperTriaT2, MultInPlaceUpperTriaT2 and MultInPlaceUnitLowerTriaT2 are inner products
// along rows, summed like the A*Bt kernel: one 4-lane accumulator, a remaining pair in lanes 0
// and 1, a remaining single element in lane 0, then (lane0 + lane1) + (lane2 + lane3).
// MultT1UnitLowerTria runs four result columns at a time, each summed down the rows.
#include "voralin/kernels/fma/FMAKernelBase.h"

namespace voralin::fma {

namespace {

// Sum of a[k] * b[k] for k < n.
double Dot(const double* a, const double* b, int32_t n) {
    __m256d acc = _mm256_setzero_pd();
    int32_t k = 0;
    for (; k + 4 <= n; k += 4)
        acc = MulAdd(_mm256_loadu_pd(a + k), _mm256_loadu_pd(b + k), acc);
    // Zero upper lanes add +0 products, which leave the accumulator as it was.
    if (n - k >= 2) {
        acc = MulAdd(_mm256_zextpd128_pd256(_mm_loadu_pd(a + k)),
                     _mm256_zextpd128_pd256(_mm_loadu_pd(b + k)), acc);
        k += 2;
    }
    if (k < n)
        acc = MulAdd(_mm256_zextpd128_pd256(_mm_load_sd(a + k)),
                     _mm256_zextpd128_pd256(_mm_load_sd(b + k)), acc);
    return Reduce1(acc);
}

} // namespace

void MultT1UnitLowerTria(double* dest, int32_t destLineWidth, const double* mt1, int32_t LineWidth1,
                         const double* mt2, int32_t LineWidth2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2) {
    CheckMultT1UnitLowerTriaArgs(width1, height1, width2, height2);
    // dest[c][i] = mt1[i][c] + sum over k > i of mt1[k][c] * mt2[k][i]; four c at a time.
    const int32_t c4 = width1 & ~3;
    for (int32_t i = 0; i < width2; ++i) {
        if (i >= height2) {
            // A column of L right of the last row has no entries at all.
            for (int32_t c = 0; c < width1; ++c)
                Line(dest, destLineWidth, c)[i] = 0.0;
            continue;
        }
        for (int32_t c = 0; c < c4; c += 4) {
            __m256d acc = _mm256_setzero_pd();
            for (int32_t k = i + 1; k < height2; ++k)
                acc = MulAdd(_mm256_loadu_pd(Line(mt1, LineWidth1, k) + c),
                             _mm256_set1_pd(Line(mt2, LineWidth2, k)[i]), acc);
            const __m256d r = _mm256_add_pd(_mm256_loadu_pd(Line(mt1, LineWidth1, i) + c), acc);
            double v[4];
            _mm256_storeu_pd(v, r);
            for (int l = 0; l < 4; ++l)
                Line(dest, destLineWidth, c + l)[i] = v[l];
        }
        for (int32_t c = c4; c < width1; ++c) {
            double s = 0.0;
            for (int32_t k = i + 1; k < height2; ++k)
                s = MulAdd(Line(mt1, LineWidth1, k)[c], Line(mt2, LineWidth2, k)[i], s);
            Line(dest, destLineWidth, c)[i] = Line(mt1, LineWidth1, i)[c] + s;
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

} // namespace voralin::fma
