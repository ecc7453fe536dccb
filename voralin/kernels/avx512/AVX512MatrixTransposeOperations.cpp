// AVX-512 transpose: 8 x 8 tiles, each loaded as eight rows and reordered in registers (pairs
// of rows interleaved, then 128-bit lanes exchanged twice), stored as eight rows of the
// destination; the edge rows and columns element by element. A transpose only moves values, so
// the result equals the generic one bit for bit.
#include "voralin/kernels/avx512/AVX512KernelBase.h"

namespace voralin::avx512 {
namespace {

void TransposeTile(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth) {
    __m512d r[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        r[k] = _mm512_loadu_pd(Line(mt, LineWidth, k));
    // t[2j] = (r[2j][0], r[2j+1][0], r[2j][2], r[2j+1][2], ...), t[2j+1] the odd elements.
    __m512d t[8];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        t[2 * j] = _mm512_maskz_unpacklo_pd(kAll, r[2 * j], r[2 * j + 1]);
        t[2 * j + 1] = _mm512_maskz_unpackhi_pd(kAll, r[2 * j], r[2 * j + 1]);
    }
    // Rows 0-3 and 4-7 apart: u[0] = (r0 r1 elements 0 | 4, r2 r3 elements 0 | 4), and so on.
    const __m512d u0 = _mm512_maskz_shuffle_f64x2(kAll, t[0], t[2], 0x88);
    const __m512d u1 = _mm512_maskz_shuffle_f64x2(kAll, t[0], t[2], 0xDD);
    const __m512d u2 = _mm512_maskz_shuffle_f64x2(kAll, t[1], t[3], 0x88);
    const __m512d u3 = _mm512_maskz_shuffle_f64x2(kAll, t[1], t[3], 0xDD);
    const __m512d u4 = _mm512_maskz_shuffle_f64x2(kAll, t[4], t[6], 0x88);
    const __m512d u5 = _mm512_maskz_shuffle_f64x2(kAll, t[4], t[6], 0xDD);
    const __m512d u6 = _mm512_maskz_shuffle_f64x2(kAll, t[5], t[7], 0x88);
    const __m512d u7 = _mm512_maskz_shuffle_f64x2(kAll, t[5], t[7], 0xDD);
    _mm512_storeu_pd(Line(dest, destLineWidth, 0), _mm512_maskz_shuffle_f64x2(kAll, u0, u4, 0x88));
    _mm512_storeu_pd(Line(dest, destLineWidth, 1), _mm512_maskz_shuffle_f64x2(kAll, u2, u6, 0x88));
    _mm512_storeu_pd(Line(dest, destLineWidth, 2), _mm512_maskz_shuffle_f64x2(kAll, u1, u5, 0x88));
    _mm512_storeu_pd(Line(dest, destLineWidth, 3), _mm512_maskz_shuffle_f64x2(kAll, u3, u7, 0x88));
    _mm512_storeu_pd(Line(dest, destLineWidth, 4), _mm512_maskz_shuffle_f64x2(kAll, u0, u4, 0xDD));
    _mm512_storeu_pd(Line(dest, destLineWidth, 5), _mm512_maskz_shuffle_f64x2(kAll, u2, u6, 0xDD));
    _mm512_storeu_pd(Line(dest, destLineWidth, 6), _mm512_maskz_shuffle_f64x2(kAll, u1, u5, 0xDD));
    _mm512_storeu_pd(Line(dest, destLineWidth, 7), _mm512_maskz_shuffle_f64x2(kAll, u3, u7, 0xDD));
}

// dest[x][y] := mt[y][x] for x in [x0, x1), y in [y0, y1).
void TransposeElements(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth,
                       int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
        const double* row = Line(mt, LineWidth, y);
        for (int32_t x = x0; x < x1; ++x)
            Line(dest, destLineWidth, x)[y] = row[x];
    }
}

} // namespace

void MatrixTranspose(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth,
                     int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    VORALIN_ASSERT(int64_t{LineWidth} >= 8 * int64_t{width}, "Dimension error");
    const int32_t w8 = width & ~7, h8 = height & ~7;
    for (int32_t y = 0; y < h8; y += 8)
        for (int32_t x = 0; x < w8; x += 8)
            TransposeTile(Line(dest, destLineWidth, x) + y, destLineWidth,
                          Line(mt, LineWidth, y) + x, LineWidth);
    TransposeElements(dest, destLineWidth, mt, LineWidth, w8, width, 0, height);
    TransposeElements(dest, destLineWidth, mt, LineWidth, 0, w8, h8, height);
    _mm256_zeroupper();
}

} // namespace voralin::avx512
