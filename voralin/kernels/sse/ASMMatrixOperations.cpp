// The SSE family's products over its own kernel set, and its registration.
#include "voralin/kernels/sse/ASMMatrixOperations.h"

namespace voralin::sse {
namespace {

// B^T copies get line widths of an even number of elements, so the A*Bt kernel's aligned
// members apply to them.
const TMatrixMultKernels kKernels{
    &MatrixAdd,        &MatrixSub, &MatrixCopy, &MatrixTranspose, &MatrixMultT2Direct,
    &MatrixMtxVecMult, 2};

// Binds this family's kernel set to the shared product routine. Dropping the kernel argument gives
// a signature that can be stored as a plain function pointer in the table. The call is qualified
// with voralin:: because this wrapper has the same name as the routine it forwards to.
void DirectMatrixMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                      int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                      int32_t LineWidth1, int32_t LineWidth2) {
    voralin::DirectMatrixMult(kKernels, dest, destLineWidth, mt1, mt2, width1, height1, width2,
                              height2, LineWidth1, LineWidth2);
}

// Takes the same parameter list as DirectMatrixMult above, so either of the two fits the
// MatrixMultDirect entry and callers need not know which one is bound.
void StrassenMatrixMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                        int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                        int32_t LineWidth1, int32_t LineWidth2) {
    voralin::StrassenMatrixMult(kKernels, dest, destLineWidth, mt1, mt2, width1, height1, width2,
                                height2, LineWidth1, LineWidth2);
}

// blockSize, op and mem go through untouched. This wrapper neither checks them nor allocates or
// frees any memory, so what the shared routine requires of them applies directly to the caller of
// the table entry.
void BlockedMatrixMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                       int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                       int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                       TMatrixMultDestOperation op, double* mem) {
    voralin::BlockedMatrixMult(kKernels, dest, destLineWidth, mt1, mt2, width1, height1, width2,
                               height2, LineWidth1, LineWidth2, blockSize, op, mem);
}

// Has the signature of BlockedMatrixMult, so binding the wrong one of the blocked variants to an
// entry would still compile; the names have to be matched by eye.
void BlockedMatrixMultT1(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                         int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                         int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                         TMatrixMultDestOperation op, double* mem) {
    voralin::BlockedMatrixMultT1(kKernels, dest, destLineWidth, mt1, mt2, width1, height1, width2,
                                 height2, LineWidth1, LineWidth2, blockSize, op, mem);
}

// Forwards to the shared T2 routine with the same kernel set, so a change to kKernels reaches all
// five product wrappers at once.
void BlockedMatrixMultT2(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                         int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                         int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                         TMatrixMultDestOperation op, double* mem) {
    voralin::BlockedMatrixMultT2(kKernels, dest, destLineWidth, mt1, mt2, width1, height1, width2,
                                 height2, LineWidth1, LineWidth2, blockSize, op, mem);
}

} // namespace
} // namespace voralin::sse

namespace voralin {

// Entries without an SSE member keep the generic body bound before: MatrixSubT, the in-place
// transpose, the in-place upper-triangle products (scalar in this family) and sorting.
void RegisterSSEFunctions(TMathFunctionTable& t, bool useStrassenMult) {
    t.FillDoubles = &sse::FillDoubles;
    t.MatrixCopy = &sse::MatrixCopy;
    // kKernels holds the address of sse::MatrixAdd itself, not this entry. Rebinding the entry
    // later changes what table callers get, but not what the products of this family use; the same
    // goes for the other members of that set.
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
    // The flag affects this entry alone. Registering again with the other value swaps the general
    // product and leaves the rest of the bindings as they were.
    t.MatrixMultDirect = useStrassenMult ? &sse::StrassenMatrixMult : &sse::DirectMatrixMult;
    // The product wrappers live in the unnamed namespace above, so they are absent from the
    // header, yet sse:: still finds them within this source file.
    t.BlockedMatrixMult = &sse::BlockedMatrixMult;
    t.BlockedMatrixMultT1 = &sse::BlockedMatrixMultT1;
    t.BlockedMatrixMultT2 = &sse::BlockedMatrixMultT2;
    // Bound without a wrapper, because this kernel takes no kernel set: it is itself a member of
    // kKernels, and the wrapped products receive it from there.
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
