// The threaded SVD: the single-threaded algorithm with threaded routines in its record.
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/linalg/LinAlgSVD.h"
#include "voralin/parallel/ThreadedMatrixOperations.h"

namespace voralin {

namespace {

// Below this size on both sides the decomposition has too little to share.
constexpr int32_t cThrSVDMinSide = 128;

} // namespace

TSVDResult ThrSVDDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* W,
                        double* V, int32_t LineWidthV, const double* ACopy, int32_t LineWidthACopy,
                        int32_t SVDPnlSize, TLinEquProgress progress) {
    if (width < cThrSVDMinSide && height < cThrSVDMinSide)
        return SVDDecomp(A, LineWidthA, width, height, W, V, LineWidthV, ACopy, LineWidthACopy,
                         SVDPnlSize, progress);
    const TSVDRoutines threaded{&ThrQRDecomp,
                                &ThrQFromQRDecomp,
                                &ThrLeftQFromQRDecomp,
                                &ThreadedMatrixMultEx,
                                &ThreadedMatrixMultT1Ex,
                                &ThreadedMatrixMultT2Ex,
                                &ThrMatrixRotateUpdB,
                                &ThrMatrixRotateUpdF,
                                &ThrMatrixRotate,
                                numCPUCores};
    return SVDDecompWith(A, LineWidthA, width, height, W, V, LineWidthV, ACopy, LineWidthACopy,
                         SVDPnlSize, progress, threaded);
}

} // namespace voralin
