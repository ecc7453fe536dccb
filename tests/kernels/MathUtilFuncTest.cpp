/*
 * Tests QuickSortDoubles and KthSmallest, which work in place on raw double arrays, against
 * hand-written answers and std::sort. Random inputs come from fixed seeds, so a failing case
 * repeats. Where NaNs occur, NaNLastSorted builds the reference order and comparisons go element
 * by element, because NaN is unequal even to itself. The selection tests also check that a
 * reordered array still holds its original elements.
 */
#include "voralin/kernels/MathUtilFunc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "voralin/core/MatrixExceptions.h"

using namespace voralin;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Exactly sized vectors, so that AddressSanitizer sees any access past either end.
std::vector<double> RandomArray(std::mt19937_64& rng, int n, int distinct) {
    // Values are multiples of 0.25 around zero and exact in binary, so the tests can compare with
    // EXPECT_EQ. With distinct = 5, picks 0 to 4 give -1.25, -0.75, -0.25, 0.25 and 0.75.
    std::uniform_int_distribution<int> pick(0, distinct - 1);
    std::vector<double> v(n);
    for (double& x : v)
        x = pick(rng) * 0.5 - distinct * 0.25;
    return v;
}

// The ascending order with NaNs last, the order both routines follow.
std::vector<double> NaNLastSorted(std::vector<double> v) {
    // NaNs have to leave the range before std::sort sees it: comparing with NaN breaks the strict
    // weak ordering that std::sort requires, and the result would be undefined.
    auto numbersEnd =
        std::stable_partition(v.begin(), v.end(), [](double x) { return !std::isnan(x); });
    std::sort(v.begin(), numbersEnd);
    return v;
}

// Same elements (bitwise for numbers; NaNs only counted).
void ExpectSameMultiset(std::vector<double> a, std::vector<double> b) {
    ASSERT_EQ(a.size(), b.size());
    // Sorting both copies removes position from the comparison, so just the contents count.
    a = NaNLastSorted(a);
    b = NaNLastSorted(b);
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(b[i])) {
            EXPECT_TRUE(std::isnan(a[i])) << "at " << i;
        } else {
            // A number in b facing a NaN in a fails here too, since NaN equals nothing. Differing
            // NaN counts are therefore caught in both directions.
            EXPECT_EQ(a[i], b[i]) << "at " << i;
        }
    }
}

// Compares position by position without sorting, unlike ExpectSameMultiset. Any NaN matches any
// other NaN.
void ExpectSameOrder(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << "at " << i;
        else
            EXPECT_EQ(got[i], want[i]) << "at " << i;
    }
}

} // namespace

