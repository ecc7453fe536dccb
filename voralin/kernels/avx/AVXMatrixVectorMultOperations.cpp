// AVX matrix-vector kernels: MatrixMtxVecMult (dest := alpha * A*v + beta * dest),
// MatrixMtxVecMultT (with At) and MatrixRank1Update (A := A + alpha * X * Yt).
//
// MatrixMtxVecMult sums each row like the A*Bt kernel: one 4-lane accumulator per row, lane l
// taking the elements k = l (mod 4) of the whole 4-element steps, a remaining pair in lanes 0
// and 1, a remaining single element in lane 0, then (lane0 + lane1) + (lane2 + lane3).
// MatrixMtxVecMultT sums each column top to bottom and the rank-1 update computes each element
// once, as the generic kernels do. Every result is then combined as beta * dest + alpha * sum.
#include "voralin/kernels/avx/AVXKernelBase.h"

namespace voralin::avx {

namespace {

// How the members read v: contiguous (aligned or not) or lineWidthV bytes apart.
enum TVecRead { vAligned, vUnaligned, vStrided };

template <TVecRead kRead>
__m256d LoadRow(const double* p) {
    if constexpr (kRead == vAligned)
        return _mm256_load_pd(p);
    else
        return _mm256_loadu_pd(p);
}

template <TVecRead kRead>
__m256d LoadV(const double* v, int32_t inc, int32_t k) {
    if constexpr (kRead == vStrided)
        return _mm256_set_pd(*Line(v, inc, k + 3), *Line(v, inc, k + 2), *Line(v, inc, k + 1),
                             *Line(v, inc, k));
    else
        return LoadRow<kRead>(v + k);
}

// Sums of R rows from a against v, each in its own accumulator, stored into s.
template <int R, TVecRead kRead>
void RowDots(const double* a, int32_t lw, const double* v, int32_t inc, int32_t width, double* s) {
    __m256d acc[R];
    const double* row[R];
    for (int r = 0; r < R; ++r) {
        acc[r] = _mm256_setzero_pd();
        row[r] = Line(a, lw, r);
    }
    int32_t k = 0;
    for (; k + 4 <= width; k += 4) {
        const __m256d vv = LoadV<kRead>(v, inc, k);
        for (int r = 0; r < R; ++r)
            acc[r] = MulAdd(LoadRow<kRead>(row[r] + k), vv, acc[r]);
    }
    // Zero upper lanes add +0 products, which leave the accumulators as they were.
    if (width - k >= 2) {
        const __m256d vv =
            _mm256_zextpd128_pd256(_mm_set_pd(*Line(v, inc, k + 1), *Line(v, inc, k)));
        for (int r = 0; r < R; ++r)
            acc[r] = MulAdd(_mm256_zextpd128_pd256(_mm_loadu_pd(row[r] + k)), vv, acc[r]);
        k += 2;
    }
    if (k < width) {
        const __m256d vv = _mm256_zextpd128_pd256(_mm_set_sd(*Line(v, inc, k)));
        for (int r = 0; r < R; ++r)
            acc[r] = MulAdd(_mm256_zextpd128_pd256(_mm_load_sd(row[r] + k)), vv, acc[r]);
    }
    for (int r = 0; r < R; ++r)
        s[r] = Reduce1(acc[r]);
}

void Combine(double& d, double alpha, double beta, double s) {
    d = beta * d + alpha * s;
}

// Four rows per pass over v, the leftover rows one at a time.
template <TVecRead kRead>
void MtxVec(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
            int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height, double alpha,
            double beta) {
    int32_t y = 0;
    double s[4];
    for (; y + 4 <= height; y += 4) {
        RowDots<4, kRead>(Line(mt1, LineWidthMT, y), LineWidthMT, v, LineWidthV, width, s);
        for (int r = 0; r < 4; ++r)
            Combine(*Line(dest, destLineWidth, y + r), alpha, beta, s[r]);
    }
    for (; y < height; ++y) {
        RowDots<1, kRead>(Line(mt1, LineWidthMT, y), LineWidthMT, v, LineWidthV, width, s);
        Combine(*Line(dest, destLineWidth, y), alpha, beta, s[0]);
    }
}

// Columns x0 ... x0 + 4 * N - 1 summed down all rows, N accumulators of four columns.
template <int N>
void ColumnSums(const double* mt1, int32_t lw, const double* v, int32_t inc, int32_t height,
                int32_t x0, double* s) {
    __m256d acc[N];
    for (int c = 0; c < N; ++c)
        acc[c] = _mm256_setzero_pd();
    for (int32_t y = 0; y < height; ++y) {
        const __m256d vy = _mm256_set1_pd(*Line(v, inc, y));
        const double* row = Line(mt1, lw, y) + x0;
        for (int c = 0; c < N; ++c)
            acc[c] = MulAdd(vy, _mm256_loadu_pd(row + 4 * c), acc[c]);
    }
    for (int c = 0; c < N; ++c)
        _mm256_storeu_pd(s + 4 * c, acc[c]);
}

template <bool kAligned>
void Rank1Rows(double* A, int32_t LineWidthA, int32_t width, int32_t height, const double* X,
               const double* Y, int32_t incX, double alpha) {
    for (int32_t y = 0; y < height; ++y) {
        const double f = alpha * *Line(X, incX, y);
        const __m256d f4 = _mm256_set1_pd(f);
        double* a = Line(A, LineWidthA, y);
        int32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            if constexpr (kAligned)
                _mm256_store_pd(a + x, MulAdd(f4, _mm256_load_pd(Y + x), _mm256_load_pd(a + x)));
            else
                _mm256_storeu_pd(a + x, MulAdd(f4, _mm256_loadu_pd(Y + x), _mm256_loadu_pd(a + x)));
        }
        for (; x + 2 <= width; x += 2)
            _mm_storeu_pd(a + x,
                          _mm_add_pd(_mm_loadu_pd(a + x),
                                     _mm_mul_pd(_mm256_castpd256_pd128(f4), _mm_loadu_pd(Y + x))));
        if (x < width) a[x] = f * Y[x] + a[x];
    }
}

} // namespace

