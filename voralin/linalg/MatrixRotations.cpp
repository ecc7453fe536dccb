/*
 * Applies plane rotations to the singular vectors by handing row pairs of VT and column pairs of U
 * to the rotation kernels. The two matrices are updated independently of each other. A count of
 * zero or less skips a matrix before its pointer is used, so a caller may pass null for that side.
 */
#include "voralin/linalg/MatrixRotations.h"

#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/detail/LinAlgBlock.h"

namespace voralin {

void MatrixRotate(double* u, int32_t LineWidthU, double* vt, int32_t LineWidthVT, int32_t m,
                  int32_t nru, int32_t ncvt, double cosl, double sinl, double cosr, double sinr) {
    // With m = 3 this pairs rows 2 and 3, so m has to be at least 1.
    if (ncvt > 0)
        RotateVectorPair(ncvt, ElemPtr(vt, LineWidthVT, 0, m - 1), kContiguous,
                         ElemPtr(vt, LineWidthVT, 0, m), kContiguous, cosr, sinr);
    // Increments are in bytes: stepping down a column of U moves by LineWidthU.
    if (nru > 0) RotateVectorPair(nru, u + (m - 1), LineWidthU, u + m, LineWidthU, cosl, sinl);
}

void MatrixRotateUpdF(double* u, int32_t LineWidthU, double* vt, int32_t LineWidthVT, int32_t mm,
                      int32_t nru, int32_t ncvt, const double* w1, const double* w2,
                      const double* w3, const double* w4) {
    if (ncvt > 0) RotateRowPairsForward(ncvt, mm, vt, LineWidthVT, w1, w2);
    if (nru > 0) RotateColumnPairsForward(mm, nru, u, LineWidthU, w3, w4);
}

void MatrixRotateUpdB(double* u, int32_t LineWidthU, double* vt, int32_t LineWidthVT, int32_t mm,
                      int32_t nru, int32_t ncvt, const double* w1, const double* w2,
                      const double* w3, const double* w4) {
    if (ncvt > 0) RotateRowPairsBackward(ncvt, mm, vt, LineWidthVT, w1, w2);
    if (nru > 0) RotateColumnPairsBackward(mm, nru, u, LineWidthU, w3, w4);
}

} // namespace voralin
