// Eigenvalues and eigenvectors of dense square strided blocks.
//
// Symmetric: Householder reduction to tridiagonal form with the transformation kept (tred2),
// then QL iteration with implicit shifts (tqli); the eigenvectors are orthonormal.
// General: balancing (balanc), reduction to upper Hessenberg form by stabilised elimination
// (elmhes) and its accumulation (eltran), Francis double-shift QR with exceptional shifts
// (hqr / hqr2), back-substitution in the quasi-triangular form and back-transformation (balbak).
// The routines are unblocked loops over doubles; loops that the published procedures run down
// columns are run along rows here, in the same arithmetic order.
//
// Vectors are a pointer and a stride in bytes. Eigenvalues come out in the order the iteration
// leaves them, not sorted. A complex conjugate pair of the general problem sits at consecutive
// positions i, i + 1 with equal real parts; EigValues stores the imaginary parts as (-z, +z),
// EigDecomp as (+z, -z) with z > 0, and columns i and i + 1 of its Z hold the real and the
// imaginary part of the eigenvector of wr[i] + i wi[i] (the other one is its conjugate).
//
// Checks are assertions: N <= 0 fails with "Dimension Error", a line width below N * 8 or a
// stride below 8 with "Dimension error".
#pragma once

#include <cstdint>

#include "voralin/core/MatrixConst.h"

namespace voralin {

// Iterations allowed per eigenvalue, in the QL and in the QR iteration.
inline constexpr int32_t kEigMaxIterations = 30;
// The QR iteration takes an exceptional shift at these counts: x = y = 0.75 s, w = -0.4375 s^2
// with s the size of the two subdiagonal elements at the bottom of the active block.
inline constexpr int32_t kEigExceptionalShift1 = 10;
inline constexpr int32_t kEigExceptionalShift2 = 20;
inline constexpr double kEigShiftScale = 0.75;
inline constexpr double kEigShiftSquareScale = -0.4375;
// The negligibility threshold of the QR iteration with vectors and its back-substitution: a
// fixed value, not the library's machine epsilon.
inline constexpr double kEigVecEps = 2.22e-16;
// Balancing scales by powers of the radix and accepts a scaling that shrinks the row and column
// norms below this factor of what they were.
inline constexpr double kBalanceRadix = 2.0;
inline constexpr double kBalanceAcceptance = 0.95;

// Z (N x N) := the eigenvectors of the symmetric A (read only; only its lower triangle with the
// diagonal is used), column i belonging to d[i]. qlNoConverge when an eigenvalue needs
// kEigMaxIterations QL steps; d and Z are then incomplete.
TEigenvalueConvergence SymEigDecomp(double* Z, int32_t LineWidthZ, const double* A,
                                    int32_t LineWidthA, double* d, int32_t strideD, int32_t N);

// Eigenvalues wr + i wi of the general A (read only; the routine works on its own copy).
// qlNoConverge when the QR iteration does not converge; a zero matrix has zero eigenvalues.
TEigenvalueConvergence EigValues(const double* A, int32_t LineWidthA, int32_t N, double* wr,
                                 int32_t strideWr, double* wi, int32_t strideWi);

// Eigenvalues and eigenvectors of the general A, which is destroyed; Z (N x N) must be zero on
// entry. balance scales A first (and the vectors back at the end). qlMatrixError when the
// Hessenberg form is zero (the zero matrix among others), qlNoConverge when the QR iteration
// does not converge; the outputs are then incomplete.
TEigenvalueConvergence EigDecomp(double* A, int32_t LineWidthA, int32_t N, bool balance, double* Z,
                                 int32_t LineWidthZ, double* wr, int32_t strideWr, double* wi,
                                 int32_t strideWi);

// Scales each eigenvector of EigDecomp so that its largest component (by modulus, the first of
// equals) is 1; zero vectors stay as they are.
void NormalizeEigVecs(double* Z, int32_t LineWidthZ, int32_t N, const double* wi, int32_t strideWi);

} // namespace voralin
