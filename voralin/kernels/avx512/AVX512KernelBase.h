// The AVX-512 family's base: its members, declared through the entries' routine types
// (KernelTable.h), and the 512-bit helpers every unit of the family shares. The helpers have
// internal linkage, so each object carries its own copy and nothing compiled with the family's
// flags can be picked by the linker for baseline code.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "voralin/kernels/KernelTable.h"

namespace voralin::avx512 {

TPackedMicroKernelFn MultMicroKernel;
TMatrixAddSubFn MatrixAdd, MatrixSub, MatrixElemMult, MatrixElemDiv;
TMatrixAffineFn MatrixAddAndScale, MatrixScaleAndAdd;
TMatrixUnaryFn MatrixSQRT, MatrixAbs;
TMatrixTransposeFn MatrixTranspose;
TMatrixMaxMinFn MatrixMax, MatrixMin;
TMatrixNorm2Fn MatrixElementwiseNorm2;
TMatrixReduceFn MatrixSum;
TMatrixMtxVecMultFn MatrixMtxVecMult, MatrixMtxVecMultT;
TMatrixTriaMultFn MultT1UnitLowerTria, MultUnitUpperTriaT2;
TMatrixTriaMultInPlaceFn MultInPlaceUpperTriaT2, MultInPlaceUnitLowerTriaT2;
TMatrixRotatePairsFn RotateRowPairsForward, RotateRowPairsBackward;
TRotateVectorPairFn RotateVectorPair;

namespace {

// Row y of a strided block (line width in bytes), formed in 64 bits.
template <class T>
inline T* Line(T* p, int32_t lineWidth, int64_t y) {
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + y * lineWidth);
}

// Every lane. (The all-lanes forms of a few intrinsics start from an undefined register that
// GCC 12 reports as uninitialized; their zero-masking forms with this mask are the same
// instruction without the warning.)
constexpr __mmask8 kAll = 0xFF;

// The lanes of the first n elements of a vector (none for n <= 0, all for n >= 8).
inline __mmask8 FirstLanes(int64_t n) {
    return n <= 0 ? __mmask8(0) : n >= 8 ? __mmask8(0xFF) : __mmask8((1u << n) - 1u);
}

// Lanes pairwise: (0 + 4, 1 + 5, 2 + 6, 3 + 7), then (0 + 2, 1 + 3), then 0 + 1.
inline double SumLanes(__m512d v) {
    const __m256d h = _mm256_add_pd(_mm512_maskz_extractf64x4_pd(0xF, v, 0),
                                    _mm512_maskz_extractf64x4_pd(0xF, v, 1));
    const __m128d q = _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
    return _mm_cvtsd_f64(_mm_add_sd(q, _mm_unpackhi_pd(q, q)));
}

// Elements before p reaches a 64-byte boundary, at most n: a row's head done through a mask so
// that the full vectors after it never straddle two cache lines.
inline int64_t HeadTo64(const double* p, int64_t n) {
    const int64_t head = int64_t(((64 - (reinterpret_cast<uintptr_t>(p) & 63)) & 63) / 8);
    return head < n ? head : n;
}

// Reads p[0 .. n) as vectors of eight through 64-byte aligned loads only: a vector that straddles
// two cache lines is put together from both in registers (a load across a line boundary costs
// two, and halves the bandwidth of a stream). Next() gives p[8j .. 8j + 7] for j = 0, 1, 2, ...
// in turn, lanes past n zero. Lines are loaded only where they hold elements of the row, so
// nothing outside p[0 .. n) is touched. The values are those of plain loads: a sum over them
// has the same order wherever the row lies.
class TAlignedReader {
public:
    TAlignedReader(const double* p, int64_t n)
        : fShift(int64_t((reinterpret_cast<uintptr_t>(p) & 63) / 8)), fBase(p - fShift), fN(n),
          fIndex(_mm512_add_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0),
                                  _mm512_set1_epi64(fShift))),
          fLine(fShift != 0 ? LineAt(0) : _mm512_setzero_pd()), fNext(0) {}

    __m512d Next() {
        const int64_t j = fNext++;
        if (fShift == 0) return LineAt(j);
        const __m512d next = LineAt(j + 1);
        const __m512d v = _mm512_permutex2var_pd(fLine, fIndex, next);
        fLine = next;
        return v;
    }

private:
    // Line L of the aligned base, its lanes outside the row zero.
    __m512d LineAt(int64_t L) const {
        const int64_t first = 8 * L - fShift; // the row index of lane 0
        if (first >= 0 && first + 8 <= fN) return _mm512_load_pd(fBase + 8 * L);
        const int64_t lo = first < 0 ? -first : 0;
        const int64_t hi = fN - first < 8 ? fN - first : 8;
        if (hi <= lo) return _mm512_setzero_pd();
        const __mmask8 lanes = __mmask8(FirstLanes(hi) & ~FirstLanes(lo));
        return _mm512_maskz_load_pd(lanes, fBase + 8 * L);
    }

    int64_t fShift;
    const double* fBase;
    int64_t fN;
    __m512i fIndex;
    __m512d fLine;
    int64_t fNext;
};

} // namespace
} // namespace voralin::avx512
