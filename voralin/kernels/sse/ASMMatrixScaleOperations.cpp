// In-place element kernels: (x + offset) * scale, x * scale + offset, square root and absolute
// value.
#include "voralin/kernels/sse/ASMKernelBase.h"

namespace voralin::sse {
namespace {

// Each operation holds its broadcast parameters once and maps one pair or one element.
struct TAddAndScale {
    // Both lanes hold the same value, so Vec uses the whole register and Scalar just lane 0.
    // Initializers rely on this field order: offset, then scale.
    __m128d offset, scale;
    __m128d Vec(__m128d x) const { return _mm_mul_pd(_mm_add_pd(x, offset), scale); }
    // Repeats the steps of Vec in lane 0, in the same order, so the odd last element is treated
    // like its neighbours.
    double Scalar(double x) const {
        return _mm_cvtsd_f64(_mm_mul_sd(_mm_add_sd(_mm_set_sd(x), offset), scale));
    }
};
struct TScaleAndAdd {
    __m128d offset, scale;
    __m128d Vec(__m128d x) const { return _mm_add_pd(_mm_mul_pd(x, scale), offset); }
    double Scalar(double x) const {
        return _mm_cvtsd_f64(_mm_add_sd(_mm_mul_sd(_mm_set_sd(x), scale), offset));
    }
};
struct TSqrt {
    __m128d Vec(__m128d x) const { return _mm_sqrt_pd(x); }
    double Scalar(double x) const {
        const __m128d v = _mm_set_sd(x);
        // The second operand supplies the root and the first merely fills the upper lane, which is
        // then dropped.
        return _mm_cvtsd_f64(_mm_sqrt_sd(v, v));
    }
};
// Every bit but the sign.
struct TAbs {
    // The default initializer lets TAbs{} carry the mask. Clearing the top bit turns -2.5 into 2.5
    // and -0.0 into 0.0, and a NaN stays a NaN.
    __m128d mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    __m128d Vec(__m128d x) const { return _mm_and_pd(x, mask); }
    double Scalar(double x) const { return _mm_cvtsd_f64(_mm_and_pd(_mm_set_sd(x), mask)); }
};

// TOp is a template parameter, so its Vec and Scalar can be inlined into the loops. A new
// operation needs just those two methods.
template <bool kAligned, bool kOdd, class TOp>
void UnaryMember(double* dest, int32_t LineWidth, int32_t width, int32_t height, const TOp& op) {
    const int32_t even = width & ~1;
    for (int32_t y = 0; y < height; ++y) {
        double* d = RowPtr(dest, LineWidth, y);
        int32_t x = 0;
        for (; x + 16 <= even; x += 16)
            for (int32_t k = 0; k < 16; k += 2)
                Store<kAligned>(d + x + k, op.Vec(Load<kAligned>(d + x + k)));
        for (; x < even; x += 2)
            Store<kAligned>(d + x, op.Vec(Load<kAligned>(d + x)));
        // A pair step here would also change the double after the row's end. For width 19, the
        // block covers 0 to 15, one pair covers 16 and 17, and this handles 18.
        if constexpr (kOdd) d[even] = op.Scalar(d[even]);
    }
}

template <class TOp>
void UnaryDispatch(double* dest, int32_t LineWidth, int32_t width, int32_t height, const TOp& op) {
    if (width <= 0 || height <= 0) return;
    // With 8 bytes between rows, a one-element-wide matrix is a contiguous run and can use the
    // pair loops. The alignment and parity choices below must follow this step, since it replaces
    // both width and LineWidth.
    if (width == 1 && LineWidth == 8) {
        width = height;
        height = 1;
        LineWidth = ReshapedLineWidth(width);
    }
    const bool aligned = AllAligned16(dest, LineWidth);
    if (aligned) {
        if (width & 1)
            UnaryMember<true, true>(dest, LineWidth, width, height, op);
        else
            UnaryMember<true, false>(dest, LineWidth, width, height, op);
    } else {
        if (width & 1)
            UnaryMember<false, true>(dest, LineWidth, width, height, op);
        else
            UnaryMember<false, false>(dest, LineWidth, width, height, op);
    }
}

} // namespace

void MatrixAddAndScale(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       double dOffset, double dScale) {
    // The temporary operation lives until the call returns, so passing it down by reference is
    // enough.
    UnaryDispatch(dest, LineWidth, width, height,
                  TAddAndScale{_mm_set1_pd(dOffset), _mm_set1_pd(dScale)});
}

void MatrixScaleAndAdd(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       double dOffset, double dScale) {
    UnaryDispatch(dest, LineWidth, width, height,
                  TScaleAndAdd{_mm_set1_pd(dOffset), _mm_set1_pd(dScale)});
}

void MatrixSQRT(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    UnaryDispatch(dest, LineWidth, width, height, TSqrt{});
}

void MatrixAbs(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    UnaryDispatch(dest, LineWidth, width, height, TAbs{});
}

} // namespace voralin::sse
