#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ExpectAssertion.h"
#include "support/ExpectRuntimeError.h"
#include "support/RowMatrix.h"
#include "voralin/analysis/Corr.h"
#include "voralin/analysis/SpecialFunctions.h"
#include "voralin/random/RandomEng.h"

using namespace voralin;
using voralin::testing::ExpectAssertion;
using voralin::testing::ExpectRuntimeError;
using voralin::testing::Row;

namespace {

// Two-sided significance of Student's t with two degrees of freedom, in closed form.
double TwoSidedT2(double t) {
    return 1 - std::fabs(t) / std::sqrt(2 + t * t);
}

// Pearson's r by its definition, two-pass.
double PearsonOf(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = x.size();
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= n;
    my /= n;
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxy / std::sqrt(sxx * syy);
}

// ---- Pearson ----------------------------------------------------------------------------------

TEST(Correlate, HandWorkedSampleWithSignificance) {
    // x̄ = 2.5, ȳ = 3; Σ dx dy = 6, Σ dx² = 5, Σ dy² = 10: r = 6/√50.
    TCorrelation corr;
    double prob = 0, z = 0;
    const double r = corr.Correlate(Row({1, 2, 3, 4}), Row({2, 1, 4, 5}), prob, z);
    const double want = 6 / std::sqrt(50.0);
    EXPECT_NEAR(r, want, 1e-15);
    EXPECT_NEAR(z, std::atanh(want), 1e-12);
    const double t = want * std::sqrt(2 / (1 - want * want));
    EXPECT_NEAR(prob, TwoSidedT2(t), 3e-7 * TwoSidedT2(t));
}

TEST(Correlate, MatchesTheDefinitionForEveryShape) {
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(17);
    std::vector<double> x(12), y(12);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = rnd.Random();
        y[i] = 0.5 * x[i] + rnd.Random();
    }
    const double want = PearsonOf(x, y);
    TCorrelation corr;
    // A 4 x 3 and a 3 x 4 matrix are read row by row, a column top to bottom.
    EXPECT_NEAR(
        corr.Correlate(IMatrix(new TDoubleMatrix(x, 4, 3)), IMatrix(new TDoubleMatrix(y, 3, 4))),
        want, 1e-14);
    EXPECT_NEAR(corr.Correlate(IMatrix(new TDoubleMatrix(x, 1, 12)), Row(y)), want, 1e-14);
}

TEST(Correlate, PerfectLinearRelations) {
    // For the second sample rounding takes the unclamped r one ulp past 1 (its significance
    // would be the root of a negative number).
    for (const std::vector<double>& x :
         {std::vector<double>{0.3, 1.7, 2.2, 5.9, 4.1, 8.8, 7.5}, {33.3, 50.6, 46.7}}) {
        std::vector<double> up, down;
        for (double v : x) {
            up.push_back(2 * v + 1);
            down.push_back(-v);
        }
        TCorrelation corr;
        double prob = 1, z = 0;
        const double r = corr.Correlate(Row(x), Row(up), prob, z);
        EXPECT_NEAR(r, 1, 1e-15);
        EXPECT_LE(r, 1);
        EXPECT_GT(z, 15);
        EXPECT_LT(prob, 1e-7);
        const double negative = corr.Correlate(Row(x), Row(down), prob, z);
        EXPECT_NEAR(negative, -1, 1e-15);
        EXPECT_GE(negative, -1);
        EXPECT_LT(z, -15);
        EXPECT_LT(prob, 1e-7);
    }
}

TEST(Correlate, CentresASingleRowInPlaceAndCopiesOthers) {
    TCorrelation corr;
    IMatrix row = Row({1, 2, 3, 6});
    IMatrix block(new TDoubleMatrix({1, 2, 3, 6}, 2, 2));
    (void)corr.Correlate(row, block);
    EXPECT_EQ(row->SubMatrix(), (std::vector<double>{-2, -1, 0, 3}));
    EXPECT_EQ(block->SubMatrix(), (std::vector<double>{1, 2, 3, 6}));
}

TEST(Correlate, SameRowTwiceIsCentredOnce) {
    TCorrelation corr;
    IMatrix row = Row({1, 2, 4, 9});
    EXPECT_DOUBLE_EQ(corr.Correlate(row, row), 1);
    EXPECT_EQ(row->SubMatrix(), (std::vector<double>{-3, -2, 0, 5}));
}

TEST(Correlate, DifferentLengthsFail) {
    TCorrelation corr;
    ExpectAssertion([&] { (void)corr.Correlate(Row({1, 2, 3}), Row({1, 2})); }, "Dimension error");
}

// ---- Spearman ---------------------------------------------------------------------------------

TEST(CorrelateSpearman, HandWorkedSampleWithTies) {
    // x ranks 0, 1.5, 1.5, 3 (tie sum 6); y ranks 0, 2, 1, 3; D = 0.5. With n³ - n = 60:
    // mean of D 9.5, variance 30, rs = √0.9, and t = rs √(2/0.1) = √18 with two degrees of
    // freedom.
    double zd = 0, probd = 0, rs = 0, probrs = 0;
    const double d = TCorrelation::CorrelateSpearman(Row({1, 2, 2, 3}), Row({1, 3, 2, 4}), zd,
                                                     probd, rs, probrs);
    EXPECT_DOUBLE_EQ(d, 0.5);
    EXPECT_NEAR(zd, -9 / std::sqrt(30.0), 1e-14);
    EXPECT_NEAR(probd, std::erfc(9 / std::sqrt(30.0) / std::sqrt(2.0)), 1e-6);
    EXPECT_NEAR(rs, std::sqrt(0.9), 1e-15);
    EXPECT_NEAR(probrs, TwoSidedT2(std::sqrt(18.0)), 3e-7);
}

