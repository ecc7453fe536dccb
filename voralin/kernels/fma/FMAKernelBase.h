// The FMA family's base: its members (the AVX products with fused multiply-adds), declared
// through the entries' routine types (KernelTable.h); the AVX members its kernel set and its
// strided fallback run on; and its 256-bit helpers, internal to each object. They are those of
// AVXKernelBase.h: a family includes no other family's folder, so the two keep their own copies.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "voralin/kernels/KernelTable.h"

namespace voralin::avx {

TMatrixAddSubFn MatrixAdd, MatrixSub;
TMatrixCopyFn MatrixCopy;
TMatrixTransposeFn MatrixTranspose;
TMatrixMtxVecMultFn MatrixMtxVecMult;

} // namespace voralin::avx

namespace voralin::fma {

TMatrixMultFn MatrixMultT2Direct;
TMatrixMtxVecMultFn MatrixMtxVecMult, MatrixMtxVecMultT;
TMatrixTriaMultFn MultT1UnitLowerTria, MultUnitUpperTriaT2;
TMatrixTriaMultInPlaceFn MultInPlaceUpperTriaT2, MultInPlaceUnitLowerTriaT2;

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

// a * b + acc rounded once.
inline __m256d MulAdd(__m256d a, __m256d b, __m256d acc) {
    return _mm256_fmadd_pd(a, b, acc);
}

inline double MulAdd(double a, double b, double c) {
    return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
}

} // namespace
} // namespace voralin::fma
