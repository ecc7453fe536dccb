// AVX running sums and differences: MatrixCumulativeSum and MatrixDiff. Row-wise they go
// element by element along each row; column-wise four (then two, then one) columns at a time
// down the rows. One addition or subtraction per element in the generic order, so the results
// equal the generic ones bit for bit.
#include "voralin/kernels/avx/AVXKernelBase.h"

namespace voralin::avx {

namespace {

// The dispatcher's checks and the column-vector reshape shared by both entries.
bool Prepare(int32_t destLineWidth, int32_t& srcLineWidth, int32_t& width, int32_t& height,
             bool& RowWise) {
    if (width <= 0 || height <= 0) return false;
    VORALIN_ASSERT(FitsLine(srcLineWidth, width) &&
                       int64_t{destLineWidth} >= (RowWise ? int64_t{8} : int64_t{width} * 8),
                   "Dimension error");
    if (!RowWise && width == 1 && srcLineWidth == 8 && destLineWidth == 8) {
        width = height;
        height = 1;
        srcLineWidth = 0;
        RowWise = true;
    }
    return true;
}

} // namespace

void MatrixCumulativeSum(double* dest, int32_t destLineWidth, const double* Src,
                         int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise) {
    if (!Prepare(destLineWidth, srcLineWidth, width, height, RowWise)) return;
    if (RowWise) {
        for (int32_t y = 0; y < height; ++y) {
            const double* s = Line(Src, srcLineWidth, y);
            double* d = Line(dest, destLineWidth, y);
            double sum = 0.0;
            for (int32_t x = 0; x < width; ++x) {
                sum = sum + s[x];
                d[x] = sum;
            }
        }
        return;
    }
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        __m256d sum = _mm256_setzero_pd();
        for (int32_t y = 0; y < height; ++y) {
            sum = _mm256_add_pd(sum, _mm256_loadu_pd(Line(Src, srcLineWidth, y) + x));
            _mm256_storeu_pd(Line(dest, destLineWidth, y) + x, sum);
        }
    }
    for (; x + 2 <= width; x += 2) {
        __m128d sum = _mm_setzero_pd();
        for (int32_t y = 0; y < height; ++y) {
            sum = _mm_add_pd(sum, _mm_loadu_pd(Line(Src, srcLineWidth, y) + x));
            _mm_storeu_pd(Line(dest, destLineWidth, y) + x, sum);
        }
    }
    if (x < width) {
        double sum = 0.0;
        for (int32_t y = 0; y < height; ++y) {
            sum = sum + Line(Src, srcLineWidth, y)[x];
            Line(dest, destLineWidth, y)[x] = sum;
        }
    }
    _mm256_zeroupper();
}

void MatrixDiff(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height, bool RowWise) {
    if (!Prepare(destLineWidth, srcLineWidth, width, height, RowWise)) return;
    if (RowWise) {
        for (int32_t y = 0; y < height; ++y) {
            const double* s = Line(Src, srcLineWidth, y);
            double* d = Line(dest, destLineWidth, y);
            for (int32_t x = 0; x < width - 1; ++x)
                d[x] = s[x + 1] - s[x];
        }
        return;
    }
    for (int32_t y = 0; y < height - 1; ++y) {
        const double* s0 = Line(Src, srcLineWidth, y);
        const double* s1 = Line(Src, srcLineWidth, y + 1);
        double* d = Line(dest, destLineWidth, y);
        int32_t x = 0;
        for (; x + 4 <= width; x += 4)
            _mm256_storeu_pd(d + x,
                             _mm256_sub_pd(_mm256_loadu_pd(s1 + x), _mm256_loadu_pd(s0 + x)));
        for (; x < width; ++x)
            d[x] = s1[x] - s0[x];
    }
    _mm256_zeroupper();
}

} // namespace voralin::avx
