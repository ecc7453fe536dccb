// The significance tests of TStatTest: the formulas on plain samples, the one-shot forms and
// the prepared forms built on them.
#include "voralin/analysis/Statistics.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "voralin/analysis/detail/StatisticsSamples.h"
#include "voralin/core/detail/Raise.h"
#include "voralin/kernels/MathUtilFunc.h"

namespace voralin {

namespace {

using namespace stats_detail;

// Empty expected bins of a one-shot chi-square test are raised to this fraction of the largest.
constexpr double kEmptyBinFloor = 1e-20;

// Size, mean and variance of one sample.
struct TSampleStats {
    // Held as double, so that quotients such as 1 / n in the tests are not integer divisions.
    double n;
    TMeanVarRec mv;
};

TSampleStats StatsOf(std::span<const double> values) {
    return {static_cast<double>(values.size()), MeanVarOf(values)};
}

// Two-sided significance of Student's t with df degrees of freedom. t = 0 is no evidence at all
// (prob 1), also where a zero spread left df undefined.
double TwoSidedT(double t, double df) {
    if (t == 0) return 1;
    // The two-sided tail written as an incomplete beta function. For t = 2 and df = 10 the
    // argument is 10 / 14, about 0.714; a larger |t| moves it towards 0 and the probability with
    // it.
    return IncompleteBeta(df / 2, 0.5, df / (df + t * t));
}

// The difference of two means over its standard error; 0 when the means agree, also for a
// zero error (identical or constant samples).
double TStatistic(double meanDiff, double standardError) {
    // Avoids 0 / 0. Different means over a zero error give an infinite t, which TwoSidedT turns
    // into probability 0 for a finite df.
    return meanDiff == 0 ? 0 : meanDiff / standardError;
}

// Student's test with one pooled variance for both samples, each weighted by its size less one.
// Sizes 5 and 9 with variances 2 and 5 give df = 12 and svar = (4 * 2 + 8 * 5) / 12 = 4.
void EqualVarianceT(const TSampleStats& s1, const TSampleStats& s2, double& t, double& prob) {
    const double df = s1.n + s2.n - 2;
    const double svar = ((s1.n - 1) * s1.mv.aVar + (s2.n - 1) * s2.mv.aVar) / df;
    const double tt =
        TStatistic(s1.mv.aMean - s2.mv.aMean, std::sqrt(svar * (1 / s1.n + 1 / s2.n)));
    prob = TwoSidedT(tt, df);
    t = tt;
}

// Welch's form: each sample contributes its own squared standard error, and the variances are not
// pooled.
void UnequalVarianceT(const TSampleStats& s1, const TSampleStats& s2, double& t, double& prob) {
    const double q1 = s1.mv.aVar / s1.n;
    const double q2 = s2.mv.aVar / s2.n;
    const double tt = TStatistic(s1.mv.aMean - s2.mv.aMean, std::sqrt(q1 + q2));
    // The degrees of freedom are usually fractional: two samples of 10 with variances 2 and 4 give
    // 16.2 instead of the pooled 18. Two zero variances make this NaN, which does not matter for
    // equal means, as TwoSidedT returns 1 before using it.
    const double df = (q1 + q2) * (q1 + q2) / (q1 * q1 / (s1.n - 1) + q2 * q2 / (s2.n - 1));
    prob = TwoSidedT(tt, df);
    t = tt;
}

// Tests the mean of the pairwise differences without forming them, through the covariance. Both
// samples must have the same length, which the callers assert, because the loop runs over x alone.
void PairedT(std::span<const double> x, const TMeanVarRec& mx, std::span<const double> y,
             const TMeanVarRec& my, double& t, double& prob) {
    const double n = static_cast<double>(x.size());
    double cov = 0;
    for (size_t i = 0; i < x.size(); ++i)
        cov += (x[i] - mx.aMean) * (y[i] - my.aMean);
    cov /= n - 1;
    // For x = 1, 2, 3 and y = 2, 3, 7 the variances are 1 and 7 and the covariance is 2.5, so sd =
    // sqrt((1 + 7 - 5) / 3) = 1 and t = -2. The differences -1, -1, -4 lead to the same value.
    const double sd = std::sqrt((mx.aVar + my.aVar - 2 * cov) / n);
    const double tt = TStatistic(mx.aMean - my.aMean, sd);
    prob = TwoSidedT(tt, n - 1);
    t = tt;
}

// Puts the larger variance on top, so f is at least 1 whichever sample comes first. df1 always
// belongs to the numerator, which is why the branches assign the sizes crosswise.
void VarianceRatio(const TSampleStats& s1, const TSampleStats& s2, double& f, double& prob) {
    double ratio, df1, df2;
    if (s1.mv.aVar > s2.mv.aVar) {
        ratio = s1.mv.aVar / s2.mv.aVar;
        df1 = s1.n - 1;
        df2 = s2.n - 1;
    } else {
        // Equal variances are a ratio of 1, also when both are 0.
        ratio = s1.mv.aVar == s2.mv.aVar ? 1 : s2.mv.aVar / s1.mv.aVar;
        df1 = s2.n - 1;
        df2 = s1.n - 1;
    }
    // Doubles one tail for a two-sided test. Variances 8 and 2 from 11 and 6 values give ratio 4,
    // df1 = 10, df2 = 5 and the argument 5 / 45. A variance of 0 against a positive one makes the
    // ratio infinite and the probability 0.
    double p = 2 * IncompleteBeta(df2 / 2, df1 / 2, df2 / (df2 + df1 * ratio));
    // The doubled tail can exceed 1 when the ratio is near 1; it is folded back, so 1.2 becomes
    // 0.8.
    if (p > 1) p = 2 - p;
    prob = p;
    f = ratio;
}

// Observed against expected counts.
void ChiSquareOne(std::span<const double> expected, std::span<const double> observed,
                  int32_t numConstraints, double& df, double& chsq, double& prob) {
    double sum = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // The expected count is the divisor below, so an empty bin cannot be used here. Callers
        // have to deal with such bins first.
        if (expected[i] <= 0) throw std::runtime_error("Expected bins may not be zero or lower");
        const double diff = observed[i] - expected[i];
        sum += diff * diff / expected[i];
    }
    // Ten bins with one constraint leave 9 degrees of freedom. If the constraints use up all bins,
    // GammaQ throws for a first argument of 0 or less, and the results stay unassigned.
    const double freedom = static_cast<double>(expected.size()) - numConstraints;
    prob = GammaQ(freedom / 2, sum / 2);
    df = freedom;
    chsq = sum;
}

// Two binned samples; a bin empty in both carries no information and costs a degree of freedom.
void ChiSquareTwo(std::span<const double> r, std::span<const double> s, int32_t numConstraints,
                  double& df, double& chsq, double& prob) {
    double freedom = static_cast<double>(r.size()) - numConstraints;
    double sum = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        if (r[i] == 0 && s[i] == 0) {
            freedom -= 1;
        } else {
            const double diff = r[i] - s[i];
            // Symmetric in both samples: counts 12 and 8 add 16 / 20 = 0.8. The counts enter as
            // they are, with no scaling for samples of different size.
            sum += diff * diff / (r[i] + s[i]);
        }
    }
    // If no degree of freedom is left, for instance because every bin is empty in both samples,
    // GammaQ throws.
    prob = GammaQ(freedom / 2, sum / 2);
    df = freedom;
    chsq = sum;
}

