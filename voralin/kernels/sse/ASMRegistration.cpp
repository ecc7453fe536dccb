// The SSE family's registration: every member it implements, its kernel set and the products
// over it.
#include "voralin/kernels/sse/ASMKernelBase.h"

namespace voralin::sse {
namespace {

// B^T copies get line widths of an even number of elements, so the A*Bt kernel's aligned
// members apply to them.
constexpr TMatrixMultKernels kKernels{
    &MatrixAdd,        &MatrixSub, &MatrixCopy, &MatrixTranspose, &MatrixMultT2Direct,
    &MatrixMtxVecMult, 2};

} // namespace
} // namespace voralin::sse

namespace voralin {

// Entries without an SSE member keep the generic body bound before: MatrixSubT, the in-place
// transpose, the in-place upper-triangle products (scalar in this family) and sorting.
void RegisterSSEFunctions(TMathFunctionTable& t, bool useStrassenMult) {
    t.FillDoubles = &sse::FillDoubles;
    t.MatrixCopy = &sse::MatrixCopy;
    t.MatrixAdd = &sse::MatrixAdd;
    t.MatrixSub = &sse::MatrixSub;
    t.MatrixElemMult = &sse::MatrixElemMult;
    t.MatrixElemDiv = &sse::MatrixElemDiv;
    t.MatrixAddVec = &sse::MatrixAddVec;
    t.MatrixSubVec = &sse::MatrixSubVec;
    t.MatrixAddAndScale = &sse::MatrixAddAndScale;
    t.MatrixScaleAndAdd = &sse::MatrixScaleAndAdd;
    t.MatrixSQRT = &sse::MatrixSQRT;
    t.MatrixAbs = &sse::MatrixAbs;
    t.MatrixRowSwap = &sse::MatrixRowSwap;
    t.MatrixTranspose = &sse::MatrixTranspose;
    t.MatrixMax = &sse::MatrixMax;
    t.MatrixMin = &sse::MatrixMin;
    t.MatrixElementwiseNorm2 = &sse::MatrixElementwiseNorm2;
    t.MatrixSum = &sse::MatrixSum;
    t.MatrixMean = &sse::MatrixMean;
    t.MatrixVar = &sse::MatrixVar;
    t.MatrixMeanVar = &sse::MatrixMeanVar;
    t.MatrixNormalize = &sse::MatrixNormalize;
    t.MatrixCumulativeSum = &sse::MatrixCumulativeSum;
    t.MatrixDiff = &sse::MatrixDiff;
    TProductEntries<sse::kKernels>::Bind(t, useStrassenMult);
    t.MatrixMultT2Direct = &sse::MatrixMultT2Direct;
    t.MatrixMtxVecMult = &sse::MatrixMtxVecMult;
    t.MatrixMtxVecMultT = &sse::MatrixMtxVecMultT;
    t.MatrixRank1Update = &sse::MatrixRank1Update;
    t.MultT1UnitLowerTria = &sse::MultT1UnitLowerTria;
    t.MultUnitUpperTriaT2 = &sse::MultUnitUpperTriaT2;
    t.MultInPlaceUnitLowerTriaT2 = &sse::MultInPlaceUnitLowerTriaT2;
    t.RotateRowPairsForward = &sse::RotateRowPairsForward;
    t.RotateRowPairsBackward = &sse::RotateRowPairsBackward;
    t.RotateColumnPairsForward = &sse::RotateColumnPairsForward;
    t.RotateColumnPairsBackward = &sse::RotateColumnPairsBackward;
    t.RotateVectorPair = &sse::RotateVectorPair;
}

} // namespace voralin
