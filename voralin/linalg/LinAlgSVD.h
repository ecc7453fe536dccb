// Thin singular value decomposition A = U * diag(W) * V of strided row-major blocks, where V
// holds the right singular vectors as rows, and the Moore-Penrose pseudo-inverse built on it.
//
// Method: tall blocks (height > 1.6 width) are first reduced by QR; Householder reduction to
// upper bidiagonal form (panels of SVDPnlSize columns, trailing updates as products); explicit
// orthogonal factors; implicit zero-shift / shifted QR iteration (Demmel-Kahan) on the
// bidiagonal, applying each sweep's rotations to the vectors as whole sequences. Singular values
// are non-negative, descending, accurate to about n eps |A|.
//
// Every heavy step goes through the function fields of TMtxSVDDecompData, so that a threaded
// caller swaps products, QR and rotations without touching the algorithm.
#pragma once

#include <cstdint>

#include "voralin/core/MatrixConst.h"
#include "voralin/kernels/KernelTable.h"
#include "voralin/linalg/LinAlgQR.h"
#include "voralin/linalg/MatrixRotations.h"

namespace voralin {

class TQRProgressObj;

// The working record of one decomposition, fields in the library's fixed order.
struct TMtxSVDDecompData {
    // Work memory; null: the worker allocates its own.
    double* pWorkMem = nullptr;
    // Untouched copy of the input for the restart, or null.
    const double* ACopy = nullptr;
    // Bytes per row of ACopy.
    int32_t LineWidthACopy = 0;
    // The caller's progress, percent 0..100.
    TLinEquProgress Progress;
    // Maps a sub-step's 0..100 into a range.
    TQRProgressObj* QrProgressObj = nullptr;
    // Handed to QR, Q generations, bidiagonalization.
    TLinEquProgress QRProgress;
    // Panel of the bidiagonal reduction.
    int32_t SVDPnlSize = 0;
    // Block size of the Q generations.
    int32_t QRPnlSize = 0;
    // Block size of the final products.
    int32_t BlkMltSize = 0;
    // Rows per chunk of the tall path's U = Q * UB.
    int32_t SVDMultSize = 0;
    // The QR pre-reduction of tall blocks.
    TQRDecompFunc qrDecomp = nullptr;
    // Q from column reflectors (the QR's and the bidiagonal reduction's left factor).
    TQFromQRFunc qFromQRDecomp = nullptr;
    // The orthogonal matrix of row reflectors (the bidiagonal reduction's right factor).
    TQFromQRFunc LeftQFromQRDecomp = nullptr;
    // The product mt1 * mt2.
    TMatrixBlockedMultfunc MatrixMultEx = nullptr;
    // The product mt1^T * mt2.
    TMatrixBlockedMultfunc MatrixMultT1 = nullptr;
    // The product mt1 * mt2^T.
    TMatrixBlockedMultfunc MatrixMultT2 = nullptr;
    // Rotation sequences applied backward and forward, and the single rotation of a 2 x 2 block.
    TMatrixSingularVecUpd MatrixRotateUpdB = nullptr;
    TMatrixSingularVecUpd MatrixRotateUpdF = nullptr;
    TMatrixSingularVecRotate MatrixRotate = nullptr;
    // Product scratch slices the work memory holds: the products may cut one call into this many
    // chunks, each with scratch of its own (1 for the single-threaded products).
    int32_t MultMemShares = 1;
};

// The routine fields of the record, as one decomposition runs them.
struct TSVDRoutines {
    TQRDecompFunc qrDecomp;
    TQFromQRFunc qFromQRDecomp;
    TQFromQRFunc LeftQFromQRDecomp;
    TMatrixBlockedMultfunc MatrixMultEx;
    TMatrixBlockedMultfunc MatrixMultT1;
    TMatrixBlockedMultfunc MatrixMultT2;
    TMatrixSingularVecUpd MatrixRotateUpdB;
    TMatrixSingularVecUpd MatrixRotateUpdF;
    TMatrixSingularVecRotate MatrixRotate;
    int32_t MultMemShares;
};

// Passes a sub-step's percentage on to the record's Progress, mapped into FromPerc..ToPerc.
class TQRProgressObj {
public:
    TQRProgressObj(TMtxSVDDecompData* aSVDData, int32_t aFrom, int32_t aTo) noexcept
        : fSVDData(aSVDData), FromPerc(aFrom), ToPerc(aTo) {}
    // Progress(FromPerc + (ToPerc - FromPerc) * progress div 100), when Progress is assigned.
    void OnQRProgress(int32_t progress);

