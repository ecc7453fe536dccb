// AVX in-place element kernels: MatrixAddAndScale ((x + dOffset) * dScale), MatrixScaleAndAdd
// (x * dScale + dOffset), MatrixSQRT, MatrixAbs and MatrixReciprocal (1 / x). Every element is
// computed as the generic kernels compute it, so the results are equal bit for bit.
#include "voralin/kernels/avx/AVXKernelBase.h"

namespace voralin::avx {

namespace {

// Every bit but the sign.
constexpr uint64_t kAbsMask = 0x7FFFFFFFFFFFFFFFull;

// The three overloads apply one formula to four, two or one elements, so an element's result does
// not depend on which loop of Rows reaches it. The sum is rounded before the multiplication;
// expanding the product would change the rounding. With offset 1 and scale 2, x = 3 gives 8.
struct TAddAndScale {
    __m256d offset4, scale4;
    double offset, scale;
    __m256d operator()(__m256d x) const { return _mm256_mul_pd(_mm256_add_pd(x, offset4), scale4); }
    __m128d operator()(__m128d x) const {
        return _mm_mul_pd(_mm_add_pd(x, _mm256_castpd256_pd128(offset4)),
                          _mm256_castpd256_pd128(scale4));
    }
    double operator()(double x) const { return (x + offset) * scale; }
};

// Here the product is rounded first, then the sum: with offset 1 and scale 2, x = 3 gives 7. The
// pair overload reads the low halves of the broadcast vectors, so both widths use the same
// constants.
struct TScaleAndAdd {
    __m256d offset4, scale4;
    double offset, scale;
    __m256d operator()(__m256d x) const { return _mm256_add_pd(_mm256_mul_pd(x, scale4), offset4); }
    __m128d operator()(__m128d x) const {
        return _mm_add_pd(_mm_mul_pd(x, _mm256_castpd256_pd128(scale4)),
                          _mm256_castpd256_pd128(offset4));
    }
    double operator()(double x) const { return x * scale + offset; }
};

struct TSqrt {
    __m256d operator()(__m256d x) const { return _mm256_sqrt_pd(x); }
    __m128d operator()(__m128d x) const { return _mm_sqrt_pd(x); }
    // _mm_set_sd zeroes the upper lane, so the packed root only adds a harmless sqrt(0) there. A
    // negative x gives NaN.
    double operator()(double x) const { return _mm_cvtsd_f64(_mm_sqrt_pd(_mm_set_sd(x))); }
};

struct TAbs {
    // The AND clears the sign bit and leaves the rest, so -0.0 becomes +0.0 and a NaN stays a NaN.
    __m256d mask4 = _mm256_castsi256_pd(_mm256_set1_epi64x(int64_t(kAbsMask)));
    __m256d operator()(__m256d x) const { return _mm256_and_pd(x, mask4); }
    __m128d operator()(__m128d x) const { return _mm_and_pd(x, _mm256_castpd256_pd128(mask4)); }
    double operator()(double x) const {
        return _mm_cvtsd_f64(_mm_and_pd(_mm_set_sd(x), _mm256_castpd256_pd128(mask4)));
    }
};

struct TReciprocal {
    __m256d one4 = _mm256_set1_pd(1.0);
    __m256d operator()(__m256d x) const { return _mm256_div_pd(one4, x); }
    __m128d operator()(__m128d x) const { return _mm_div_pd(_mm256_castpd256_pd128(one4), x); }
    double operator()(double x) const {
        // The single-lane division matters: the upper lane of _mm_set_sd(x) is zero, and a packed
        // division would compute 1 / 0 there and raise the divide-by-zero flag.
        return _mm_cvtsd_f64(_mm_div_sd(_mm256_castpd256_pd128(one4), _mm_set_sd(x)));
    }
};

// 16 doubles per step, then pairs; kOdd members end each row with the single last element.
template <bool kAligned, bool kOdd, class TOp>
void Rows(double* dest, int32_t LineWidth, int32_t width, int32_t height, const TOp& op) {
    // kOdd must match the parity of width, or an element of each row is left unprocessed. Width 23
    // gives even = 22: one 16-element step, three pairs (16 to 21), then element 22.
    const int32_t even = kOdd ? width - 1 : width;
    for (int32_t y = 0; y < height; ++y) {
        double* d = Line(dest, LineWidth, y);
        int32_t x = 0;
        for (; x + 16 <= even; x += 16)
            for (int32_t k = x; k < x + 16; k += 4) {
                // The aligned forms fault on an address that is not a multiple of 32; k advances
                // by 4 doubles, 32 bytes, so an aligned row start keeps every access aligned.
                if constexpr (kAligned)
                    _mm256_store_pd(d + k, op(_mm256_load_pd(d + k)));
                else
                    _mm256_storeu_pd(d + k, op(_mm256_loadu_pd(d + k)));
            }
        for (; x + 2 <= even; x += 2)
            _mm_storeu_pd(d + x, op(_mm_loadu_pd(d + x)));
        if constexpr (kOdd) d[even] = op(d[even]);
    }
}

// A contiguous column is handled as one row; then the member by alignment and width parity.
template <class TOp>
void Dispatch(double* dest, int32_t LineWidth, int32_t width, int32_t height, const TOp& op) {
    if (width <= 0 || height <= 0) return;
    if (width == 1 && LineWidth == 8) {
        // This must precede the alignment and parity tests, which use the new values: five rows of
        // one element become one row of width 5. A zero LineWidth passes the % 32 test, leaving
        // only the address of dest to decide.
        width = height;
        height = 1;
        LineWidth = 0;
    }
    const bool aligned = Aligned32(dest) && LineWidth % 32 == 0;
    if (width % 2 != 0) {
        if (aligned)
            Rows<true, true>(dest, LineWidth, width, height, op);
        else
            Rows<false, true>(dest, LineWidth, width, height, op);
    } else {
        if (aligned)
            Rows<true, false>(dest, LineWidth, width, height, op);
        else
            Rows<false, false>(dest, LineWidth, width, height, op);
    }
    _mm256_zeroupper();
}

} // namespace

void MatrixAddAndScale(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       double dOffset, double dScale) {
    // The initialisers follow the member order, offset before scale, and each vector must hold the
    // same value as its scalar.
    Dispatch(dest, LineWidth, width, height,
             TAddAndScale{_mm256_set1_pd(dOffset), _mm256_set1_pd(dScale), dOffset, dScale});
}

void MatrixScaleAndAdd(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       double dOffset, double dScale) {
    Dispatch(dest, LineWidth, width, height,
             TScaleAndAdd{_mm256_set1_pd(dOffset), _mm256_set1_pd(dScale), dOffset, dScale});
}

void MatrixSQRT(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    Dispatch(dest, LineWidth, width, height, TSqrt{});
}

void MatrixAbs(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    Dispatch(dest, LineWidth, width, height, TAbs{});
}

void MatrixReciprocal(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    Dispatch(dest, LineWidth, width, height, TReciprocal{});
}

} // namespace voralin::avx
