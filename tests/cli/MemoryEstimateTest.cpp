#include "cli/MemoryEstimate.h"

#include <gtest/gtest.h>

namespace voralin::cli {
namespace {

TEST(MemoryEstimate, GrowsWithTheSquareOfTheRows) {
    const int64_t a = EstimateRunBytes(1000, 10, 2);
    const int64_t b = EstimateRunBytes(2000, 10, 2);
    // At the peak the engine holds five n x n matrices of doubles; the linear rest is small.
    EXPECT_GE(a, 5 * 1000 * 1000 * 8);
    EXPECT_NEAR(static_cast<double>(b) / static_cast<double>(a), 4.0, 0.05);
}

TEST(MemoryEstimate, MaxRowsIsTheLargestThatFits) {
    for (const int64_t budget : {int64_t{1} << 20, int64_t{3} << 30, int64_t{1000}}) {
        const int64_t n = MaxRowsWithin(budget, 50, 2);
        if (n > 0) {
            EXPECT_LE(EstimateRunBytes(n, 50, 2), budget);
        }
        EXPECT_GT(EstimateRunBytes(n + 1, 50, 2), budget);
    }
    EXPECT_EQ(MaxRowsWithin(1000, 50, 2), 0);
    // However much memory there is, an n x n matrix must have a 32-bit element count.
    EXPECT_EQ(MaxRowsWithin(int64_t{1} << 50, 3, 2), cMaxMatrixRows);
    EXPECT_LE(cMaxMatrixRows * cMaxMatrixRows, int64_t{2147483647});
    EXPECT_GT((cMaxMatrixRows + 1) * (cMaxMatrixRows + 1), int64_t{2147483647});
}

// The fast methods hold a fixed number of bytes per neighbour (k = 3 perplexity) and per input
// value: every further 100,000 rows cost the same. The automatic method estimates the exact run
// where it picks the exact engine.
TEST(MemoryEstimate, FastMethodsGrowLinearlyInTheRows) {
    for (TTSNEMethod method : {tmAuto, tmFFT, tmBarnesHut}) {
        const int64_t a = EstimateRunBytes(100000, 50, 2, method, 30, tnExact);
        const int64_t b = EstimateRunBytes(200000, 50, 2, method, 30, tnExact);
        const int64_t c = EstimateRunBytes(300000, 50, 2, method, 30, tnExact);
        EXPECT_GE(a, int64_t{100000} * 90 * 12) << method; // at least the neighbour lists
        EXPECT_EQ(c - b, b - a) << method;
        EXPECT_GT(EstimateRunBytes(200000, 50, 2, method, 30, tnApprox), b) << method;
    }
    EXPECT_EQ(EstimateRunBytes(1000, 50, 2, tmAuto, 30, tnAuto), EstimateRunBytes(1000, 50, 2));
    EXPECT_EQ(EstimateRunBytes(5000, 50, 4, tmAuto, 30, tnAuto), EstimateRunBytes(5000, 50, 4));
    EXPECT_LT(EstimateRunBytes(5000, 50, 2, tmAuto, 30, tnAuto), EstimateRunBytes(5000, 50, 2));
}

TEST(MemoryEstimate, MaxRowsOfTheFastMethodsIsTheLargestThatFits) {
    for (const int64_t budget : {int64_t{1} << 28, int64_t{3} << 30, int64_t{1} << 40})
        for (TTSNEMethod method : {tmAuto, tmFFT}) {
            const int64_t n = MaxRowsWithin(budget, 50, 2, method, 30, tnAuto);
            if (budget >= int64_t{3} << 30) {
                EXPECT_GT(n, cMaxMatrixRows) << budget;
            }
            EXPECT_LE(EstimateRunBytes(n, 50, 2, method, 30, tnAuto), budget);
            EXPECT_GT(EstimateRunBytes(n + 1, 50, 2, method, 30, tnAuto), budget);
        }
    // Below the fixed part nothing fits a fast run; automatic then falls back to small exact runs.
    EXPECT_EQ(MaxRowsWithin(int64_t{1} << 20, 50, 2, tmFFT, 30, tnAuto), 0);
    EXPECT_EQ(MaxRowsWithin(int64_t{1} << 20, 50, 2, tmAuto, 30, tnAuto),
              MaxRowsWithin(int64_t{1} << 20, 50, 2));
    EXPECT_EQ(MaxRowsWithin(int64_t{1} << 50, 50, 2, tmExact, 30, tnAuto), cMaxMatrixRows);
}

TEST(MemoryEstimate, BytesAreShownInBinaryUnits) {
    EXPECT_EQ(FormatBytes(512), "512 bytes");
    EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
    EXPECT_EQ(FormatBytes(int64_t{3} << 30), "3.0 GiB");
}

TEST(MemoryEstimate, AvailableMemoryIsKnownOnLinux) {
    EXPECT_GT(AvailableMemoryBytes(), 0);
}

} // namespace
} // namespace voralin::cli
