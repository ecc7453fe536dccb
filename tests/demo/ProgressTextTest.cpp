#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "demo/ProgressText.h"

using namespace voralin::demo;

namespace {

struct TTextCase {
    int32_t iter;
    double cost;
    double elapsedMs;
    const char* separator;
    const char* expected;
};

} // namespace

TEST(ProgressText, FormatWithTheGivenSeparator) {
    const TTextCase cases[] = {
        {5, 1.23456, 12.3456, ".", "iter: 5, cost: 1.2346 \r\nelapsed: 12.346ms"},
        {2000, 0.5, 1000.0, ",", "iter: 2000, cost: 0,5000 \r\nelapsed: 1000,000ms"},
        // Four decimals round, never truncate; no grouping of thousands.
        {10, 12345.678951, 0.0004, ",", "iter: 10, cost: 12345,6790 \r\nelapsed: 0,000ms"},
        // A separator of more than one byte (Arabic decimal separator, UTF-8).
        {6000, 2.0, 3.25, "\xd9\xab",
         "iter: 6000, cost: 2\xd9\xab"
         "0000 \r\nelapsed: 3\xd9\xab"
         "250ms"},
    };
    for (const TTextCase& c : cases)
        EXPECT_EQ(ProgressText(c.iter, c.cost, c.elapsedMs, c.separator), c.expected)
            << "iter " << c.iter << ", separator " << c.separator;
}

TEST(ProgressText, HugeAndNonFiniteCostsArePrintedWhole) {
    // %.4f of 1e300 has 301 integer digits: nothing may be cut off.
    const std::string huge = ProgressText(10, 1e300, 1.0, ".");
    const std::string head = "iter: 10, cost: 1";
    ASSERT_EQ(huge.compare(0, head.size(), head), 0) << huge;
    const size_t point = huge.find('.');
    ASSERT_NE(point, std::string::npos);
    EXPECT_EQ(point - (head.size() - 1), 301u);
    const std::string tail = ".0000 \r\nelapsed: 1.000ms";
    ASSERT_GT(huge.size(), tail.size());
    EXPECT_EQ(huge.substr(huge.size() - tail.size()), tail);

    EXPECT_EQ(ProgressText(10, std::numeric_limits<double>::infinity(), 1.0, ","),
              "iter: 10, cost: inf \r\nelapsed: 1,000ms");
}

TEST(ElapsedMilliseconds, TickDifferenceInMilliseconds) {
    EXPECT_DOUBLE_EQ(ElapsedMilliseconds(1000, 1'501'000, 1'000'000'000), 1.5);
    EXPECT_DOUBLE_EQ(ElapsedMilliseconds(7, 7, 1'000'000'000), 0.0);
    EXPECT_DOUBLE_EQ(ElapsedMilliseconds(0, 3, 1000), 3.0);
    // The exact integer product, then one rounding: 1/3 ms of a 3 GHz counter.
    EXPECT_EQ(ElapsedMilliseconds(0, 1'000'000, 3'000'000'000), 1e9 / 3e9);
}

TEST(ElapsedMilliseconds, DifferencesBeyondTheIntegerProductStayFinite) {
    // 2^62 nanosecond ticks (146 years): the product by 1000 has no 64-bit integer.
    const int64_t ticks = int64_t{1} << 62;
    const double ms = ElapsedMilliseconds(0, ticks, 1'000'000'000);
    EXPECT_NEAR(ms, static_cast<double>(ticks) / 1e6, static_cast<double>(ticks) / 1e6 * 1e-15);
}
