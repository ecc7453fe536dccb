#include "voralin/parallel/SpinningMatrixMult.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/BusyWorkers.h"
#include "support/PoolFixture.h"
#include "support/ProductOperands.h"
#include "support/TimeoutGuard.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/parallel/MtxThreadPool.h"

namespace voralin {
namespace {

using namespace std::chrono_literals;
using voralin::testing::RunWithTimeout;
using voralin::testing::TBusyWorkers;
using voralin::testing::TProductOperands;

class SpinTeam : public voralin::testing::TWithPool {
protected:
    // A team's records: every participant has its own index and the common count.
    static void ExpectConsistent(TSpinTeam& team) {
        for (int32_t i = 0; i < team.Count(); ++i) {
            EXPECT_EQ(team.Task(i).index, i);
            EXPECT_EQ(team.Task(i).count, team.Count());
        }
    }
};

TEST_F(SpinTeam, GetsAWorkerForEveryShareWhenThePoolIsIdle) {
    if (SystemProcessorCount() < 2) GTEST_SKIP() << "one processor: every share is the caller's";
    RunWithTimeout(60s, [] {
        const int32_t wanted = std::min(numCPUCores, GlobalThreadPool()->NumThreads());
        TSpinTeam team(TSpinMultStep{}, wanted);
        EXPECT_EQ(team.Count(), wanted);
        ExpectConsistent(team);
    });
}

TEST_F(SpinTeam, ShrinksToTheCallerWhenEveryWorkerIsBusy) {
    RunWithTimeout(60s, [] {
        TBusyWorkers busy;
        ASSERT_TRUE(busy.AllBusy());
        TSpinTeam team(TSpinMultStep{}, numCPUCores);
        EXPECT_EQ(team.Count(), 1);
        ExpectConsistent(team);
    });
}

// Two products at once, the second one nested in a pool task: they share the workers and
// neither waits for a share that has none.
TEST_F(SpinTeam, TeamsSideBySideShareTheWorkers) {
    RunWithTimeout(60s, [] {
        const int32_t workers = GlobalThreadPool()->NumThreads();
        TSpinTeam first(TSpinMultStep{}, std::max(2, numCPUCores / 2));
        struct TRec {
            int32_t count = 0;
        } rec;
        TRef<IAsyncCallGroup> group = CreateTaskGroup();
        group->AddTaskRec(
            [](void* r) {
                TSpinTeam nested(TSpinMultStep{}, numCPUCores);
                static_cast<TRec*>(r)->count = nested.Count();
            },
            &rec);
        group->SyncAll();
        EXPECT_GE(rec.count, 1);
        // Worker shares of both teams, plus the task the nested one ran in, fit in the pool.
        EXPECT_LE((first.Count() - 1) + (rec.count - 1) + 1, workers);
        ExpectConsistent(first);
    });
}

TEST_F(SpinTeam, RunsEveryStepOnEveryParticipant) {
    RunWithTimeout(60s, [] {
        // A transpose step over a block of n columns writes each column's share exactly once.
        const int32_t n = 37, inner = 5;
        std::vector<double> b(size_t(inner) * n), bt(size_t(n) * 128, -1.0);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = double(i);
        TSpinMultStep proto;
        proto.transposedB = bt.data();
        proto.blockLineWidth = 128 * 8;
        proto.LineWidth2 = n * 8;
        TSpinTeam team(proto, numCPUCores);
        for (int round = 0; round < 50; ++round)
            team.RunStep([&](TSpinMultTask& t) {
                t.step = skTranspose;
                t.b = b.data();
                t.innerSize = inner;
                t.colSize = n;
            });
        team.Finish();
        for (int32_t x = 0; x < n; ++x)
            for (int32_t y = 0; y < inner; ++y)
                ASSERT_EQ(bt[size_t(x) * 128 + y], b[size_t(y) * n + x]) << x << ", " << y;
    });
}

TEST_F(SpinTeam, BlockSizeBelowTwoIsRejected) {
    for (bool transposed : {false, true}) {
        TProductOperands ops(transposed ? tmABt : tmAB, {300, 300, 300}, 2);
        try {
            ops.Run(transposed ? &SpinningMatrixMultT2 : &SpinningMatrixMult, 1, doNone, nullptr);
            ADD_FAILURE() << "block size 1 accepted";
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), "Error blocksize must be at least 2");
        }
    }
}

} // namespace
} // namespace voralin
