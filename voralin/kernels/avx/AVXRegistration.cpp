// The AVX family's registration: every member it implements, its kernel set and the products
// over it.
#include "voralin/kernels/avx/AVXKernelBase.h"

namespace voralin::avx {
namespace {

// A compile-time constant because it serves as the template argument of TProductEntries below,
// which fixes these kernel addresses when the products are instantiated. Members not named here
// take their default initializers.
constexpr TMatrixMultKernels kKernels{
    .MatrixAdd = &MatrixAdd,
    .MatrixSub = &MatrixSub,
    .MatrixCopy = &MatrixCopy,
    .MatrixTranspose = &MatrixTranspose,
    .MatrixMultT2Direct = &MatrixMultT2Direct,
    .MatrixMtxVecMult = &MatrixMtxVecMult,
    .TransposeAlign = 4,
};

} // namespace
} // namespace voralin::avx

namespace voralin {

// Entries without an AVX member keep the generic body bound before: MatrixSubT and sorting.
void RegisterAVXFunctions(TMathFunctionTable& t, bool useStrassenMult) {
    // Each assignment replaces one entry and nothing is cleared, so the generic bodies must be
    // bound first; binding them afterwards would overwrite these.
    t.FillDoubles = &avx::FillDoubles;
    t.MatrixCopy = &avx::MatrixCopy;
    t.MatrixAdd = &avx::MatrixAdd;
    t.MatrixSub = &avx::MatrixSub;
    t.MatrixElemMult = &avx::MatrixElemMult;
    t.MatrixElemDiv = &avx::MatrixElemDiv;
    t.MatrixScaledDiffMult = &avx::MatrixScaledDiffMult;
    // Alignment is tested on each call: with A on a 32-byte boundary, a line width of 96 takes the
    // aligned path, while 88 takes the unaligned one because row 1 would be off the boundary.
    t.MatrixAddVec = &avx::MatrixAddVec;
    t.MatrixSubVec = &avx::MatrixSubVec;
    t.MatrixAddAndScale = &avx::MatrixAddAndScale;
    t.MatrixScaleAndAdd = &avx::MatrixScaleAndAdd;
    t.MatrixSQRT = &avx::MatrixSQRT;
    t.MatrixAbs = &avx::MatrixAbs;
    t.MatrixReciprocal = &avx::MatrixReciprocal;
    t.MatrixRowSwap = &avx::MatrixRowSwap;
    t.MatrixTranspose = &avx::MatrixTranspose;
    t.MatrixTransposeInplace = &avx::MatrixTransposeInplace;
    t.MatrixMax = &avx::MatrixMax;
    t.MatrixMin = &avx::MatrixMin;
    t.MatrixElementwiseNorm2 = &avx::MatrixElementwiseNorm2;
    t.MatrixSum = &avx::MatrixSum;
    t.MatrixMean = &avx::MatrixMean;
    t.MatrixVar = &avx::MatrixVar;
    t.MatrixMeanVar = &avx::MatrixMeanVar;
    t.MatrixNormalize = &avx::MatrixNormalize;
    t.MatrixCumulativeSum = &avx::MatrixCumulativeSum;
    t.MatrixDiff = &avx::MatrixDiff;
    // The only use of useStrassenMult. The assignments after this call have the last word on their
    // entries, whatever Bind stores.
    TProductEntries<avx::kKernels>::Bind(t, useStrassenMult);
    t.MatrixMultT2Direct = &avx::MatrixMultT2Direct;
    t.MatrixMtxVecMult = &avx::MatrixMtxVecMult;
    // Here v has height elements and dest has width: 23 columns are summed as one block of 16, one
    // of 4 and three single columns.
    t.MatrixMtxVecMultT = &avx::MatrixMtxVecMultT;
    t.MatrixRank1Update = &avx::MatrixRank1Update;
    t.MultT1UnitLowerTria = &avx::MultT1UnitLowerTria;
    t.MultUnitUpperTriaT2 = &avx::MultUnitUpperTriaT2;
    t.MultInPlaceUpperTriaT2 = &avx::MultInPlaceUpperTriaT2;
    t.MultInPlaceUnitLowerTriaT2 = &avx::MultInPlaceUnitLowerTriaT2;
    t.MultInPlaceUpperTria = &avx::MultInPlaceUpperTria;
    t.MultInPlaceUnitUpperTria = &avx::MultInPlaceUnitUpperTria;
    t.RotateRowPairsForward = &avx::RotateRowPairsForward;
    t.RotateRowPairsBackward = &avx::RotateRowPairsBackward;
    t.RotateColumnPairsForward = &avx::RotateColumnPairsForward;
    t.RotateColumnPairsBackward = &avx::RotateColumnPairsBackward;
    t.RotateVectorPair = &avx::RotateVectorPair;
}

} // namespace voralin
