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
