// AVX transposes: MatrixTranspose (4 x 4 tiles with unpack and lane permutes, the edges element
// by element) and MatrixTransposeInplace. Values are moved, never computed, so both are
// bit-exact.
#include "voralin/kernels/avx/AVXKernelBase.h"

namespace voralin::avx {

namespace {

// 4 x 4 tiles: rows y0 ... y0 + 3, columns x0 ... x0 + 3 of the source become rows
// x0 ... x0 + 3, columns y0 ... y0 + 3 of dest.
template <bool kAligned>
void TransposeTile(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth) {
    const auto load = [](const double* p) {
        if constexpr (kAligned)
            return _mm256_load_pd(p);
        else
            return _mm256_loadu_pd(p);
    };
    const __m256d r0 = load(Line(mt, LineWidth, 0));
    const __m256d r1 = load(Line(mt, LineWidth, 1));
    const __m256d r2 = load(Line(mt, LineWidth, 2));
    const __m256d r3 = load(Line(mt, LineWidth, 3));
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    const __m256d c[4] = {
        _mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
        _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
    for (int k = 0; k < 4; ++k) {
        if constexpr (kAligned)
            _mm256_store_pd(Line(dest, destLineWidth, k), c[k]);
        else
            _mm256_storeu_pd(Line(dest, destLineWidth, k), c[k]);
    }
}

void TransposeElements(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth,
                       int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            Line(dest, destLineWidth, x)[y] = Line(mt, LineWidth, y)[x];
}

template <bool kAligned>
void TransposeBlock(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth,
                    int32_t width, int32_t height) {
    const int32_t w4 = width & ~3;
    const int32_t h4 = height & ~3;
    // Two tiles above each other fill eight consecutive doubles of each destination row, whole
    // cache lines where dest is aligned.
    int32_t y = 0;
    for (; y + 8 <= h4; y += 8)
        for (int32_t x = 0; x < w4; x += 4) {
            TransposeTile<kAligned>(Line(dest, destLineWidth, x) + y, destLineWidth,
                                    Line(mt, LineWidth, y) + x, LineWidth);
            TransposeTile<kAligned>(Line(dest, destLineWidth, x) + y + 4, destLineWidth,
                                    Line(mt, LineWidth, y + 4) + x, LineWidth);
        }
    for (; y < h4; y += 4)
        for (int32_t x = 0; x < w4; x += 4)
            TransposeTile<kAligned>(Line(dest, destLineWidth, x) + y, destLineWidth,
                                    Line(mt, LineWidth, y) + x, LineWidth);
    // The edges element by element: the columns right of the tiles, then the rows below them.
    TransposeElements(dest, destLineWidth, mt, LineWidth, w4, width, 0, h4);
    TransposeElements(dest, destLineWidth, mt, LineWidth, 0, width, h4, height);
}

} // namespace

void MatrixTranspose(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth,
                     int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    VORALIN_ASSERT(int64_t{LineWidth} >= 8 * int64_t{width}, "Dimension error");
    if (width < 2 || height < 2)
        TransposeElements(dest, destLineWidth, mt, LineWidth, 0, width, 0, height);
    else if (Aligned32(dest) && Aligned32(mt) && destLineWidth % 32 == 0 && LineWidth % 32 == 0)
        TransposeBlock<true>(dest, destLineWidth, mt, LineWidth, width, height);
    else
        TransposeBlock<false>(dest, destLineWidth, mt, LineWidth, width, height);
    _mm256_zeroupper();
}

void MatrixTransposeInplace(double* mt, int32_t LineWidth, int32_t N) {
    for (int32_t i = 0; i < N - 1; ++i)
        for (int32_t j = i + 1; j < N; ++j) {
            double& a = Line(mt, LineWidth, i)[j];
            double& b = Line(mt, LineWidth, j)[i];
            const double t = a;
            a = b;
            b = t;
        }
}

} // namespace voralin::avx
