// AVX-512 two-operand element-wise kernels: sum, difference, product and quotient, eight
// elements per vector, four vectors per step, masked vectors for the row's head (up to dest's
// 64-byte boundary) and tail (masked lanes neither load, store nor raise). Each element is the one
// rounded operation of the generic kernels, so the results agree bit for bit.
#include "voralin/kernels/avx512/AVX512KernelBase.h"

namespace voralin::avx512 {
namespace {

struct TAdd {
    static __m512d Full(__m512d a, __m512d b) { return _mm512_add_pd(a, b); }
    static __m512d Masked(__mmask8 m, __m512d a, __m512d b) { return _mm512_maskz_add_pd(m, a, b); }
};
struct TSub {
    static __m512d Full(__m512d a, __m512d b) { return _mm512_sub_pd(a, b); }
    static __m512d Masked(__mmask8 m, __m512d a, __m512d b) { return _mm512_maskz_sub_pd(m, a, b); }
};
struct TMul {
    static __m512d Full(__m512d a, __m512d b) { return _mm512_mul_pd(a, b); }
    static __m512d Masked(__mmask8 m, __m512d a, __m512d b) { return _mm512_maskz_mul_pd(m, a, b); }
};
struct TDiv {
    static __m512d Full(__m512d a, __m512d b) { return _mm512_div_pd(a, b); }
    static __m512d Masked(__mmask8 m, __m512d a, __m512d b) { return _mm512_maskz_div_pd(m, a, b); }
};

template <class TOp>
void Masked(double* d, const double* a, const double* b, int64_t n) {
    const __mmask8 m = FirstLanes(n);
    _mm512_mask_storeu_pd(d, m,
                          TOp::Masked(m, _mm512_maskz_loadu_pd(m, a), _mm512_maskz_loadu_pd(m, b)));
}

// A masked head up to dest's 64-byte boundary, full vectors, a masked tail.
template <class TOp>
void Row(double* d, const double* a, const double* b, int64_t n) {
    int64_t x = HeadTo64(d, n);
    if (x > 0) Masked<TOp>(d, a, b, x);
    for (; x + 32 <= n; x += 32)
#pragma GCC unroll 4
        for (int64_t k = 0; k < 32; k += 8)
            _mm512_storeu_pd(d + x + k,
                             TOp::Full(_mm512_loadu_pd(a + x + k), _mm512_loadu_pd(b + x + k)));
    for (; x + 8 <= n; x += 8)
        _mm512_storeu_pd(d + x, TOp::Full(_mm512_loadu_pd(a + x), _mm512_loadu_pd(b + x)));
    if (x < n) {
        const __mmask8 m = FirstLanes(n - x);
        _mm512_mask_storeu_pd(
            d + x, m,
            TOp::Masked(m, _mm512_maskz_loadu_pd(m, a + x), _mm512_maskz_loadu_pd(m, b + x)));
    }
}

template <class TOp>
void Rows(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2, int32_t width,
          int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    // Rows that follow each other without gaps in all three blocks (a contiguous column among
    // them) are one row.
    const int64_t row = int64_t{width} * 8;
    if (destLineWidth == row && LineWidth1 == row && LineWidth2 == row) {
        Row<TOp>(dest, mt1, mt2, int64_t{width} * height);
        _mm256_zeroupper();
        return;
    }
    for (int32_t y = 0; y < height; ++y)
        Row<TOp>(Line(dest, destLineWidth, y), Line(mt1, LineWidth1, y), Line(mt2, LineWidth2, y),
                 width);
    _mm256_zeroupper();
}

} // namespace

void MatrixAdd(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    CheckAddSubArgs(width, height);
    Rows<TAdd>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2);
}

void MatrixSub(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    CheckAddSubArgs(width, height);
    Rows<TSub>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2);
}

void MatrixElemMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                    int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    CheckElemMultArgs(destLineWidth, width, height, LineWidth1, LineWidth2);
    Rows<TMul>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2);
}

void MatrixElemDiv(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                   int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    CheckElemMultArgs(destLineWidth, width, height, LineWidth1, LineWidth2);
    Rows<TDiv>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2);
}

} // namespace voralin::avx512
