// The significance tests on textbook samples and on small samples worked out by hand, where the
// degrees of freedom give the probabilities in closed form: Student's t with 2 degrees of
// freedom, p = 1 - |t|/√(2 + t²); chi-square with 2, Q = e^(-χ²/2); F with (2, 2), 2/(1 + f).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ExpectAssertion.h"
#include "support/ExpectRuntimeError.h"
#include "support/RowMatrix.h"
#include "voralin/analysis/Statistics.h"

using namespace voralin;
using voralin::testing::ExpectAssertion;
using voralin::testing::ExpectRuntimeError;
using voralin::testing::Row;

namespace {

IMatrix Block(std::vector<double> values, int32_t width) {
    return IMatrix(new TDoubleMatrix(values, width, static_cast<int32_t>(values.size()) / width));
}

double TwoSidedT2(double t) {
    return 1 - std::fabs(t) / std::sqrt(2 + t * t);
}

// Student's sleep data (Cushny and Peebles): extra hours of sleep of ten patients under two
// drugs. The published results: t = -1.8608 with p = 0.07919 (pooled, df 18) and p = 0.07939
// (Welch, df 17.776); paired t = -4.0621 with p = 0.002833 (df 9).
const std::vector<double> kSleep1 = {0.7, -1.6, -0.2, -1.2, -0.1, 3.4, 3.7, 0.8, 0.0, 2.0};
const std::vector<double> kSleep2 = {1.9, 0.8, 1.1, 0.1, -0.1, 4.4, 5.5, 1.6, 4.6, 3.4};

// ---- Student's t and F ------------------------------------------------------------------------

TEST(StudentT, SleepDataAsPublished) {
    struct TCase {
        const char* name;
        void (*test)(const IMatrix&, const IMatrix&, double&, double&);
        double t, tTolerance, prob, probTolerance;
    };
    const TCase cases[] = {
        {"pooled", &TStatTest::StudentTTest, -1.8608134674868528, 1e-12, 0.07919, 5e-6},
        {"Welch", &TStatTest::StudentTUTest, -1.8608134674868528, 1e-12, 0.07939, 5e-6},
        {"paired", &TStatTest::StudentTPTest, -4.062127683382037, 1e-12, 0.002833, 5e-7},
    };
    for (const TCase& c : cases) {
        double t = 0, prob = 0;
        c.test(Row(kSleep1), Row(kSleep2), t, prob);
        EXPECT_NEAR(t, c.t, c.tTolerance) << c.name;
        EXPECT_NEAR(prob, c.prob, c.probTolerance) << c.name;
    }
}

TEST(StudentT, SmallSamplesByHand) {
    double t = 0, prob = 0;
    // Means 2 and 6, variances 2 and 8, pooled 5: t = -4/√5 with 2 degrees of freedom.
    TStatTest::StudentTTest(Row({1, 3}), Row({4, 8}), t, prob);
    EXPECT_NEAR(t, -4 / std::sqrt(5.0), 1e-15);
    EXPECT_NEAR(prob, TwoSidedT2(t), 3e-7);
    // Differences -1, 0, -3: mean -4/3, variance 7/3, so t = -(4/3)/√(7/9) = -4/√7.
    TStatTest::StudentTPTest(Row({1, 2, 4}), Row({2, 2, 7}), t, prob);
    EXPECT_NEAR(t, -4 / std::sqrt(7.0), 1e-15);
    EXPECT_NEAR(prob, TwoSidedT2(t), 3e-7);
}

TEST(StudentT, IdenticalSamplesShowNoDifference) {
    using TTest = void (*)(const IMatrix&, const IMatrix&, double&, double&);
    for (TTest test : {static_cast<TTest>(&TStatTest::StudentTTest),
                       static_cast<TTest>(&TStatTest::StudentTUTest),
                       static_cast<TTest>(&TStatTest::StudentTPTest)}) {
        double t = 1, prob = 0;
        test(Row(kSleep1), Row(kSleep1), t, prob);
        EXPECT_EQ(t, 0);
        EXPECT_EQ(prob, 1);
    }
    double f = 0, prob = 0;
    TStatTest::FTest(Row(kSleep1), Row(kSleep1), f, prob);
    EXPECT_EQ(f, 1);
    EXPECT_NEAR(prob, 1, 3e-7);
    // Constant samples of one value: no spread at all (the ratio and t were 0/0).
    TStatTest::FTest(Row({2, 2, 2}), Row({2, 2, 2}), f, prob);
    EXPECT_EQ(f, 1);
    EXPECT_NEAR(prob, 1, 3e-7);
    double t = 1;
    TStatTest::StudentTTest(Row({2, 2, 2}), Row({2, 2}), t, prob);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(prob, 1);
}

TEST(StudentT, PairedNeedsEqualLengths) {
    double t, prob;
    ExpectAssertion(
        [&] {
            TStatTest::StudentTPTest(Row({1, 2, 3}), Row({1, 2}), t, prob);
        },
        "Error studentTPTest need same vector lengths");
}

TEST(FTest, RatioOfTheLargerVariance) {
    struct TCase {
        std::vector<double> data1, data2;
        double f, prob;
    };
    // Variances 4 and 1 with (2, 2) degrees of freedom: prob = 2/(1 + f). Variances 4 and 0.5
    // with (2, 4): prob = 2 I_x(2, 1) = 2 x², x = 4/(4 + 2 f). Equal variances with (4, 2):
    // 2 I_(1/3)(1, 2) = 10/9, folded back to 8/9; with (2, 4) 2 I_(2/3)(2, 1) = 8/9 directly.
    const TCase cases[] = {
        {{0, 2, 4}, {0, 1, 2}, 4, 0.4},
        {{0, 1, 2}, {0, 2, 4}, 4, 0.4},
        {{0, 2, 4}, {-1, 0, 0, 0, 1}, 8, 0.08},
        {{-1, 0, 0, 0, 1}, {0, 2, 4}, 8, 0.08},
        {{0, 2, 4}, {-2, -2, 0, 2, 2}, 1, 8.0 / 9},
        {{-2, -2, 0, 2, 2}, {0, 2, 4}, 1, 8.0 / 9},
    };
    for (const TCase& c : cases) {
        double f = 0, prob = 0;
        TStatTest::FTest(Row(c.data1), Row(c.data2), f, prob);
        EXPECT_DOUBLE_EQ(f, c.f);
        EXPECT_NEAR(prob, c.prob, 3e-7 * c.prob) << "f = " << c.f;
    }
}

// ---- chi-square -------------------------------------------------------------------------------

// Over the common range [0, 3] in 4 bins of width 1: data1 counts 2, 1, 1, 2 and data2 counts
// 1, 2, 2, 1.
const std::vector<double> kBinned1 = {0, 0, 1, 2, 3, 3};
const std::vector<double> kBinned2 = {0, 1, 1, 2, 2, 3};

TEST(ChiSquare, OneSampleAgainstExpectedCounts) {
    // (1-2)²/2 + (2-1)²/1 + (2-1)²/1 + (1-2)²/2 = 3 with 4 - 2 degrees of freedom.
    double df = 0, chsq = 0, prob = 0;
    TStatTest::ChiSquare1(Row(kBinned1), Row(kBinned2), 4, 2, df, chsq, prob);
    EXPECT_EQ(df, 2);
    EXPECT_DOUBLE_EQ(chsq, 3);
    EXPECT_NEAR(prob, std::exp(-1.5), 3e-7 * std::exp(-1.5));
}

TEST(ChiSquare, OneSampleWithWiderObservedRange) {
    // Common range [0, 3]: expected 0, 1, 1, 0, whose empty bins are raised to 1e-20; observed
    // 1, 1, 1, 1 then differs by (1 - 1e-20)²/1e-20 in each outer bin.
    double df = 0, chsq = 0, prob = 1;
    TStatTest::ChiSquare1(Row({1, 2}), Row({0, 1, 2, 3}), 4, 1, df, chsq, prob);
    EXPECT_EQ(df, 3);
    EXPECT_NEAR(chsq, 2e20, 1e5);
    EXPECT_EQ(prob, 0);
}

TEST(ChiSquare, TwoSamples) {
    // (2-1)²/3 in each of the 4 bins; 4 - 2 degrees of freedom.
    double df = 0, chsq = 0, prob = 0;
    TStatTest::ChiSquare2(Row(kBinned1), Row(kBinned2), 4, 2, df, chsq, prob);
    EXPECT_EQ(df, 2);
    EXPECT_DOUBLE_EQ(chsq, 4.0 / 3);
    EXPECT_NEAR(prob, std::exp(-2.0 / 3), 3e-7);
    // Counts 1, 0, 0, 1 in both: the two bins empty in both cost a degree of freedom each.
    TStatTest::ChiSquare2(Row({0, 3}), Row({3, 0}), 4, 0, df, chsq, prob);
    EXPECT_EQ(df, 2);
    EXPECT_EQ(chsq, 0);
    EXPECT_EQ(prob, 1);
}

TEST(ChiSquare, PreparedReferenceKeepsItsRange) {
    TStatTest stat;
    stat.InitChisquareTest(Block(kBinned1, 3), 4);
    EXPECT_EQ(stat.NumBins(), 4);
    EXPECT_EQ(stat.MinVal(), 0);
    EXPECT_EQ(stat.MaxVal(), 3);
    EXPECT_EQ(stat.RefData()->SubMatrix(), (std::vector<double>{2, 1, 1, 2}));
    // Values outside the reference range fall into the outer bins: still 1, 2, 2, 1.
    for (const std::vector<double>& observed : {kBinned2, {-5, 1, 1, 2, 2, 9}}) {
        double df = 0, chsq = 0, prob = 0;
        stat.ChiSquare1(Row(observed), 2, df, chsq, prob);
        EXPECT_EQ(df, 2);
        EXPECT_DOUBLE_EQ(chsq, 3);
        stat.ChiSquare2(Row(observed), 2, df, chsq, prob);
        EXPECT_DOUBLE_EQ(chsq, 4.0 / 3);
        EXPECT_NEAR(prob, std::exp(-2.0 / 3), 3e-7);
    }
}

TEST(ChiSquare, Errors) {
    double df, chsq, prob;
    TStatTest fresh;
    ExpectRuntimeError([&] { fresh.ChiSquare1(Row(kBinned2), 0, df, chsq, prob); },
                       "Error - call InitChiSquare1 first");
    ExpectRuntimeError([&] { fresh.ChiSquare2(Row(kBinned2), 0, df, chsq, prob); },
                       "Error - call InitChiSquare1 first");
    // A prepared histogram with empty bins cannot be an expectation.
    TStatTest sparse;
    sparse.InitChisquareTest(Row({0, 3}), 4);
    ExpectRuntimeError([&] { sparse.ChiSquare1(Row(kBinned2), 0, df, chsq, prob); },
                       "Expected bins may not be zero or lower");
    // Another preparation replaces the histogram.
    sparse.InitStudentTTest(Row(kBinned1));
    ExpectRuntimeError([&] { sparse.ChiSquare2(Row(kBinned2), 0, df, chsq, prob); },
                       "Error - call InitChiSquare1 first");
}

// ---- Kolmogorov-Smirnov -----------------------------------------------------------------------

double UniformCDF(double x) {
    return x < 0 ? 0 : (x > 1 ? 1 : x);
}

double NormalCDF(double x) {
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

double KSOf(double ne, double d) {
    return KSProb((ne + 0.12 + 0.11 / ne) * d);
}

TEST(KolmogorovSmirnov1, AgainstUniformAndNormal) {
    // Uniform: after sorting 0.1, 0.4, 0.7 the largest gap is 1 - 0.7 at the last step.
    IMatrix uniform = Row({0.7, 0.1, 0.4});
    double d = 0, prob = 0;
    TStatTest::KolmogorovSmirnov1(uniform, &UniformCDF, d, prob);
    EXPECT_NEAR(d, 0.3, 1e-15);
    EXPECT_NEAR(prob, KSOf(std::sqrt(3.0), 0.3), 1e-14);
    // A single row is sorted in place.
    EXPECT_EQ(uniform->SubMatrix(), (std::vector<double>{0.1, 0.4, 0.7}));

    // Normal: Φ(0) = 1/2 lies 1/4 above the empirical 1/4 just below 0.
    IMatrix normal = Block({2, -1, 0.5, 0}, 2);
    TStatTest::KolmogorovSmirnov1(normal, &NormalCDF, d, prob);
    EXPECT_DOUBLE_EQ(d, 0.25);
    EXPECT_DOUBLE_EQ(prob, KSOf(2, 0.25));
    // Other shapes are copied.
    EXPECT_EQ(normal->SubMatrix(), (std::vector<double>{2, -1, 0.5, 0}));
}

TEST(KolmogorovSmirnov1, Errors) {
    double d, prob;
    IMatrix empty(new TDoubleMatrix());
    empty->Clear();
    EXPECT_THROW(TStatTest::KolmogorovSmirnov1(empty, &UniformCDF, d, prob), EBaseMatrixException);
    ExpectAssertion(
        [&] {
            TStatTest::KolmogorovSmirnov1(Row({1, 2}), nullptr, d, prob);
        },
        "No distribution function assigned");
}

TEST(KolmogorovSmirnov2, TwoSamplesAndTheSampleItself) {
    // The empirical distributions differ most (1 against 1/2) just after the value 3.
    double d = 0, prob = 0;
    TStatTest::KolmogorovSmirnov2(Row({3, 1, 2}), Row({2.5, 1.5, 4.5, 3.5}), d, prob);
    EXPECT_DOUBLE_EQ(d, 0.5);
    EXPECT_DOUBLE_EQ(prob, KSOf(std::sqrt(12.0 / 7), 0.5));
    // Ties advance both distributions.
    TStatTest::KolmogorovSmirnov2(Row({1, 2, 2, 5}), Row({5, 2, 1, 2}), d, prob);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(prob, 1);
}

TEST(KolmogorovSmirnov2, PreparedReference) {
    TStatTest stat;
    stat.InitKolmogorv2Test(Block({3, 1, 2, 0}, 2));
    EXPECT_EQ(stat.N(), 4);
    EXPECT_EQ(stat.RefData()->SubMatrix(), (std::vector<double>{0, 1, 2, 3}));
    double d = 0, prob = 0, dWant = 0, probWant = 0;
    stat.KolmogorovSmirnov2(Block({0.5, 2.5, 1.5, 4, 5, 6}, 3), d, prob);
    TStatTest::KolmogorovSmirnov2(Row({0, 1, 2, 3}), Row({0.5, 2.5, 1.5, 4, 5, 6}), dWant,
                                  probWant);
    EXPECT_EQ(d, dWant);
    EXPECT_EQ(prob, probWant);
}

TEST(KolmogorovSmirnov2, Errors) {
    double d, prob;
    TStatTest stat;
    ExpectRuntimeError(
        [&] {
            stat.KolmogorovSmirnov2(Row({1, 2}), d, prob);
        },
        "Call InitKolmogorv2Test first");
    // The paired test's reference keeps its order.
    stat.InitStudentTPTest(Row({2, 1}));
    ExpectRuntimeError(
        [&] {
            stat.KolmogorovSmirnov2(Row({1, 2}), d, prob);
        },
        "Call InitKolmogorv2Test first");
    // NaN has no place in an empirical distribution; the walk over it would never end.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ExpectRuntimeError(
        [&] {
            TStatTest::KolmogorovSmirnov2(Row({1, nan}), Row({0.5}), d, prob);
        },
        "Kolmogorov-Smirnov test on NaN values");
    ExpectRuntimeError(
        [&] {
            stat.InitKolmogorv2Test(Row({nan, 1}));
        },
        "Kolmogorov-Smirnov test on NaN values");
    // An empty sample has no distribution (it gave d = 0, prob = 1).
    IMatrix empty(new TDoubleMatrix());
    empty->Clear();
    EXPECT_THROW(TStatTest::KolmogorovSmirnov2(empty, Row({1, 2}), d, prob), EBaseMatrixException);
}

// ---- prepared t and F tests -------------------------------------------------------------------

TEST(PreparedTests, GiveTheOneShotResults) {
    // The reference as a 5 x 2 block: mean and variance do not depend on the order.
    TStatTest stat;
    stat.InitStudentTTest(Block(kSleep1, 5));
    EXPECT_EQ(stat.N(), 10);
    EXPECT_DOUBLE_EQ(stat.MeanVar().aMean, 0.75);
    EXPECT_NEAR(stat.MeanVar().aVar, 3.2005555555555556, 1e-14);
    EXPECT_EQ(stat.RefData(), nullptr);

    using TOneShot = void (*)(const IMatrix&, const IMatrix&, double&, double&);
    using TPrepared = void (TStatTest::*)(const IMatrix&, double&, double&) const;
    const struct {
        TOneShot oneShot;
        TPrepared prepared;
    } pairs[] = {
        {&TStatTest::StudentTTest, &TStatTest::StudentTTest},
        {&TStatTest::StudentTUTest, &TStatTest::StudentTUTest},
        {&TStatTest::FTest, &TStatTest::FTest},
    };
    for (const auto& p : pairs) {
        double a = 0, probA = 0, b = 0, probB = 0;
        p.oneShot(Row(kSleep1), Row(kSleep2), a, probA);
        (stat.*p.prepared)(Row(kSleep2), b, probB);
        EXPECT_DOUBLE_EQ(a, b);
        EXPECT_DOUBLE_EQ(probA, probB);
    }
}

TEST(PreparedTests, PairedKeepsTheReference) {
    // Both samples as 5 x 2 blocks: element (x, y) pairs with element (x, y).
    TStatTest stat;
    stat.InitStudentTPTest(Block(kSleep1, 5));
    EXPECT_EQ(stat.N(), 10);
    ASSERT_NE(stat.RefData(), nullptr);
    double t = 0, prob = 0;
    stat.StudentTPTest(Block(kSleep2, 5), t, prob);
    EXPECT_NEAR(t, -4.062127683382037, 1e-12);
    EXPECT_NEAR(prob, 0.002833, 5e-7);
    ExpectAssertion(
        [&] {
            stat.StudentTPTest(Row({1, 2, 3}), t, prob);
        },
        "Pairwise length is wrong");
}

TEST(PreparedTests, NeedTheirPreparation) {
    double t, prob;
    TStatTest stat;
    ExpectAssertion([&] { stat.StudentTTest(Row(kSleep2), t, prob); },
                    "Call InitStudentTTest first");
    ExpectAssertion([&] { stat.StudentTPTest(Row(kSleep2), t, prob); },
                    "Call InitStudentTPTest with the reference dataset first");
    // A kept reference is not a mean and variance; a histogram is not a paired reference.
    stat.InitStudentTPTest(Row(kSleep1));
    ExpectAssertion([&] { stat.FTest(Row(kSleep2), t, prob); }, "Call InitStudentTTest first");
    stat.InitChisquareTest(Row(kSleep1), 10);
    ExpectAssertion([&] { stat.StudentTPTest(Row(kSleep2), t, prob); },
                    "Call InitStudentTPTest with the reference dataset first");
    ExpectAssertion([&] { stat.StudentTUTest(Row(kSleep2), t, prob); },
                    "Call InitStudentTTest first");
}

TEST(PreparedTests, FailedPreparationKeepsThePreviousOne) {
    TStatTest stat;
    stat.InitStudentTTest(Row(kSleep1));
    IMatrix empty(new TDoubleMatrix());
    empty->Clear();
    EXPECT_THROW(stat.InitKolmogorv2Test(empty), EBaseMatrixException);
    EXPECT_THROW(stat.InitChisquareTest(Row(kSleep2), 0), EBaseMatrixException);
    EXPECT_EQ(stat.N(), 10);
    EXPECT_DOUBLE_EQ(stat.MeanVar().aMean, 0.75);
    EXPECT_EQ(stat.RefData(), nullptr);
}

} // namespace
