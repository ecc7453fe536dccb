// The AVX-512 family's registration. It runs after the AVX and FMA ones and rebinds the entries
// it implements: the products on packed panels with its micro-kernel, and the element loops
// with masked tails.
#include "voralin/kernels/avx512/AVX512KernelBase.h"

namespace voralin::avx {
TMatrixAddSubFn MatrixAdd, MatrixSub;
TMatrixCopyFn MatrixCopy;
TMatrixTransposeFn MatrixTranspose;
} // namespace voralin::avx

namespace voralin::avx512 {
namespace {

// An 8 x 24 tile; 256 of the inner length keep a B micro-panel (48 KiB) within reach of L1 and
// an A panel of 192 rows (384 KiB) in L2; 3072 columns of B (6 MiB) per packed slice.
constexpr TPackedMultKernels kPacked{
    .MicroKernel = &MultMicroKernel, .MR = 8, .NR = 24, .KC = 256, .MC = 192, .NC = 3072};

// The Strassen-Winograd product, when asked for, runs on the packed A*Bt product.
constexpr TMatrixMultKernels kKernels{
    .MatrixAdd = &avx::MatrixAdd,
    .MatrixSub = &avx::MatrixSub,
    .MatrixCopy = &avx::MatrixCopy,
    .MatrixTranspose = &avx::MatrixTranspose,
    .MatrixMultT2Direct = &TPackedProductEntries<kPacked>::Direct<msABt>,
    .MatrixMtxVecMult = &MatrixMtxVecMult,
    .TransposeAlign = 8,
};

} // namespace
} // namespace voralin::avx512

namespace voralin {

// The entries not named here keep their FMA or AVX member.
void RegisterAVX512Functions(TMathFunctionTable& t, bool useStrassenMult) {
    TProductEntries<avx512::kKernels>::Bind(t, useStrassenMult);
    TPackedProductEntries<avx512::kPacked>::Bind(t, useStrassenMult);
    t.MatrixAdd = &avx512::MatrixAdd;
    t.MatrixSub = &avx512::MatrixSub;
    t.MatrixElemMult = &avx512::MatrixElemMult;
    t.MatrixElemDiv = &avx512::MatrixElemDiv;
    t.MatrixAddAndScale = &avx512::MatrixAddAndScale;
    t.MatrixScaleAndAdd = &avx512::MatrixScaleAndAdd;
    t.MatrixSQRT = &avx512::MatrixSQRT;
    t.MatrixAbs = &avx512::MatrixAbs;
    t.MatrixTranspose = &avx512::MatrixTranspose;
    t.MatrixMax = &avx512::MatrixMax;
    t.MatrixMin = &avx512::MatrixMin;
    t.MatrixElementwiseNorm2 = &avx512::MatrixElementwiseNorm2;
    t.MatrixSum = &avx512::MatrixSum;
    t.MatrixMtxVecMult = &avx512::MatrixMtxVecMult;
    t.MatrixMtxVecMultT = &avx512::MatrixMtxVecMultT;
    t.MultT1UnitLowerTria = &avx512::MultT1UnitLowerTria;
    t.MultUnitUpperTriaT2 = &avx512::MultUnitUpperTriaT2;
    t.MultInPlaceUpperTriaT2 = &avx512::MultInPlaceUpperTriaT2;
    t.MultInPlaceUnitLowerTriaT2 = &avx512::MultInPlaceUnitLowerTriaT2;
    t.RotateRowPairsForward = &avx512::RotateRowPairsForward;
    t.RotateRowPairsBackward = &avx512::RotateRowPairsBackward;
    t.RotateVectorPair = &avx512::RotateVectorPair;
}

} // namespace voralin
