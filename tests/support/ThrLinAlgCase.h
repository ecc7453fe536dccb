// The frame of the threaded decomposition tests: a guarded block holding a dense matrix, and a
// fixture that runs each case under a time limit with the pool's workers idle (parameter false)
// or all busy (true; the shares then run on the calling thread).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "support/BusyWorkers.h"
#include "support/DenseRef.h"
#include "support/GuardedBlock.h"
#include "support/TimeoutGuard.h"
#include "voralin/parallel/MtxThreadPool.h"

namespace voralin::testing {

struct TGuardedDense {
    explicit TGuardedDense(const TDense& m) : b(m.w, m.h, TGuardedLayout{3.5e12}) { Store(b, m); }
    double* Data() { return b.Start(); }
    int32_t LineWidth() const { return b.LineWidth(); }
    TDense Values() { return Load(b, b.Width(), b.Height()); }
    TGuardedBlock b;
};

class TThrLinAlgCase : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { InitMtxThreadPool(); }
    void TearDown() override { FinalizeMtxThreadPool(); }

    template <class F>
    void Run(F&& body) {
        RunWithTimeout(std::chrono::seconds(120), [&] {
            std::unique_ptr<TBusyWorkers> busy;
            if (GetParam()) {
                busy = std::make_unique<TBusyWorkers>();
                ASSERT_TRUE(busy->AllBusy());
            }
            body();
        });
    }
};

} // namespace voralin::testing
