// The AVX family's base: its members, one per table entry it implements, declared through the
// entry's routine type (KernelTable.h), and the helpers every AVX unit shares, internal to each
// object (see AVXLaneHelpers.inc).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "voralin/kernels/KernelTable.h"

namespace voralin::avx {

TFillDoublesFn FillDoubles;
TMatrixCopyFn MatrixCopy;
TMatrixAddSubFn MatrixAdd, MatrixSub, MatrixElemMult, MatrixElemDiv;
TMatrixScaledDiffMultFn MatrixScaledDiffMult;
TMatrixAddVecFn MatrixAddVec, MatrixSubVec;
TMatrixAffineFn MatrixAddAndScale, MatrixScaleAndAdd;
TMatrixUnaryFn MatrixSQRT, MatrixAbs, MatrixReciprocal;
TMatrixRowSwapFn MatrixRowSwap;
TMatrixTransposeFn MatrixTranspose;
TMatrixTransposeInplaceFn MatrixTransposeInplace;
TMatrixMaxMinFn MatrixMax, MatrixMin;
TMatrixNorm2Fn MatrixElementwiseNorm2;
TMatrixReduceFn MatrixSum, MatrixMean, MatrixNormalize, MatrixCumulativeSum, MatrixDiff;
TMatrixVarFn MatrixVar, MatrixMeanVar;
TMatrixMultFn MatrixMultT2Direct;
TMatrixMtxVecMultFn MatrixMtxVecMult, MatrixMtxVecMultT;
TMatrixRank1UpdateFn MatrixRank1Update;
TMatrixTriaMultFn MultT1UnitLowerTria, MultUnitUpperTriaT2;
TMatrixTriaMultInPlaceFn MultInPlaceUpperTriaT2, MultInPlaceUnitLowerTriaT2, MultInPlaceUpperTria,
    MultInPlaceUnitUpperTria;
TMatrixRotatePairsFn RotateRowPairsForward, RotateRowPairsBackward, RotateColumnPairsForward,
    RotateColumnPairsBackward;
TRotateVectorPairFn RotateVectorPair;

namespace {

#include "voralin/kernels/avx/AVXLaneHelpers.inc"

// Multiply, then add: two roundings (the FMA family fuses them).
inline __m256d MulAdd(__m256d a, __m256d b, __m256d acc) {
    return _mm256_add_pd(acc, _mm256_mul_pd(a, b));
}

} // namespace
} // namespace voralin::avx
