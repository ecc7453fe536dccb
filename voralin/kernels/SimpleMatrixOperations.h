// The generic (scalar) kernels: the reference semantics of every table operation.
// Same parameter lists as the routine types of KernelTable.h; the block convention is stated there.
#pragma once

#include <cstdint>

#include "voralin/core/MatrixConst.h"
#include "voralin/kernels/KernelTable.h"

namespace voralin {

// There is no line width here, so one call covers one contiguous run. A block with padded lines
// needs a call per row if the padding must stay untouched.
void GenericFillDoubles(double* dest, int64_t NumBytes, double Value);
// Each line width is a distance in bytes and follows its own pointer, so a packed block of 3
// doubles per row (24 bytes) can be copied to or from a wider one. The arithmetic kernels below
// put the source line widths after the size instead. All of these are int32_t, so a mixed-up order
// still compiles.
void GenericMatrixCopy(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                       int32_t width, int32_t height);
// dest may be exactly mt1 or exactly mt2. StrassenMatrixMultStep relies on both: it forms C12 = S
// + C12 and later C12 = C12 + C22. An element must therefore be read from both sources before its
// place in dest is written.
void GenericMatrixAdd(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                      int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
// Computes mt1 - mt2, and dest may be either operand. The Strassen step needs S = S - A11 as well
// as T = B22 - T, so the operands cannot be reordered to suit aliasing: with 7 in B22 and 2 in T
// the result must be 5, not -5.
void GenericMatrixSub(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                      int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
void GenericMatrixElemMult(double* dest, int32_t destLineWidth, const double* mt1,
                           const double* mt2, int32_t width, int32_t height, int32_t LineWidth1,
                           int32_t LineWidth2);
void GenericMatrixElemDiv(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
// A is the only writable block and there is no dest, so its earlier values are lost unless the
// caller keeps a copy.
void GenericMatrixSubT(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                       int32_t width, int32_t height);
void GenericMatrixScaledDiffMult(double* dest, int32_t destLineWidth, const double* A,
                                 const double* B, const double* C, int32_t width, int32_t height,
                                 int32_t LineWidthA, int32_t LineWidthB, int32_t LineWidthC,
                                 double alpha);
void GenericMatrixAddVec(double* A, int32_t LineWidthA, const double* B, int32_t incX,
                         int32_t width, int32_t height, bool RowWise);
void GenericMatrixSubVec(double* A, int32_t LineWidthA, const double* B, int32_t incX,
                         int32_t width, int32_t height, bool RowWise);
void GenericMatrixAddAndScale(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                              double dOffset, double dScale);
// The signature is identical to that of GenericMatrixAddAndScale, so calling one for the other
// compiles silently. The order matters: for an element 2, offset 3 and scale 4, adding first gives
// 20 and scaling first gives 11.
void GenericMatrixScaleAndAdd(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                              double dOffset, double dScale);
void GenericMatrixSQRT(double* dest, int32_t LineWidth, int32_t width, int32_t height);
void GenericMatrixAbs(double* dest, int32_t LineWidth, int32_t width, int32_t height);
void GenericMatrixReciprocal(double* dest, int32_t LineWidth, int32_t width, int32_t height);
// Without a line width each pointer stands for one contiguous row, and both rows are written.
void GenericMatrixRowSwap(double* A, double* B, int32_t width);
// width and height describe the source mt, so dest gets height columns and width rows and needs
// lines of at least height * 8 bytes. DirectMatrixMult may pad those lines further for alignment.
void GenericMatrixTranspose(double* dest, int32_t destLineWidth, const double* mt,
                            int32_t LineWidth, int32_t width, int32_t height);
// A single N serves both dimensions, so the block must be square. Other shapes need the version
// with a separate dest.
void GenericMatrixTransposeInplace(double* mt, int32_t LineWidth, int32_t N);
double GenericMatrixMax(const double* mt, int32_t width, int32_t height, int32_t LineWidth);
double GenericMatrixMin(const double* mt, int32_t width, int32_t height, int32_t LineWidth);
// LineWidth comes before the size here but after it in GenericMatrixMax and GenericMatrixMin.
// Check the order when changing a call from one to the other.
double GenericMatrixElementwiseNorm2(const double* dest, int32_t LineWidth, int32_t width,
                                     int32_t height, bool doSqrt);
void GenericMatrixSum(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                      int32_t width, int32_t height, bool RowWise);
void GenericMatrixMean(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                       int32_t width, int32_t height, bool RowWise);
void GenericMatrixVar(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                      int32_t width, int32_t height, bool RowWise, bool unbiased);
void GenericMatrixMeanVar(double* dest, int32_t destLineWidth, const double* Src,
                          int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise,
                          bool unbiased);
// Src is const, so any reordering of values has to happen elsewhere; the caller supplies tmp as
// working storage.
void GenericMatrixMedian(double* dest, int32_t destLineWidth, const double* Src,
                         int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise,
                         double* tmp);
void GenericMatrixSort(double* dest, int32_t LineWidth, int32_t width, int32_t height, bool RowWise,
                       double* tmp);
void GenericMatrixNormalize(double* dest, int32_t destLineWidth, const double* Src,
                            int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise);
void GenericMatrixCumulativeSum(double* dest, int32_t destLineWidth, const double* Src,
                                int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise);
void GenericMatrixDiff(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                       int32_t width, int32_t height, bool RowWise);
// Needs width1 == height2 and overwrites a height1 x width2 block in dest; the Strassen step
// passes quarters and scratch that still hold old values. Its odd-size fix-ups call this for
// strips: the last column gets only the 2v even-part rows, while the last row spans the full
// width2 and so also fills the corner.
void GenericMatrixMultDirect(double* dest, int32_t destLineWidth, const double* mt1,
                             const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                             int32_t height2, int32_t LineWidth1, int32_t LineWidth2);
// mt2 arrives already transposed, so its size is swapped too: the inner length is width1 ==
// width2, and dest is height1 x height2. For a B of 5 columns and 7 rows the callers pass width2 =
// 7 and height2 = 5.
void GenericMatrixMultT2Direct(double* dest, int32_t destLineWidth, const double* mt1,
                               const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                               int32_t height2, int32_t LineWidth1, int32_t LineWidth2);
// Forms alpha * (mt1 * v) + beta * dest, with width elements in v and height elements in dest.
// Both line widths are byte distances between successive elements, which lets DirectMatrixMult
// pass one-column matrices directly.
void GenericMatrixMtxVecMult(double* dest, int32_t destLineWidth, const double* mt1,
                             const double* v, int32_t LineWidthMT, int32_t LineWidthV,
                             int32_t width, int32_t height, double alpha, double beta);
void GenericMatrixMtxVecMultT(double* dest, int32_t destLineWidth, const double* mt1,
                              const double* v, int32_t LineWidthMT, int32_t LineWidthV,
                              int32_t width, int32_t height, double alpha, double beta);
// Adds alpha * X * Y^T to A, so A must already hold valid values. X has height elements and Y has
// width, at byte distances incX and incY: the Strassen step passes a column with incX = LineWidth1
// and a row with incY = 8. It runs last there, adding the one inner term that the products of
// length 2m left out when width1 is odd.
void GenericMatrixRank1Update(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                              const double* X, const double* Y, int32_t incX, int32_t incY,
                              double alpha);
void GenericMultT1UnitLowerTria(double* dest, int32_t destLineWidth, const double* mt1,
                                int32_t LineWidth1, const double* mt2, int32_t LineWidth2,
                                int32_t width1, int32_t height1, int32_t width2, int32_t height2);
void GenericMultUnitUpperTriaT2(double* dest, int32_t destLineWidth, const double* mt1,
                                int32_t LineWidth1, const double* mt2, int32_t LineWidth2,
                                int32_t width1, int32_t height1, int32_t width2, int32_t height2);
// A is both operand and result in this and the other in-place products, so a caller that still
// needs the original A must copy it first.
void GenericMultInPlaceUpperTriaT2(double* A, int32_t LineWidthA, const double* B,
                                   int32_t LineWidthB, int32_t width1, int32_t height1,
                                   int32_t width2, int32_t height2);
void GenericMultInPlaceUnitLowerTriaT2(double* A, int32_t LineWidthA, const double* B,
                                       int32_t LineWidthB, int32_t width1, int32_t height1,
                                       int32_t width2, int32_t height2);
void GenericMultInPlaceUpperTria(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                                 int32_t width1, int32_t height1, int32_t width2, int32_t height2);
void GenericMultInPlaceUnitUpperTria(double* A, int32_t LineWidthA, const double* B,
                                     int32_t LineWidthB, int32_t width1, int32_t height1,
                                     int32_t width2, int32_t height2);
// width and height lead the parameter list in the rotation kernels, unlike in the rest. C and S
// have no increment, so their coefficients are read as contiguous arrays.
void GenericRotateRowPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                                  const double* C, const double* S);
void GenericRotateRowPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                                   const double* C, const double* S);
void GenericRotateColumnPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                                     const double* C, const double* S);
void GenericRotateColumnPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                                      const double* C, const double* S);
// One c and s pair serves all N positions. Each rotated element depends on both old values, so X
// and Y must both be read at a position before either is written.
void GenericRotateVectorPair(int32_t N, double* X, int32_t incX, double* Y, int32_t incY, double c,
                             double s);

// Element callbacks, rows in order and columns in order; never switched.
void GenericMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       TMatrixFunc func);
// The overloads differ only in the callback type. Taking the address of GenericMatrixFunc
// therefore needs a target of the exact routine type to select one.
void GenericMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       TMatrixObjFunc func);
void GenericMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       TMatrixMtxRefFunc func);
void GenericMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       TMatrixMtxRefObjFunc func);
// The callable is taken by reference, so it must stay alive until the call returns.
void GenericMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       const TMatrixFuncRef& func);
void GenericMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       const TMatrixMtxRefFuncRef& func);

} // namespace voralin
