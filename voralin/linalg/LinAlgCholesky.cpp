#include "voralin/linalg/LinAlgCholesky.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/detail/LinAlgBlock.h"

namespace voralin {

namespace {

// The N x N block at A, row by row: A(i, j) := (A(i, j) - sum_{k<j} A(i, k)·A(j, k)) / A(j, j),
// and the square root of what remains on the diagonal.
TCholeskyResult CholeskyUnblocked(double* A, int32_t lw, int32_t N, TLinEquProgress progress) {
    for (int32_t i = 0; i < N; ++i) {
        double* ai = RowAt(A, lw, i);
        for (int32_t j = 0; j <= i; ++j) {
            const double* aj = RowAt(A, lw, j);
            double s = ai[j];
            for (int32_t k = 0; k < j; ++k)
                s -= ai[k] * aj[k];
            if (j < i) {
                ai[j] = s / aj[j];
            } else {
                if (!(s > 0.0)) return crNoPositiveDefinite;
                ai[i] = std::sqrt(s);
            }
        }
        if (progress) progress(N == 1 ? 100 : static_cast<int32_t>(int64_t{i} * 100 / (N - 1)));
    }
    return crOk;
}

// D := D - P·Pᵀ on the lower triangle of the jb x jb block D, P its jb x width left panel: the
// whole product P·Pᵀ goes into tmp (jb² doubles) by the A·Bᵀ kernel, its lower triangle leaves D.
void LowerRankKUpdate(double* D, const double* P, int32_t lw, int32_t jb, int32_t width,
                      double* tmp) {
    if (width == 0) return;
    const int32_t tmpLineWidth = jb * 8;
    MatrixMultT2(tmp, tmpLineWidth, P, P, width, jb, width, jb, lw, lw);
    for (int32_t i = 0; i < jb; ++i) {
        double* di = RowAt(D, lw, i);
        const double* ti = RowAt(tmp, tmpLineWidth, i);
        for (int32_t c = 0; c <= i; ++c)
            di[c] -= ti[c];
    }
}

// X := X·L⁻ᵀ for the rows x jb panel X and the lower triangular jb x jb factor L: per row, each
// column is divided by its diagonal element, then its multiples leave the later columns
// (skipping zero elements of L). L's columns are copied to the rows of tmp (jb² doubles) first,
// so that the inner loop runs along contiguous memory.
void SolveWithFactorTransposed(double* X, const double* L, int32_t lw, int32_t rows, int32_t jb,
                               double* tmp) {
    for (int32_t c = 0; c < jb; ++c)
        for (int32_t r = c; r < jb; ++r)
            tmp[c * jb + r] = RowAt(L, lw, r)[c];
    for (int32_t y = 0; y < rows; ++y) {
        double* x = RowAt(X, lw, y);
        for (int32_t c = 0; c < jb; ++c) {
            const double* lc = tmp + c * jb;
            x[c] /= lc[c];
            const double xc = x[c];
            for (int32_t r = c + 1; r < jb; ++r) {
                const double l = lc[r];
                if (l != 0.0) x[r] -= l * xc;
            }
        }
    }
}

} // namespace

void CholeskyPanelStep(const TCholPanel& p, int32_t first, int32_t count,
                       TMatrixBlockedMultfunc multT2, double* mem) {
    double* panel = RowAt(p.panel, p.lw, first);
    // The blocked products take blocks of two elements at least; the edge only shapes the cache
    // blocking. The first panel has nothing to its left.
    if (p.j > 0)
        multT2(panel, p.lw, RowAt(p.rowsLeft, p.lw, first), p.left, p.j, count, p.j, p.jb, p.lw,
               p.lw, std::max(p.jb, 2), doSub, mem);
    SolveWithFactorTransposed(panel, p.diag, p.lw, count, p.jb, mem);
}

namespace {

void PlainPanelStep(const TCholPanel& p, TMatrixBlockedMultfunc multT2, double* mem) {
    CholeskyPanelStep(p, 0, p.rows, multT2, mem);
}

} // namespace

TCholeskyResult CholeskyBlocked(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                                int32_t blockSize, TMatrixBlockedMultfunc multT2, double* mem) {
    return CholeskyBlockedEx(A, LineWidthA, N, progress, blockSize, multT2, mem, &PlainPanelStep);
}

TCholeskyResult CholeskyBlockedEx(double* A, int32_t LineWidthA, int32_t N,
                                  TLinEquProgress progress, int32_t blockSize,
                                  TMatrixBlockedMultfunc multT2, double* mem,
                                  TCholPanelFunc panelStep) {
    VORALIN_ASSERT(N > 0 && int64_t{LineWidthA} >= int64_t{N} * 8, "Dimension error");
    VORALIN_ASSERT(blockSize >= 1, "Error blocksize must be at least 1");
    const int32_t lw = LineWidthA;
    for (int32_t j = 0; j < N; j += blockSize) {
        const int32_t jb = std::min(blockSize, N - j);
        double* diag = RowAt(A, lw, j) + j;
        const double* left = RowAt(A, lw, j);
        LowerRankKUpdate(diag, left, lw, jb, j, mem);
        if (CholeskyUnblocked(diag, lw, jb, TLinEquProgress()) != crOk) return crNoPositiveDefinite;
        if (j + jb < N) {
            const TCholPanel p{
                RowAt(A, lw, j + jb) + j, RowAt(A, lw, j + jb), left, diag, lw, N - j - jb, j, jb};
            panelStep(p, multT2, mem);
        }
        if (progress)
            progress(static_cast<int32_t>(std::min<int64_t>(int64_t{j} + blockSize, N) * 100 / N));
    }
    return crOk;
}

TCholeskyResult CholeskyDecomp(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                               int32_t blockSize) {
    VORALIN_ASSERT(N > 0 && int64_t{LineWidthA} >= int64_t{N} * 8, "Dimension error");
    if (blockSize == 0) blockSize = CholBlockSize;
    VORALIN_ASSERT(blockSize >= 1, "Error blocksize must be at least 1");
    if (blockSize >= N) return CholeskyUnblocked(A, LineWidthA, N, progress);
    TMtxScratch mem;
    double* multMem = AllocZeroed(mem, BlockMultMemSize(std::max(blockSize, 2)));
    return CholeskyBlocked(A, LineWidthA, N, progress, blockSize, &MatrixMultT2Ex, multMem);
}

void CholeskyForwardSubst(const double* L, int32_t LineWidthL, int32_t N, const double* b,
                          int32_t incB, double* x, int32_t incX) {
    for (int32_t i = 0; i < N; ++i) {
        const double* li = RowAt(L, LineWidthL, i);
        double s = *RowAt(b, incB, i);
        for (int32_t j = i - 1; j >= 0; --j)
            s -= li[j] * *RowAt(x, incX, j);
        *RowAt(x, incX, i) = s / li[i];
    }
}

} // namespace voralin
