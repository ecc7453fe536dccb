// Maximum, minimum and the sum of squares over a whole block.
#include "voralin/kernels/sse/ASMKernelBase.h"

namespace voralin::sse {
namespace {

// An element replaces the running value when it is greater (maximum) or smaller (minimum), as in
// the generic kernels, so a NaN element never replaces it. maxpd/minpd return their second
// operand unless the first one wins the comparison.
struct TMax {
    static __m128d Vec(__m128d x, __m128d m) { return _mm_max_pd(x, m); }
    static double Scalar(double x, double m) { return x > m ? x : m; }
    static double Start() { return kMaxSearchStart; }
};
struct TMin {
    static __m128d Vec(__m128d x, __m128d m) { return _mm_min_pd(x, m); }
    static double Scalar(double x, double m) { return x < m ? x : m; }
    static double Start() { return kMinSearchStart; }
};

// Lane-wise search over the even part of every row from the start value (four running vectors
// in the 16-element steps), then across lanes, then the odd last elements.
template <class TOp, bool kAligned, bool kOdd>
double SearchMember(const double* mt, int32_t width, int32_t height, int32_t LineWidth) {
    const __m128d start = _mm_set1_pd(TOp::Start());
    __m128d m0 = start, m1 = start, m2 = start, m3 = start;
    double odd = TOp::Start();
    const int32_t even = width & ~1;
    for (int32_t y = 0; y < height; ++y) {
        const double* p = RowPtr(mt, LineWidth, y);
        int32_t x = 0;
        for (; x + 16 <= even; x += 16) {
            m0 = TOp::Vec(Load<kAligned>(p + x), m0);
            m1 = TOp::Vec(Load<kAligned>(p + x + 2), m1);
            m2 = TOp::Vec(Load<kAligned>(p + x + 4), m2);
            m3 = TOp::Vec(Load<kAligned>(p + x + 6), m3);
            m0 = TOp::Vec(Load<kAligned>(p + x + 8), m0);
            m1 = TOp::Vec(Load<kAligned>(p + x + 10), m1);
            m2 = TOp::Vec(Load<kAligned>(p + x + 12), m2);
            m3 = TOp::Vec(Load<kAligned>(p + x + 14), m3);
        }
        for (; x < even; x += 2)
            m0 = TOp::Vec(Load<kAligned>(p + x), m0);
        if constexpr (kOdd) odd = TOp::Scalar(p[even], odd);
    }
    const __m128d m = TOp::Vec(TOp::Vec(m1, m0), TOp::Vec(m3, m2));
    const double r = TOp::Scalar(_mm_cvtsd_f64(_mm_unpackhi_pd(m, m)), _mm_cvtsd_f64(m));
    return TOp::Scalar(odd, r);
}

template <class TOp>
double SearchDispatch(const double* mt, int32_t width, int32_t height, int32_t LineWidth) {
    if (!CheckExtremeArgs(width, height, LineWidth)) return TOp::Start();
    if (AllAligned16(mt, LineWidth))
        return (width & 1) ? SearchMember<TOp, true, true>(mt, width, height, LineWidth)
                           : SearchMember<TOp, true, false>(mt, width, height, LineWidth);
    return (width & 1) ? SearchMember<TOp, false, true>(mt, width, height, LineWidth)
                       : SearchMember<TOp, false, false>(mt, width, height, LineWidth);
}

// One accumulator takes the squares strictly in order: the pairs of each row, then its odd last
// element in the low lane; low + high lane at the end.
template <bool kAligned, bool kOdd>
double SquaresMember(const double* mt, int32_t LineWidth, int32_t width, int32_t height) {
    __m128d acc = _mm_setzero_pd();
    const int32_t even = width & ~1;
    for (int32_t y = 0; y < height; ++y) {
        const double* p = RowPtr(mt, LineWidth, y);
        for (int32_t x = 0; x < even; x += 2) {
            const __m128d v = Load<kAligned>(p + x);
            acc = _mm_add_pd(acc, _mm_mul_pd(v, v));
        }
        if constexpr (kOdd) {
            const __m128d v = _mm_set_sd(p[even]);
            acc = _mm_add_sd(acc, _mm_mul_sd(v, v));
        }
    }
    return HorizontalSum(acc);
}

} // namespace

double MatrixMax(const double* mt, int32_t width, int32_t height, int32_t LineWidth) {
    return SearchDispatch<TMax>(mt, width, height, LineWidth);
}

double MatrixMin(const double* mt, int32_t width, int32_t height, int32_t LineWidth) {
    return SearchDispatch<TMin>(mt, width, height, LineWidth);
}

double MatrixElementwiseNorm2(const double* dest, int32_t LineWidth, int32_t width, int32_t height,
                              bool doSqrt) {
    if (width <= 0 || height <= 0) return 0.0;
    double s;
    if (AllAligned16(dest, LineWidth))
        s = (width & 1) ? SquaresMember<true, true>(dest, LineWidth, width, height)
                        : SquaresMember<true, false>(dest, LineWidth, width, height);
    else
        s = (width & 1) ? SquaresMember<false, true>(dest, LineWidth, width, height)
                        : SquaresMember<false, false>(dest, LineWidth, width, height);
    if (!doSqrt) return s;
    const __m128d v = _mm_set_sd(s);
    return _mm_cvtsd_f64(_mm_sqrt_sd(v, v));
}

} // namespace voralin::sse
