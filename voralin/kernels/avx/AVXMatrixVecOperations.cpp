// AVX MatrixAddVec and MatrixSubVec: a vector added to (subtracted from) every row (RowWise) or
// one vector element per row to all of that row. One rounded operation per element, so the
// results equal the generic ones bit for bit.
#include "voralin/kernels/avx/AVXKernelBase.h"

namespace voralin::avx {

namespace {

struct TAdd {
    __m256d operator()(__m256d a, __m256d b) const { return _mm256_add_pd(a, b); }
    double operator()(double a, double b) const { return a + b; }
};
struct TSub {
    __m256d operator()(__m256d a, __m256d b) const { return _mm256_sub_pd(a, b); }
    double operator()(double a, double b) const { return a - b; }
};

template <bool kAligned>
void Store4(double* p, __m256d v) {
    if constexpr (kAligned)
        _mm256_store_pd(p, v);
    else
        _mm256_storeu_pd(p, v);
}

// a[x] := op(a[x], b(x)) along one row; bv(x) gives the four vector operands at x.
template <bool kAligned, class TOp, class TVec, class TElem>
void Row(double* a, int32_t width, TOp op, TVec bv, TElem be) {
    int32_t x = 0;
    for (; x + 4 <= width; x += 4)
        Store4<kAligned>(a + x, op(Load4<kAligned>(a + x), bv(x)));
    for (; x < width; ++x)
        a[x] = op(a[x], be(x));
}

// Column-wise: element y of B to every element of row y.
template <bool kAligned, class TOp>
void ColumnWise(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                int32_t height, TOp op) {
    for (int32_t y = 0; y < height; ++y) {
        const double b = *Line(B, incX, y);
        const __m256d b4 = _mm256_set1_pd(b);
        Row<kAligned>(
            Line(A, LineWidthA, y), width, op, [b4](int32_t) { return b4; },
            [b](int32_t) { return b; });
    }
}

// Row-wise with a contiguous B.
template <bool kAligned, class TOp>
void RowWiseContiguous(double* A, int32_t LineWidthA, const double* B, int32_t width,
                       int32_t height, TOp op) {
    for (int32_t y = 0; y < height; ++y)
        Row<kAligned>(
            Line(A, LineWidthA, y), width, op, [B](int32_t x) { return Load4<kAligned>(B + x); },
            [B](int32_t x) { return B[x]; });
}

// Row-wise with B's elements incX bytes apart: element by element.
template <class TOp>
void RowWiseStrided(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                    int32_t height, TOp op) {
    for (int32_t y = 0; y < height; ++y) {
        double* a = Line(A, LineWidthA, y);
        for (int32_t x = 0; x < width; ++x)
            a[x] = op(a[x], *Line(B, incX, x));
    }
}

template <class TOp>
void Dispatch(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
              int32_t height, bool RowWise, TOp op) {
    if (width <= 0 || height <= 0) return;
    const bool alignedA = Aligned32(A) && LineWidthA % 32 == 0;
    if (!RowWise) {
        if (alignedA)
            ColumnWise<true>(A, LineWidthA, B, incX, width, height, op);
        else
            ColumnWise<false>(A, LineWidthA, B, incX, width, height, op);
    } else if (incX == 8) {
        if (alignedA && Aligned32(B))
            RowWiseContiguous<true>(A, LineWidthA, B, width, height, op);
        else
            RowWiseContiguous<false>(A, LineWidthA, B, width, height, op);
    } else {
        RowWiseStrided(A, LineWidthA, B, incX, width, height, op);
    }
    _mm256_zeroupper();
}

} // namespace

void MatrixAddVec(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                  int32_t height, bool RowWise) {
    Dispatch(A, LineWidthA, B, incX, width, height, RowWise, TAdd{});
}

void MatrixSubVec(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                  int32_t height, bool RowWise) {
    Dispatch(A, LineWidthA, B, incX, width, height, RowWise, TSub{});
}

} // namespace voralin::avx