// The histogram of values over [lo, hi] as a row of nBins counts ("Dimension error" for
// nBins < 1).
IMatrix HistogramRow(std::span<const double> values, int32_t nBins, double lo, double hi) {
    IMatrix bins(new TDoubleMatrix(nBins, 1));
    HistogramCount(values, bins->StartElement(), nBins, lo, hi);
    return bins;
}

// Both samples counted into nBins bins over their common range.
void BinBoth(const TDoubleMatrix& data1, const TDoubleMatrix& data2, int32_t nBins, IMatrix& h1,
             IMatrix& h2) {
    // Both histograms need the same limits, otherwise bins with the same index would cover
    // different values.
    const double lo = std::min(data1.Min(), data2.Min());
    const double hi = std::max(data1.Max(), data2.Max());
    h1 = HistogramRow(RowMajorSample(data1), nBins, lo, hi);
    h2 = HistogramRow(RowMajorSample(data2), nBins, lo, hi);
}

void RequireValues(std::span<const double> values) {
    if (values.empty()) Raise("No data assigned");
}

// NaN sorts last and has no place in an empirical distribution.
void RequireNoNaN(std::span<const double> sorted) {
    // Looking at the last element is enough because the sample is sorted. It must hold at least
    // one value.
    if (std::isnan(sorted.back()))
        throw std::runtime_error("Kolmogorov-Smirnov test on NaN values");
}

