#include "voralin/parallel/SpinningMatrixMult.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

class SpinTeam : public voralin::testing::TWithPool {};

TEST_F(SpinTeam, GetsAWorkerForEveryShareWhenThePoolIsIdle) {
    if (SystemProcessorCount() < 2) GTEST_SKIP() << "one processor: every share is the caller's";
    RunWithTimeout(60s, [] {
        const int32_t wanted = std::min(numCPUCores, GlobalThreadPool()->NumThreads());
        TSpinTeam team(TSpinMultStep{}, wanted);
        EXPECT_EQ(team.Count(), wanted);
    });
}

TEST_F(SpinTeam, ShrinksToTheCallerWhenEveryWorkerIsBusy) {
    RunWithTimeout(60s, [] {
        TBusyWorkers busy;
        ASSERT_TRUE(busy.AllBusy());
        TSpinTeam team(TSpinMultStep{}, numCPUCores);
        EXPECT_EQ(team.Count(), 1);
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
    });
}

// Every piece of every step runs exactly once, whoever claims it: a transpose of n columns,
// repeated, and a counting store that would show a piece run twice or not at all.
TEST_F(SpinTeam, RunsEveryPieceOfEveryStepOnce) {
    RunWithTimeout(60s, [] {
        const int32_t n = 37, inner = 5;
        std::vector<double> b(size_t(inner) * n), bt(size_t(n) * 128, -1.0);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = double(i);
        // A store adds the accumulator (all ones) into dest once per round.
        std::vector<double> acc(size_t(n) * 128, 1.0), dest(size_t(n) * 3, 0.0);
        TSpinMultStep proto;
        proto.transposedB = bt.data();
        proto.accumulator = acc.data();
        proto.blockLineWidth = 128 * 8;
        proto.LineWidth2 = n * 8;
        proto.destLineWidth = 3 * 8;
        proto.op = doAdd;
        TSpinTeam team(proto, numCPUCores);
        const int rounds = 50;
        for (int round = 0; round < rounds; ++round) {
            TSpinMultStep& t = team.Step();
            t.step = skTranspose;
            t.b = b.data();
            t.innerSize = inner;
            t.colSize = n;
            team.RunStep();
            t.step = skStore;
            t.destBlock = dest.data();
            t.rowSize = n;
            t.colSize = 3;
            team.RunStep();
        }
        team.Finish();
        for (int32_t x = 0; x < n; ++x)
            for (int32_t y = 0; y < inner; ++y)
                ASSERT_EQ(bt[size_t(x) * 128 + y], b[size_t(y) * n + x]) << x << ", " << y;
        for (size_t i = 0; i < dest.size(); ++i)
            ASSERT_EQ(dest[i], double(rounds)) << "row " << i / 3;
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
