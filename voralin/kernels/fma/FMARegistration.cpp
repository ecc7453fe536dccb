// The FMA family's registration. It runs after the AVX one and rebinds only the products: the
// direct and blocked products run on the AVX kernel set with the FMA A*Bt and matrix-vector
// kernels in place of the AVX ones.
#include <cstdint>

#include "voralin/kernels/KernelTable.h"

namespace voralin::fma {

// Defined by the family's units.
void MatrixMultT2Direct(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                        int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                        int32_t LineWidth1, int32_t LineWidth2);
void MatrixMtxVecMult(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                      int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                      double alpha, double beta);
void MatrixMtxVecMultT(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                       int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                       double alpha, double beta);
void MultT1UnitLowerTria(double* dest, int32_t destLineWidth, const double* mt1, int32_t LineWidth1,
                         const double* mt2, int32_t LineWidth2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2);
void MultUnitUpperTriaT2(double* dest, int32_t destLineWidth, const double* mt1, int32_t LineWidth1,
                         const double* mt2, int32_t LineWidth2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2);
void MultInPlaceUpperTriaT2(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                            int32_t width1, int32_t height1, int32_t width2, int32_t height2);
void MultInPlaceUnitLowerTriaT2(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                                int32_t width1, int32_t height1, int32_t width2, int32_t height2);

namespace {

// The AVX kernel set with the FMA kernels in place; a few pointers copied per product.
TMatrixMultKernels Kernels() {
    TMatrixMultKernels K = AVXMultKernels;
    K.MatrixMultT2Direct = &MatrixMultT2Direct;
    K.MatrixMtxVecMult = &MatrixMtxVecMult;
    return K;
}

void DirectMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                int32_t LineWidth1, int32_t LineWidth2) {
    DirectMatrixMult(Kernels(), dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                     LineWidth1, LineWidth2);
}

void StrassenMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                  int32_t LineWidth1, int32_t LineWidth2) {
    StrassenMatrixMult(Kernels(), dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                       LineWidth1, LineWidth2);
}

void BlockedMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                 int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                 int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                 TMatrixMultDestOperation op, double* mem) {
    BlockedMatrixMult(Kernels(), dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                      LineWidth1, LineWidth2, blockSize, op, mem);
}

void BlockedMultT1(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                   int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                   int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                   TMatrixMultDestOperation op, double* mem) {
    BlockedMatrixMultT1(Kernels(), dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                        LineWidth1, LineWidth2, blockSize, op, mem);
}

void BlockedMultT2(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                   int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                   int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                   TMatrixMultDestOperation op, double* mem) {
    BlockedMatrixMultT2(Kernels(), dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                        LineWidth1, LineWidth2, blockSize, op, mem);
}

} // namespace

} // namespace voralin::fma

namespace voralin {

void RegisterFMAFunctions(TMathFunctionTable& table, bool useStrassenMult) {
    table.MatrixMultT2Direct = &fma::MatrixMultT2Direct;
    table.MatrixMtxVecMult = &fma::MatrixMtxVecMult;
    table.MatrixMtxVecMultT = &fma::MatrixMtxVecMultT;
    table.MultT1UnitLowerTria = &fma::MultT1UnitLowerTria;
    table.MultUnitUpperTriaT2 = &fma::MultUnitUpperTriaT2;
    table.MultInPlaceUpperTriaT2 = &fma::MultInPlaceUpperTriaT2;
    table.MultInPlaceUnitLowerTriaT2 = &fma::MultInPlaceUnitLowerTriaT2;
    table.MatrixMultDirect = useStrassenMult ? &fma::StrassenMult : &fma::DirectMult;
    table.BlockedMatrixMult = &fma::BlockedMult;
    table.BlockedMatrixMultT1 = &fma::BlockedMultT1;
    table.BlockedMatrixMultT2 = &fma::BlockedMultT2;
}

} // namespace voralin
