// The AVX-512 product micro-kernel: an 8 x 24 tile of the result held in 24 ZMM accumulators
// (8 rows of three 8-double vectors) while the inner loop runs over a packed A micro-panel (8
// values per k) and a packed B micro-panel (24 values per k): per k three loads of B, eight
// broadcasts of A and 24 fused multiply-adds. The tile is then stored, added or subtracted; row
// and column tails of the result are written through masks.
#include "voralin/kernels/avx512/AVX512KernelBase.h"

namespace voralin::avx512 {
namespace {

constexpr int32_t kMR = 8;
constexpr int32_t kNR = 24;

template <TMatrixMultDestOperation kOp>
inline void Put(double* c, __mmask8 m, __m512d acc) {
    if constexpr (kOp == doNone) {
        _mm512_mask_storeu_pd(c, m, acc);
    } else {
        const __m512d old = _mm512_maskz_loadu_pd(m, c);
        _mm512_mask_storeu_pd(c, m,
                              kOp == doAdd ? _mm512_add_pd(old, acc) : _mm512_sub_pd(old, acc));
    }
}

template <TMatrixMultDestOperation kOp>
inline void PutFull(double* c, __m512d acc) {
    if constexpr (kOp == doNone)
        _mm512_storeu_pd(c, acc);
    else if constexpr (kOp == doAdd)
        _mm512_storeu_pd(c, _mm512_add_pd(_mm512_loadu_pd(c), acc));
    else
        _mm512_storeu_pd(c, _mm512_sub_pd(_mm512_loadu_pd(c), acc));
}

template <TMatrixMultDestOperation kOp>
void Tile(int32_t kc, const double* a, const double* b, double* c, int32_t cLineWidth, int32_t rows,
          int32_t cols) {
    __m512d acc[kMR][3];
#pragma GCC unroll 8
    for (int r = 0; r < kMR; ++r)
        acc[r][0] = acc[r][1] = acc[r][2] = _mm512_setzero_pd();
    for (int32_t k = 0; k < kc; ++k, a += kMR, b += kNR) {
        const __m512d b0 = _mm512_loadu_pd(b);
        const __m512d b1 = _mm512_loadu_pd(b + 8);
        const __m512d b2 = _mm512_loadu_pd(b + 16);
#pragma GCC unroll 8
        for (int r = 0; r < kMR; ++r) {
            const __m512d ar = _mm512_set1_pd(a[r]);
            acc[r][0] = _mm512_fmadd_pd(ar, b0, acc[r][0]);
            acc[r][1] = _mm512_fmadd_pd(ar, b1, acc[r][1]);
            acc[r][2] = _mm512_fmadd_pd(ar, b2, acc[r][2]);
        }
    }
    if (rows == kMR && cols == kNR) {
#pragma GCC unroll 8
        for (int r = 0; r < kMR; ++r) {
            double* row = Line(c, cLineWidth, r);
            PutFull<kOp>(row, acc[r][0]);
            PutFull<kOp>(row + 8, acc[r][1]);
            PutFull<kOp>(row + 16, acc[r][2]);
        }
        return;
    }
    const __mmask8 m0 = FirstLanes(cols), m1 = FirstLanes(cols - 8), m2 = FirstLanes(cols - 16);
#pragma GCC unroll 8
    for (int r = 0; r < kMR; ++r) {
        if (r >= rows) break;
        double* row = Line(c, cLineWidth, r);
        Put<kOp>(row, m0, acc[r][0]);
        if (cols > 8) Put<kOp>(row + 8, m1, acc[r][1]);
        if (cols > 16) Put<kOp>(row + 16, m2, acc[r][2]);
    }
}

} // namespace

void MultMicroKernel(int32_t kc, const double* a, const double* b, double* c, int32_t cLineWidth,
                     int32_t rows, int32_t cols, TMatrixMultDestOperation op) {
    switch (op) {
    case doAdd:
        Tile<doAdd>(kc, a, b, c, cLineWidth, rows, cols);
        break;
    case doSub:
        Tile<doSub>(kc, a, b, c, cLineWidth, rows, cols);
        break;
    default:
        Tile<doNone>(kc, a, b, c, cLineWidth, rows, cols);
        break;
    }
    _mm256_zeroupper();
}

} // namespace voralin::avx512
