// AVX-512 plane rotations of row pairs and of two vectors: (x, y) := (c x + s y, c y - s x),
// eight elements per vector, the row's tail through a mask. Each product and sum is rounded as
// in the generic kernels, so the results agree bit for bit; a (1, 0) pair leaves its rows
// untouched.
#include "voralin/kernels/avx512/AVX512KernelBase.h"

namespace voralin::avx {
TRotateVectorPairFn RotateVectorPair;
} // namespace voralin::avx

namespace voralin::avx512 {
namespace {

void RotateContiguous(double* x, double* y, int32_t n, double c, double s) {
    const __m512d c8 = _mm512_set1_pd(c), s8 = _mm512_set1_pd(s);
    const auto rotate = [&](int32_t k, __mmask8 m) {
        const __m512d a = _mm512_maskz_loadu_pd(m, x + k);
        const __m512d b = _mm512_maskz_loadu_pd(m, y + k);
        _mm512_mask_storeu_pd(x + k, m, _mm512_add_pd(_mm512_mul_pd(c8, a), _mm512_mul_pd(s8, b)));
        _mm512_mask_storeu_pd(y + k, m, _mm512_sub_pd(_mm512_mul_pd(c8, b), _mm512_mul_pd(s8, a)));
    };
    int32_t k = 0;
    for (; k + 8 <= n; k += 8)
        rotate(k, 0xFF);
    if (k < n) rotate(k, FirstLanes(n - k));
}

void RotateRows(int32_t width, double* A, int32_t LineWidthA, int32_t i, const double* C,
                const double* S) {
    if (C[i] == 1.0 && S[i] == 0.0) return;
    RotateContiguous(Line(A, LineWidthA, i), Line(A, LineWidthA, i + 1), width, C[i], S[i]);
}

} // namespace

void RotateRowPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                           const double* C, const double* S) {
    for (int32_t i = 0; i < height - 1; ++i)
        RotateRows(width, A, LineWidthA, i, C, S);
    _mm256_zeroupper();
}

void RotateRowPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                            const double* C, const double* S) {
    for (int32_t i = height - 2; i >= 0; --i)
        RotateRows(width, A, LineWidthA, i, C, S);
    _mm256_zeroupper();
}

// Strided vectors go element by element, to the AVX member.
void RotateVectorPair(int32_t N, double* X, int32_t incX, double* Y, int32_t incY, double c,
                      double s) {
    if (incX != 8 || incY != 8) {
        avx::RotateVectorPair(N, X, incX, Y, incY, c, s);
        return;
    }
    RotateContiguous(X, Y, N, c, s);
    _mm256_zeroupper();
}

} // namespace voralin::avx512
