// The FMA family's base: its members (the AVX products with fused multiply-adds), declared
// through the entries' routine types (KernelTable.h); the AVX members its kernel set and its
// strided fallback run on; and the 256-bit helpers it shares with the AVX units, compiled into
// this family's own anonymous namespace (see AVXLaneHelpers.inc).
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

#include "voralin/kernels/avx/AVXLaneHelpers.inc"

// a * b + acc rounded once.
inline __m256d MulAdd(__m256d a, __m256d b, __m256d acc) {
    return _mm256_fmadd_pd(a, b, acc);
}

inline double MulAdd(double a, double b, double c) {
    return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
}

} // namespace
} // namespace voralin::fma
