// Two-operand element-wise kernels: sum, difference, product, quotient.
#include "voralin/kernels/sse/ASMKernelBase.h"

namespace voralin::sse {
namespace {

// Operation policies that BinaryMember takes as a type, so the operation is fixed at compile time.
// Vec works on two elements at once, Scalar on the last element of an odd row, and both must
// compute the same operation.
struct TMul {
    static __m128d Vec(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
    static double Scalar(double a, double b) { return a * b; }
};
// Operand order matters here: mt1 supplies the dividend and mt2 the divisor. A zero divisor is not
// tested for and gives the IEEE infinity or NaN.
struct TDiv {
    static __m128d Vec(__m128d a, __m128d b) { return _mm_div_pd(a, b); }
    static double Scalar(double a, double b) { return a / b; }
};

// dest := mt1 op mt2 row by row: 16 doubles per step while they last, then pairs, then (odd
// widths) the last element. dest may be one of the sources: every pair is read before it is
// written.
template <class TOp, bool kAligned, bool kOdd>
void BinaryMember(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    // Clearing the lowest bit gives the part that pairs cover: width 23 gives 22, so one
    // 16-element step, three pairs at x = 16, 18 and 20, then element 22 alone. Width 1 gives 0
    // and skips both loops.
    const int32_t even = width & ~1;
    for (int32_t y = 0; y < height; ++y) {
        double* d = RowPtr(dest, destLineWidth, y);
        const double* a = RowPtr(mt1, LineWidth1, y);
        const double* b = RowPtr(mt2, LineWidth2, y);
        int32_t x = 0;
        for (; x + 16 <= even; x += 16)
            for (int32_t k = 0; k < 16; k += 2)
                Store<kAligned>(d + x + k,
                                TOp::Vec(Load<kAligned>(a + x + k), Load<kAligned>(b + x + k)));
        for (; x < even; x += 2)
            Store<kAligned>(d + x, TOp::Vec(Load<kAligned>(a + x), Load<kAligned>(b + x)));
        // kOdd has to match the parity of width: true on an even width would touch one element
        // past the row, false on an odd width would leave the last one unwritten.
        if constexpr (kOdd) d[even] = TOp::Scalar(a[even], b[even]);
    }
}

// Alignment and parity choose the member. With reshape set, a contiguous column (all line
// widths 8) runs as a single row.
template <class TOp, bool kReshape>
void BinaryDispatch(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                    int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    // The element products check their line widths too; the sums only their sizes.
    if constexpr (kReshape)
        CheckElemMultArgs(destLineWidth, width, height, LineWidth1, LineWidth2);
    else
        CheckAddSubArgs(width, height);
    // A column of 5 becomes width 5, height 1, line width 48, so it runs in pairs instead of five
    // scalar rows. The rounded line width is never stepped by, since only row 0 remains.
    if (kReshape && width == 1 && destLineWidth == 8 && LineWidth1 == 8 && LineWidth2 == 8) {
        width = height;
        height = 1;
        destLineWidth = LineWidth1 = LineWidth2 = ReshapedLineWidth(width);
    }
    // Line widths count as well as pointers: from an aligned start, a line width of 24 puts row 1
    // off a 16-byte boundary, where aligned loads and stores fault.
    const bool aligned = AllAligned16(dest, mt1, mt2, destLineWidth, LineWidth1, LineWidth2);
    // Parity is taken after the reshape, which replaces width: a column of 4 is odd before it and
    // even after.
    const bool odd = (width & 1) != 0;
    if (aligned) {
        if (odd)
            BinaryMember<TOp, true, true>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1,
                                          LineWidth2);
        else
            BinaryMember<TOp, true, false>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1,
                                           LineWidth2);
    } else {
        if (odd)
            BinaryMember<TOp, false, true>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1,
                                           LineWidth2);
        else
            BinaryMember<TOp, false, false>(dest, destLineWidth, mt1, mt2, width, height,
                                            LineWidth1, LineWidth2);
    }
}

} // namespace

// Without the reshape, a contiguous column stays one element per row and goes through Scalar.
void MatrixAdd(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    BinaryDispatch<TAdd, false>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1,
                                LineWidth2);
}

void MatrixSub(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    BinaryDispatch<TSub, false>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1,
                                LineWidth2);
}

void MatrixElemMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                    int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    BinaryDispatch<TMul, true>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1,
                               LineWidth2);
}

void MatrixElemDiv(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                   int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    BinaryDispatch<TDiv, true>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1,
                               LineWidth2);
}

} // namespace voralin::sse
