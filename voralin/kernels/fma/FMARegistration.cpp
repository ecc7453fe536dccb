// The FMA family's registration. It runs after the AVX one and rebinds only the products: the
// direct and blocked products run on the AVX kernel set with the FMA A*Bt and matrix-vector
// kernels in place of the AVX ones.
#include "voralin/kernels/fma/FMAKernelBase.h"

namespace voralin::fma {
namespace {

constexpr TMatrixMultKernels kKernels{
    .MatrixAdd = &avx::MatrixAdd,
    .MatrixSub = &avx::MatrixSub,
    .MatrixCopy = &avx::MatrixCopy,
    .MatrixTranspose = &avx::MatrixTranspose,
    .MatrixMultT2Direct = &MatrixMultT2Direct,
    .MatrixMtxVecMult = &MatrixMtxVecMult,
    .TransposeAlign = 4,
};

} // namespace
} // namespace voralin::fma

namespace voralin {

void RegisterFMAFunctions(TMathFunctionTable& t, bool useStrassenMult) {
    TProductEntries<fma::kKernels>::Bind(t, useStrassenMult);
    t.MatrixMultT2Direct = &fma::MatrixMultT2Direct;
    t.MatrixMtxVecMult = &fma::MatrixMtxVecMult;
    t.MatrixMtxVecMultT = &fma::MatrixMtxVecMultT;
    t.MultT1UnitLowerTria = &fma::MultT1UnitLowerTria;
    t.MultUnitUpperTriaT2 = &fma::MultUnitUpperTriaT2;
    t.MultInPlaceUpperTriaT2 = &fma::MultInPlaceUpperTriaT2;
    t.MultInPlaceUnitLowerTriaT2 = &fma::MultInPlaceUnitLowerTriaT2;
}

} // namespace voralin