TEST(CorrelateSpearman, RsIsPearsonOfTheMidRanks) {
    // With the tie corrections the coefficient equals Pearson's r of the mid-ranks. The values
    // are given unsorted, with ties in both samples and in several groups.
    const std::vector<double> x = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5};
    const std::vector<double> y = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4};
    const std::vector<double> xRanks = {3.5, 0.5, 5, 0.5, 7, 10, 2, 9, 7, 3.5, 7};
    const std::vector<double> yRanks = {3, 6, 0.5, 8.5, 3, 8.5, 0.5, 8.5, 3, 8.5, 5};
    double zd = 0, probd = 0, rs = 0, probrs = 0;
    const double d = TCorrelation::CorrelateSpearman(Row(x), Row(y), zd, probd, rs, probrs);
    double wantD = 0;
    for (size_t i = 0; i < x.size(); ++i)
        wantD += (xRanks[i] - yRanks[i]) * (xRanks[i] - yRanks[i]);
    EXPECT_DOUBLE_EQ(d, wantD);
    EXPECT_NEAR(rs, PearsonOf(xRanks, yRanks), 1e-14);
    EXPECT_GT(probrs, 0);
    EXPECT_LT(probrs, 1);
}

TEST(CorrelateSpearman, IdenticalSamplesWithoutTies) {
    double zd = 0, probd = 0, rs = 0, probrs = 1;
    IMatrix x(new TDoubleMatrix({0.5, 3, 2, 8, 1}, 1, 5));
    const double d = TCorrelation::CorrelateSpearman(x, x, zd, probd, rs, probrs);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(rs, 1);
    EXPECT_EQ(probrs, 0);
    // D = 0 lies (n³ - n)/6 = 20 below its mean, whose variance is 4 · 25 · 36 / 36 = 100.
    EXPECT_DOUBLE_EQ(zd, -2);
    // The samples are copies: x keeps its values.
    EXPECT_EQ(x->SubMatrix(), (std::vector<double>{0.5, 3, 2, 8, 1}));
}

TEST(CorrelateSpearman, DifferentLengthsFail) {
    double zd, probd, rs, probrs;
    ExpectAssertion(
        [&] {
            (void)TCorrelation::CorrelateSpearman(Row({1, 2, 3}), Row({1, 2}), zd, probd, rs,
                                                  probrs);
        },
        "Error unequal length in x, y");
}

// ---- covariance -------------------------------------------------------------------------------

TEST(Covariance, EqualsTheDefinitionAndIsSymmetric) {
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(5);
    const int32_t w = 7, h = 23;
    IMatrix A(new TDoubleMatrix(w, h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            A->SetItems(x, y, rnd.Random() * (x + 1) + (x == 3 ? A->GetItems(1, y) : 0));
    for (bool unbiased : {true, false}) {
        const IMatrix C = TCorrelation::Covariance(A, unbiased);
        ASSERT_EQ(C->Width(), w);
        ASSERT_EQ(C->Height(), w);
        for (int32_t i = 0; i < w; ++i) {
            for (int32_t j = 0; j < w; ++j) {
                double mi = 0, mj = 0;
                for (int32_t k = 0; k < h; ++k) {
                    mi += A->GetItems(i, k);
                    mj += A->GetItems(j, k);
                }
                mi /= h;
                mj /= h;
                double s = 0;
                for (int32_t k = 0; k < h; ++k)
                    s += (A->GetItems(i, k) - mi) * (A->GetItems(j, k) - mj);
                const double want = s / (unbiased ? h - 1 : h);
                EXPECT_NEAR(C->GetItems(i, j), want, 1e-14 * (1 + std::fabs(want)))
                    << "(" << i << ", " << j << ") unbiased " << unbiased;
                EXPECT_EQ(C->GetItems(i, j), C->GetItems(j, i));
            }
        }
    }
}

TEST(Covariance, SingleRowIsZeroWithoutDivision) {
    const IMatrix C = TCorrelation::Covariance(Row({1, 5, -2}), true);
    ASSERT_EQ(C->Width(), 3);
    for (double v : C->SubMatrix())
        EXPECT_EQ(v, 0);
    EXPECT_FALSE(std::isnan(C->GetItems(0, 0)));
}

TEST(Covariance, OfTwoSamplesPairsElementsColumnByColumn) {
    // x as a 2 x 2 block is read column by column (1, 3, 2, 4) and pairs with the column y.
    IMatrix x(new TDoubleMatrix({1, 2, 3, 4}, 2, 2));
    IMatrix y(new TDoubleMatrix({1, 3, 2, 4}, 1, 4));
    const IMatrix C = TCorrelation::Covariance(x, y, true);
    ASSERT_EQ(C->Width(), 2);
    ASSERT_EQ(C->Height(), 2);
    // Both samples are 1, 3, 2, 4 in pair order: variance 5/3 everywhere.
    for (double v : C->SubMatrix())
        EXPECT_DOUBLE_EQ(v, 5.0 / 3);
    // Biased, against the row sample 4, 3, 2, 1: variances 5/4, covariance -1.
    const IMatrix B = TCorrelation::Covariance(y, Row({4, 3, 2, 1}), false);
    EXPECT_DOUBLE_EQ(B->GetItems(0, 0), 1.25);
    EXPECT_DOUBLE_EQ(B->GetItems(1, 0), -1);
    EXPECT_DOUBLE_EQ(B->GetItems(0, 1), -1);
    EXPECT_DOUBLE_EQ(B->GetItems(1, 1), 1.25);
}

TEST(Covariance, DifferentLengthsFail) {
    ExpectRuntimeError(
        [] {
            (void)TCorrelation::Covariance(Row({1, 2, 3}), Row({1, 2}), true);
        },
        "Error length of x and y must be the same");
}

} // namespace
