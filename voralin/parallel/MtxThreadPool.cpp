#include "voralin/parallel/MtxThreadPool.h"

#include <mutex>
#include <utility>

#include "voralin/core/MatrixExceptions.h"

namespace voralin {

namespace {

constexpr const char* cAlreadyInitialized =
    "Error thread pool already initialized. Call FinalizeMtxThreadPool first";
constexpr const char* cNotInitialized =
    "Error thread pool not initialized. Call InitMtxThreadPool first";

// The global pool behind a lock, because groups may be created on any thread (tasks create
// their own). A pool still present when the process ends is shut down here, so no worker runs
// while the program's statics are destroyed.
class TGlobalPool {
public:
    ~TGlobalPool() {
        std::shared_ptr<TMtxThreadPool> pool = Take();
        if (pool) pool->Shutdown();
    }
    std::shared_ptr<TMtxThreadPool> Get() {
        std::lock_guard<std::mutex> lock(fLock);
        return fPool;
    }
    // Installs pool unless one exists; false when one exists.
    bool Install(std::shared_ptr<TMtxThreadPool> pool) {
        std::lock_guard<std::mutex> lock(fLock);
        if (fPool) return false;
        fPool = std::move(pool);
        return true;
    }
    std::shared_ptr<TMtxThreadPool> Take() {
        std::lock_guard<std::mutex> lock(fLock);
        return std::exchange(fPool, nullptr);
    }

private:
    std::mutex fLock;
    std::shared_ptr<TMtxThreadPool> fPool;
};

TGlobalPool gGlobalPool;

} // namespace

void InitMtxThreadPool() {
    VORALIN_ASSERT(!gGlobalPool.Get(), cAlreadyInitialized);
    // Two racing first calls: the loser's pool is shut down again and it fails like a second call.
    auto pool = std::make_shared<TMtxThreadPool>();
    if (!gGlobalPool.Install(pool)) {
        pool->Shutdown();
        VORALIN_ASSERT(false, cAlreadyInitialized);
    }
}

void FinalizeMtxThreadPool() {
    std::shared_ptr<TMtxThreadPool> pool = gGlobalPool.Take();
    VORALIN_ASSERT(pool != nullptr, cNotInitialized);
    pool->Shutdown();
}

TRef<IAsyncCallGroup> CreateTaskGroup() {
    std::shared_ptr<TMtxThreadPool> pool = gGlobalPool.Get();
    VORALIN_ASSERT(pool != nullptr, cNotInitialized);
    return TRef<IAsyncCallGroup>(new TSimpleWinThreadGroup(std::move(pool)));
}

std::shared_ptr<TMtxThreadPool> GlobalThreadPool() {
    return gGlobalPool.Get();
}

} // namespace voralin
