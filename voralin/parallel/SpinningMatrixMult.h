// Products run in lock step: one blocked product whose block steps are shared by the caller and
// pool workers that stay in their task for the whole product and busy-wait for each step.
//
// Parameters, shapes, assertions and results are those of the blocked A*B and A*Bt products.
// Only workers the pool really runs on threads of their own take part: when fewer are idle than
// the product has shares, the team shrinks (down to the caller alone), so a spinning product
// never waits for a share nobody runs, whether nested in a pool task or beside another product.
//
// Each step's rows (or, for a transpose, columns) are cut into small pieces that the caller and
// the workers claim one at a time. A participant that the system does not schedule (the machine
// may be shared) therefore delays a step by at most the piece it holds, not by a fixed share.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "voralin/core/CoreTypes.h"
#include "voralin/core/RefCounted.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/parallel/WinThreadPool.h"

namespace voralin {

enum TSpinStepKind : int32_t { skMultiply = 0, skStore = 1, skTranspose = 2 };

// What a participant needs to run a piece of the current step.
struct TSpinMultStep {
    TMatrixMultDestOperation op = doNone;
    double* accumulator = nullptr;
    double* blockProduct = nullptr;
    double* copiedA = nullptr;
    double* transposedB = nullptr;
    const double* a = nullptr;   // current A block
    const double* b = nullptr;   // current B block (A*B: its top left in B)
    double* destBlock = nullptr; // current result block
    int32_t destLineWidth = 0;
    int32_t innerSize = 0, rowSize = 0, colSize = 0;
    int32_t blockLineWidth = 0;
    int32_t LineWidth1 = 0, LineWidth2 = 0;
    bool destAligned = false;
    bool transposedProduct = false; // A*Bt: B rows are used in place
    TSpinStepKind step = skMultiply;
    int32_t pieceSize = 1; // rows (columns for a transpose) per piece
};

// The state the caller and its workers share. The caller writes `step` only while no piece of
// it is claimed or running, then publishes the step in `claim` (release); a participant reads
// `step` only after it has claimed a piece with an acquiring exchange of `claim`, and releases
// its results with `done`, which the caller acquires before the next step.
struct TSpinShared {
    TSpinMultStep step;
    // Epoch (bits 32-63), piece count (16-31) and next unclaimed piece (0-15) of the current step.
    alignas(64) std::atomic<uint64_t> claim{0};
    alignas(64) std::atomic<int32_t> done{0}; // pieces of the current step finished
    // Bumped with every published step and at the end; idle workers sleep on it.
    alignas(64) std::atomic<uint32_t> seq{0};
    std::atomic<int32_t> stop{0}; // -1: the product is over
    // The first exception a piece raised, raised again by the caller at the end.
    std::mutex errorLock;
    std::exception_ptr error;
};

// A worker's record. Set (before AddTaskRec returns) when the pool ran the worker on the adding
// thread, where it must not spin: such a worker is left out.
struct TSpinWorkerRec {
    TSpinShared* shared = nullptr;
    std::thread::id adder;
    bool declined = false;
};

// Claims and runs pieces of the current step until none is left; true when it ran any.
bool RunSpinPieces(TSpinShared& s);
// A worker's task on its record: stays in the pool for the whole product, running pieces of
// each published step, until the stop flag is set.
void SpinWorker(void* rec);
// Waits until every piece of the published step is finished (the caller's own included).
void WaitForSpinWorkers(TSpinShared& s, int32_t pieces);

// The participants of one product: the caller and up to wanted - 1 workers that the pool runs
// on threads of their own. The destructor stops the workers on every path and waits for their
// tasks to end.
class TSpinTeam {
public:
    TSpinTeam(const TSpinMultStep& proto, int32_t wanted);
    ~TSpinTeam();
    TSpinTeam(const TSpinTeam&) = delete;
    TSpinTeam& operator=(const TSpinTeam&) = delete;

    // Participants, the caller included.
    int32_t Count() const { return fCount; }
    // The step record, to be changed only between RunStep calls.
    TSpinMultStep& Step() { return fShared.step; }

    // Publishes Step() cut into pieces, runs pieces on the calling thread too and waits until
    // all are finished.
    void RunStep();

    // Ends the workers' tasks, waits for them and raises the first failed piece's exception.
    void Finish();

private:
    void Stop() noexcept;

    TSpinShared fShared;
    std::array<TSpinWorkerRec, cMaxCPUCores> fWorkers;
    uint32_t fEpoch = 0;
    int32_t fCount = 1;
    TRef<IAsyncCallGroup> fGroup;
};

void SpinningMatrixMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                        int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                        int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                        TMatrixMultDestOperation op, double* mem);
void SpinningMatrixMultT2(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                          int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                          TMatrixMultDestOperation op, double* mem);

} // namespace voralin
