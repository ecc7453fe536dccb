// AVX-512 in-place element kernels: (x + offset) * scale, x * scale + offset, square root and
// absolute value, with masked row tails. Every element is rounded as in the generic kernels
// (the family builds without contraction, so no multiply-add is fused).
#include "voralin/kernels/avx512/AVX512KernelBase.h"

namespace voralin::avx512 {
namespace {

// A head up to the 64-byte boundary, full vectors, a tail. Masked-off lanes hold 1.0 (no
// negative root, no NaN) and are not stored.
template <class TOp>
void Row(double* p, int64_t n, const TOp& shared) {
    // A copy of its own, whose constants no store through p can reach: they stay in registers.
    const TOp op = shared;
    const auto masked = [&](double* q, int64_t k) {
        const __mmask8 m = FirstLanes(k);
        _mm512_mask_storeu_pd(q, m, op(_mm512_mask_loadu_pd(_mm512_set1_pd(1.0), m, q)));
    };
    int64_t x = HeadTo64(p, n);
    if (x > 0) masked(p, x);
    for (; x + 32 <= n; x += 32)
#pragma GCC unroll 4
        for (int64_t k = 0; k < 32; k += 8)
            _mm512_storeu_pd(p + x + k, op(_mm512_loadu_pd(p + x + k)));
    for (; x + 8 <= n; x += 8)
        _mm512_storeu_pd(p + x, op(_mm512_loadu_pd(p + x)));
    if (x < n) masked(p + x, n - x);
}

template <class TOp>
void Rows(double* dest, int32_t LineWidth, int32_t width, int32_t height, const TOp& op) {
    if (width <= 0 || height <= 0) return;
    // Rows without gaps between them (a contiguous column among them) are one row.
    if (LineWidth == int64_t{width} * 8)
        Row(dest, int64_t{width} * height, op);
    else
        for (int32_t y = 0; y < height; ++y)
            Row(Line(dest, LineWidth, y), width, op);
    _mm256_zeroupper();
}

} // namespace

void MatrixAddAndScale(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       double dOffset, double dScale) {
    const __m512d o = _mm512_set1_pd(dOffset), s = _mm512_set1_pd(dScale);
    Rows(dest, LineWidth, width, height,
         [o, s](__m512d v) { return _mm512_mul_pd(_mm512_add_pd(v, o), s); });
}

void MatrixScaleAndAdd(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       double dOffset, double dScale) {
    const __m512d o = _mm512_set1_pd(dOffset), s = _mm512_set1_pd(dScale);
    Rows(dest, LineWidth, width, height,
         [o, s](__m512d v) { return _mm512_add_pd(_mm512_mul_pd(v, s), o); });
}

void MatrixSQRT(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    Rows(dest, LineWidth, width, height, [](__m512d v) { return _mm512_maskz_sqrt_pd(kAll, v); });
}

void MatrixAbs(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    Rows(dest, LineWidth, width, height, [](__m512d v) { return _mm512_abs_pd(v); });
}

} // namespace voralin::avx512