void MatrixMtxVecMult(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                      int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                      double alpha, double beta) {
    if (!CheckMtxVecMultArgs(width, height) || (alpha == 0.0 && beta == 1.0)) return;
    if (LineWidthV != 8)
        MtxVec<vStrided>(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width, height, alpha,
                         beta);
    else if (Aligned32(mt1) && Aligned32(v) && LineWidthMT % 32 == 0)
        MtxVec<vAligned>(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width, height, alpha,
                         beta);
    else
        MtxVec<vUnaligned>(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width, height,
                           alpha, beta);
    _mm256_zeroupper();
}

void MatrixMtxVecMultT(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                       int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                       double alpha, double beta) {
    if (!CheckMtxVecMultArgs(width, height) || (alpha == 0.0 && beta == 1.0)) return;
    double s[16];
    int32_t x = 0;
    const auto combine = [&](int32_t n) {
        for (int32_t c = 0; c < n; ++c)
            Combine(*Line(dest, destLineWidth, x + c), alpha, beta, s[c]);
        x += n;
    };
    while (x + 16 <= width) {
        ColumnSums<4>(mt1, LineWidthMT, v, LineWidthV, height, x, s);
        combine(16);
    }
    while (x + 4 <= width) {
        ColumnSums<1>(mt1, LineWidthMT, v, LineWidthV, height, x, s);
        combine(4);
    }
    // The last columns one by one, each summed top to bottom.
    const int32_t rest = width - x;
    for (int32_t c = 0; c < rest; ++c) {
        double sum = 0.0;
        for (int32_t y = 0; y < height; ++y)
            sum = sum + *Line(v, LineWidthV, y) * Line(mt1, LineWidthMT, y)[x + c];
        s[c] = sum;
    }
    combine(rest);
    _mm256_zeroupper();
}

void MatrixRank1Update(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                       const double* X, const double* Y, int32_t incX, int32_t incY, double alpha) {
    if (width <= 0 || height <= 0) return;
    if (incY != 8) {
        // A strided Y is read element by element.
        for (int32_t y = 0; y < height; ++y) {
            const double f = alpha * *Line(X, incX, y);
            double* a = Line(A, LineWidthA, y);
            for (int32_t x = 0; x < width; ++x)
                a[x] = f * *Line(Y, incY, x) + a[x];
        }
        return;
    }
    if (Aligned32(A) && Aligned32(Y) && LineWidthA % 32 == 0)
        Rank1Rows<true>(A, LineWidthA, width, height, X, Y, incX, alpha);
    else
        Rank1Rows<false>(A, LineWidthA, width, height, X, Y, incX, alpha);
    _mm256_zeroupper();
}

} // namespace voralin::avx
