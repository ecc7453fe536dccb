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
#include "voralin/parallel/detail/SpinTeam.h"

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

// Every piece of every step runs exactly once, whoever claims it: rounds of a multiply step
// whose rows each add the same product into dest, and transposes of a panel.
TEST_F(SpinTeam, RunsEveryPieceOfEveryStepOnce) {
    RunWithTimeout(60s, [] {
        const int32_t rows = 37, cols = 3, inner = 5, bs = 128;
        // A*Bt with A and B all ones: every result element is `inner`.
        std::vector<double> a(size_t(rows) * inner, 1.0), b(size_t(cols) * inner, 1.0);
        std::vector<double> scratch(3 * size_t(bs) * bs), dest(size_t(rows) * cols, 0.0);
        TSpinMultStep proto;
        proto.op = doAdd;
        proto.accumulator = scratch.data();
        proto.blockProduct = scratch.data() + bs * bs;
        proto.copiedA = scratch.data() + 2 * bs * bs;
        proto.blockSize = bs;
        proto.blockLineWidth = bs * 8;
        proto.destLineWidth = cols * 8;
        proto.LineWidth1 = proto.LineWidth2 = inner * 8;
        proto.innerSize = inner;
        proto.transposedProduct = true;
        proto.destAligned = true;
        TSpinTeam team(proto, numCPUCores);
        const int rounds = 50;
        // The transposes: B rows of a 37-column block of a 6-column-wide matrix into a panel.
        std::vector<double> bt(size_t(rows) * 8, -1.0), src(size_t(6) * 40);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = double(i);
        for (int round = 0; round < rounds; ++round) {
            TSpinMultStep& t = team.Step();
            t.step = skMultiply;
            t.a = a.data();
            t.b = b.data();
            t.destBlock = dest.data();
            t.rowSize = rows;
            t.colSize = cols;
            team.RunStep();

            TSpinMultStep saved = t;
            t.step = skTranspose;
            t.transposedB = bt.data();
            t.panelLineWidth = 8 * 8;
            t.b = src.data() + 1;
            t.LineWidth2 = 40 * 8;
            t.colSize = 6 - 1;
            t.innerSize = 6; // B rows
            team.RunStep();
            t = saved;
        }
        team.Finish();
        for (size_t i = 0; i < dest.size(); ++i)
            ASSERT_EQ(dest[i], double(rounds * inner)) << "row " << i / cols;
        for (int32_t x = 0; x < 5; ++x)
            for (int32_t y = 0; y < 6; ++y)
                ASSERT_EQ(bt[size_t(x) * 8 + y], src[size_t(y) * 40 + 1 + x]) << x << ", " << y;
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
