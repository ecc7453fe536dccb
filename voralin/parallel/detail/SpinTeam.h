// The team behind the lock-step products: the step record, the state the caller and its
// workers share, and the participants of one product.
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

// A step multiplies (and stores) rows of one result block, or, for A*B, transposes the B
// columns of one column block into the panel that the multiply steps read.
enum TSpinStepKind : int32_t { skMultiply = 0, skTranspose = 2 };

// What a participant needs to run a piece of the current step.
struct TSpinMultStep {
    TMatrixMultDestOperation op = doNone;
    double* accumulator = nullptr;  // (rows per step) x bs, line width blockLineWidth
    double* blockProduct = nullptr; // likewise
    double* copiedA = nullptr;      // likewise
    double* transposedB = nullptr;  // A*B: the panel, bs rows of innerSize
    const double* a = nullptr;      // first row of A of the current result block
    const double* b = nullptr;      // A*B: B at the column block; A*Bt: B row of the block
    double* destBlock = nullptr;    // current result block
    int32_t destLineWidth = 0;
    int32_t innerSize = 0; // the whole inner length, run in blocks of blockSize
    int32_t rowSize = 0, colSize = 0;
    int32_t blockSize = 1;
    int32_t blockLineWidth = 0;
    int32_t panelLineWidth = 0;
    int32_t LineWidth1 = 0, LineWidth2 = 0;
    bool destAligned = false;
    bool transposedProduct = false; // A*Bt: B rows are used in place
    TSpinStepKind step = skMultiply;
    int32_t pieceSize = 1; // rows per piece (B rows for a transpose)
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

} // namespace voralin