// The ascending copy of a sample for the two-sample test.
TSample SortedSample(TSample values) {
    // Has to come first: RequireNoNaN reads the last element, which an empty sample does not have.
    RequireValues(values);
    QuickSortDoubles(values.data(), static_cast<int32_t>(values.size()));
    RequireNoNaN(values);
    return values;
}

// Kolmogorov's significance of the distance d for the effective size ne.
double KSSignificance(double ne, double d) {
    // The callers pass ne as a square root already. For 100 values ne is 10 and the factor 10 +
    // 0.12 + 0.011 = 10.131.
    return KSProb((ne + 0.12 + 0.11 / ne) * d);
}

// Largest distance between the empirical distribution of an ascending sample and the function
// func. The sorting is up to the caller, since the position j stands for the share of values
// passed so far.
void KSOneSorted(std::span<const double> sorted, TKSTestFunc func, double& d, double& prob) {
    RequireValues(sorted);
    const double n = static_cast<double>(sorted.size());
    double dmax = 0;
    for (size_t j = 1; j <= sorted.size(); ++j) {
        const double cdf = func(sorted[j - 1]);
        // The empirical distribution jumps at each value, so both ends of the step are compared.
        // For n = 4, j = 2 and a cdf of 0.6 the distances are 0.1 and 0.35, and the second one
        // counts.
        const double dt = std::max(std::fabs(j / n - cdf), std::fabs((j - 1) / n - cdf));
        if (dt > dmax) dmax = dt;
    }
    prob = KSSignificance(std::sqrt(n), dmax);
    d = dmax;
}

// Walks through two ascending samples as in a merge, tracking the share of each that has been
// passed.
void KSTwoSorted(std::span<const double> a, std::span<const double> b, double& d, double& prob) {
    const double n1 = static_cast<double>(a.size());
    const double n2 = static_cast<double>(b.size());
    size_t j1 = 0, j2 = 0;
    double fn1 = 0, fn2 = 0, dmax = 0;
    // Can stop when one sample is used up: its share is then 1, and the other one can only come
    // closer to it.
    while (j1 < a.size() && j2 < b.size()) {
        const double d1 = a[j1];
        const double d2 = b[j2];
        // Equal values advance both distributions at once.
        if (d1 <= d2) fn1 = static_cast<double>(++j1) / n1;
        // Compares the values read before either index moved. For samples 1, 2 and 2, 3 the shared
        // 2 gives shares 1 and 0.5, so dmax stays 0.5; advancing only the first sample there would
        // yield 1.
        if (d2 <= d1) fn2 = static_cast<double>(++j2) / n2;
        dmax = std::max(dmax, std::fabs(fn2 - fn1));
    }
    // The effective size of two samples: 50 and 50 values give 25, whose root 5 is passed on.
    prob = KSSignificance(std::sqrt(n1 * n2 / (n1 + n2)), dmax);
    d = dmax;
}

} // namespace

// ---- one-shot tests ----

void TStatTest::StudentTTest(const TDoubleMatrix& data1, const TDoubleMatrix& data2, double& t,
                             double& prob) {
    EqualVarianceT(StatsOf(RowMajorSample(data1)), StatsOf(RowMajorSample(data2)), t, prob);
}

// The handle overloads here and below only unwrap their arguments with ObjectOf and call the
// matrix form.
void TStatTest::StudentTTest(const IMatrix& data1, const IMatrix& data2, double& t, double& prob) {
    StudentTTest(ObjectOf(data1), ObjectOf(data2), t, prob);
}

void TStatTest::StudentTUTest(const TDoubleMatrix& data1, const TDoubleMatrix& data2, double& t,
                              double& prob) {
    UnequalVarianceT(StatsOf(RowMajorSample(data1)), StatsOf(RowMajorSample(data2)), t, prob);
}

void TStatTest::StudentTUTest(const IMatrix& data1, const IMatrix& data2, double& t, double& prob) {
    StudentTUTest(ObjectOf(data1), ObjectOf(data2), t, prob);
}