TEST(QuickSortDoubles, KnownCases) {
    struct Case {
        std::vector<double> in;
        std::vector<double> out;
    } cases[] = {
        {{3, 3, 1}, {1, 3, 3}},
        {{42}, {42}},
        {{2, 1}, {1, 2}},
        {{5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}},
        {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {{kInf, -kInf, 0, -1e308, 1e308}, {-kInf, -1e308, 0, 1e308, kInf}},
        {{7, 7, 7, 7}, {7, 7, 7, 7}},
    };
    for (auto& c : cases) {
        std::vector<double> v = c.in;
        QuickSortDoubles(v.data(), static_cast<int32_t>(v.size()));
        EXPECT_EQ(v, c.out);
    }
}

TEST(QuickSortDoubles, CountBelowTwoTouchesNothing) {
    // A null pointer is acceptable with count 0, so the count must be tested before the array is
    // touched.
    QuickSortDoubles(nullptr, 0);
    std::vector<double> v = {3, 1, 2};
    // The array really holds three unsorted elements. Count 1 must leave it as it is, which would
    // fail if the routine looked beyond the count.
    QuickSortDoubles(v.data(), 1);
    EXPECT_EQ(v, (std::vector<double>{3, 1, 2}));
    QuickSortDoubles(v.data(), -5);
    EXPECT_EQ(v, (std::vector<double>{3, 1, 2}));
}

TEST(QuickSortDoubles, MatchesStdSortOnRandomInput) {
    std::mt19937_64 rng(11);
    // Starting at n = 0 includes an empty vector, whose data() may be null.
    for (int n = 0; n <= 80; ++n) {
        // Few distinct values exercise the equal-element exchanges, many the general case.
        for (int distinct : {2, 5, 1000}) {
            std::vector<double> v = RandomArray(rng, n, distinct);
            std::vector<double> want = v;
            std::sort(want.begin(), want.end());
            QuickSortDoubles(v.data(), n);
            EXPECT_EQ(v, want) << "n=" << n << " distinct=" << distinct;
        }
    }
}

TEST(QuickSortDoubles, LargeStructuredInputs) {
    // Organ-pipe and sawtooth patterns: long runs of equal and mirrored values. The organ pipe
    // is the quadratic case of a middle pivot (thousands of nested partitions).
    const int n = 20000;
    std::vector<double> pipe(n);
    std::vector<double> saw(n);
    for (int i = 0; i < n; ++i) {
        // The pipe rises from 0 to 9999, peaks at 10000 for i = 10000 and falls to 1 at i = 19999,
        // so each value from 1 to 9999 occurs twice.
        pipe[i] = i < n / 2 ? i : n - i;
        saw[i] = i % 97;
    }
    for (auto* v : {&pipe, &saw}) {
        // The reference is copied first because v points at the array that the sort then
        // overwrites.
        std::vector<double> want = *v;
        std::sort(want.begin(), want.end());
        QuickSortDoubles(v->data(), n);
        EXPECT_EQ(*v, want);
    }
}

TEST(QuickSortDoubles, NaNsGoLastAndNumbersAreSorted) {
    struct Case {
        std::vector<double> in;
    } cases[] = {
        {{kNaN}},
        {{kNaN, kNaN, kNaN}},
        {{1, kNaN, 5}}, // NaN in the pivot position
        {{kNaN, 3, 1}},
        {{3, 1, kNaN}},
        {{kNaN, 2, kNaN, 1, kNaN}},
        {{5, kNaN, 4, kNaN, 3, kNaN, 2, kNaN, 1}},
    };
    for (auto& c : cases) {
        std::vector<double> v = c.in;
        QuickSortDoubles(v.data(), static_cast<int32_t>(v.size()));
        // The reference is built from the untouched c.in, so elements lost or duplicated in v show
        // up as well.
        ExpectSameOrder(v, NaNLastSorted(c.in));
    }
}

TEST(QuickSortDoubles, RandomInputWithNaNs) {
    std::mt19937_64 rng(12);
    std::bernoulli_distribution isNaN(0.2);
    for (int n = 0; n <= 70; ++n) {
        for (int rep = 0; rep < 5; ++rep) {
            std::vector<double> v = RandomArray(rng, n, 9);
            for (double& x : v)
                if (isNaN(rng)) x = kNaN;
            // Copied after the NaNs are placed, so that the reference contains the same NaNs as
            // the sorted array.
            const std::vector<double> in = v;
            QuickSortDoubles(v.data(), n);
            ExpectSameOrder(v, NaNLastSorted(in));
        }
    }
}

TEST(KthSmallest, KnownCases) {
    std::vector<double> a = {3, 1, 2};
    // Ranks count from zero: rank 1 of {3, 1, 2} is the middle value 2, and rank n - 1 is the
    // maximum.
    EXPECT_EQ(KthSmallest(a.data(), 3, 1), 2.0);
    std::vector<double> b = {4, 1, 3, 2};
    EXPECT_EQ(KthSmallest(b.data(), 4, 0), 1.0);
    std::vector<double> c = {4, 1, 3, 2};
    EXPECT_EQ(KthSmallest(c.data(), 4, 3), 4.0);
    std::vector<double> one = {-7};
    EXPECT_EQ(KthSmallest(one.data(), 1, 0), -7.0);
    std::vector<double> two = {9, -9};
    EXPECT_EQ(KthSmallest(two.data(), 2, 0), -9.0);
    EXPECT_EQ(two, (std::vector<double>{-9, 9})); // the two-element window is ordered
}

TEST(KthSmallest, EmptyGivesZero) {
    EXPECT_EQ(KthSmallest(nullptr, 0, 0), 0.0);
    // Rank 3 would be out of range, but an empty array answers 0 before the rank is judged.
    EXPECT_EQ(KthSmallest(nullptr, 0, 3), 0.0);
}

TEST(KthSmallest, EveryRankOfRandomInputAndTheArrayKeepsItsElements) {
    std::mt19937_64 rng(21);
    for (int n = 1; n <= 40; ++n) {
        for (int distinct : {2, 4, 1000}) {
            const std::vector<double> in = RandomArray(rng, n, distinct);
            std::vector<double> sorted = in;
            std::sort(sorted.begin(), sorted.end());
            for (int k = 0; k < n; ++k) {
                // Selection reorders its array, so each rank starts from a fresh copy. Otherwise
                // later ranks would run on partly ordered data.
                std::vector<double> v = in;
                EXPECT_EQ(KthSmallest(v.data(), n, k), sorted[k]) << "n=" << n << " k=" << k;
                ExpectSameMultiset(v, in);
            }
        }
    }
}

TEST(KthSmallest, SecondCallOnReorderedArrayStillSelects) {
    // The median of an even count selects twice on the same array.
    std::mt19937_64 rng(22);
    for (int n = 2; n <= 40; n += 2) {
        std::vector<double> v = RandomArray(rng, n, 1000);
        std::vector<double> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(KthSmallest(v.data(), n, n / 2), sorted[n / 2]);
        // Runs on the order left by the previous call, with no fresh copy. For n = 2 the two calls
        // ask for ranks 1 and 0.
        EXPECT_EQ(KthSmallest(v.data(), n, n / 2 - 1), sorted[n / 2 - 1]);
    }
}

TEST(KthSmallest, NaNsRankAfterAllNumbers) {
    std::mt19937_64 rng(23);
    std::bernoulli_distribution isNaN(0.3);
    for (int n = 1; n <= 40; ++n) {
        for (int rep = 0; rep < 4; ++rep) {
            std::vector<double> in = RandomArray(rng, n, 7);
            for (double& x : in)
                if (isNaN(rng)) x = kNaN;
            if (rep == 3) in[n / 2] = kNaN; // the middle element becomes the first pivot
            const std::vector<double> want = NaNLastSorted(in);
            // Ranks at or above the count of numbers must return NaN. With two numbers and one
            // NaN, ranks 0 and 1 give the numbers and rank 2 gives NaN.
            for (int k = 0; k < n; ++k) {
                std::vector<double> v = in;
                const double got = KthSmallest(v.data(), n, k);
                if (std::isnan(want[k]))
                    EXPECT_TRUE(std::isnan(got)) << "n=" << n << " k=" << k;
                else
                    EXPECT_EQ(got, want[k]) << "n=" << n << " k=" << k;
                ExpectSameMultiset(v, in);
            }
        }
    }
}

TEST(KthSmallest, AllNaN) {
    std::vector<double> v(5, kNaN);
    EXPECT_TRUE(std::isnan(KthSmallest(v.data(), 5, 0)));
    // Selects again on the array the first call worked on; with nothing but NaNs its order makes
    // no difference.
    EXPECT_TRUE(std::isnan(KthSmallest(v.data(), 5, 4)));
}

TEST(KthSmallest, RankOutsideTheArrayIsRejected) {
    std::vector<double> v = {3, 1, 2};
    // The ranks are the one just below the range, the first one past it (equal to the count) and
    // one far outside.
    for (int k : {-1, 3, 100}) {
        try {
            KthSmallest(v.data(), 3, k);
            ADD_FAILURE() << "no exception for k=" << k;
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), "Index out of range");
        }
    }
    // The original order after three rejected calls shows that the rank is checked before any
    // exchange.
    EXPECT_EQ(v, (std::vector<double>{3, 1, 2}));
}
