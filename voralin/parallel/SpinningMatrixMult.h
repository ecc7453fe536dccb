// Products run in lock step: one blocked product whose block steps are shared by the caller and
// pool workers that stay in their task for the whole product and busy-wait for each step.
//
// Parameters, shapes, assertions and results are those of the blocked A*B and A*Bt products.
// Only workers the pool really runs on threads of their own take part: when fewer are idle than
// the product has shares, the shares shrink (down to the caller alone), so a spinning product
// never waits for a share nobody runs, whether nested in a pool task or beside another product.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>

#include "voralin/core/CoreTypes.h"
#include "voralin/core/RefCounted.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/parallel/WinThreadPool.h"

namespace voralin {

enum TSpinStepKind : int32_t { skMultiply = 0, skStore = 1, skTranspose = 2 };

// Values of a participant's go flag: a step is published, the step is done, or the product is
// over (set with the stop flag so that a worker blocked on the flag wakes up).
inline constexpr int32_t cGoPublished = 0;
inline constexpr int32_t cGoDone = -1;
inline constexpr int32_t cGoLeave = -2;

// What a participant of a spinning product needs to run one step (index 0 is the caller).
struct TSpinMultStep {
    int32_t index = 0;
    int32_t count = 1;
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
};

// One participant's record. The step fields are written by the caller before it releases
// go := 0 and read by the participant after it acquires that; the participant's results are
// released by go := -1 and acquired by the caller. One cache line per record keeps the flags of
// different participants apart.
struct alignas(64) TSpinMultTask : TSpinMultStep {
    std::atomic<int32_t> go{cGoDone};
    std::atomic<int32_t> stop{0}; // -1: leave
    // Set (before AddTaskRec returns) when the pool ran the worker on the adding thread, where
    // it must not spin; such a share is left out.
    std::thread::id adder;
    bool declined = false;
    std::exception_ptr error; // a failed step's exception, raised again by the caller
};

// Runs the step named in t on t's share.
void RunSpinStep(TSpinMultTask& t);
// A worker's task on its record: stays in the pool for the whole product, running each
// published step, until the stop flag is set.
void SpinWorker(void* rec);
// Waits until participants 1 .. n-1 have finished the published step.
void WaitForSpinWorkers(const TSpinMultTask* tasks, int32_t n);

// The participants of one product: the caller and up to wanted - 1 workers that the pool runs
// on threads of their own. The destructor stops the workers on every path and waits for their
// tasks to end.
class TSpinTeam {
public:
    TSpinTeam(const TSpinMultStep& proto, int32_t wanted);
    ~TSpinTeam();
    TSpinTeam(const TSpinTeam&) = delete;
    TSpinTeam& operator=(const TSpinTeam&) = delete;

    int32_t Count() const { return fCount; }
    TSpinMultTask& Task(int32_t i) { return fTasks[static_cast<size_t>(i)]; }

    // Lets set fill the step fields of every record, runs the step on every participant (the
    // caller's share here) and waits for all of them.
    template <class TSet>
    void RunStep(TSet&& set) {
        for (int32_t i = 0; i < fCount; ++i)
            set(fTasks[static_cast<size_t>(i)]);
        for (int32_t i = 1; i < fCount; ++i) {
            fTasks[static_cast<size_t>(i)].go.store(cGoPublished, std::memory_order_release);
            fTasks[static_cast<size_t>(i)].go.notify_all(); // a worker may block on its flag
        }
        RunSpinStep(fTasks[0]);
        WaitForSpinWorkers(fTasks.data(), fCount);
    }

    // Ends the workers' tasks, waits for them and raises the first failed step's exception.
    void Finish();

private:
    void Stop() noexcept;

    std::array<TSpinMultTask, cMaxCPUCores> fTasks;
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
