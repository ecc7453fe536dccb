#include "demo/TSNECalcThread.h"

#include <utility>

#include "voralin/core/Check.h"
#include "voralin/core/StopCheck.h"

namespace voralin::demo {

namespace {

constexpr int32_t cInitDims = 2;
constexpr int32_t cNumDims = 2;

// Raised through the engine by a report after Terminate; caught in Execute only.
struct ECalcTerminated {};

} // namespace

TTSNECalcThread::TTSNECalcThread(int32_t perpl, int32_t iter, const IMatrix& X,
                                 TTSNEProgress progress, TCalcThreadDone onDone)
    : fIter(iter), fPerpl(perpl), fProgress(progress), fX(CopyOf(X)), fOnDone(std::move(onDone)),
      fThread([this] { Execute(); }) {}

IMatrix TTSNECalcThread::CopyOf(const IMatrix& X) {
    return IMatrix(ObjectOf(X).Clone());
}

TTSNECalcThread::~TTSNECalcThread() {
    Terminate();
    WaitFor();
}

void TTSNECalcThread::WaitFor() {
    if (fThread.joinable()) fThread.join();
}

void TTSNECalcThread::Progress(TtSNE* Sender, int32_t iter, double cost, const IMatrix& yMap) {
    if (Terminated()) throw ECalcTerminated{};
    if (fProgress) fProgress(Sender, iter, cost, yMap);
}

void TTSNECalcThread::Execute() noexcept {
    std::string error;
    try {
        // A stop also ends the steps before the first report (distances, affinities).
        const TStopCheckScope stop([this] {
            if (Terminated()) throw ECalcTerminated{};
        });
        TtSNE engine(cInitDims, fPerpl, fIter, dfEuclid);
        engine.SetOnProgress(TTSNEProgress::Bind<&TTSNECalcThread::Progress>(this));
        // The result only matters through the progress reports.
        IMatrix result = engine.SymTSNE(fX, cNumDims);
    } catch (const ECalcTerminated&) {
    } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "unknown error";
    } catch (...) {
        error = "unknown error";
    }
    // The done callback may not throw either: nothing can catch it on this thread.
    try {
        if (fOnDone) fOnDone(error);
    } catch (...) {
    }
}

} // namespace voralin::demo
