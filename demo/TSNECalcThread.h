// The background calculation of one "Calc" click: a thread that runs the t-SNE engine on its own
// copy of the dataset and reports through the engine's progress callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "voralin/matrix/Matrix.h"
#include "voralin/tsne/tSNE.h"

namespace voralin::demo {

// Runs on the calculation thread as its last act, with the engine's error message; empty when
// the run completed or was stopped by Terminate.
using TCalcThreadDone = std::function<void(const std::string& error)>;

class TTSNECalcThread {
public:
    // Copies X (the caller's dataset is never touched by the thread) and starts at once: a TtSNE
    // with initDims 2, perplexity perpl, iter iterations and dfEuclid embeds the copy in two
    // dimensions, calling progress as the engine does.
    TTSNECalcThread(int32_t perpl, int32_t iter, const IMatrix& X, TTSNEProgress progress,
                    TCalcThreadDone onDone);
    // Stops the run (Terminate) and waits for the thread: nothing the thread calls outlives this.
    ~TTSNECalcThread();
    TTSNECalcThread(const TTSNECalcThread&) = delete;
    TTSNECalcThread& operator=(const TTSNECalcThread&) = delete;

    // Asks the run to stop: the engine's next stop check (between the rows and bands of every
    // step) or progress report raises inside it; the engine unwinds and the thread ends without
    // an error. The window waits for the thread after asking, so no report outlives it.
    void Terminate() noexcept { fTerminated.store(true, std::memory_order_relaxed); }
    bool Terminated() const noexcept { return fTerminated.load(std::memory_order_relaxed); }
    // Waits until the thread has ended (done callback included); idempotent.
    void WaitFor();

private:
    static IMatrix CopyOf(const IMatrix& X);
    void Execute() noexcept;
    void Progress(TtSNE* Sender, int32_t iter, double cost, const IMatrix& yMap);

    int32_t fIter;
    int32_t fPerpl;
    TTSNEProgress fProgress;
    IMatrix fX;
    TCalcThreadDone fOnDone;
    std::atomic<bool> fTerminated{false};
    // Last: the thread starts once everything above is set.
    std::thread fThread;
};

} // namespace voralin::demo
