// Matrix-vector products (A * v and A^T * v, scaled into dest) and the rank-1 update.
#include "voralin/kernels/sse/ASMKernelBase.h"

namespace voralin::sse {
namespace {

// How A * v reads v: aligned or unaligned pairs (even widths), unaligned pairs with an odd last
// element, or pairs gathered from a strided v (either parity).
enum TVecMode { kAlignedPairs, kUnalignedPairs, kOddPairs, kStridedPairs };

// _mm_set_pd takes the high lane first, so the reversed arguments still put v[x] in lane 0.
// kOddPairs shares the unaligned load, because the odd last element is added after the pair loop.
template <TVecMode kMode>
__m128d VecPair(const double* v, int32_t incV, int32_t x) {
    if constexpr (kMode == kAlignedPairs)
        return _mm_load_pd(v + x);
    else if constexpr (kMode == kStridedPairs)
        return _mm_set_pd(Elem(v, incV, x + 1), Elem(v, incV, x));
    else
        return _mm_loadu_pd(v + x);
}

template <TVecMode kMode>
__m128d RowPair(const double* a, int32_t x) {
    // _mm_load_pd requires a 16-byte boundary, so this mode needs each row to start on one. x is
    // even, which makes x doubles a multiple of 16 bytes and keeps the alignment.
    if constexpr (kMode == kAlignedPairs)
        return _mm_load_pd(a + x);
    else
        return _mm_loadu_pd(a + x);
}

// dest[y] := alpha * dot + beta * dest[y] as one packed multiply by (alpha, beta) and a
// horizontal add.
void Combine(double* d, double dot, __m128d alphaBeta) {
    *d = HorizontalSum(_mm_mul_pd(_mm_set_pd(*d, dot), alphaBeta));
}

// R rows at a time, one pair accumulator per row over the pairs of columns (lane 0 the even
// columns, lane 1 the odd ones, an odd last column into lane 0), reduced low + high.
template <TVecMode kMode, int32_t R>
void RowsTimesVec(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                  int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t y,
                  __m128d alphaBeta) {
    const int32_t even = width & ~1;
    const double* a[R];
    __m128d acc[R];
    for (int32_t r = 0; r < R; ++r) {
        a[r] = RowPtr(mt1, LineWidthMT, y + r);
        acc[r] = _mm_setzero_pd();
    }
    for (int32_t x = 0; x < even; x += 2) {
        const __m128d vv = VecPair<kMode>(v, LineWidthV, x);
        for (int32_t r = 0; r < R; ++r)
            acc[r] = _mm_add_pd(acc[r], _mm_mul_pd(RowPair<kMode>(a[r], x), vv));
    }
    for (int32_t r = 0; r < R; ++r) {
        // The last column is added as a scalar because a pair load would read past it. _mm_add_sd
        // changes lane 0 only: with width 5, column 4 joins columns 0 and 2, while lane 1 keeps
        // columns 1 and 3.
        if (even < width)
            acc[r] = _mm_add_sd(
                acc[r], _mm_mul_sd(_mm_set_sd(a[r][even]), _mm_set_sd(Elem(v, LineWidthV, even))));
        // dest[y] is read even when beta is 0, so a NaN already there stays NaN. Rows are finished
        // group by group, so dest must not overlap v, which later groups still read.
        Combine(&Elem(dest, destLineWidth, y + r), HorizontalSum(acc[r]), alphaBeta);
    }
}

template <TVecMode kMode>
void MtxVecMember(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                  int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                  double alpha, double beta) {
    // alpha lands in lane 0 and beta in lane 1, matching the (dot, *d) order that Combine builds.
    const __m128d alphaBeta = _mm_set_pd(beta, alpha);
    int32_t y = 0;
    // Height 7 gives one group of four and three single rows. A row goes through the same sequence
    // of additions either way, so grouping does not affect its result.
    for (; y + 4 <= height; y += 4)
        RowsTimesVec<kMode, 4>(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width, y,
                               alphaBeta);
    for (; y < height; ++y)
        RowsTimesVec<kMode, 1>(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width, y,
                               alphaBeta);
}

// Columns x0 .. x0 + 2P - 1 of A^T * v: P pair accumulators walk down all rows, each adding
// v[y] times the row's piece, so every result is its plain top-to-bottom sum.
template <int32_t P>
void ColumnsTimesVec(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                     int32_t LineWidthMT, int32_t LineWidthV, int32_t height, int32_t x0,
                     double alpha, double beta) {
    __m128d acc[P];
    for (int32_t p = 0; p < P; ++p)
        acc[p] = _mm_setzero_pd();
    for (int32_t y = 0; y < height; ++y) {
        const __m128d vy = _mm_set1_pd(Elem(v, LineWidthV, y));
        const double* a = RowPtr(mt1, LineWidthMT, y) + x0;
        for (int32_t p = 0; p < P; ++p)
            acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(vy, _mm_loadu_pd(a + 2 * p)));
    }
    // The lanes are spilled because dest may be strided and is updated one element at a time; s[c]
    // belongs to column x0 + c.
    double s[2 * P];
    for (int32_t p = 0; p < P; ++p)
        _mm_storeu_pd(s + 2 * p, acc[p]);
    for (int32_t c = 0; c < 2 * P; ++c) {
        double& d = Elem(dest, destLineWidth, x0 + c);
        d = beta * d + alpha * s[c];
    }
}

template <bool kAligned>
void Rank1Member(double* A, int32_t LineWidthA, int32_t width, int32_t height, const double* X,
                 const double* Y, int32_t incX, int32_t incY, double alpha) {
    const int32_t even = width & ~1;
    // With a strided Y, kAligned governs only the accesses to A, as Y is then gathered element by
    // element.
    const bool contiguous = incY == kContiguous;
    for (int32_t y = 0; y < height; ++y) {
        // The factor is formed once per row, and the odd last column uses the same fy as the
        // pairs, so the order of multiplication is the same across the row.
        const double fy = alpha * Elem(X, incX, y);
        const __m128d f = _mm_set1_pd(fy);
        double* a = RowPtr(A, LineWidthA, y);
        for (int32_t x = 0; x < even; x += 2) {
            const __m128d yv = contiguous ? Load<kAligned>(Y + x)
                                          : _mm_set_pd(Elem(Y, incY, x + 1), Elem(Y, incY, x));
            Store<kAligned>(a + x, _mm_add_pd(_mm_mul_pd(f, yv), Load<kAligned>(a + x)));
        }
        if (even < width) a[even] = fy * Elem(Y, incY, even) + a[even];
    }
}

} // namespace

