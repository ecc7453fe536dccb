/*
 * Brackets tick readings between two steady_clock readings, then polls until the tick count moves.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "voralin/kernels/MtxTimer.h"

using namespace voralin;

TEST(MtxTimer, CountsMonotonicNanoseconds) {
    EXPECT_EQ(MtxTimerFrequency(), 1000000000);

    using clock = std::chrono::steady_clock; // CLOCK_MONOTONIC on Linux
    const auto ns = [](clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    };
    // The bracket holds only if both clocks share epoch and unit; equal readings pass.
    const int64_t before = ns(clock::now());
    const int64_t t1 = MtxTimerTicks();
    const int64_t t2 = MtxTimerTicks();
    const int64_t after = ns(clock::now());
    EXPECT_LE(before, t1);
    EXPECT_LE(t1, t2);
    EXPECT_LE(t2, after);
}

TEST(MtxTimer, AdvancesWithTime) {
    const int64_t t0 = MtxTimerTicks();
    int64_t t = t0;
    // The cap turns a stuck timer into a failure below, not an endless loop.
    for (int i = 0; i < 100000000 && t == t0; ++i)
        t = MtxTimerTicks();
    EXPECT_GT(t, t0);
}