void TStatTest::StudentTPTest(const TDoubleMatrix& data1, const TDoubleMatrix& data2, double& t,
                              double& prob) {
    const TSample x = RowMajorSample(data1);
    const TSample y = RowMajorSample(data2);
    // Only the number of values has to agree, not the shape. Pairs are formed by position in
    // row-major order.
    VORALIN_ASSERT(x.size() == y.size(), "Error studentTPTest need same vector lengths");
    PairedT(x, MeanVarOf(x), y, MeanVarOf(y), t, prob);
}

void TStatTest::StudentTPTest(const IMatrix& data1, const IMatrix& data2, double& t, double& prob) {
    StudentTPTest(ObjectOf(data1), ObjectOf(data2), t, prob);
}

void TStatTest::FTest(const TDoubleMatrix& data1, const TDoubleMatrix& data2, double& f,
                      double& prob) {
    VarianceRatio(StatsOf(RowMajorSample(data1)), StatsOf(RowMajorSample(data2)), f, prob);
}

void TStatTest::FTest(const IMatrix& data1, const IMatrix& data2, double& f, double& prob) {
    FTest(ObjectOf(data1), ObjectOf(data2), f, prob);
}

// Takes data1 as the expected distribution and data2 as the observed one, so swapping them changes
// the result.
void TStatTest::ChiSquare1(const TDoubleMatrix& data1, const TDoubleMatrix& data2, int32_t nBins,
                           int32_t numConstraints, double& df, double& chsq, double& prob) {
    IMatrix expected, observed;
    BinBoth(data1, data2, nBins, expected, observed);
    const std::span<double> e = RowElements(*expected);
    if (std::find(e.begin(), e.end(), 0.0) != e.end()) {
        // Needed because ChiSquareOne throws for an expected count of 0. With a largest bin of 50
        // the floor is 5e-19: a bin empty on both sides adds almost nothing, while a single
        // observed value there drives the probability to 0.
        const double floor = kEmptyBinFloor * *std::max_element(e.begin(), e.end());
        // Writes through the span into the expected histogram. The raised bins still count as
        // degrees of freedom.
        for (double& bin : e)
            bin = std::max(bin, floor);
    }
    ChiSquareOne(e, RowElements(*observed), numConstraints, df, chsq, prob);
}

void TStatTest::ChiSquare1(const IMatrix& data1, const IMatrix& data2, int32_t nBins,
                           int32_t numConstraints, double& df, double& chsq, double& prob) {
    ChiSquare1(ObjectOf(data1), ObjectOf(data2), nBins, numConstraints, df, chsq, prob);
}

void TStatTest::ChiSquare2(const TDoubleMatrix& data1, const TDoubleMatrix& data2, int32_t nBins,
                           int32_t numConstraints, double& df, double& chsq, double& prob) {
    IMatrix r, s;
    // Empty bins need no floor here, since ChiSquareTwo leaves out those that are empty in both
    // samples.
    BinBoth(data1, data2, nBins, r, s);
    ChiSquareTwo(RowElements(*r), RowElements(*s), numConstraints, df, chsq, prob);
}

void TStatTest::ChiSquare2(const IMatrix& data1, const IMatrix& data2, int32_t nBins,
                           int32_t numConstraints, double& df, double& chsq, double& prob) {
    ChiSquare2(ObjectOf(data1), ObjectOf(data2), nBins, numConstraints, df, chsq, prob);
}

void TStatTest::KolmogorovSmirnov1(TDoubleMatrix& data, TKSTestFunc func, double& d, double& prob) {
    VORALIN_ASSERT(func != nullptr, "No distribution function assigned");
    // A matrix of one row is sorted in place, so the caller's data changes its order. Other shapes
    // are sorted as a copy and stay as they were.
    if (data.Height() == 1) {
        const std::span<double> row = RowElements(data);
        QuickSortDoubles(row.data(), static_cast<int32_t>(row.size()));
        KSOneSorted(row, func, d, prob);
        return;
    }
    TSample values = RowMajorSample(data);
    QuickSortDoubles(values.data(), static_cast<int32_t>(values.size()));
    KSOneSorted(values, func, d, prob);
}

void TStatTest::KolmogorovSmirnov1(const IMatrix& data, TKSTestFunc func, double& d, double& prob) {
    KolmogorovSmirnov1(ObjectOf(data), func, d, prob);
}

