// Two-operand element-wise kernels (sum, difference, product, quotient) and the vector-to-rows
// and vector-to-columns additions.
#include "voralin/kernels/sse/ASMKernelBase.h"

namespace voralin::sse {
namespace {

struct TAdd {
    static __m128d Vec(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
    static double Scalar(double a, double b) { return a + b; }
};
struct TSub {
    static __m128d Vec(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
    static double Scalar(double a, double b) { return a - b; }
};
struct TMul {
    static __m128d Vec(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
    static double Scalar(double a, double b) { return a * b; }
};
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
    if (kReshape && width == 1 && destLineWidth == 8 && LineWidth1 == 8 && LineWidth2 == 8) {
        width = height;
        height = 1;
        destLineWidth = LineWidth1 = LineWidth2 = ReshapedLineWidth(width);
    }
    const bool aligned = AllAligned16(dest, mt1, mt2, destLineWidth, LineWidth1, LineWidth2);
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

// Row-wise, contiguous vector: A[y][x] := A[y][x] op B[x], pairs with an odd last element.
template <class TOp, bool kAligned>
void RowVecMember(double* A, int32_t LineWidthA, const double* B, int32_t width, int32_t height) {
    const int32_t even = width & ~1;
    for (int32_t y = 0; y < height; ++y) {
        double* a = RowPtr(A, LineWidthA, y);
        int32_t x = 0;
        for (; x + 16 <= even; x += 16)
            for (int32_t k = 0; k < 16; k += 2)
                Store<kAligned>(a + x + k,
                                TOp::Vec(Load<kAligned>(a + x + k), Load<kAligned>(B + x + k)));
        for (; x < even; x += 2)
            Store<kAligned>(a + x, TOp::Vec(Load<kAligned>(a + x), Load<kAligned>(B + x)));
        if (even < width) a[even] = TOp::Scalar(a[even], B[even]);
    }
}

// Row-wise, strided vector: element by element.
template <class TOp>
void RowStridedVecMember(double* A, int32_t LineWidthA, const double* B, int32_t incX,
                         int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        double* a = RowPtr(A, LineWidthA, y);
        for (int32_t x = 0; x < width; ++x)
            a[x] = TOp::Scalar(a[x], Elem(B, incX, x));
    }
}

// Column-wise: A[y][x] := A[y][x] op B[y], B[y] broadcast over the row.
template <class TOp, bool kAligned>
void ColumnVecMember(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                     int32_t height) {
    const int32_t even = width & ~1;
    for (int32_t y = 0; y < height; ++y) {
        double* a = RowPtr(A, LineWidthA, y);
        const double by = Elem(B, incX, y);
        const __m128d b = _mm_set1_pd(by);
        int32_t x = 0;
        for (; x + 16 <= even; x += 16)
            for (int32_t k = 0; k < 16; k += 2)
                Store<kAligned>(a + x + k, TOp::Vec(Load<kAligned>(a + x + k), b));
        for (; x < even; x += 2)
            Store<kAligned>(a + x, TOp::Vec(Load<kAligned>(a + x), b));
        if (even < width) a[even] = TOp::Scalar(a[even], by);
    }
}

template <class TOp>
void VecDispatch(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                 int32_t height, bool RowWise) {
    if (width <= 0 || height <= 0) return;
    if (RowWise && incX != kContiguous) {
        RowStridedVecMember<TOp>(A, LineWidthA, B, incX, width, height);
    } else if (RowWise) {
        if (AllAligned16(A, B, LineWidthA))
            RowVecMember<TOp, true>(A, LineWidthA, B, width, height);
        else
            RowVecMember<TOp, false>(A, LineWidthA, B, width, height);
    } else {
        if (AllAligned16(A, LineWidthA))
            ColumnVecMember<TOp, true>(A, LineWidthA, B, incX, width, height);
        else
            ColumnVecMember<TOp, false>(A, LineWidthA, B, incX, width, height);
    }
}

} // namespace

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

void MatrixAddVec(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                  int32_t height, bool RowWise) {
    VecDispatch<TAdd>(A, LineWidthA, B, incX, width, height, RowWise);
}

void MatrixSubVec(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                  int32_t height, bool RowWise) {
    VecDispatch<TSub>(A, LineWidthA, B, incX, width, height, RowWise);
}

} // namespace voralin::sse
