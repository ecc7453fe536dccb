// Householder reduction to upper bidiagonal form and the generation of its right factor.
#include <algorithm>

#include "voralin/core/Check.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/HouseholderReflectors.h"
#include "voralin/linalg/LinAlgSVD.h"
#include "voralin/linalg/detail/LinAlgBlock.h"

namespace voralin {

namespace {

// One reflector pair per column, applied at once to the whole trailing block.
void BidiagonalizeUnblocked(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* d,
                            double* e, double* tauq, double* taup, double* vec) {
    for (int32_t i = 0; i < width; ++i) {
        double* aii = ElemPtr(A, LineWidthA, i, i);
        GenerateHouseholder(*aii, ElemPtr(A, LineWidthA, i, i + 1), LineWidthA, height - i,
                            tauq[i]);
        d[i] = *aii;
        if (i < width - 1) {
            *aii = 1.0;
            ApplyHouseholderLeft(aii, LineWidthA, tauq[i], aii + 1, LineWidthA, width - i - 1,
                                 height - i, vec);
            *aii = d[i];

            double* aij = aii + 1;
            GenerateHouseholder(*aij, aij + 1, kContiguous, width - i - 1, taup[i]);
            e[i] = *aij;
            *aij = 1.0;
            ApplyHouseholderRight(aij, taup[i], ElemPtr(A, LineWidthA, i + 1, i + 1), LineWidthA,
                                  width - i - 1, height - i - 1, vec);
            *aij = e[i];
        } else {
            taup[i] = 0.0;
        }
    }
}

// Reduces the first nb rows and columns of the height x width block and returns the matrices
// X (height x nb) and Y (width x nb) with which the trailing block is updated as
// A22 -= V Y^T + X U (V the column reflectors, U the row reflectors of the panel). Each column
// is first brought up to date with the X and Y built so far, by matrix-vector products.
void BidiagonalizePanel(double* A, int32_t lwA, int32_t width, int32_t height, int32_t nb,
                        double* d, double* e, double* tauq, double* taup, double* X, int32_t lwX,
                        double* Y, int32_t lwY) {
    VORALIN_ASSERT(height >= width, "width < height not implemented");
    const int32_t m = height, n = width;
    auto a = [&](int32_t x, int32_t y) { return ElemPtr(A, lwA, x, y); };
    auto xp = [&](int32_t x, int32_t y) { return ElemPtr(X, lwX, x, y); };
    auto yp = [&](int32_t x, int32_t y) { return ElemPtr(Y, lwY, x, y); };
    for (int32_t i = 0; i < nb; ++i) {
        // A(i.., i) -= A(i.., 0..i-1) Y(i, 0..i-1)^T + X(i.., 0..i-1) A(0..i-1, i)
        if (i > 0) {
            MatrixMtxVecMult(a(i, i), lwA, a(0, i), yp(0, i), lwA, kContiguous, i, m - i, -1.0,
                             1.0);
            MatrixMtxVecMult(a(i, i), lwA, xp(0, i), a(i, 0), lwX, lwA, i, m - i, -1.0, 1.0);
        }
        GenerateHouseholder(*a(i, i), a(i, i + 1), lwA, m - i, tauq[i]);
        d[i] = *a(i, i);
        if (i >= n - 1) {
            taup[i] = 0.0;
            continue;
        }
        *a(i, i) = 1.0;

        // Y(i+1.., i) := tauq_i (A(i.., i+1..)^T v - Y(i+1.., 0..i-1) A(i.., 0..i-1)^T v
        //                        - A(0..i-1, i+1..)^T X(i.., 0..i-1)^T v)
        MatrixMtxVecMultT(yp(i, i + 1), lwY, a(i + 1, i), a(i, i), lwA, lwA, n - i - 1, m - i, 1.0,
                          0.0);
        if (i > 0) {
            MatrixMtxVecMultT(yp(i, 0), lwY, a(0, i), a(i, i), lwA, lwA, i, m - i, 1.0, 0.0);
            MatrixMtxVecMult(yp(i, i + 1), lwY, yp(0, i + 1), yp(i, 0), lwY, lwY, i, n - i - 1,
                             -1.0, 1.0);
            MatrixMtxVecMultT(yp(i, 0), lwY, xp(0, i), a(i, i), lwX, lwA, i, m - i, 1.0, 0.0);
            MatrixMtxVecMultT(yp(i, i + 1), lwY, a(i + 1, 0), yp(i, 0), lwA, lwY, n - i - 1, i,
                              -1.0, 1.0);
        }
        MatrixScaleAndAdd(yp(i, i + 1), lwY, 1, n - i - 1, 0.0, tauq[i]);

        // A(i, i+1..) -= Y(i+1.., 0..i) A(i, 0..i)^T + A(0..i-1, i+1..)^T X(i, 0..i-1)^T
        MatrixMtxVecMult(a(i + 1, i), kContiguous, yp(0, i + 1), a(0, i), lwY, kContiguous, i + 1,
                         n - i - 1, -1.0, 1.0);
        if (i > 0)
            MatrixMtxVecMultT(a(i + 1, i), kContiguous, a(i + 1, 0), xp(0, i), lwA, kContiguous,
                              n - i - 1, i, -1.0, 1.0);
        GenerateHouseholder(*a(i + 1, i), a(i + 2, i), kContiguous, n - i - 1, taup[i]);
        e[i] = *a(i + 1, i);
        *a(i + 1, i) = 1.0;

        // X(i+1.., i) := taup_i (A(i+1.., i+1..) u - A(i+1.., 0..i) Y(i+1.., 0..i)^T u
        //                        - X(i+1.., 0..i-1) A(0..i-1, i+1..) u)
        MatrixMtxVecMult(xp(i, i + 1), lwX, a(i + 1, i + 1), a(i + 1, i), lwA, kContiguous,
                         n - i - 1, m - i - 1, 1.0, 0.0);
        MatrixMtxVecMultT(xp(i, 0), lwX, yp(0, i + 1), a(i + 1, i), lwY, kContiguous, i + 1,
                          n - i - 1, 1.0, 0.0);
        MatrixMtxVecMult(xp(i, i + 1), lwX, a(0, i + 1), xp(i, 0), lwA, lwX, i + 1, m - i - 1, -1.0,
                         1.0);
        if (i > 0) {
            MatrixMtxVecMult(xp(i, 0), lwX, a(i + 1, 0), a(i + 1, i), lwA, kContiguous, n - i - 1,
                             i, 1.0, 0.0);
            MatrixMtxVecMult(xp(i, i + 1), lwX, xp(0, i + 1), xp(i, 0), lwX, lwX, i, m - i - 1,
                             -1.0, 1.0);
        }
        MatrixScaleAndAdd(xp(i, i + 1), lwX, 1, m - i - 1, 0.0, taup[i]);
    }
}

} // namespace

void Bidiagonalize(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* d,
                   double* e, double* tauq, double* taup, const TBidiagScratch& scratch,
                   const TMtxSVDDecompData& data) {
    const int32_t nb = std::max(data.SVDPnlSize, 1);
    // The blocked products need blocks of at least two elements.
    const int32_t multBs = std::max(nb, 2);
    const int32_t lwXY = nb * kContiguous;
    const int32_t minmn = std::min(width, height);
    const int32_t nx = minmn - std::min(nb, minmn);
    int32_t i = 0;
    for (; i < nx; i += nb) {
        BidiagonalizePanel(ElemPtr(A, LineWidthA, i, i), LineWidthA, width - i, height - i, nb,
                           d + i, e + i, tauq + i, taup + i, scratch.X, lwXY, scratch.Y, lwXY);
        const int32_t rows = height - i - nb, cols = width - i - nb;
        double* A22 = ElemPtr(A, LineWidthA, i + nb, i + nb);
        // A22 -= V Y^T, then A22 -= X U
        data.MatrixMultT2(A22, LineWidthA, ElemPtr(A, LineWidthA, i, i + nb),
                          ElemPtr(scratch.Y, lwXY, 0, nb), nb, rows, nb, cols, LineWidthA, lwXY,
                          multBs, doSub, scratch.multMem);
        data.MatrixMultEx(A22, LineWidthA, ElemPtr(scratch.X, lwXY, 0, nb),
                          ElemPtr(A, LineWidthA, i + nb, i), nb, rows, cols, nb, lwXY, LineWidthA,
                          multBs, doSub, scratch.multMem);
        for (int32_t j = i; j < i + nb; ++j) {
            ElemRef(A, LineWidthA, j, j) = d[j];
            ElemRef(A, LineWidthA, j + 1, j) = e[j];
        }
        // The last panel may end beyond nx: the percentage stops at 100.
        if (data.QRProgress)
            data.QRProgress(
                static_cast<int32_t>(std::min<int64_t>(int64_t{i + nb} * 100 / nx, 100)));
    }
    BidiagonalizeUnblocked(ElemPtr(A, LineWidthA, i, i), LineWidthA, width - i, height - i, d + i,
                           e + i, tauq + i, taup + i, scratch.X);
}

void GenerateBidiagP(double* V, int32_t LineWidthV, int32_t n, const double* taup,
                     const TMtxSVDDecompData& data) {
    // Reflector j-1 moves from row j-1 (right of the superdiagonal) to row j, so that the
    // block V(1.., 1..) holds ordinary row reflectors.
    for (int32_t j = n - 1; j >= 1; --j) {
        double* dst = ElemPtr(V, LineWidthV, 0, j);
        const double* src = ElemPtr(V, LineWidthV, 0, j - 1);
        for (int32_t c = j; c < n; ++c)
            dst[c] = src[c];
    }
    for (int32_t c = 1; c < n; ++c)
        ElemRef(V, LineWidthV, c, 0) = 0.0;
    for (int32_t r = 1; r < n; ++r)
        ElemRef(V, LineWidthV, 0, r) = 0.0;
    ElemRef(V, LineWidthV, 0, 0) = 1.0;
    if (n >= 2)
        data.LeftQFromQRDecomp(ElemPtr(V, LineWidthV, 1, 1), LineWidthV, n - 1, n - 1, taup,
                               QRBlockSize, nullptr, data.QRProgress);
}

} // namespace voralin