    // The record whose Progress receives the mapped percentages.
    TMtxSVDDecompData* fSVDData;
    // The range the sub-step's 0..100 is mapped into.
    int32_t FromPerc;
    int32_t ToPerc;
};

// The SVD of the width x height block A: A becomes U (height x min(width, height)), W the
// min(width, height) singular values, V receives V (min(width, height) x width). ACopy (may be
// null) is read only, when the QR pre-reduction of a tall block reports qrSingular. Wide blocks
// are decomposed through a transposed copy: U then fills the first height columns of A (the
// rest zeroed) and V needs height rows of at least width elements.
TSVDResult SVDDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* W,
                     double* V, int32_t LineWidthV, const double* ACopy, int32_t LineWidthACopy,
                     int32_t SVDPnlSize, TLinEquProgress progress);

// The single-threaded routines SVDDecomp puts into the record.
const TSVDRoutines& SingleThreadedSVDRoutines() noexcept;

// SVDDecomp with the record's routines taken from routines (also for the transposed problem).
TSVDResult SVDDecompWith(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* W,
                         double* V, int32_t LineWidthV, const double* ACopy, int32_t LineWidthACopy,
                         int32_t SVDPnlSize, TLinEquProgress progress,
                         const TSVDRoutines& routines);

// SVDDecomp on the pool: blocks of at least 128 rows or columns run with the threaded QR
// routines, the threaded products and the threaded rotations; results equal SVDDecomp's up to
// rounding, progress is reported on the calling thread. Smaller blocks run SVDDecomp.
TSVDResult ThrSVDDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* W,
                        double* V, int32_t LineWidthV, const double* ACopy, int32_t LineWidthACopy,
                        int32_t SVDPnlSize, TLinEquProgress progress);

// X (height x width of A, i.e. height(A) columns) := A^+; A is destroyed. On srNoConvergence X
// is untouched. "Dimension error" for an empty A or LineWidthX below height * 8.
TSVDResult PseudoInverse(double* X, int32_t LineWidthX, double* A, int32_t LineWidthA,
                         int32_t width, int32_t height, TLinEquProgress progress);

// Bytes of work memory the worker partitions for a height >= width block.
int64_t SVDWorkMemSize(const TMtxSVDDecompData& data, int32_t width, int32_t height);

// The decomposition of a height >= width block with the record's routines ("Not implemented"
// for a wider one); restarted forces the path without QR pre-reduction.
TSVDResult SVDDecompWorker(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                           bool restarted, TMtxSVDDecompData& data, double* V, int32_t LineWidthV,
                           double* W);

// ---- steps of the decomposition (LinAlgSVDBidiag.cpp, LinAlgSVDIteration.cpp) ----

// Scratch of the reduction: X (height x pnl) and Y (width x pnl), line width pnl * 8, where
// pnl = max(SVDPnlSize, 1); X also serves as the unblocked steps' vector.
struct TBidiagScratch {
    // height x pnl.
    double* X;
    // width x pnl.
    double* Y;
    // Scratch of the panel products, for max(pnl, 2).
    double* multMem;
};

// Upper bidiagonal B = Q^T A P of the height >= width block A: d (width) and e (width - 1)
// receive B, the reflectors of Q stay below the diagonal (tauq), those of P right of the
// superdiagonal (taup). Panels of data.SVDPnlSize with the record's products.
void Bidiagonalize(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* d,
                   double* e, double* tauq, double* taup, const TBidiagScratch& scratch,
                   const TMtxSVDDecompData& data);

// The n x n block V holding the row reflectors of Bidiagonalize becomes P^T.
void GenerateBidiagP(double* V, int32_t LineWidthV, int32_t n, const double* taup,
                     const TMtxSVDDecompData& data);

// The four rotation sequences of one sweep, n - 1 doubles each.
struct TRotationWork {
    // w1, w2 for VT and w3, w4 for U in the forward sweeps (the record's routines decide).
    double* w1;
    double* w2;
    double* w3;
    double* w4;
};

// Singular values of the upper bidiagonal (d, e) into d, descending and non-negative; every
// rotation applied to the rows of VT (n x ncvt) and the columns of U (nru x n) as well.
// srNoConvergence after 6 n^2 inner steps.
TSVDResult BidiagSVDIteration(int32_t n, double* d, double* e, double* VT, int32_t LineWidthVT,
                              int32_t ncvt, double* U, int32_t LineWidthU, int32_t nru,
                              const TRotationWork& work, const TMtxSVDDecompData& data);

// (cs, sn, r) with cs f + sn g = r, -sn f + cs g = 0, without overflow.
void GenerateRotation(double f, double g, double& cs, double& sn, double& r);
// Singular values of the triangle [f g; 0 h].
void SingularValues2x2(double f, double g, double h, double& ssmin, double& ssmax);
// SVD of [f g; 0 h]: [csl snl; -snl csl] [f g; 0 h] [csr -snr; snr csr] = diag(ssmax, ssmin),
// |ssmax| >= |ssmin|.
void SVD2x2(double f, double g, double h, double& ssmin, double& ssmax, double& snr, double& csr,
            double& snl, double& csl);

} // namespace voralin
