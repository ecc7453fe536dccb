#include "cli/Standardize.h"

#include <cmath>
#include <gtest/gtest.h>

namespace voralin::cli {
namespace {

// Each column ends with mean 0 and standard deviation 1 over n, whatever its offset and unit; a
// constant column, which has no spread to scale, becomes 0.
TEST(Standardize, ColumnsGetMeanZeroAndUnitVariance) {
    // Columns: a small offset spread, a huge offset (cancellation in a sum of squares would
    // lose it), a constant.
    TDoubleMatrix X({1.0, 1e9 + 1.0, 5.0, //
                     2.0, 1e9 + 2.0, 5.0, //
                     4.0, 1e9 + 4.0, 5.0, //
                     9.0, 1e9 + 9.0, 5.0},
                    3, 4);
    StandardizeColumns(X);
    // Population standard deviation of {1, 2, 4, 9}: mean 4, squares 9 + 4 + 0 + 25 = 38.
    const double sd = std::sqrt(38.0 / 4.0);
    const double expected[] = {-3.0 / sd, -2.0 / sd, 0.0, 5.0 / sd};
    for (int32_t r = 0; r < 4; ++r) {
        EXPECT_NEAR(X(0, r), expected[r], 1e-15) << r;
        EXPECT_NEAR(X(1, r), expected[r], 1e-7) << r;
        EXPECT_EQ(X(2, r), 0.0) << r;
    }
}

} // namespace
} // namespace voralin::cli
