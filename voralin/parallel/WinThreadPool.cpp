#include "voralin/parallel/WinThreadPool.h"

#include <sched.h>

#include <chrono>
#include <thread>
#include <utility>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/CPUFeatures.h"
#include "voralin/kernels/winCPUInfo.h"

namespace voralin {

namespace {

// An idle worker wakes this often even without a signal; termination wakes it at once.
constexpr auto cIdleWakeUp = std::chrono::milliseconds(1000);
// The CPU number of workers beyond the processor count.
constexpr int32_t cExtraWorkerCPUNum = -2;

// How long a worker that finished a task, and a thread that waits for a task, poll before they
// sleep: a threaded routine hands out its next shares within microseconds, while waking a
// sleeping thread costs tens of them (on a virtual machine more). Longer polls only take the
// processors from other work on a busy machine (the caller's own sequential steps included).
constexpr auto cSpinBeforeSleep = std::chrono::microseconds(50);

inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Polls ready() until it holds or cSpinBeforeSleep has passed; whether it holds. Between short
// bursts of polls the processor is offered to other threads, so that on a busy machine the
// polling does not keep a thread with work (a share of this very routine) from running.
template <class F>
bool SpinUntil(F&& ready) {
    const auto until = std::chrono::steady_clock::now() + cSpinBeforeSleep;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (ready()) return true;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
        std::this_thread::yield();
    }
}

// The processor the calling thread runs on. The system's per-thread record first: processor
// identification by CPUID leaves a virtual machine for the hypervisor, which costs tens of
// microseconds per task handed out.
int32_t CallerProcessor() {
    const int cpu = sched_getcpu();
    return cpu >= 0 ? static_cast<int32_t>(cpu) : CurrentProcessorNumber();
}

} // namespace

// ---- TWinMtxAsyncCall ----

TWinMtxAsyncCall::TWinMtxAsyncCall(std::shared_ptr<TMtxThreadPool> pool, TMtxProc proc,
                                   std::unique_ptr<TMtxTaskObject> obj)
    : fPool(std::move(pool)), fData(std::move(obj)), fProc(proc) {}

TWinMtxAsyncCall::TWinMtxAsyncCall(std::shared_ptr<TMtxThreadPool> pool, TMtxRecProc proc,
                                   void* rec)
    : fPool(std::move(pool)), fRec(rec), fRecProc(proc) {}

TWinMtxAsyncCall::~TWinMtxAsyncCall() {
    if (fDispatched) WaitFinished();
}

void TWinMtxAsyncCall::ExecuteAsync() {
    // Checked here, on the dispatching thread: a second run must not reach a worker, where the
    // failure could not be raised to anyone.
    VORALIN_ASSERT(!fDispatched, "Error finished may not be true");
    fDispatched = true;
    if (fPool)
        fPool->AddAsyncCall(this);
    else
        InternalExecute();
}

void TWinMtxAsyncCall::ExecuteProc() {
    if (fRecProc)
        fRecProc(fRec);
    else
        fProc(fData.get());
}

void TWinMtxAsyncCall::InternalExecute(std::atomic<bool>* workingFlag) {
    VORALIN_ASSERT(!Finished(), "Error finished may not be true");
    try {
        ExecuteProc();
    } catch (...) {
        fFatalException = std::current_exception();
    }
    if (workingFlag) workingFlag->store(false, std::memory_order_release);
    Finish();
}

void TWinMtxAsyncCall::Finish() {
    // Published and notified under the lock: a waiter cannot miss the notification, and once a
    // waiter holds the lock and sees the flag, this thread is done with the call, which may go.
    std::lock_guard<std::mutex> lock(fLock);
    fFinished.store(true, std::memory_order_release);
    fDone.notify_all();
}

void TWinMtxAsyncCall::WaitFinished() {
    if (!fDispatched) return; // never started: nothing will finish, nothing to wait for
    SpinUntil([this] { return Finished(); });
    // Taken also when the flag is seen set: the finishing thread holds the lock until it no
    // longer touches the call.
    std::unique_lock<std::mutex> lock(fLock);
    fDone.wait(lock, [this] { return Finished(); });
}

void TWinMtxAsyncCall::Sync() {
    WaitFinished();
    if (fFatalException) std::rethrow_exception(std::exchange(fFatalException, nullptr));
}

// ---- TWinMtxAsyncCallThread ----

TWinMtxAsyncCallThread::TWinMtxAsyncCallThread(int32_t CPUNum) : FCPUNum(CPUNum) {}

std::shared_ptr<TWinMtxAsyncCallThread> TWinMtxAsyncCallThread::Create(int32_t CPUNum) {
    std::shared_ptr<TWinMtxAsyncCallThread> worker(new TWinMtxAsyncCallThread(CPUNum));
    // The thread keeps its worker alive until its loop has ended.
    worker->fThread = std::thread([self = worker] { self->Execute(); });
    return worker;
}

TWinMtxAsyncCallThread::~TWinMtxAsyncCallThread() {
    ForceTerminate();
    Join();
}