void MatrixMtxVecMult(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                      int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                      double alpha, double beta) {
    if (!CheckMtxVecMultArgs(width, height) || (alpha == 0.0 && beta == 1.0)) return;
    // The stride test comes first because the other three modes load pairs straight from v. Width
    // 1 has no pairs, so it also goes this way and only the odd-column step runs. An odd width
    // takes unaligned loads even when the data is aligned.
    if (LineWidthV != kContiguous || width < 2)
        MtxVecMember<kStridedPairs>(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width,
                                    height, alpha, beta);
    else if (width & 1)
        MtxVecMember<kOddPairs>(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width, height,
                                alpha, beta);
    else if (!AllAligned16(mt1, v, LineWidthMT))
        MtxVecMember<kUnalignedPairs>(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width,
                                      height, alpha, beta);
    else
        MtxVecMember<kAlignedPairs>(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width,
                                    height, alpha, beta);
}

// Here v has height elements and dest has width, the reverse of MatrixMtxVecMult. Columns go in
// blocks of 16, then 2, then a single one: width 21 gives columns 0-15, 16-17, 18-19 and 20. There
// is no choice by alignment, since ColumnsTimesVec loads unaligned throughout.
void MatrixMtxVecMultT(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                       int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                       double alpha, double beta) {
    if (!CheckMtxVecMultArgs(width, height) || (alpha == 0.0 && beta == 1.0)) return;
    int32_t x = 0;
    for (; x + 16 <= width; x += 16)
        ColumnsTimesVec<8>(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, height, x, alpha,
                           beta);
    for (; x + 2 <= width; x += 2)
        ColumnsTimesVec<1>(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, height, x, alpha,
                           beta);
    if (x < width) {
        double s = 0.0;
        for (int32_t y = 0; y < height; ++y)
            s = s + Elem(v, LineWidthV, y) * RowPtr(mt1, LineWidthMT, y)[x];
        double& d = Elem(dest, destLineWidth, x);
        d = beta * d + alpha * s;
    }
}

void MatrixRank1Update(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                       const double* X, const double* Y, int32_t incX, int32_t incY, double alpha) {
    if (width <= 0 || height <= 0) return;
    // The line width goes into the test because each row start has to be aligned, not just the
    // first. Both instantiations do the same arithmetic and differ only in their loads and stores.
    if (AllAligned16(A, Y, LineWidthA))
        Rank1Member<true>(A, LineWidthA, width, height, X, Y, incX, incY, alpha);
    else
        Rank1Member<false>(A, LineWidthA, width, height, X, Y, incX, incY, alpha);
}

} // namespace voralin::sse
