// Elementary reflectors H = I - tau * v * v^T and their blocked (compact WY) form
// H_0 * ... * H_(kb-1) = I - V * T * V^T, on strided row-major blocks.
//
// Column-wise reflectors (QR): v_j(j) = 1 is implicit, v_j(j+1..) lies below the diagonal in
// column j. Row-wise reflectors (right factor of the bidiagonal reduction): u_i(i) = 1 implicit,
// u_i(i+1..) lies right of the diagonal in row i.
#pragma once

#include <cstdint>

#include "voralin/core/MatrixConst.h"
#include "voralin/kernels/KernelTable.h"

namespace voralin {

// The smallest value whose reciprocal does not overflow, divided by the machine epsilon: the
// scale below which GenerateHouseholder rescales a column (about 2.649e-293). A constant
// expression, so it holds its value before any other initialiser runs.
extern const double SafeMinOverEps;

// The working record of the blocked QR routines and the Q generations.
struct TMtxQRDecompData {
    // What the routine allocated itself, freed on exit.
    void* MemBlock = nullptr;
    // T (PnlSize rows), followed by the W rows of the block update.
    double* Work = nullptr;
    // Bytes per row of Work: PnlSize * 8.
    int32_t LineWidthWork = 0;
    // Scratch of the blocked products.
    double* BlkMultMem = nullptr;
    // Called with percentages after each column; may be unassigned.
    TLinEquProgress Progress;
    // Denominator of the progress percentages.
    int32_t FullWidth = 0;
    // Height of the whole problem.
    int32_t FullHeight = 0;
    // Columns finished by completed panels.
    int32_t ActIdx = 0;
    // The panel size in use.
    int32_t PnlSize = 0;
    // dest (op)= mt1^T * mt2.
    TMatrixBlockedMultfunc MatrixMultT1 = nullptr;
    // dest (op)= mt1 * mt2^T.
    TMatrixBlockedMultfunc MatrixMultT2 = nullptr;
    // dest (op)= mt1 * mt2.
    TMatrixBlockedMultfunc MatrixMultEx = nullptr;
};

// Reflector H with H * [alpha; x] = [beta; 0] for the n-1 elements x (incX bytes apart):
// alpha becomes beta, x becomes v(1..n-1), tau is returned. tau = 0 when n <= 1 (result true)
// or when x is exactly zero (result false: the column is already reduced). Tiny or huge
// columns are scaled so that neither the norm nor beta loses range.
bool GenerateHouseholder(double& alpha, double* x, int32_t incX, int32_t n, double& tau);

// C := H * C for the width x height block C, v strided by incV (height elements); work holds
// width doubles. tau = 0 leaves C untouched.
void ApplyHouseholderLeft(const double* v, int32_t incV, double tau, double* C, int32_t LineWidthC,
                          int32_t width, int32_t height, double* work);
// C := C * H, v contiguous (width elements); work holds height doubles.
void ApplyHouseholderRight(const double* v, double tau, double* C, int32_t LineWidthC,
                           int32_t width, int32_t height, double* work);

// T (kb x kb, upper triangular) of the kb column reflectors of the height x kb panel V.
// "Error k needs to be smaller than n" when height < kb.
void BlockReflectorFactor(const double* V, int32_t LineWidthV, int32_t kb, int32_t height,
                          const double* tau, double* T, int32_t LineWidthT);
// T of the kb row reflectors of the kb x width panel V ("Error k needs to be smaller than n"
// when width < kb).
void BlockReflectorFactorRowWise(const double* V, int32_t LineWidthV, int32_t width, int32_t kb,
                                 const double* tau, double* T, int32_t LineWidthT);

// The panel of kb column reflectors at A(0, 0) (height rows) applied from the left to
// C = A(0..height-1, kb..width-1): C := H^T * C (transposed, the decomposition) or C := H * C
// (the Q generation). T is at data.Work, W follows its kb rows.
void ApplyBlockReflector(double* A, int32_t LineWidthA, int32_t width, int32_t height, int32_t kb,
                         bool transposed, const TMtxQRDecompData& data);
// The panel of kb row reflectors at A(0, 0) (width columns) applied from the right to
// C = A(kb..height-1, 0..width-1): C := C * H^T.
void ApplyBlockReflectorRowWise(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                                int32_t kb, const TMtxQRDecompData& data);

} // namespace voralin