void TWinMtxAsyncCallThread::StartTask(TWinMtxAsyncCall* aTask) {
    VORALIN_ASSERT(!Working(), "Though checked for not working - it's working?!?!");
    {
        std::lock_guard<std::mutex> lock(fLock);
        fTask = aTask;
        fWorking.store(true, std::memory_order_release);
        fSignalled = true;
        fPending.store(true, std::memory_order_release);
    }
    fSig.notify_one(); // no system call while the worker polls instead of waiting
}

void TWinMtxAsyncCallThread::ForceTerminate() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fTerminated = true;
        fPending.store(true, std::memory_order_release);
    }
    fSig.notify_one();
}

void TWinMtxAsyncCallThread::Join() {
    if (!fThread.joinable()) return;
    if (fThread.get_id() == std::this_thread::get_id())
        fThread.detach(); // the loop ends after the current task; the thread holds its worker
    else
        fThread.join();
}

void TWinMtxAsyncCallThread::Execute() {
    std::unique_lock<std::mutex> lock(fLock);
    bool justWorked = false;
    for (;;) {
        if (!fSignalled && !fTerminated) {
            if (std::exchange(justWorked, false)) {
                // The next share usually follows at once: poll for it before sleeping.
                lock.unlock();
                SpinUntil([this] { return fPending.load(std::memory_order_acquire); });
                lock.lock();
                continue;
            }
            fSig.wait_for(lock, cIdleWakeUp);
            continue;
        }
        if (fSignalled) {
            TWinMtxAsyncCall* task = std::exchange(fTask, nullptr);
            fSignalled = false;
            fPending.store(false, std::memory_order_relaxed);
            justWorked = true;
            lock.unlock();
            if (task)
                task->InternalExecute(&fWorking); // the call may be gone once this returns
            else
                fWorking.store(false, std::memory_order_release);
            lock.lock();
            continue;
        }
        return; // terminated and no task handed over
    }
}

// ---- TMtxThreadPool ----

TMtxThreadPool::TMtxThreadPool() {
    fNumCPU = SystemProcessorCount();
    fMaxThreads.store(fNumCPU, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(fThreadListLock);
    fThreadList.reserve(static_cast<size_t>(fNumCPU));
    try {
        for (int32_t i = 0; i < fNumCPU; ++i)
            AddThread();
    } catch (...) {
        for (auto& worker : fThreadList)
            worker->ForceTerminate();
        for (auto& worker : fThreadList)
            worker->Join();
        throw;
    }
}

TMtxThreadPool::~TMtxThreadPool() {
    Shutdown();
}

void TMtxThreadPool::AddThread() {
    int32_t n = fNumThreads.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n > fNumCPU) n = cExtraWorkerCPUNum + 1;
    try {
        fThreadList.push_back(TWinMtxAsyncCallThread::Create(n - 1));
    } catch (...) {
        fNumThreads.fetch_sub(1, std::memory_order_relaxed); // counts workers that exist
        throw;
    }
}

void TMtxThreadPool::AddAsyncCall(TWinMtxAsyncCall* call) {
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(fThreadListLock);
        if (!fTerminated) {
            const int32_t cpu = CallerProcessor();
            for (auto& worker : fThreadList) {
                if (!worker->Working() && worker->CPUNum() != cpu) {
                    worker->StartTask(call);
                    taken = true;
                    break;
                }
            }
            if (!taken && static_cast<int32_t>(fThreadList.size()) < MaxThreads()) {
                // Growing is opportunistic: without the new worker the call still runs, here.
                try {
                    AddThread();
                } catch (...) {
                }
            }
        }
    }
    if (!taken) call->InternalExecute();
}

void TMtxThreadPool::Shutdown() {
    std::vector<std::shared_ptr<TWinMtxAsyncCallThread>> workers;
    {
        std::lock_guard<std::mutex> lock(fThreadListLock);
        fTerminated = true;
        workers.swap(fThreadList);
        for (auto& worker : workers)
            worker->ForceTerminate();
    }
    for (auto& worker : workers)
        worker->Join();
}

// ---- TSimpleWinThreadGroup ----

TSimpleWinThreadGroup::TSimpleWinThreadGroup(std::shared_ptr<TMtxThreadPool> pool)
    : fPool(std::move(pool)) {
    fTaskList.reserve(static_cast<size_t>(numCPUCores));
}

// Each call waits in its destructor for its task to end.
TSimpleWinThreadGroup::~TSimpleWinThreadGroup() = default;

void TSimpleWinThreadGroup::Add(TRef<TWinMtxAsyncCall> call) {
    fTaskList.push_back(call);
    call->ExecuteAsync();
}

void TSimpleWinThreadGroup::AddTask(TMtxProc proc, std::unique_ptr<TMtxTaskObject> obj) {
    Add(TRef<TWinMtxAsyncCall>(new TWinMtxAsyncCall(fPool, proc, std::move(obj))));
}

void TSimpleWinThreadGroup::AddTaskRec(TMtxRecProc proc, void* rec) {
    Add(TRef<TWinMtxAsyncCall>(new TWinMtxAsyncCall(fPool, proc, rec)));
}

void TSimpleWinThreadGroup::SyncAll() {
    std::exception_ptr first;
    for (auto& call : fTaskList) {
        try {
            call->Sync();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

} // namespace voralin
