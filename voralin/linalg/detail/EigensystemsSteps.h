// The steps of the eigensystem routines (Eigensystems.h) and what they share. Matrices are
// strided row-major blocks; A(r, c) below is row r, column c.
#pragma once

#include <cmath>
#include <cstdint>

#include "voralin/core/MatrixConst.h"
#include "voralin/core/detail/StridedBlock.h"
#include "voralin/linalg/Eigensystems.h"

namespace voralin::eigen {

// Element i of a vector whose elements are stride bytes apart.
inline double& VecAt(double* v, int32_t stride, int32_t i) noexcept {
    return *RowAt(v, stride, i);
}
inline double VecAt(const double* v, int32_t stride, int32_t i) noexcept {
    return *RowAt(v, stride, i);
}

// sqrt(a^2 + b^2) without overflow: the larger magnitude times sqrt(1 + ratio^2); 0 for 0, 0.
inline double Pythag(double a, double b) noexcept {
    const double absa = std::fabs(a), absb = std::fabs(b);
    if (absa > absb) {
        const double r = absb / absa;
        return absa * std::sqrt(1.0 + r * r);
    }
    if (absb == 0.0) return 0.0;
    const double r = absa / absb;
    return absb * std::sqrt(1.0 + r * r);
}

// |r| with the sign of s (+ for s = 0).
inline double WithSign(double r, double s) noexcept {
    return s >= 0.0 ? std::fabs(r) : -std::fabs(r);
}

// (a + i b) / (c + i d), dividing by the larger of c and d first.
inline void ComplexDiv(double a, double b, double c, double d, double& re, double& im) noexcept {
    if (std::fabs(c) > std::fabs(d)) {
        const double e = d / c, f = c + d * e;
        re = (a + b * e) / f;
        im = (b - a * e) / f;
    } else {
        const double e = c / d, f = d + c * e;
        re = (a * e + b) / f;
        im = (b * e - a) / f;
    }
}

// ---- symmetric (EigensystemsSymmetric.cpp) ----

// Z (N x N, holding a copy of the symmetric matrix) := the Householder transformation to
// tridiagonal form; d the diagonal, e[1..N-1] the subdiagonal (e[0] = 0). scratch: N doubles.
void Tridiagonalize(double* Z, int32_t LineWidthZ, int32_t N, double* d, int32_t strideD, double* e,
                    double* scratch);
// QL with implicit shifts on the tridiagonal (d, e), turning the rows of ZT (the transpose of
// Tridiagonalize's Z) along; d becomes the eigenvalues. cs, sn: N doubles each.
TEigenvalueConvergence TridiagonalQL(double* ZT, int32_t LineWidthZT, int32_t N, double* d,
                                     int32_t strideD, double* e, double* cs, double* sn);

// ---- general: Hessenberg form (EigensystemsHessenberg.cpp) ----

// Scales rows and columns by powers of 2 until their norms are balanced; scale[i] receives the
// factor of row i's inverse (column i's factor).
void BalanceMatrix(double* A, int32_t LineWidthA, int32_t N, double* scale);
// Z := diag(scale) Z.
void BalanceBack(double* Z, int32_t LineWidthZ, int32_t N, const double* scale);
// Upper Hessenberg form by elimination with row interchanges: the multipliers stay below the
// subdiagonal, perm[m] is the row exchanged with row m (perm[0] = 0).
void HessenbergElim(double* A, int32_t LineWidthA, int32_t N, int32_t* perm);
// ZT (N x N, zero on entry) := the transpose of the accumulated transformation of
// HessenbergElim.
void HessenbergAccumulateT(double* ZT, int32_t LineWidthZT, const double* A, int32_t LineWidthA,
                           int32_t N, const int32_t* perm);

// ---- general: QR iteration (EigensystemsQR.cpp) ----

// Eigenvalues of the upper Hessenberg A (destroyed): qlOk or qlNoConverge.
TEigenvalueConvergence HessenbergQR(double* A, int32_t LineWidthA, int32_t N, double* wr,
                                    int32_t strideWr, double* wi, int32_t strideWi);
// The same with the Schur vectors accumulated into ZT (transposed: row i of ZT is column i of
// Z), then the eigenvectors by back-substitution, transformed back into Z. qlMatrixError for a
// zero Hessenberg matrix. scratch: 4 N doubles.
TEigenvalueConvergence HessenbergQRVectors(double* A, int32_t LineWidthA, int32_t N, double* ZT,
                                           int32_t LineWidthZT, double* Z, int32_t LineWidthZ,
                                           double* wr, int32_t strideWr, double* wi,
                                           int32_t strideWi, double* scratch);

} // namespace voralin::eigen
