// The pool's classes: worker threads, task calls and task groups.
//
// A task group hands each added task to the first idle worker that is not bound to the caller's
// processor; when no worker is idle the task runs at once on the adding thread, so adding never
// blocks and tasks may create groups of their own. An exception raised by a task is kept in its
// call and raised again, with its own type and message, in the thread that waits for the call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "voralin/core/RefCounted.h"

namespace voralin {

// The object a TMtxProc task works on. The call owns it and deletes it when the call goes.
class TMtxTaskObject {
public:
    virtual ~TMtxTaskObject() = default;
};

using TMtxProc = void (*)(TMtxTaskObject* obj);
using TMtxRecProc = void (*)(void* rec);

class TMtxThreadPool;

// One task. Sync waits for it and raises the task's exception, if any, once.
class IAsyncCall : public TRefCountedObject {
public:
    virtual void ExecuteAsync() = 0;
    virtual void Sync() = 0;
};

// Tasks added in order; SyncAll waits for every one of them, then raises the first task
// exception in that order. Releasing a group waits for its unfinished tasks (their records may
// live on the releasing caller's stack) and drops their exceptions.
class IAsyncCallGroup : public TRefCountedObject {
public:
    virtual void AddTask(TMtxProc proc, std::unique_ptr<TMtxTaskObject> obj) = 0;
    // rec stays the caller's and must outlive the task.
    virtual void AddTaskRec(TMtxRecProc proc, void* rec) = 0;
    virtual void SyncAll() = 0;
};

// A task call: a TMtxProc with its owned object or a TMtxRecProc with the caller's record. It runs
// once, on a worker or on the dispatching thread, and keeps the procedure's exception for Sync.
class TWinMtxAsyncCall final : public IAsyncCall {
public:
    TWinMtxAsyncCall(std::shared_ptr<TMtxThreadPool> pool, TMtxProc proc,
                     std::unique_ptr<TMtxTaskObject> obj);
    TWinMtxAsyncCall(std::shared_ptr<TMtxThreadPool> pool, TMtxRecProc proc, void* rec);
    ~TWinMtxAsyncCall() override;

    void ExecuteAsync() override;
    void Sync() override;
    // True once the procedure has returned or raised.
    bool Finished() const noexcept { return fFinished.load(std::memory_order_acquire); }

    // Runs the procedure on the current thread, keeps its exception and publishes completion;
    // completion is the last moment the running thread touches the call. A worker passes its
    // working flag, cleared just before completion, so whoever sees the call finished also sees
    // the worker idle again.
    void InternalExecute(std::atomic<bool>* workingFlag = nullptr);
    // Waits for completion without raising (used when a group goes without SyncAll).
    void WaitFinished();

private:
    void ExecuteProc();
    void Finish();

    // Set by ExecuteAsync: from then on the call will run, and destruction waits for it.
    bool fDispatched = false;
    std::shared_ptr<TMtxThreadPool> fPool;
    std::unique_ptr<TMtxTaskObject> fData;
    TMtxProc fProc = nullptr;
    void* fRec = nullptr;
    TMtxRecProc fRecProc = nullptr;

    std::mutex fLock;
    std::condition_variable fDone;
    std::atomic<bool> fFinished{false};
    std::exception_ptr fFatalException;
};

// A worker. Its task pointer holds no reference: a dispatched call waits in its destructor until
// its worker has finished with it. The thread holds the worker, so the worker outlives its loop.
class TWinMtxAsyncCallThread {
public:
    // CPUNum: 0, 1, ... for the first processor-count workers, -2 for any worker beyond.
    static std::shared_ptr<TWinMtxAsyncCallThread> Create(int32_t CPUNum);
    ~TWinMtxAsyncCallThread();
    TWinMtxAsyncCallThread(const TWinMtxAsyncCallThread&) = delete;
    TWinMtxAsyncCallThread& operator=(const TWinMtxAsyncCallThread&) = delete;

    // Hands a task over; the worker must not be working.
    void StartTask(TWinMtxAsyncCall* aTask);
    // Marks the worker terminated and wakes it; it leaves its loop after its current task.
    void ForceTerminate();
    // Waits for the run loop to end (detaches instead when called on the worker itself).
    void Join();

    bool Working() const noexcept { return fWorking.load(std::memory_order_acquire); }
    int32_t CPUNum() const noexcept { return FCPUNum; }

private:
    explicit TWinMtxAsyncCallThread(int32_t CPUNum);
    void Execute();

    const int32_t FCPUNum;
    std::atomic<bool> fWorking{false};
    std::mutex fLock;
    std::condition_variable fSig;
    bool fSignalled = false;
    bool fTerminated = false;
    // fSignalled or fTerminated became true: what a worker polls without the lock.
    std::atomic<bool> fPending{false};
    TWinMtxAsyncCall* fTask = nullptr;
    std::thread fThread;
};

// The workers and the dispatch of calls to them; one instance exists while the pool is
// initialised (GlobalThreadPool).
class TMtxThreadPool {
public:
    // Starts one worker per logical processor the process may run on.
    TMtxThreadPool();
    // Terminates and joins the workers (see Shutdown).
    ~TMtxThreadPool();
    TMtxThreadPool(const TMtxThreadPool&) = delete;
    TMtxThreadPool& operator=(const TMtxThreadPool&) = delete;

    // Hands the call to an idle worker or, when none is idle, runs it on the calling thread.
    void AddAsyncCall(TWinMtxAsyncCall* call);
    // Terminates every worker and waits for each to finish its current task; afterwards every
    // call runs on its caller. Idempotent.
    void Shutdown();

    int32_t MaxThreads() const noexcept { return fMaxThreads.load(std::memory_order_relaxed); }
    void SetMaxThreads(int32_t value) noexcept {
        fMaxThreads.store(value, std::memory_order_relaxed);
    }
    int32_t NumThreads() const noexcept { return fNumThreads.load(std::memory_order_relaxed); }

private:
    void AddThread(); // with fThreadListLock held

    std::mutex fThreadListLock;
    std::vector<std::shared_ptr<TWinMtxAsyncCallThread>> fThreadList;
    std::atomic<int32_t> fMaxThreads{0};
    std::atomic<int32_t> fNumThreads{0};
    int32_t fNumCPU = 0;
    bool fTerminated = false;
};

// A task group on a pool.
class TSimpleWinThreadGroup final : public IAsyncCallGroup {
public:
    explicit TSimpleWinThreadGroup(std::shared_ptr<TMtxThreadPool> pool);
    ~TSimpleWinThreadGroup() override;

    void AddTask(TMtxProc proc, std::unique_ptr<TMtxTaskObject> obj) override;
    void AddTaskRec(TMtxRecProc proc, void* rec) override;
    void SyncAll() override;

private:
    void Add(TRef<TWinMtxAsyncCall> call);

    std::shared_ptr<TMtxThreadPool> fPool;
    std::vector<TRef<TWinMtxAsyncCall>> fTaskList;
};

} // namespace voralin
