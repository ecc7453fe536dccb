// Plane rotations of row pairs, column pairs and two strided vectors:
// x' = c * x + s * y, y' = c * y - s * x. An identity pair (c = 1, s = 0) is skipped, so what it
// would touch stays the same bit for bit.
#include "voralin/kernels/sse/ASMKernelBase.h"

namespace voralin::sse {
namespace {

bool IsIdentity(double c, double s) {
    return c == 1.0 && s == 0.0;
}

struct TRotation {
    __m128d c, s;
    double cs, ss;
    TRotation(double cv, double sv) : c(_mm_set1_pd(cv)), s(_mm_set1_pd(sv)), cs(cv), ss(sv) {}
    void Apply(__m128d& x, __m128d& y) const {
        const __m128d nx = _mm_add_pd(_mm_mul_pd(c, x), _mm_mul_pd(s, y));
        y = _mm_sub_pd(_mm_mul_pd(c, y), _mm_mul_pd(s, x));
        x = nx;
    }
    void Apply(double& x, double& y) const {
        const double nx = cs * x + ss * y;
        y = cs * y - ss * x;
        x = nx;
    }
};

// Rows i and i + 1 (or any two contiguous runs of n doubles): pairs, then an odd last element.
void RotateRuns(double* x, double* y, int32_t n, const TRotation& rot) {
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        __m128d xv = _mm_loadu_pd(x + k);
        __m128d yv = _mm_loadu_pd(y + k);
        rot.Apply(xv, yv);
        _mm_storeu_pd(x + k, xv);
        _mm_storeu_pd(y + k, yv);
    }
    if (k < n) rot.Apply(x[k], y[k]);
}

void RotateRowPair(int32_t width, double* A, int32_t LineWidthA, int32_t i, double c, double s) {
    if (IsIdentity(c, s)) return;
    RotateRuns(RowPtr(A, LineWidthA, i), RowPtr(A, LineWidthA, i + 1), width, TRotation(c, s));
}

// Columns i and i + 1 of rows p0 and p1 as one vector step.
void RotateColumnPairOfTwoRows(double* p0, double* p1, int32_t i, const TRotation& rot) {
    __m128d x = _mm_loadh_pd(_mm_load_sd(p0 + i), p1 + i);
    __m128d y = _mm_loadh_pd(_mm_load_sd(p0 + i + 1), p1 + i + 1);
    rot.Apply(x, y);
    _mm_storel_pd(p0 + i, x);
    _mm_storeh_pd(p1 + i, x);
    _mm_storel_pd(p0 + i + 1, y);
    _mm_storeh_pd(p1 + i + 1, y);
}

// Every row is rotated independently, so two rows go through all pairs together (in the order
// `forward` gives), and an odd last row alone.
void RotateColumnPairs(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                       const double* C, const double* S, bool forward) {
    const int32_t pairs = width - 1;
    int32_t y = 0;
    for (; y + 2 <= height; y += 2) {
        double* p0 = RowPtr(A, LineWidthA, y);
        double* p1 = RowPtr(A, LineWidthA, y + 1);
        for (int32_t n = 0; n < pairs; ++n) {
            const int32_t i = forward ? n : pairs - 1 - n;
            if (!IsIdentity(C[i], S[i]))
                RotateColumnPairOfTwoRows(p0, p1, i, TRotation(C[i], S[i]));
        }
    }
    if (y < height) {
        double* p = RowPtr(A, LineWidthA, y);
        for (int32_t n = 0; n < pairs; ++n) {
            const int32_t i = forward ? n : pairs - 1 - n;
            if (!IsIdentity(C[i], S[i])) TRotation(C[i], S[i]).Apply(p[i], p[i + 1]);
        }
    }
}

} // namespace

void RotateRowPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                           const double* C, const double* S) {
    for (int32_t i = 0; i < height - 1; ++i)
        RotateRowPair(width, A, LineWidthA, i, C[i], S[i]);
}

void RotateRowPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                            const double* C, const double* S) {
    for (int32_t i = height - 2; i >= 0; --i)
        RotateRowPair(width, A, LineWidthA, i, C[i], S[i]);
}

void RotateColumnPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                              const double* C, const double* S) {
    RotateColumnPairs(width, height, A, LineWidthA, C, S, true);
}

void RotateColumnPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                               const double* C, const double* S) {
    RotateColumnPairs(width, height, A, LineWidthA, C, S, false);
}

void RotateVectorPair(int32_t N, double* X, int32_t incX, double* Y, int32_t incY, double c,
                      double s) {
    if (N <= 0 || IsIdentity(c, s)) return;
    const TRotation rot(c, s);
    if (incX == kContiguous && incY == kContiguous) {
        RotateRuns(X, Y, N, rot);
        return;
    }
    for (int32_t k = 0; k < N; ++k)
        rot.Apply(Elem(X, incX, k), Elem(Y, incY, k));
}

} // namespace voralin::sse