void TStatTest::KolmogorovSmirnov2(const TDoubleMatrix& data1, const TDoubleMatrix& data2,
                                   double& d, double& prob) {
    // The sorted copies are temporaries that live until the call has returned, so the spans made
    // from them stay valid throughout.
    KSTwoSorted(SortedSample(RowMajorSample(data1)), SortedSample(RowMajorSample(data2)), d, prob);
}

void TStatTest::KolmogorovSmirnov2(const IMatrix& data1, const IMatrix& data2, double& d,
                                   double& prob) {
    KolmogorovSmirnov2(ObjectOf(data1), ObjectOf(data2), d, prob);
}

// ---- prepared tests ----

void TStatTest::Reset() noexcept {
    // Returns to the state that each prepared test refuses. These fields also tell which
    // preparation is active: the t and F tests want a size without reference data, the chi-square
    // tests a bin count.
    fN = 0;
    fMeanVar = {0, 0};
    fRefData = nullptr;
    fMinVal = 0;
    fMaxVal = 0;
    fNumBins = 0;
}

void TStatTest::InitStudentTTest(const TDoubleMatrix& data1) {
    const TSample values = ColMajorSample(data1);
    const TMeanVarRec mv = MeanVarOf(values);
    // Comes after the computation, so an exception there leaves an earlier preparation usable. The
    // other Init methods keep the same order.
    Reset();
    fN = static_cast<int32_t>(values.size());
    fMeanVar = mv;
}

void TStatTest::InitStudentTTest(const IMatrix& data1) {
    InitStudentTTest(ObjectOf(data1));
}

void TStatTest::InitStudentFTest(const TDoubleMatrix& data1) {
    // The F test needs the same size, mean and variance, so one preparation serves the t, the
    // unequal-variance t and the F test.
    InitStudentTTest(data1);
}

void TStatTest::InitStudentFTest(const IMatrix& data1) {
    InitStudentTTest(ObjectOf(data1));
}

void TStatTest::RequireMeanVar() const {
    // Reference data marks a preparation for another kind of test, whose fields do not describe a
    // plain sample.
    VORALIN_ASSERT(fN >= 1 && !fRefData, "Call InitStudentTTest first");
}

void TStatTest::StudentTTest(const TDoubleMatrix& data2, double& t, double& prob) const {
    RequireMeanVar();
    // Only data2 is evaluated on each call; the first sample enters through its stored size, mean
    // and variance.
    EqualVarianceT({static_cast<double>(fN), fMeanVar}, StatsOf(ColMajorSample(data2)), t, prob);
}

void TStatTest::StudentTTest(const IMatrix& data2, double& t, double& prob) const {
    StudentTTest(ObjectOf(data2), t, prob);
}

void TStatTest::StudentTUTest(const TDoubleMatrix& data2, double& t, double& prob) const {
    RequireMeanVar();
    UnequalVarianceT({static_cast<double>(fN), fMeanVar}, StatsOf(ColMajorSample(data2)), t, prob);
}

void TStatTest::StudentTUTest(const IMatrix& data2, double& t, double& prob) const {
    StudentTUTest(ObjectOf(data2), t, prob);
}

void TStatTest::FTest(const TDoubleMatrix& data2, double& f, double& prob) const {
    RequireMeanVar();
    VarianceRatio({static_cast<double>(fN), fMeanVar}, StatsOf(ColMajorSample(data2)), f, prob);
}

void TStatTest::FTest(const IMatrix& data2, double& f, double& prob) const {
    FTest(ObjectOf(data2), f, prob);
}

void TStatTest::InitStudentTPTest(const TDoubleMatrix& data1) {
    // The paired test needs the single values, not just mean and variance. They must keep the
    // order that ColMajorSample gives the second sample, as pairs are matched by position.
    IMatrix reference(data1.AsVector(true));
    const TMeanVarRec mv = MeanVarOf(RowElements(*reference));
    Reset();
    fN = reference->Width();
    fMeanVar = mv;
    fRefData = reference;
}

void TStatTest::InitStudentTPTest(const IMatrix& data1) {
    InitStudentTPTest(ObjectOf(data1));
}

