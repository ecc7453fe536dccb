// Plane-rotation updates of the singular vectors: the routines the SVD's bidiagonal iteration
// reaches through its working record, built on the rotation kernels of the kernel table.
//
// A pair (x, y) is rotated by (c, s) as x' = c x + s y, y' = c y - s x. VT is updated by rows
// (ncvt elements each), U by columns (nru elements each, LineWidthU apart).
#pragma once

#include <cstdint>

namespace voralin {

// Sequences of mm - 1 rotations over mm consecutive rows of VT (w1 cosines, w2 sines) and mm
// consecutive columns of U (w3, w4); a count of 0 skips its matrix.
using TMatrixSingularVecUpd = void (*)(double* u, int32_t LineWidthU, double* vt,
                                       int32_t LineWidthVT, int32_t mm, int32_t nru, int32_t ncvt,
                                       const double* w1, const double* w2, const double* w3,
                                       const double* w4);
// One rotation of rows m-1 and m of VT (cosr, sinr) and columns m-1 and m of U (cosl, sinl).
using TMatrixSingularVecRotate = void (*)(double* u, int32_t LineWidthU, double* vt,
                                          int32_t LineWidthVT, int32_t m, int32_t nru, int32_t ncvt,
                                          double cosl, double sinl, double cosr, double sinr);

// The TMatrixSingularVecRotate routine on the rotation kernels.
void MatrixRotate(double* u, int32_t LineWidthU, double* vt, int32_t LineWidthVT, int32_t m,
                  int32_t nru, int32_t ncvt, double cosl, double sinl, double cosr, double sinr);
// Rotation j acts on rows (columns) j and j + 1, for j = 0 .. mm - 2 ...
void MatrixRotateUpdF(double* u, int32_t LineWidthU, double* vt, int32_t LineWidthVT, int32_t mm,
                      int32_t nru, int32_t ncvt, const double* w1, const double* w2,
                      const double* w3, const double* w4);
// ... and for j = mm - 2 down to 0.
void MatrixRotateUpdB(double* u, int32_t LineWidthU, double* vt, int32_t LineWidthVT, int32_t mm,
                      int32_t nru, int32_t ncvt, const double* w1, const double* w2,
                      const double* w3, const double* w4);

// ---- threaded forms (the pool of MtxThreadPool.h) ----
//
// w workers: numPhysCores, one fewer when that equals numCPUCores (the caller is the last).
// With w > 1 and mm >= 4 w the VT sequence is one pool task and U's nru rows are cut into w
// ranges (the last on the calling thread); otherwise both run on the calling thread.
void ThrMatrixRotateUpdF(double* u, int32_t LineWidthU, double* vt, int32_t LineWidthVT, int32_t mm,
                         int32_t nru, int32_t ncvt, const double* w1, const double* w2,
                         const double* w3, const double* w4);
void ThrMatrixRotateUpdB(double* u, int32_t LineWidthU, double* vt, int32_t LineWidthVT, int32_t mm,
                         int32_t nru, int32_t ncvt, const double* w1, const double* w2,
                         const double* w3, const double* w4);
// The VT pair as a pool task, the U columns on the calling thread.
void ThrMatrixRotate(double* u, int32_t LineWidthU, double* vt, int32_t LineWidthVT, int32_t m,
                     int32_t nru, int32_t ncvt, double cosl, double sinl, double cosr, double sinr);

} // namespace voralin
