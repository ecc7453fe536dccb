// The AVX family's registration: its units' members, its kernel set and the products over it.
#include <cstdint>

#include "voralin/kernels/KernelTable.h"

namespace voralin::avx {

// Defined by the family's units; each binds the members of its unit.
void RegisterAddSubOperations(TMathFunctionTable& t);
void RegisterVecOperations(TMathFunctionTable& t);
void RegisterScaleOperations(TMathFunctionTable& t);
void RegisterMoveOperations(TMathFunctionTable& t);
void RegisterReduceOperations(TMathFunctionTable& t);
void RegisterCumulativeOperations(TMathFunctionTable& t);
void RegisterMultTransposedOperations(TMathFunctionTable& t);
void RegisterVectorMultOperations(TMathFunctionTable& t);
void RegisterTriangularOperations(TMathFunctionTable& t);
void RegisterRotations(TMathFunctionTable& t);

// The members the products run on.
void MatrixAdd(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
void MatrixSub(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
void MatrixCopy(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height);
void MatrixTranspose(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth,
                     int32_t width, int32_t height);
void MatrixMultT2Direct(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                        int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                        int32_t LineWidth1, int32_t LineWidth2);
void MatrixMtxVecMult(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                      int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                      double alpha, double beta);

namespace {

void DirectMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                int32_t LineWidth1, int32_t LineWidth2) {
    DirectMatrixMult(AVXMultKernels, dest, destLineWidth, mt1, mt2, width1, height1, width2,
                     height2, LineWidth1, LineWidth2);
}

void StrassenMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                  int32_t LineWidth1, int32_t LineWidth2) {
    StrassenMatrixMult(AVXMultKernels, dest, destLineWidth, mt1, mt2, width1, height1, width2,
                       height2, LineWidth1, LineWidth2);
}

void BlockedMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                 int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                 int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                 TMatrixMultDestOperation op, double* mem) {
    BlockedMatrixMult(AVXMultKernels, dest, destLineWidth, mt1, mt2, width1, height1, width2,
                      height2, LineWidth1, LineWidth2, blockSize, op, mem);
}

void BlockedMultT1(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                   int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                   int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                   TMatrixMultDestOperation op, double* mem) {
    BlockedMatrixMultT1(AVXMultKernels, dest, destLineWidth, mt1, mt2, width1, height1, width2,
                        height2, LineWidth1, LineWidth2, blockSize, op, mem);
}

void BlockedMultT2(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                   int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                   int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                   TMatrixMultDestOperation op, double* mem) {
    BlockedMatrixMultT2(AVXMultKernels, dest, destLineWidth, mt1, mt2, width1, height1, width2,
                        height2, LineWidth1, LineWidth2, blockSize, op, mem);
}

} // namespace

} // namespace voralin::avx

namespace voralin {

constinit const TMatrixMultKernels AVXMultKernels{
    .MatrixAdd = &avx::MatrixAdd,
    .MatrixSub = &avx::MatrixSub,
    .MatrixCopy = &avx::MatrixCopy,
    .MatrixTranspose = &avx::MatrixTranspose,
    .MatrixMultT2Direct = &avx::MatrixMultT2Direct,
    .MatrixMtxVecMult = &avx::MatrixMtxVecMult,
    .TransposeAlign = 4,
};

void RegisterAVXFunctions(TMathFunctionTable& table, bool useStrassenMult) {
    avx::RegisterAddSubOperations(table);
    avx::RegisterVecOperations(table);
    avx::RegisterScaleOperations(table);
    avx::RegisterMoveOperations(table);
    avx::RegisterReduceOperations(table);
    avx::RegisterCumulativeOperations(table);
    avx::RegisterMultTransposedOperations(table);
    avx::RegisterVectorMultOperations(table);
    avx::RegisterTriangularOperations(table);
    avx::RegisterRotations(table);
    table.MatrixMultDirect = useStrassenMult ? &avx::StrassenMult : &avx::DirectMult;
    table.BlockedMatrixMult = &avx::BlockedMult;
    table.BlockedMatrixMultT1 = &avx::BlockedMultT1;
    table.BlockedMatrixMultT2 = &avx::BlockedMultT2;
}

} // namespace voralin
