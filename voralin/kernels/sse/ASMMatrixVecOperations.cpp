// The vector-to-rows and vector-to-columns additions and subtractions.
#include "voralin/kernels/sse/ASMKernelBase.h"

namespace voralin::sse {
namespace {

// Row-wise, contiguous vector: A[y][x] := A[y][x] op B[x], pairs with an odd last element.
template <class TOp, bool kAligned>
void RowVecMember(double* A, int32_t LineWidthA, const double* B, int32_t width, int32_t height) {
    // B restarts at element 0 for every row, so each column x meets the same B[x]. For width 19,
    // even is 18: one block of 16, one pair at 16, then element 18 as a scalar.
    const int32_t even = width & ~1;
    for (int32_t y = 0; y < height; ++y) {
        double* a = RowPtr(A, LineWidthA, y);
        int32_t x = 0;
        // Steps of 16 with a fixed inner count only cut loop overhead. Every element gets a single
        // operation, so the grouping has no influence on rounding, unlike in the summing kernels.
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
    // Neighbouring vector elements are not adjacent in memory here, so a pair load from B would
    // fetch wrong values; Elem finds each one by incX.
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
        // B[y] is read once per row, before the row is changed, and serves both the broadcast
        // pairs and the odd last element. Any incX works, since no pair is loaded from B.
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
    // The stride matters only row-wise, where B is loaded in pairs. Column-wise, incX is simply
    // handed on.
    if (RowWise && incX != kContiguous) {
        RowStridedVecMember<TOp>(A, LineWidthA, B, incX, width, height);
    } else if (RowWise) {
        if (AllAligned16(A, B, LineWidthA))
            RowVecMember<TOp, true>(A, LineWidthA, B, width, height);
        else
            RowVecMember<TOp, false>(A, LineWidthA, B, width, height);
    } else {
        // B does not enter the alignment test, because its elements are read singly; only A and
        // its line width decide.
        if (AllAligned16(A, LineWidthA))
            ColumnVecMember<TOp, true>(A, LineWidthA, B, incX, width, height);
        else
            ColumnVecMember<TOp, false>(A, LineWidthA, B, incX, width, height);
    }
}

} // namespace

// A is both operand and result. B needs width elements row-wise and height elements column-wise.
void MatrixAddVec(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                  int32_t height, bool RowWise) {
    VecDispatch<TAdd>(A, LineWidthA, B, incX, width, height, RowWise);
}

void MatrixSubVec(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                  int32_t height, bool RowWise) {
    VecDispatch<TSub>(A, LineWidthA, B, incX, width, height, RowWise);
}

} // namespace voralin::sse
