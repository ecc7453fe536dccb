// The SSE family's base: its members, one per table entry it implements, declared through the
// entry's routine type (KernelTable.h); and what every SSE unit needs: strided-block pointers,
// the 16-byte alignment test and loads and stores chosen by alignment at compile time. The
// helpers have internal linkage, so each SSE object carries its own copy and nothing compiled
// with the family's flags can be picked by the linker for baseline code.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "voralin/kernels/KernelTable.h"

namespace voralin::sse {

TFillDoublesFn FillDoubles;
TMatrixCopyFn MatrixCopy;
TMatrixAddSubFn MatrixAdd, MatrixSub, MatrixElemMult, MatrixElemDiv;
TMatrixAddVecFn MatrixAddVec, MatrixSubVec;
TMatrixAffineFn MatrixAddAndScale, MatrixScaleAndAdd;
TMatrixUnaryFn MatrixSQRT, MatrixAbs;
TMatrixRowSwapFn MatrixRowSwap;
TMatrixTransposeFn MatrixTranspose;
TMatrixMaxMinFn MatrixMax, MatrixMin;
TMatrixNorm2Fn MatrixElementwiseNorm2;
TMatrixReduceFn MatrixSum, MatrixMean, MatrixNormalize, MatrixCumulativeSum, MatrixDiff;
TMatrixVarFn MatrixVar, MatrixMeanVar;
TMatrixMultFn MatrixMultT2Direct;
TMatrixMtxVecMultFn MatrixMtxVecMult, MatrixMtxVecMultT;
TMatrixRank1UpdateFn MatrixRank1Update;
TMatrixTriaMultFn MultT1UnitLowerTria, MultUnitUpperTriaT2;
TMatrixTriaMultInPlaceFn MultInPlaceUnitLowerTriaT2;
TMatrixRotatePairsFn RotateRowPairsForward, RotateRowPairsBackward, RotateColumnPairsForward,
    RotateColumnPairsBackward;
TRotateVectorPairFn RotateVectorPair;

namespace {

// Row y of a strided block (line widths in bytes).
inline double* RowPtr(double* p, int32_t lineWidth, int32_t y) {
    return reinterpret_cast<double*>(reinterpret_cast<char*>(p) + int64_t(y) * lineWidth);
}
inline const double* RowPtr(const double* p, int32_t lineWidth, int32_t y) {
    return reinterpret_cast<const double*>(reinterpret_cast<const char*>(p) +
                                           int64_t(y) * lineWidth);
}

// Line width check without 32-bit overflow of width * 8.
inline bool FitsLine(int32_t lineWidth, int32_t width) {
    return int64_t(lineWidth) >= int64_t(width) * 8;
}

inline bool Aligned16(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}
inline bool Aligned16(int32_t lineWidth) {
    return (lineWidth & 15) == 0;
}
// True when every argument (pointers and line widths) is a multiple of 16 bytes.
template <class... T>
bool AllAligned16(T... args) {
    return (Aligned16(args) && ...);
}

// A contiguous column (width 1, line width 8) seen as one row: the line width it gets is a
// multiple of 16, so that the alignment test depends on the start address alone.
inline int32_t ReshapedLineWidth(int32_t height) {
    return int32_t((int64_t(height) * 8 + 15) & ~int64_t(15));
}

template <bool kAligned>
__m128d Load(const double* p) {
    if constexpr (kAligned)
        return _mm_load_pd(p);
    else
        return _mm_loadu_pd(p);
}

template <bool kAligned>
void Store(double* p, __m128d v) {
    if constexpr (kAligned)
        _mm_store_pd(p, v);
    else
        _mm_storeu_pd(p, v);
}

// Low lane + high lane.
inline double HorizontalSum(__m128d v) {
    return _mm_cvtsd_f64(_mm_hadd_pd(v, v));
}

// Element k of a vector whose elements are inc bytes apart.
inline double Elem(const double* p, int32_t inc, int32_t k) {
    return *RowPtr(p, inc, k);
}
inline double& Elem(double* p, int32_t inc, int32_t k) {
    return *RowPtr(p, inc, k);
}

// Sum and difference of lanes and of single elements, for the element-wise and vector units.
struct TAdd {
    static __m128d Vec(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
    static double Scalar(double a, double b) { return a + b; }
};
struct TSub {
    static __m128d Vec(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
    static double Scalar(double a, double b) { return a - b; }
};

// The increment of a contiguous vector, in bytes.
constexpr int32_t kContiguous = 8;

} // namespace
} // namespace voralin::sse
