// AVX plane rotations of the SVD and eigen routines: x' = c*x + s*y, y' = c*y - s*x, four
// elements per step with unaligned accesses, the rest one by one. The products and sums are
// those of the generic kernels, so the results equal them bit for bit; a pair (1, 0) is skipped
// and leaves its rows (columns) untouched.
#include "voralin/kernels/avx/AVXKernelBase.h"

namespace voralin::avx {

namespace {

bool Identity(double c, double s) {
    return c == 1.0 && s == 0.0;
}

// Contiguous x and y, n elements.
void RotateContiguous(double* x, double* y, int32_t n, double c, double s) {
    const __m256d c4 = _mm256_set1_pd(c);
    const __m256d s4 = _mm256_set1_pd(s);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d a = _mm256_loadu_pd(x + k);
        const __m256d b = _mm256_loadu_pd(y + k);
        _mm256_storeu_pd(x + k, _mm256_add_pd(_mm256_mul_pd(c4, a), _mm256_mul_pd(s4, b)));
        _mm256_storeu_pd(y + k, _mm256_sub_pd(_mm256_mul_pd(c4, b), _mm256_mul_pd(s4, a)));
    }
    for (; k < n; ++k) {
        const double a = x[k];
        const double b = y[k];
        x[k] = c * a + s * b;
        y[k] = c * b - s * a;
    }
}

void RotateRows(int32_t width, double* A, int32_t LineWidthA, int32_t i, const double* C,
                const double* S) {
    if (!Identity(C[i], S[i]))
        RotateContiguous(Line(A, LineWidthA, i), Line(A, LineWidthA, i + 1), width, C[i], S[i]);
}

void RotateColumns(double* row, int32_t i, const double* C, const double* S) {
    if (Identity(C[i], S[i])) return;
    const double a = row[i];
    const double b = row[i + 1];
    row[i] = C[i] * a + S[i] * b;
    row[i + 1] = C[i] * b - S[i] * a;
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

// Each row is rotated on its own, pair after pair along the row.
void RotateColumnPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                              const double* C, const double* S) {
    for (int32_t y = 0; y < height; ++y) {
        double* row = Line(A, LineWidthA, y);
        for (int32_t i = 0; i < width - 1; ++i)
            RotateColumns(row, i, C, S);
    }
}

void RotateColumnPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                               const double* C, const double* S) {
    for (int32_t y = 0; y < height; ++y) {
        double* row = Line(A, LineWidthA, y);
        for (int32_t i = width - 2; i >= 0; --i)
            RotateColumns(row, i, C, S);
    }
}

void RotateVectorPair(int32_t N, double* X, int32_t incX, double* Y, int32_t incY, double c,
                      double s) {
    if (incX == 8 && incY == 8) {
        RotateContiguous(X, Y, N, c, s);
        _mm256_zeroupper();
        return;
    }
    for (int32_t k = 0; k < N; ++k) {
        double& xr = *Line(X, incX, k);
        double& yr = *Line(Y, incY, k);
        const double a = xr;
        const double b = yr;
        xr = c * a + s * b;
        yr = c * b - s * a;
    }
}

} // namespace voralin::avx
