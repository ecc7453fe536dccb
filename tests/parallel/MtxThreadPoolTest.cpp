#include "voralin/parallel/MtxThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "support/TimeoutGuard.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/winCPUInfo.h"

namespace voralin {
namespace {

using voralin::testing::RunWithTimeout;

constexpr const char* kNotInitialized =
    "Error thread pool not initialized. Call InitMtxThreadPool first";
constexpr const char* kAlreadyInitialized =
    "Error thread pool already initialized. Call FinalizeMtxThreadPool first";

// The assertion message of body, or "" when it did not raise EAssertionFailed.
std::string AssertionOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const EAssertionFailed& e) {
        return e.Message();
    }
    return "";
}

struct TMisuseCase {
    const char* name;
    bool poolBefore;
    std::function<void()> misuse;
    const char* message;
};

class PoolLifeCycle : public ::testing::TestWithParam<TMisuseCase> {};

TEST_P(PoolLifeCycle, MisuseFailsWithItsMessage) {
    const TMisuseCase& c = GetParam();
    if (c.poolBefore) InitMtxThreadPool();
    EXPECT_EQ(AssertionOf(c.misuse), c.message);
    // The misuse changed nothing: the pool is there exactly when it was before.
    EXPECT_EQ(GlobalThreadPool() != nullptr, c.poolBefore);
    if (c.poolBefore) FinalizeMtxThreadPool();
}

INSTANTIATE_TEST_SUITE_P(
    Messages, PoolLifeCycle,
    ::testing::Values(
        TMisuseCase{"GroupWithoutPool", false, [] { (void)CreateTaskGroup(); }, kNotInitialized},
        TMisuseCase{"FinalizeWithoutPool", false, [] { FinalizeMtxThreadPool(); }, kNotInitialized},
        TMisuseCase{"InitTwice", true, [] { InitMtxThreadPool(); }, kAlreadyInitialized}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PoolLifeCycleTest, FinalizeTwiceFailsTheSecondTime) {
    InitMtxThreadPool();
    FinalizeMtxThreadPool();
    EXPECT_EQ(AssertionOf([] { FinalizeMtxThreadPool(); }), kNotInitialized);
}

TEST(PoolLifeCycleTest, StartsOneWorkerPerProcessorAndCanBeRecreated) {
    for (int round = 0; round < 3; ++round) {
        InitMtxThreadPool();
        const auto pool = GlobalThreadPool();
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->NumThreads(), SystemProcessorCount());
        EXPECT_EQ(pool->MaxThreads(), SystemProcessorCount());
        FinalizeMtxThreadPool();
        EXPECT_EQ(GlobalThreadPool(), nullptr);
    }
}

// A group made before the pool went keeps working; its tasks then run on the adding thread.
TEST(PoolLifeCycleTest, GroupOutlivingThePoolRunsTasksOnTheCaller) {
    InitMtxThreadPool();
    TRef<IAsyncCallGroup> group = CreateTaskGroup();
    FinalizeMtxThreadPool();
    struct TRec {
        std::thread::id ranOn;
    } rec;
    group->AddTaskRec([](void* r) { static_cast<TRec*>(r)->ranOn = std::this_thread::get_id(); },
                      &rec);
    EXPECT_EQ(rec.ranOn, std::this_thread::get_id());
    group->SyncAll();
}

// Finalizing while a task runs lets it finish; its group syncs afterwards without touching a
// stopped worker.
TEST(PoolLifeCycleTest, FinalizeWhileATaskRunsLetsItFinish) {
    RunWithTimeout(std::chrono::seconds(60), [] {
        InitMtxThreadPool();
        struct TRec {
            std::atomic<bool> started{false};
            std::atomic<bool> release{false};
            int result = 0;
        } rec;
        TRef<IAsyncCallGroup> group = CreateTaskGroup();
        // Released from another thread once finalizing has begun (or at once, should the task
        // have run on this thread).
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            rec.release = true;
        });
        group->AddTaskRec(
            [](void* r) {
                auto* rec = static_cast<TRec*>(r);
                rec->started = true;
                while (!rec->release)
                    std::this_thread::yield();
                rec->result = 42;
            },
            &rec);
        FinalizeMtxThreadPool();
        releaser.join();
        group->SyncAll();
        EXPECT_TRUE(rec.started);
        EXPECT_EQ(rec.result, 42);
    });
}

// A process that ends with the pool still present, or with it finalized, exits cleanly (the
// sanitizer builds fail the child on a leak or race at exit).
TEST(PoolLifeCycleDeathTest, ProcessExitsCleanlyFinalizedOrNot) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool finalize : {false, true}) {
        EXPECT_EXIT(
            {
                InitMtxThreadPool();
                TRef<IAsyncCallGroup> group = CreateTaskGroup();
                static std::atomic<int> sum{0};
                for (int i = 0; i < 8; ++i)
                    group->AddTaskRec([](void*) { sum.fetch_add(1); }, nullptr);
                group->SyncAll();
                group = nullptr;
                if (finalize) FinalizeMtxThreadPool();
                std::exit(sum.load() == 8 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (finalize ? "finalized" : "not finalized");
    }
}

} // namespace
} // namespace voralin