void TStatTest::StudentTPTest(const TDoubleMatrix& data2, double& t, double& prob) const {
    VORALIN_ASSERT(fRefData && fNumBins == 0 && fN >= 1,
                   "Call InitStudentTPTest with the reference dataset first");
    const TSample y = ColMajorSample(data2);
    // PairedT reads y at every index of the reference, so a shorter sample would be read past its
    // end.
    VORALIN_ASSERT(y.size() == static_cast<size_t>(fRefData->Width()), "Pairwise length is wrong");
    PairedT(RowElements(*fRefData), fMeanVar, y, MeanVarOf(y), t, prob);
}

void TStatTest::StudentTPTest(const IMatrix& data2, double& t, double& prob) const {
    StudentTPTest(ObjectOf(data2), t, prob);
}

void TStatTest::InitChisquareTest(const TDoubleMatrix& data1, int32_t nBins) {
    // The range of the reference alone fixes the bins, and every later sample is counted into
    // these same limits.
    const double lo = data1.Min();
    const double hi = data1.Max();
    IMatrix bins = HistogramRow(ColMajorSample(data1), nBins, lo, hi);
    Reset();
    fMinVal = lo;
    fMaxVal = hi;
    fNumBins = nBins;
    fRefData = bins;
}

void TStatTest::InitChisquareTest(const IMatrix& data1, int32_t nBins) {
    InitChisquareTest(ObjectOf(data1), nBins);
}

void TStatTest::ChiSquare1(const TDoubleMatrix& data2, int32_t numConstraints, double& df,
                           double& chsq, double& prob) const {
    if (fNumBins == 0) throw std::runtime_error("Error - call InitChiSquare1 first");
    const IMatrix observed = HistogramRow(ColMajorSample(data2), fNumBins, fMinVal, fMaxVal);
    // The reference bins are used without a floor, unlike in the one-shot form, so an empty one
    // ends in the exception of ChiSquareOne.
    ChiSquareOne(RowElements(*fRefData), RowElements(*observed), numConstraints, df, chsq, prob);
}

void TStatTest::ChiSquare1(const IMatrix& data2, int32_t numConstraints, double& df, double& chsq,
                           double& prob) const {
    ChiSquare1(ObjectOf(data2), numConstraints, df, chsq, prob);
}

void TStatTest::ChiSquare2(const TDoubleMatrix& data2, int32_t numConstraints, double& df,
                           double& chsq, double& prob) const {
    if (fNumBins == 0) throw std::runtime_error("Error - call InitChiSquare1 first");
    const IMatrix r = HistogramRow(ColMajorSample(data2), fNumBins, fMinVal, fMaxVal);
    // The order of the two histograms does not matter, because the formula is symmetric.
    ChiSquareTwo(RowElements(*r), RowElements(*fRefData), numConstraints, df, chsq, prob);
}

void TStatTest::ChiSquare2(const IMatrix& data2, int32_t numConstraints, double& df, double& chsq,
                           double& prob) const {
    ChiSquare2(ObjectOf(data2), numConstraints, df, chsq, prob);
}

void TStatTest::InitKolmogorv2Test(const TDoubleMatrix& data1) {
    IMatrix reference(data1.AsVector(true));
    const std::span<double> values = RowElements(*reference);
    // Sorting once here spares each later test the work for the reference; only the new sample is
    // then sorted per call.
    QuickSortDoubles(values.data(), static_cast<int32_t>(values.size()));
    // Checked before Reset(), so a reference with NaN values is refused without losing the
    // previous preparation.
    RequireNoNaN(values);
    Reset();
    fN = reference->Width();
    fRefData = reference;
}

void TStatTest::InitKolmogorv2Test(const IMatrix& data1) {
    InitKolmogorv2Test(ObjectOf(data1));
}

void TStatTest::KolmogorovSmirnov2(const TDoubleMatrix& data2, double& d, double& prob) const {
    // The paired test keeps a reference row too, but in its own order.
    if (fN == 0 || !fRefData || fNumBins != 0 || fRefData->Width() != fN ||
        !std::is_sorted(RowElements(*fRefData).begin(), RowElements(*fRefData).end()))
        throw std::runtime_error("Call InitKolmogorv2Test first");
    // SortedSample works on a copy of data2 and throws if it is empty or contains NaN.
    KSTwoSorted(RowElements(*fRefData), SortedSample(ColMajorSample(data2)), d, prob);
}

void TStatTest::KolmogorovSmirnov2(const IMatrix& data2, double& d, double& prob) const {
    KolmogorovSmirnov2(ObjectOf(data2), d, prob);
}

} // namespace voralin
