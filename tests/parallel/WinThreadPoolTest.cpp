/*
 * These tests drive the thread pool through task groups: a test hands a group function-and-record
 * pairs or owned task objects, waits for them, then reads the results back. Records are passed as
 * raw pointers, so they must stay alive and in place until the group has been waited for. Task
 * functions report only through their record, which lets the checks run on the test's thread after
 * the wait. The tests share one global pool, and those that nest groups or dispatch from several
 * threads run under a time limit so that a deadlock ends as a failure.
 */
#include "voralin/parallel/WinThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/BusyWorkers.h"
#include "support/PoolFixture.h"
#include "support/TimeoutGuard.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/parallel/MtxThreadPool.h"

namespace voralin {
namespace {

using namespace std::chrono_literals;
using voralin::testing::RunWithTimeout;
using voralin::testing::TBusyWorkers;

class TaskGroup : public voralin::testing::TWithPool {};

struct TSquareRec {
    int in = 0;
    int out = 0;
    // Holds the default id, which belongs to no thread, until the task has run.
    std::thread::id ranOn;
};

void Square(void* r) {
    auto* rec = static_cast<TSquareRec*>(r);
    rec->out = rec->in * rec->in;
    rec->ranOn = std::this_thread::get_id();
}

TEST_F(TaskGroup, RunsEveryTaskAndUsesTheWorkers) {
    // Sized once before any task is added, because the group keeps addresses of the elements. Four
    // tasks per core: with 8 cores, 32 tasks per round.
    std::vector<TSquareRec> recs(4 * static_cast<size_t>(numCPUCores));
    for (int round = 0; round < 20; ++round) {
        TRef<IAsyncCallGroup> group = CreateTaskGroup();
        for (size_t i = 0; i < recs.size(); ++i) {
            // Clears the last round's result and shifts the input, so a stale value cannot pass:
            // record 3 must give 9 in round 0 and 16 in round 1.
            recs[i] = TSquareRec{static_cast<int>(i) + round, 0, {}};
            group->AddTaskRec(&Square, &recs[i]);
        }
        group->SyncAll();
        bool onWorker = false;
        for (size_t i = 0; i < recs.size(); ++i) {
            EXPECT_EQ(recs[i].out, recs[i].in * recs[i].in) << "task " << i;
            // Tasks may also run on the adding thread, so one record from another thread is
            // enough.
            onWorker |= recs[i].ranOn != std::this_thread::get_id();
        }
        // With two processors at least one worker is never the one skipped for the caller.
        if (SystemProcessorCount() >= 2) {
            EXPECT_TRUE(onWorker) << "round " << round;
        }
    }
}

TEST_F(TaskGroup, WithEveryWorkerBusyATaskRunsOnTheAddingThread) {
    TBusyWorkers busy;
    ASSERT_TRUE(busy.AllBusy());
    EXPECT_GE(busy.HandedOver(), SystemProcessorCount() - 1);

    // Now any further task runs before AddTaskRec returns, and its Sync returns at once.
    const auto pool = GlobalThreadPool();
    const int workersBefore = pool->NumThreads();
    // Leaves room for exactly one more thread, which the count at the end of the test relies on.
    pool->SetMaxThreads(workersBefore + 1);
    TSquareRec rec{7, 0, {}};
    TRef<IAsyncCallGroup> group = CreateTaskGroup();
    group->AddTaskRec(&Square, &rec);
    // Reading the plain int before SyncAll is sound only because the task has already run on this
    // very thread.
    EXPECT_EQ(rec.out, 49);
    EXPECT_EQ(rec.ranOn, std::this_thread::get_id());
    group->SyncAll();
    // Finding no idle worker below MaxThreads adds one, which stays idle.
    EXPECT_EQ(pool->NumThreads(), workersBefore + 1);
}

struct TThrowRec {
    int kind;
    int delayMs;
    std::atomic<bool> done{false};
};

void Throw(void* r) {
    auto* rec = static_cast<TThrowRec*>(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(rec->delayMs));
    // Set before the switch because kinds 1 to 4 leave by exception; a failing task could not
    // otherwise show that it ran.
    rec->done = true;
    // Each case ends in a throw, so none needs a break. Kind 0 matches no case and returns
    // normally.
    switch (rec->kind) {
    case 1:
        throw EBaseMatrixException("matrix says no");
    case 2:
        throw std::runtime_error("general failure");
    case 3:
        VORALIN_ASSERT(false, "asserted inside");
    case 4:
        throw std::out_of_range("second error");
    }
}

TEST_F(TaskGroup, TaskExceptionReachesTheWaiterWithItsTypeAndMessage) {
    for (int kind : {1, 2, 3}) {
        TThrowRec rec{kind, 0};
        TRef<IAsyncCallGroup> group = CreateTaskGroup();
        group->AddTaskRec(&Throw, &rec);
        // Handlers are tried in order, so the library's own types come before std::runtime_error,
        // and the check on kind in each one proves that the type survived the trip between
        // threads.
        try {
            group->SyncAll();
            ADD_FAILURE() << "kind " << kind << " raised nothing";
        } catch (const EBaseMatrixException& e) {
            EXPECT_EQ(kind, 1);
            EXPECT_EQ(e.Message(), "matrix says no");
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(kind, 3);
            EXPECT_EQ(e.Message(), "asserted inside");
            EXPECT_GT(e.Line(), 0);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(kind, 2);
            EXPECT_STREQ(e.what(), "general failure");
        }
        // Raised once: a second wait finds nothing left to raise.
        EXPECT_NO_THROW(group->SyncAll());
    }
    // The workers survived: a later group runs normally.
    TSquareRec rec{5, 0, {}};
    TRef<IAsyncCallGroup> group = CreateTaskGroup();
    group->AddTaskRec(&Square, &rec);
    group->SyncAll();
    EXPECT_EQ(rec.out, 25);
}

TEST_F(TaskGroup, SyncAllWaitsForEveryTaskThenRaisesTheFirstInOrder) {
    // The first task fails late, the second early, the third succeeds slowly.
    TThrowRec recs[] = {{2, 30}, {4, 0}, {0, 60}};
    TRef<IAsyncCallGroup> group = CreateTaskGroup();
    for (auto& rec : recs)
        group->AddTaskRec(&Throw, &rec);
    // The second task throws about 30 ms sooner, but std::out_of_range derives from
    // std::logic_error and would not match here. Only the first task's error satisfies this check.
    EXPECT_THROW(group->SyncAll(), std::runtime_error);
    // The third task sets done after 60 ms, well after both failures, so a true flag shows that
    // SyncAll did not return at the first error.
    for (auto& rec : recs)
        EXPECT_TRUE(rec.done);
}

TEST_F(TaskGroup, ACallRunsOnlyOnce) {
    TSquareRec rec{3, 0, {}};
    TRef<TWinMtxAsyncCall> call(new TWinMtxAsyncCall(GlobalThreadPool(), &Square, &rec));
    call->ExecuteAsync();
    try {
        // The refusal arrives on the calling thread and leaves the first dispatch intact: Sync
        // still completes and the result is 9.
        call->ExecuteAsync();
        ADD_FAILURE() << "dispatched twice";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Error finished may not be true");
    }
    call->Sync();
    EXPECT_TRUE(call->Finished());
    EXPECT_EQ(rec.out, 9);
}

// Counts live instances through a counter owned by the test, which must outlive them all. The
// destructor overrides a virtual one, so deleting through a TMtxTaskObject pointer also lowers the
// count.
struct TCountedObject : TMtxTaskObject {
    explicit TCountedObject(std::atomic<int>& alive) : fAlive(alive) { ++fAlive; }
    ~TCountedObject() override { --fAlive; }
    std::atomic<int>& fAlive;
    int value = 0;
};

TEST_F(TaskGroup, TaskObjectLivesUntilItsCallIsReleased) {
    std::atomic<int> alive{0};
    std::vector<TCountedObject*> seen;
    {
        TRef<IAsyncCallGroup> group = CreateTaskGroup();
        for (int i = 0; i < 6; ++i) {
            auto obj = std::make_unique<TCountedObject>(alive);
            obj->value = i;
            // The raw pointer is taken before the move, since obj is empty afterwards. It stays
            // usable only while the group keeps the object.
            seen.push_back(obj.get());
            group->AddTask([](TMtxTaskObject* o) { static_cast<TCountedObject*>(o)->value *= 10; },
                           std::move(obj));
        }
        group->SyncAll();
        // Waiting does not free the objects, so results can still be read from them. The count
        // drops to 0 only when the block ends and the group is released.
        EXPECT_EQ(alive.load(), 6);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(seen[i]->value, 10 * i);
    }
    EXPECT_EQ(alive.load(), 0);
}

// A group released without SyncAll (its owner's own share failed, say) waits for its tasks,
// whose records live in the owner's frame.
TEST_F(TaskGroup, ReleasingAGroupWaitsForItsRunningTasks) {
    struct TRec {
        std::atomic<bool> started{false};
        int written = 0;
    };
    // Owned outside the inner block, so the record outlives the group that writes to it.
    auto rec = std::make_unique<TRec>();
    {
        TRef<IAsyncCallGroup> group = CreateTaskGroup();
        group->AddTaskRec(
            [](void* r) {
                auto* rec = static_cast<TRec*>(r);
                rec->started = true;
                // Keeps the task running while the block ends. A release that did not wait would
                // leave written at 0 when it is checked.
                std::this_thread::sleep_for(20ms);
                rec->written = 1;
            },
            rec.get());
    }
    EXPECT_TRUE(rec->started);
    EXPECT_EQ(rec->written, 1);
}

struct TNestRec {
    int depth;
    std::atomic<int>* leaves;
};

// Splits into fanOut children, gives all but the last to a group and runs the last itself before
// waiting. Tasks therefore wait on groups of their own while running on pool threads, which would
// hang if waiting tasks could use up the threads that their children need.
void Nest(void* r) {
    auto* rec = static_cast<TNestRec*>(r);
    if (rec->depth == 0) {
        rec->leaves->fetch_add(1);
        return;
    }
    // At least 2, so that one child goes through the group even on a single core.
    const int fanOut = std::max(numCPUCores, 2);
    // The children live in this frame, so it must not be left before SyncAll has returned.
    std::vector<TNestRec> children(static_cast<size_t>(fanOut),
                                   TNestRec{rec->depth - 1, rec->leaves});
    TRef<IAsyncCallGroup> group = CreateTaskGroup();
    for (int i = 0; i + 1 < fanOut; ++i)
        group->AddTaskRec(&Nest, &children[static_cast<size_t>(i)]);
    Nest(&children.back());
    group->SyncAll();
}

TEST_F(TaskGroup, NestedGroupsNeverDeadlock) {
    RunWithTimeout(60s, [] {
        std::atomic<int> leaves{0};
        TNestRec root{3, &leaves};
        Nest(&root);
        const int fanOut = std::max(numCPUCores, 2);
        // Each level multiplies the count by fanOut, and depth 3 has three levels: with 4 cores, 4
        // * 4 * 4 = 64 leaves.
        EXPECT_EQ(leaves.load(), fanOut * fanOut * fanOut);
    });
}

TEST_F(TaskGroup, ManyThreadsDispatchAtOnce) {
    RunWithTimeout(60s, [] {
        std::vector<std::thread> adders;
        std::atomic<int> wrong{0};
        // The index t is captured by value because the loop goes on changing it while the threads
        // run.
        for (int t = 0; t < 6; ++t)
            adders.emplace_back([t, &wrong] {
                for (int round = 0; round < 50; ++round) {
                    // Records and group belong to one round of one thread, so the threads share
                    // only the pool and the atomic counter.
                    std::vector<TSquareRec> recs(8);
                    TRef<IAsyncCallGroup> group = CreateTaskGroup();
                    for (size_t i = 0; i < recs.size(); ++i) {
                        // Inputs differ between threads and rounds, so mixed-up records would
                        // show: t = 2, round = 3, i = 4 gives 207.
                        recs[i].in = t * 100 + round + static_cast<int>(i);
                        group->AddTaskRec(&Square, &recs[i]);
                    }
                    group->SyncAll();
                    for (auto& rec : recs)
                        if (rec.out != rec.in * rec.in) ++wrong;
                }
            });
        for (auto& a : adders)
            a.join();
        EXPECT_EQ(wrong.load(), 0);
    });
}

} // namespace
} // namespace voralin
