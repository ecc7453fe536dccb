// Triangular products of the Householder routines. Unit triangles ignore the stored diagonal
// and use 1. Checks and messages are those of the generic bodies. The in-place products with an
// upper triangle are scalar in this family, i.e. the generic bodies, which the registration
// leaves bound.
#include "voralin/kernels/sse/ASMKernelBase.h"

namespace voralin::sse {
namespace {

// Sum of p[k] * q[k] for k in [from, to): pairs in a pair accumulator (lane 0 the terms at
// from, from + 2, ..., lane 1 the others, an odd last term into lane 0), low + high lane.
double DotRange(const double* p, const double* q, int32_t from, int32_t to) {
    __m128d acc = _mm_setzero_pd();
    int32_t k = from;
    for (; k + 2 <= to; k += 2)
        acc = _mm_add_pd(acc, _mm_mul_pd(_mm_loadu_pd(p + k), _mm_loadu_pd(q + k)));
    if (k < to) acc = _mm_add_sd(acc, _mm_mul_sd(_mm_set_sd(p[k]), _mm_set_sd(q[k])));
    return HorizontalSum(acc);
}

} // namespace

// dest[c][i] := mt1[i][c] + sum over k > i of mt1[k][c] * L[k][i]. Two adjacent columns c of
// mt1 share one pair accumulator that runs down k, so every sum keeps the plain k order.
void MultT1UnitLowerTria(double* dest, int32_t destLineWidth, const double* mt1, int32_t LineWidth1,
                         const double* mt2, int32_t LineWidth2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2) {
    CheckMultT1UnitLowerTriaArgs(width1, height1, width2, height2);
    const int32_t evenC = width1 & ~1;
    for (int32_t i = 0; i < width2; ++i) {
        // A column of L right of the last row has no entries at all.
        if (i >= height2) {
            for (int32_t c = 0; c < width1; ++c)
                RowPtr(dest, destLineWidth, c)[i] = 0.0;
            continue;
        }
        const double* diag = RowPtr(mt1, LineWidth1, i);
        for (int32_t c = 0; c < evenC; c += 2) {
            __m128d s = _mm_setzero_pd();
            for (int32_t k = i + 1; k < height2; ++k)
                s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(RowPtr(mt1, LineWidth1, k) + c),
                                             _mm_set1_pd(RowPtr(mt2, LineWidth2, k)[i])));
            const __m128d r = _mm_add_pd(_mm_loadu_pd(diag + c), s);
            _mm_storel_pd(RowPtr(dest, destLineWidth, c) + i, r);
            _mm_storeh_pd(RowPtr(dest, destLineWidth, c + 1) + i, r);
        }
        if (evenC < width1) {
            double s = 0.0;
            for (int32_t k = i + 1; k < height2; ++k)
                s = s + RowPtr(mt1, LineWidth1, k)[evenC] * RowPtr(mt2, LineWidth2, k)[i];
            RowPtr(dest, destLineWidth, evenC)[i] = diag[evenC] + s;
        }
    }
}

// dest[i][j] := mt1[i][j] + sum over k > j of U[j][k] * mt1[i][k].
void MultUnitUpperTriaT2(double* dest, int32_t destLineWidth, const double* mt1, int32_t LineWidth1,
                         const double* mt2, int32_t LineWidth2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2) {
    CheckMultUnitUpperTriaT2Args(width1, height1, width2, height2);
    for (int32_t i = 0; i < height1; ++i) {
        const double* a = RowPtr(mt1, LineWidth1, i);
        double* d = RowPtr(dest, destLineWidth, i);
        for (int32_t j = 0; j < width1; ++j)
            d[j] = a[j] + DotRange(RowPtr(mt2, LineWidth2, j), a, j + 1, width1);
    }
}

// A := A * L^T, L the unit lower triangle of B; descending j only reads columns < j.
void MultInPlaceUnitLowerTriaT2(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                                int32_t width1, int32_t height1, int32_t width2, int32_t height2) {
    CheckMultInPlaceTriaArgs(width1, height1, width2, height2);
    for (int32_t j = width1 - 1; j >= 1; --j) {
        const double* l = RowPtr(B, LineWidthB, j);
        for (int32_t y = 0; y < height1; ++y) {
            double* a = RowPtr(A, LineWidthA, y);
            a[j] = a[j] + DotRange(a, l, 0, j);
        }
    }
}

} // namespace voralin::sse
