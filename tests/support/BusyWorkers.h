// Occupies every pool worker until released, so that further tasks added from this thread run
// on it. The thread is kept on one processor meanwhile: the dispatcher skips the worker whose
// number matches the caller's processor, and that worker must stay the same one.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "voralin/parallel/MtxThreadPool.h"

namespace voralin::testing {

class TPinnedThread {
public:
    TPinnedThread() {
        pthread_getaffinity_np(pthread_self(), sizeof(fSaved), &fSaved);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &fSaved)) {
                CPU_SET(i, &one);
                break;
            }
        pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
    }
    ~TPinnedThread() { pthread_setaffinity_np(pthread_self(), sizeof(fSaved), &fSaved); }
    TPinnedThread(const TPinnedThread&) = delete;
    TPinnedThread& operator=(const TPinnedThread&) = delete;

private:
    cpu_set_t fSaved;
};

class TBusyWorkers {
public:
    // Adds blocking tasks until one runs on this thread (no worker was idle), then waits until
    // every other one sits on its worker.
    TBusyWorkers() : fGroup(CreateTaskGroup()) {
        const size_t limit = static_cast<size_t>(GlobalThreadPool()->NumThreads()) + 1;
        while (fBlockers.size() < limit) {
            fBlockers.push_back(std::make_unique<TBlocker>(TBlocker{this, false}));
            fGroup->AddTaskRec(&Block, fBlockers.back().get());
            if (fBlockers.back()->ranOnAdder) break;
        }
        fHandedOver = static_cast<int>(fBlockers.size()) - 1;
        for (int spin = 0; spin < 10000 && fOnWorkers.load() < fHandedOver; ++spin)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TBusyWorkers() {
        fRelease = true;
        fGroup->SyncAll();
    }
    TBusyWorkers(const TBusyWorkers&) = delete;
    TBusyWorkers& operator=(const TBusyWorkers&) = delete;

    // True when the last blocker found no idle worker and all the others reached one.
    bool AllBusy() const { return fBlockers.back()->ranOnAdder && fOnWorkers == fHandedOver; }
    int HandedOver() const { return fHandedOver; }

private:
    struct TBlocker {
        TBusyWorkers* owner;
        bool ranOnAdder;
    };
    static void Block(void* r) {
        auto* b = static_cast<TBlocker*>(r);
        if (std::this_thread::get_id() == b->owner->fAdder) {
            b->ranOnAdder = true;
            return;
        }
        b->owner->fOnWorkers.fetch_add(1);
        while (!b->owner->fRelease.load())
            std::this_thread::yield();
    }

    TPinnedThread fPinned;
    const std::thread::id fAdder = std::this_thread::get_id();
    std::atomic<bool> fRelease{false};
    std::atomic<int> fOnWorkers{0};
    int fHandedOver = 0;
    std::vector<std::unique_ptr<TBlocker>> fBlockers;
    TRef<IAsyncCallGroup> fGroup;
};

} // namespace voralin::testing
