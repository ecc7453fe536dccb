// The rotation updates of the singular vectors on the pool: VT's rows and ranges of U's rows are
// independent of one another, so each is one share.
#include <algorithm>
#include <array>

#include "voralin/kernels/winCPUInfo.h"
#include "voralin/linalg/MatrixRotations.h"
#include "voralin/linalg/detail/LinAlgBlock.h"
#include "voralin/parallel/detail/PoolShares.h"

namespace voralin {

namespace {

// One share of a sequence update: VT's rows (nru = 0) or a range of U's rows (ncvt = 0).
struct TRotationShare {
    TMatrixSingularVecUpd update;
    double* u;
    int32_t LineWidthU;
    double* vt;
    int32_t LineWidthVT;
    int32_t mm, nru, ncvt;
    const double *w1, *w2, *w3, *w4;
};

void RunRotationShare(void* rec) {
    const auto& s = *static_cast<const TRotationShare*>(rec);
    s.update(s.u, s.LineWidthU, s.vt, s.LineWidthVT, s.mm, s.nru, s.ncvt, s.w1, s.w2, s.w3, s.w4);
}

// With both counts at 1 this gives 0, which ThreadedUpdate turns into a plain call on the calling
// thread.
int32_t RotationWorkers() noexcept {
    return numPhysCores == numCPUCores ? numPhysCores - 1 : numPhysCores;
}

// A rotation mixes two columns of U within one row, so different rows can go to different shares.
// Neighbouring rotations touch a common column, so the sequence itself is not split: each share
// runs all mm - 1 rotations in order.
void ThreadedUpdate(TMatrixSingularVecUpd update, double* u, int32_t LineWidthU, double* vt,
                    int32_t LineWidthVT, int32_t mm, int32_t nru, int32_t ncvt, const double* w1,
                    const double* w2, const double* w3, const double* w4) {
    // Capping at nru gives each range at least one row. For nru = 0, w is at most 0 and the test
    // below returns before the division by w.
    const int32_t w = std::min(RotationWorkers(), nru);
    if (w <= 1 || mm < 4 * w) {
        update(u, LineWidthU, vt, LineWidthVT, mm, nru, ncvt, w1, w2, w3, w4);
        return;
    }
    // Holds one VT share plus w ranges of U, so w must not exceed cMaxCPUCores. The shares live in
    // this frame and have to be finished before it returns.
    std::array<TRotationShare, cMaxCPUCores + 1> shares;
    int32_t count = 0;
    // Goes in first so that the last share, the calling thread's, is a range of U.
    if (ncvt > 0)
        shares[count++] = {update, u, LineWidthU, vt, LineWidthVT, mm, 0, ncvt, w1, w2, w3, w4};
    const int32_t per = nru / w;
    for (int32_t k = 0; k < w; ++k) {
        // The last range takes the remainder: nru = 10 and w = 4 give per = 2 and ranges of 2, 2,
        // 2 and 4 rows.
        const int32_t rows = k == w - 1 ? nru - k * per : per;
        shares[count++] = {update,      RowAt(u, LineWidthU, int64_t{k} * per),
                           LineWidthU,  vt,
                           LineWidthVT, mm,
                           rows,        0,
                           w1,          w2,
                           w3,          w4};
    }
    RunShares(shares.data(), count, &RunRotationShare);
}

struct TPairRotation {
    double* vt;
    int32_t LineWidthVT, m, ncvt;
    double cosr, sinr;
};

void RunPairRotation(void* rec) {
    const auto& r = *static_cast<const TPairRotation*>(rec);
    // The zero nru makes MatrixRotate skip U, so the null pointer and the zero cosl and sinl are
    // not used.
    MatrixRotate(nullptr, 0, r.vt, r.LineWidthVT, r.m, 0, r.ncvt, 0.0, 0.0, r.cosr, r.sinr);
}

} // namespace

void ThrMatrixRotateUpdF(double* u, int32_t LineWidthU, double* vt, int32_t LineWidthVT, int32_t mm,
                         int32_t nru, int32_t ncvt, const double* w1, const double* w2,
                         const double* w3, const double* w4) {
    ThreadedUpdate(&MatrixRotateUpdF, u, LineWidthU, vt, LineWidthVT, mm, nru, ncvt, w1, w2, w3,
                   w4);
}

void ThrMatrixRotateUpdB(double* u, int32_t LineWidthU, double* vt, int32_t LineWidthVT, int32_t mm,
                         int32_t nru, int32_t ncvt, const double* w1, const double* w2,
                         const double* w3, const double* w4) {
    ThreadedUpdate(&MatrixRotateUpdB, u, LineWidthU, vt, LineWidthVT, mm, nru, ncvt, w1, w2, w3,
                   w4);
}

void ThrMatrixRotate(double* u, int32_t LineWidthU, double* vt, int32_t LineWidthVT, int32_t m,
                     int32_t nru, int32_t ncvt, double cosl, double sinl, double cosr,
                     double sinr) {
    // With one side empty there is nothing to run side by side, so no task group is created.
    if (ncvt <= 0 || nru <= 0) {
        MatrixRotate(u, LineWidthU, vt, LineWidthVT, m, nru, ncvt, cosl, sinl, cosr, sinr);
        return;
    }
    TPairRotation vtPair{vt, LineWidthVT, m, ncvt, cosr, sinr};
    TRef<IAsyncCallGroup> group = CreateTaskGroup();
    group->AddTaskRec(&RunPairRotation, &vtPair);
    MatrixRotate(u, LineWidthU, nullptr, 0, m, nru, 0, cosl, sinl, 0.0, 0.0);
    // The task works from the address of the local vtPair and writes VT, so it must be done before
    // this frame ends and the caller reads VT.
    group->SyncAll();
}

} // namespace voralin
