// The SSE family's members, one per table entry it implements, with the entry's parameter list
// (KernelTable.h). Included by the family's own units and its registration only.
#pragma once

#include <cstdint>

#include "voralin/kernels/KernelTable.h"

namespace voralin::sse {

// The length is in bytes, not elements: filling 10 doubles takes NumBytes = 80. Less than 8 bytes
// writes nothing.
void FillDoubles(double* dest, int64_t NumBytes, double Value);
// Line widths are byte distances between row starts, while width and height count elements and
// rows. A width or height of zero or less copies nothing.
void MatrixCopy(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height);
void MatrixAdd(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
void MatrixSub(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
void MatrixElemMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                    int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
void MatrixElemDiv(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                   int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
void MatrixAddVec(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                  int32_t height, bool RowWise);
void MatrixSubVec(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                  int32_t height, bool RowWise);
// Adds first, then scales, in place: x = 3 with offset 1 and scale 2 gives 8.
void MatrixAddAndScale(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       double dOffset, double dScale);
// Scales first, then adds: the same x = 3, offset 1 and scale 2 give 7. The parameter lists are
// identical, so the compiler can't catch a mix-up of the two.
void MatrixScaleAndAdd(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       double dOffset, double dScale);
// Works in place; a negative element becomes NaN.
void MatrixSQRT(double* dest, int32_t LineWidth, int32_t width, int32_t height);
void MatrixAbs(double* dest, int32_t LineWidth, int32_t width, int32_t height);
void MatrixRowSwap(double* A, double* B, int32_t width);
void MatrixTranspose(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth,
                     int32_t width, int32_t height);

// The line width comes last here and in MatrixMin, but before width and height in
// MatrixElementwiseNorm2. All are int32_t, so a wrong order compiles silently.
double MatrixMax(const double* mt, int32_t width, int32_t height, int32_t LineWidth);
double MatrixMin(const double* mt, int32_t width, int32_t height, int32_t LineWidth);
double MatrixElementwiseNorm2(const double* dest, int32_t LineWidth, int32_t width, int32_t height,
                              bool doSqrt);
void MatrixSum(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
               int32_t width, int32_t height, bool RowWise);
void MatrixMean(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height, bool RowWise);
void MatrixVar(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
               int32_t width, int32_t height, bool RowWise, bool unbiased);
void MatrixMeanVar(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                   int32_t width, int32_t height, bool RowWise, bool unbiased);
void MatrixNormalize(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                     int32_t width, int32_t height, bool RowWise);
void MatrixCumulativeSum(double* dest, int32_t destLineWidth, const double* Src,
                         int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise);
void MatrixDiff(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height, bool RowWise);

// dest receives height1 rows of height2 results, each summed over width1 terms. Results are stored
// while later rows of both factors are still to be read, so dest must not overlap mt1 or mt2. If
// the argument check fails, dest is left unwritten.
void MatrixMultT2Direct(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                        int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                        int32_t LineWidth1, int32_t LineWidth2);
void MatrixMtxVecMult(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                      int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                      double alpha, double beta);
void MatrixMtxVecMultT(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                       int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                       double alpha, double beta);
void MatrixRank1Update(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                       const double* X, const double* Y, int32_t incX, int32_t incY, double alpha);

void MultT1UnitLowerTria(double* dest, int32_t destLineWidth, const double* mt1, int32_t LineWidth1,
                         const double* mt2, int32_t LineWidth2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2);
void MultUnitUpperTriaT2(double* dest, int32_t destLineWidth, const double* mt1, int32_t LineWidth1,
                         const double* mt2, int32_t LineWidth2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2);
void MultInPlaceUnitLowerTriaT2(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                                int32_t width1, int32_t height1, int32_t width2, int32_t height2);

// C and S hold height - 1 entries, one for each pair of neighbouring rows. Order matters because
// pairs share a row: for height 4 the pairs run (0,1), (1,2), (2,3), and row 1 enters the second
// already changed by the first.
void RotateRowPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                           const double* C, const double* S);
// Runs the same pairs from the bottom up: (2,3), (1,2), (0,1) for height 4. The sign of s stays
// the same, so this does not undo the forward pass.
void RotateRowPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                            const double* C, const double* S);
// C and S hold width - 1 entries here, indexed by the left column of each pair.
void RotateColumnPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                              const double* C, const double* S);
// Entry i still belongs to columns i and i + 1; the backward order changes when a pair is applied,
// not which entry it uses.
void RotateColumnPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                               const double* C, const double* S);
// Updates both vectors. With c = 0 and s = 1, the pair (3, 5) becomes (5, -3). Two contiguous
// vectors are rotated in pairs, other strides one element at a time.
void RotateVectorPair(int32_t N, double* X, int32_t incX, double* Y, int32_t incY, double c,
                      double s);

} // namespace voralin::sse
