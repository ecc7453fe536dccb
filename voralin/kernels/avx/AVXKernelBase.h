// The AVX family's base: its members, one per table entry it implements, declared through the
// entry's routine type (KernelTable.h), and the helpers every AVX unit shares, internal to each
// object.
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

// Row y of a strided block (line width in bytes), formed in 64 bits.
template <class T>
inline T* Line(T* p, int32_t lineWidth, int64_t y) {
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + y * lineWidth);
}

inline bool Aligned32(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 31) == 0;
}

// Line width check without 32-bit overflow of width * 8.
inline bool FitsLine(int32_t lineWidth, int64_t width) {
    return int64_t{lineWidth} >= width * 8;
}

template <bool kAligned>
inline __m256d Load4(const double* p) {
    if constexpr (kAligned)
        return _mm256_load_pd(p);
    else
        return _mm256_loadu_pd(p);
}

// (lane0 + lane1) + (lane2 + lane3).
inline double Reduce1(__m256d a) {
    const __m128d h = _mm_hadd_pd(_mm256_castpd256_pd128(a), _mm256_extractf128_pd(a, 1));
    return _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
}

// The results of two accumulators side by side, each (lane0 + lane1) + (lane2 + lane3).
inline __m128d Reduce2(__m256d a0, __m256d a1) {
    const __m256d h = _mm256_hadd_pd(a0, a1);
    return _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
}

// Multiply, then add: two roundings (the FMA family fuses them).
inline __m256d MulAdd(__m256d a, __m256d b, __m256d acc) {
    return _mm256_add_pd(acc, _mm256_mul_pd(a, b));
}

} // namespace
} // namespace voralin::avx
