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
inline __mmask8 FirstLanes(int32_t n) {
    return n <= 0 ? __mmask8(0) : n >= 8 ? __mmask8(0xFF) : __mmask8((1u << n) - 1u);
}

} // namespace
} // namespace voralin::avx512
