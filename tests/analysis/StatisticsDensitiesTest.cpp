// Histograms and densities of TStatTest.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "support/ExpectAssertion.h"
#include "voralin/analysis/Statistics.h"

using namespace voralin;
using voralin::testing::ExpectAssertion;

namespace {

using TOwnedMatrix = std::unique_ptr<TDoubleMatrix>;

// The values form a matrix of width n and height 1, so a row-wise histogram sees them as one data
// set and a density result can be compared index by index.
TDoubleMatrix RowOf(const std::vector<double>& values) {
    return TDoubleMatrix(values, static_cast<int32_t>(values.size()), 1);
}

// ---- histograms -------------------------------------------------------------------------------

TEST(Histogram, EqualBinsAndTheLastForTheMaximum) {
    // Width (3 - 0)/3 = 1: one value per bin, 3 (the maximum) in the last.
    TOwnedMatrix h(TStatTest::Histogram(RowOf({3, 1, 0, 2}), 4, true));
    EXPECT_EQ(h->Width(), 4);
    EXPECT_EQ(h->Height(), 1);
    EXPECT_EQ(h->SubMatrix(), (std::vector<double>{1, 1, 1, 1}));
    // A given range: values below it land in bin 0, values at or above it in the last.
    h.reset(TStatTest::Histogram(RowOf({-7, 0.5, 1.2, 1.9, 2, 40}), 3, 0, 2, true));
    // With 3 bins over [0, 2] the width is 2/(3 - 1) = 1, because the last bin is kept for the
    // upper end and above: -7 and 0.5 go to bin 0, 1.2 and 1.9 to bin 1, 2 and 40 to bin 2.
    EXPECT_EQ(h->SubMatrix(), (std::vector<double>{2, 2, 2}));
    // NaN lands in bin 0; with an infinite lower end the quotient is NaN too.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    h.reset(TStatTest::Histogram(RowOf({nan, 1, 5}), 2, 0, 4, true));
    // Two bins over [0, 4] have width 4, so 1 joins the NaN in bin 0 and 5 goes to the last bin.
    EXPECT_EQ(h->SubMatrix(), (std::vector<double>{2, 1}));
    h.reset(TStatTest::Histogram(RowOf({1, 5}), 3, -inf, 4, true));
    EXPECT_EQ(h->SubMatrix(), (std::vector<double>{1, 0, 1}));
    // One bin holds everything.
    h.reset(TStatTest::Histogram(RowOf({5, 1, 3}), 1, true));
    EXPECT_EQ(h->SubMatrix(), (std::vector<double>{3}));
}

TEST(Histogram, RowsAndColumnsOverTheirOwnRanges) {
    // Rows 0 1 2 10 | 5 5 6 7 as a 4 x 2 matrix.
    TDoubleMatrix data({0, 1, 2, 10, 5, 5, 6, 7}, 4, 2);
    // The flag true makes one histogram per row: the result is as wide as the bin count and as
    // high as the data.
    TOwnedMatrix rows(TStatTest::Histogram(data, 3, true));
    ASSERT_EQ(rows->Width(), 3);
    ASSERT_EQ(rows->Height(), 2);
    // Row 0: range [0, 10], bins of width 5; row 1: [5, 7], width 1.
    EXPECT_EQ(rows->SubMatrix(), (std::vector<double>{3, 0, 1, 2, 1, 1}));

    // With false the layout turns: each column of the result belongs to a column of the data and
    // each row is a bin, hence 4 x 2.
    TOwnedMatrix cols(TStatTest::Histogram(data, 2, false));
    ASSERT_EQ(cols->Width(), 4);
    ASSERT_EQ(cols->Height(), 2);
    // Each column holds its minimum and its maximum: one in each of the two bins.
    EXPECT_EQ(cols->SubMatrix(), (std::vector<double>{1, 1, 1, 1, 1, 1, 1, 1}));

    // IMatrix gets a heap clone because data itself lives on the stack.
    const IMatrix fixed = TStatTest::HistogramIntf(IMatrix(data.Clone()), 2, 0, 6, false);
    // Bins [0, 6) and [6, ∞) per column: (0, 5), (1, 5), (2, 6), (10, 7).
    EXPECT_EQ(fixed->SubMatrix(), (std::vector<double>{2, 2, 1, 0, 0, 0, 1, 2}));
}

// With 0 bins there is not even a last bin to take the maximum, so the call has to throw instead
// of returning a matrix.
TEST(Histogram, RefusesNoBins) {
    EXPECT_THROW((void)TStatTest::HistogramIntf(IMatrix(new TDoubleMatrix({1, 2}, 2, 1)), 0, true),
                 EBaseMatrixException);
}

// ---- densities --------------------------------------------------------------------------------

const double kInvSqrtTwoPi = 1 / std::sqrt(2 * std::numbers::pi);

TEST(Densities, ValuesAndSupport) {
    struct TCase {
        const char* name;
        // Lambdas without captures convert to this plain pointer. Each one fixes its own
        // parameters, so densities with one or two of them share a signature.
        TDoubleMatrix* (*density)(const TDoubleMatrix&);
        std::vector<double> x;
        // want[i] is the density at x[i]; the loop below indexes both lists by the size of x, so
        // they must be equally long.
        std::vector<double> want;
    };
    // The rows also pin down what the parameters mean. Weibull (2, 3) multiplies x by 2:
    // 3·2·(2·1)² = 24 and e^(-2³) at x = 1. The exponential takes the mean, so 4 gives e^(-2/4)/4
    // at x = 2. Poisson and binomial are 0 at 2.5, but 4 + 5e-7 still counts as 4: 3⁴/4! = 81/24.
    // Poisson 0 and binomial with probability 0 or 1 put all the weight on a single count.
    const TCase cases[] = {
        {"uniform [0, 4)",
         [](const TDoubleMatrix& x) { return TStatTest::UniformPDF(x, 0, 4); },
         {-1, 0, 3.5, 4},
         {0, 0.25, 0.25, 0}},
        {"normal (1, 2)",
         [](const TDoubleMatrix& x) { return TStatTest::NormalPDF(x, 1, 2); },
         {1, 3},
         {kInvSqrtTwoPi / 2, kInvSqrtTwoPi / 2 * std::exp(-0.5)}},
        {"log-normal (0, 1)",
         [](const TDoubleMatrix& x) { return TStatTest::LogNormalPDF(x, 0, 1); },
         {-1, 0, 1, std::exp(1.0)},
         {0, 0, kInvSqrtTwoPi, kInvSqrtTwoPi * std::exp(-0.5) / std::exp(1.0)}},
        {"Poisson 3",
         [](const TDoubleMatrix& x) { return TStatTest::PoissonPDF(x, 3); },
         {-1, 0, 2, 2.5, 4 + 5e-7},
         {0, std::exp(-3.0), 4.5 * std::exp(-3.0), 0, 81.0 / 24 * std::exp(-3.0)}},
        {"Poisson 0",
         [](const TDoubleMatrix& x) { return TStatTest::PoissonPDF(x, 0); },
         {0, 1},
         {1, 0}},
        {"Rayleigh 2",
         [](const TDoubleMatrix& x) { return TStatTest::RayleighPDF(x, 2); },
         {-1, 0, 2},
         {0, 0, 0.5 * std::exp(-0.5)}},
        {"Weibull (2, 3)",
         [](const TDoubleMatrix& x) { return TStatTest::WeibullPDF(x, 2, 3); },
         {0, 1},
         {0, 24 * std::exp(-8.0)}},
        {"exponential mean 4",
         [](const TDoubleMatrix& x) { return TStatTest::ExpPDF(x, 4); },
         {-1, 0, 2},
         {0, 0.25, 0.25 * std::exp(-0.5)}},
        {"binomial (4, 1/2)",
         [](const TDoubleMatrix& x) { return TStatTest::BinomPDF(x, 4, 0.5); },
         {-1, 0, 2, 2.5, 4, 5},
         {0, 1.0 / 16, 6.0 / 16, 0, 1.0 / 16, 0}},
        {"binomial (3, 0)",
         [](const TDoubleMatrix& x) { return TStatTest::BinomPDF(x, 3, 0); },
         {0, 1, 3},
         {1, 0, 0}},
        {"binomial (3, 1)",
         [](const TDoubleMatrix& x) { return TStatTest::BinomPDF(x, 3, 1); },
         {0, 2, 3},
         {0, 0, 1}},
    };
    for (const TCase& c : cases) {
        TOwnedMatrix r(c.density(RowOf(c.x)));
        // The shape is asserted first, since GetItems below relies on one row with an entry for
        // each x.
        ASSERT_EQ(r->Height(), 1) << c.name;
        ASSERT_EQ(r->Width(), static_cast<int32_t>(c.x.size())) << c.name;
        // The tolerance is relative to the wanted value, so where 0 is wanted it shrinks to 0 and
        // the result must be exactly 0 outside the support.
        for (size_t i = 0; i < c.x.size(); ++i)
            EXPECT_NEAR(r->GetItems(static_cast<int32_t>(i), 0), c.want[i], 1e-9 * c.want[i])
                << c.name << " at " << c.x[i];
    }
}

// The 2 x 2 input holds the rows 0 1 and -2 3; the result is a single row of 4 in that order, with
// 0 for the negative value.
TEST(Densities, ReadAnyShapeRowByRow) {
    TOwnedMatrix r(TStatTest::ExpPDF(TDoubleMatrix({0, 1, -2, 3}, 2, 2), 1));
    ASSERT_EQ(r->Width(), 4);
    ASSERT_EQ(r->Height(), 1);
    EXPECT_EQ(r->SubMatrix(), (std::vector<double>{1, std::exp(-1.0), 0, std::exp(-3.0)}));
}

TEST(Densities, ParameterChecks) {
    const TDoubleMatrix x = RowOf({1, 2});
    // The limits differ: Weibull already refuses a lambda of 0, while the binomial probability may
    // be exactly 0 or 1, as the cases above show. The unique_ptr in each lambda frees the matrix
    // if a call returns one after all.
    const struct {
        void (*call)(const TDoubleMatrix&);
        const char* message;
    } cases[] = {
        {[](const TDoubleMatrix& v) { TOwnedMatrix r(TStatTest::WeibullPDF(v, 0, 1)); },
         "lambda needs to be > 0"},
        {[](const TDoubleMatrix& v) { TOwnedMatrix r(TStatTest::WeibullPDF(v, 1, -1)); },
         "k needs to be > 0"},
        {[](const TDoubleMatrix& v) { TOwnedMatrix r(TStatTest::ExpPDF(v, -2)); },
         "lambda needs to be > 0"},
        {[](const TDoubleMatrix& v) { TOwnedMatrix r(TStatTest::BinomPDF(v, 3, 1.5)); },
         "Error has to be in [0, 1]"},
        {[](const TDoubleMatrix& v) { TOwnedMatrix r(TStatTest::BinomPDF(v, 3, -0.1)); },
         "Error has to be in [0, 1]"},
        {[](const TDoubleMatrix& v) { TOwnedMatrix r(TStatTest::BinomPDF(v, -1, 0.5)); },
         "Error n needs to be >= 0"},
    };
    for (const auto& c : cases)
        ExpectAssertion([&] { c.call(x); }, c.message);
}

} // namespace
