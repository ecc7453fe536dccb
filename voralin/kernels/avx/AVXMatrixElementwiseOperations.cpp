// AVX element-wise kernels: MatrixAdd, MatrixSub, MatrixElemMult, MatrixElemDiv and the
// three-operand MatrixScaledDiffMult ((alpha * A - B) .* C).
// Each element is one rounded operation, so the results equal the generic ones bit for bit.
#include "voralin/kernels/avx/AVXKernelBase.h"

namespace voralin::avx {

namespace {

// kStream: results bypass the caches (aligned members on blocks far beyond the caches, whose
// destination would otherwise be read in before it is overwritten).
template <bool kAligned, bool kStream>
void Store4(double* p, __m256d v) {
    if constexpr (kStream)
        _mm256_stream_pd(p, v);
    else if constexpr (kAligned)
        _mm256_store_pd(p, v);
    else
        _mm256_storeu_pd(p, v);
}

// Destinations from this size on are streamed.
constexpr int64_t kStreamBytes = int64_t{8} << 20;

struct TAdd {
    __m256d operator()(__m256d a, __m256d b) const { return _mm256_add_pd(a, b); }
    __m128d operator()(__m128d a, __m128d b) const { return _mm_add_pd(a, b); }
    double operator()(double a, double b) const { return a + b; }
};
struct TSub {
    __m256d operator()(__m256d a, __m256d b) const { return _mm256_sub_pd(a, b); }
    __m128d operator()(__m128d a, __m128d b) const { return _mm_sub_pd(a, b); }
    double operator()(double a, double b) const { return a - b; }
};
struct TMul {
    __m256d operator()(__m256d a, __m256d b) const { return _mm256_mul_pd(a, b); }
    __m128d operator()(__m128d a, __m128d b) const { return _mm_mul_pd(a, b); }
    double operator()(double a, double b) const { return a * b; }
};
struct TDiv {
    __m256d operator()(__m256d a, __m256d b) const { return _mm256_div_pd(a, b); }
    __m128d operator()(__m128d a, __m128d b) const { return _mm_div_pd(a, b); }
    double operator()(double a, double b) const { return a / b; }
};

// One member per alignment: 16 doubles per step, then pairs, then the odd last element.
template <bool kAligned, bool kStream = false, class TOp>
void Rows(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2, int32_t width,
          int32_t height, int32_t LineWidth1, int32_t LineWidth2, TOp op) {
    for (int32_t y = 0; y < height; ++y) {
        double* d = Line(dest, destLineWidth, y);
        const double* a = Line(mt1, LineWidth1, y);
        const double* b = Line(mt2, LineWidth2, y);
        int32_t x = 0;
        for (; x + 16 <= width; x += 16)
            for (int32_t k = x; k < x + 16; k += 4)
                Store4<kAligned, kStream>(d + k,
                                          op(Load4<kAligned>(a + k), Load4<kAligned>(b + k)));
        for (; x + 2 <= width; x += 2)
            _mm_storeu_pd(d + x, op(_mm_loadu_pd(a + x), _mm_loadu_pd(b + x)));
        if (x < width) d[x] = op(a[x], b[x]);
    }
}

template <class TOp>
void Dispatch(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
              int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2,
              bool reshapeColumn, TOp op) {
    // The element products check their line widths too; the sums only their sizes.
    if (reshapeColumn)
        CheckElemMultArgs(destLineWidth, width, height, LineWidth1, LineWidth2);
    else
        CheckAddSubArgs(width, height);
    // A contiguous column is one row; its line widths then play no part in the alignment test.
    if (reshapeColumn && width == 1 && destLineWidth == 8 && LineWidth1 == 8 && LineWidth2 == 8) {
        width = height;
        height = 1;
        destLineWidth = LineWidth1 = LineWidth2 = 0;
    }
    const bool aligned = Aligned32(dest) && Aligned32(mt1) && Aligned32(mt2) &&
                         destLineWidth % 32 == 0 && LineWidth1 % 32 == 0 && LineWidth2 % 32 == 0;
    if (aligned && int64_t{width} * height * 8 >= kStreamBytes) {
        Rows<true, true>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, op);
        _mm_sfence();
    } else if (aligned)
        Rows<true>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, op);
    else
        Rows<false>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, op);
    _mm256_zeroupper();
}

// (alpha * A - B) .* C, 4 doubles per step, then the single remaining elements; every element
// is rounded after each of its three operations as in the generic body.
template <bool kAligned>
void ScaledDiffMultRows(double* dest, int32_t destLineWidth, const double* A, const double* B,
                        const double* C, int32_t width, int32_t height, int32_t LineWidthA,
                        int32_t LineWidthB, int32_t LineWidthC, double alpha) {
    const __m256d alpha4 = _mm256_set1_pd(alpha);
    const __m128d alpha1 = _mm_set_sd(alpha);
    for (int32_t y = 0; y < height; ++y) {
        double* d = Line(dest, destLineWidth, y);
        const double* a = Line(A, LineWidthA, y);
        const double* b = Line(B, LineWidthB, y);
        const double* c = Line(C, LineWidthC, y);
        int32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            const __m256d diff = _mm256_sub_pd(_mm256_mul_pd(alpha4, Load4<kAligned>(a + x)),
                                               Load4<kAligned>(b + x));
            Store4<kAligned, false>(d + x, _mm256_mul_pd(diff, Load4<kAligned>(c + x)));
        }
        for (; x < width; ++x) {
            const __m128d diff =
                _mm_sub_sd(_mm_mul_sd(alpha1, _mm_load_sd(a + x)), _mm_load_sd(b + x));
            _mm_store_sd(d + x, _mm_mul_sd(diff, _mm_load_sd(c + x)));
        }
    }
}

} // namespace

void MatrixScaledDiffMult(double* dest, int32_t destLineWidth, const double* A, const double* B,
                          const double* C, int32_t width, int32_t height, int32_t LineWidthA,
                          int32_t LineWidthB, int32_t LineWidthC, double alpha) {
    if (width <= 0 || height <= 0) return;
    const bool aligned = Aligned32(dest) && Aligned32(A) && Aligned32(B) && Aligned32(C) &&
                         (destLineWidth | LineWidthA | LineWidthB | LineWidthC) % 32 == 0;
    if (aligned)
        ScaledDiffMultRows<true>(dest, destLineWidth, A, B, C, width, height, LineWidthA,
                                 LineWidthB, LineWidthC, alpha);
    else
        ScaledDiffMultRows<false>(dest, destLineWidth, A, B, C, width, height, LineWidthA,
                                  LineWidthB, LineWidthC, alpha);
    _mm256_zeroupper();
}

void MatrixAdd(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    Dispatch(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, false, TAdd{});
}

void MatrixSub(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    Dispatch(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, false, TSub{});
}

void MatrixElemMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                    int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    Dispatch(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, true, TMul{});
}

void MatrixElemDiv(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                   int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    Dispatch(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, true, TDiv{});
}

} // namespace voralin::avx
