// The calculation thread with the real engine, without a window: what it reports, on which
// thread, and how it ends (completed, failed, stopped, destroyed).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo/TSNECalcThread.h"
#include "voralin/datasets/DataSets.h"

using namespace voralin;
using namespace voralin::demo;

namespace {

// Collects what the calculation thread reports and lets a test hold that thread inside its first
// report. The callbacks keep a pointer to the recorder, so it must be declared before the thread
// object and outlive it. Tests read the vectors only after the done callback has run, when no more
// reports come. Its promises can be fulfilled once, so each run needs a new recorder.
class TRecorder {
public:
    void Progress(TtSNE* Sender, int32_t iter, double cost, const IMatrix& yMap) {
        {
            std::lock_guard<std::mutex> lock(fLock);
            Iters.push_back(iter);
            Costs.push_back(cost);
            Threads.push_back(std::this_thread::get_id());
            Senders.push_back(Sender);
            Shapes.push_back({yMap->Width(), yMap->Height()});
            Maps.push_back(yMap.get());
        }
        // The wait happens after the lock is released. Only the first report finds exactly one
        // entry, so the promise is set once and later reports pass straight through.
        if (fBlockFirst && Iters.size() == 1) {
            fFirstReport.set_value();
            fRelease.get_future().wait();
        }
    }
    TTSNEProgress Callback() { return TTSNEProgress::Bind<&TRecorder::Progress>(this); }
    TCalcThreadDone Done() {
        return [this](const std::string& error) { fDone.set_value(error); };
    }

    // The first report waits inside the callback until Release.
    void BlockFirstReport() { fBlockFirst = true; }
    // A promise gives out its future only once, so this can be called once per recorder.
    void WaitForFirstReport() { fFirstReport.get_future().wait(); }
    void Release() { fRelease.set_value(); }
    std::string WaitForDone() {
        EXPECT_EQ(fDoneFuture.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        return fDoneFuture.get();
    }
    // A wait of zero seconds only polls, so the caller never blocks.
    bool DoneCalled() const {
        return fDoneFuture.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    std::vector<int32_t> Iters;
    std::vector<double> Costs;
    std::vector<std::thread::id> Threads;
    std::vector<TtSNE*> Senders;
    std::vector<std::pair<int32_t, int32_t>> Shapes;
    // Kept only to compare addresses; the matrices may be gone by the time a test looks.
    std::vector<const TDoubleMatrix*> Maps;

private:
    std::mutex fLock;
    bool fBlockFirst = false;
    std::promise<void> fFirstReport;
    std::promise<void> fRelease;
    std::promise<std::string> fDone;
    // Must stay below fDone, because members are initialized in the order of their declaration. A
    // shared future can be polled and read repeatedly.
    std::shared_future<std::string> fDoneFuture = fDone.get_future().share();
};

} // namespace

TEST(TSNECalcThread, ReportsLikeTheEngineOnItsOwnCopy) {
    IMatrix X = CreateGaussDataSet(DefaultMatrixClass, 17);
    const std::vector<double> before = X->SubMatrix();
    TRecorder rec;
    TTSNECalcThread thread(10, 25, X, rec.Callback(), rec.Done());
    EXPECT_EQ(rec.WaitForDone(), "");
    thread.WaitFor();

    // With a report every 10 iterations and 25 in total, the last one comes at the end although 25
    // is no multiple of 10.
    EXPECT_EQ(rec.Iters, (std::vector<int32_t>{10, 20, 25}));
    for (size_t k = 0; k < rec.Iters.size(); ++k) {
        EXPECT_NE(rec.Threads[k], std::this_thread::get_id());
        EXPECT_NE(rec.Senders[k], nullptr);
        EXPECT_EQ(rec.Shapes[k], (std::pair<int32_t, int32_t>{2, 100}));
        EXPECT_NE(rec.Maps[k], X.get());
        EXPECT_TRUE(std::isfinite(rec.Costs[k]));
    }
    EXPECT_EQ(X->SubMatrix(), before);
}

TEST(TSNECalcThread, AnEngineErrorReachesTheDoneCallback) {
    TRecorder rec;
    // All elements are equal, so normalizing fails before the first report. The engine's message
    // arrives as the argument of the done callback.
    TTSNECalcThread thread(10, 25, IMatrix(new TDoubleMatrix(2, 100, 3.0)), rec.Callback(),
                           rec.Done());
    EXPECT_EQ(rec.WaitForDone(), "Error normalizing dataset - empty matrix");
    EXPECT_TRUE(rec.Iters.empty());
}

TEST(TSNECalcThread, TerminateEndsTheRunAtTheNextReportWithoutError) {
    TRecorder rec;
    rec.BlockFirstReport();
    TTSNECalcThread thread(10, 6000, CreateGaussDataSet(DefaultMatrixClass), rec.Callback(),
                           rec.Done());
    rec.WaitForFirstReport();
    // The calculation thread is still held in its first report, so the request is in place before
    // the engine can go on; otherwise a report at 20 could slip in.
    thread.Terminate();
    rec.Release();
    EXPECT_EQ(rec.WaitForDone(), "");
    thread.WaitFor();
    EXPECT_EQ(rec.Iters, (std::vector<int32_t>{10}));
}

TEST(TSNECalcThread, DestructionStopsTheRunAndWaitsForTheThread) {
    TRecorder rec;
    rec.BlockFirstReport();
    // Declared outside the block so that it can be joined after the calculation thread's
    // destructor has returned.
    std::thread releaser;
    {
        TTSNECalcThread thread(10, 6000, CreateGaussDataSet(DefaultMatrixClass), rec.Callback(),
                               rec.Done());
        rec.WaitForFirstReport();
        // The first report returns only while the destructor already waits.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rec.Release();
        });
    }
    // A std::thread that is still joinable when destroyed ends the program.
    releaser.join();
    // The done callback has run before the destructor returned.
    EXPECT_TRUE(rec.DoneCalled());
    // A single report shows that the destructor also asked the run to stop; merely waiting would
    // have let all 6000 iterations report.
    EXPECT_EQ(rec.Iters, (std::vector<int32_t>{10}));
}
