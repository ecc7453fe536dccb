// Classical significance tests on samples held in matrices, histograms and densities.
//
// A sample is a matrix whose window elements are taken as one vector: a single row as it is,
// other shapes row by row in the one-shot tests and column by column (AsVector(true)) in the
// prepared tests; the order matters only for the paired test. Means and variances are the
// arithmetic mean and the unbiased variance (divided by 1 for a single value).
//
// Every test gives its statistic and its significance prob, the probability of a statistic at
// least as extreme when the null hypothesis holds (equal means, equal variances, equal or the
// given distribution): small prob rejects it. The special functions behind the probabilities
// are in SpecialFunctions.h.
//
// TStatTest is used in two ways: the static one-shot tests on two samples, or an object that
// prepares a reference sample once (one of the Init methods, each replacing any previous
// preparation) and then tests many samples against it. The prepared state persists as
// "Statistics" with the properties "StatMean", "StatVar", "StatN", "StatNBins", "StatMinVal",
// "StatMaxVal" and, when there is one, the matrix "StatData".
#pragma once

#include <cstdint>
#include <string>

#include "voralin/analysis/SpecialFunctions.h"
#include "voralin/matrix/Matrix.h"

namespace voralin {

// The hypothesised cumulative distribution of the one-sample Kolmogorov-Smirnov test.
using TKSTestFunc = double (*)(double x);

// Statistical tests of samples, histograms and densities.
class TStatTest : public TBaseMathPersistence {
public:
    // ---- one-shot tests of data2 against data1 ----

    // Student's t for equal means, equal variances assumed: t = (m1 - m2) / (s √(1/n1 + 1/n2))
    // with the pooled variance s², n1 + n2 - 2 degrees of freedom; prob is two-sided.
    static void StudentTTest(const TDoubleMatrix& data1, const TDoubleMatrix& data2, double& t,
                             double& prob);
    static void StudentTTest(const IMatrix& data1, const IMatrix& data2, double& t, double& prob);
    // Welch's t for unequal variances, with the Welch-Satterthwaite degrees of freedom.
    static void StudentTUTest(const TDoubleMatrix& data1, const TDoubleMatrix& data2, double& t,
                              double& prob);
    static void StudentTUTest(const IMatrix& data1, const IMatrix& data2, double& t, double& prob);
    // Paired t on the differences of element i of data1 and of data2 (n - 1 degrees of freedom).
    // Samples of different lengths fail the assertion "Error studentTPTest need same vector
    // lengths".
    static void StudentTPTest(const TDoubleMatrix& data1, const TDoubleMatrix& data2, double& t,
                              double& prob);
    static void StudentTPTest(const IMatrix& data1, const IMatrix& data2, double& t, double& prob);
    // f = the larger variance over the smaller; prob is two-sided.
    static void FTest(const TDoubleMatrix& data1, const TDoubleMatrix& data2, double& f,
                      double& prob);
    static void FTest(const IMatrix& data1, const IMatrix& data2, double& f, double& prob);

    // Chi-square on histograms of nBins bins over the common range of both samples, with
    // df = nBins - numConstraints degrees of freedom. ChiSquare1: data2's counts observed
    // against data1's expected (empty expected bins are raised to 1e-20 of the largest);
    // ChiSquare2: two binned samples, each bin empty in both losing one degree of freedom.
    static void ChiSquare1(const TDoubleMatrix& data1, const TDoubleMatrix& data2, int32_t nBins,
                           int32_t numConstraints, double& df, double& chsq, double& prob);
    static void ChiSquare1(const IMatrix& data1, const IMatrix& data2, int32_t nBins,
                           int32_t numConstraints, double& df, double& chsq, double& prob);
    static void ChiSquare2(const TDoubleMatrix& data1, const TDoubleMatrix& data2, int32_t nBins,
                           int32_t numConstraints, double& df, double& chsq, double& prob);
    static void ChiSquare2(const IMatrix& data1, const IMatrix& data2, int32_t nBins,
                           int32_t numConstraints, double& df, double& chsq, double& prob);

    // d = the largest distance between the sample's empirical distribution and func. A
    // single-row data is sorted in place (the caller's row comes back ascending); other shapes
    // are copied first.
    static void KolmogorovSmirnov1(TDoubleMatrix& data, TKSTestFunc func, double& d, double& prob);
    static void KolmogorovSmirnov1(const IMatrix& data, TKSTestFunc func, double& d, double& prob);
    // d = the largest distance between the two empirical distributions (the samples are copied).
    // std::runtime_error "Kolmogorov-Smirnov test on NaN values" for a sample holding NaN.
    static void KolmogorovSmirnov2(const TDoubleMatrix& data1, const TDoubleMatrix& data2,
                                   double& d, double& prob);
    static void KolmogorovSmirnov2(const IMatrix& data1, const IMatrix& data2, double& d,
                                   double& prob);

    // Counts of nBins bins, owned by the caller. RowWise: nBins wide, one row per data row;
    // otherwise as wide as data and nBins high, one column per data column. Bins 0 .. nBins - 2
    // are (max - min)/(nBins - 1) wide from min on, the last bin takes the values ≥ max, values
    // below min land in bin 0. Without a range each row (column) is counted over its own
    // minimum and maximum.
    [[nodiscard]] static TDoubleMatrix* Histogram(const TDoubleMatrix& data, int32_t nBins,
                                                  bool RowWise);
    [[nodiscard]] static TDoubleMatrix* Histogram(const TDoubleMatrix& data, int32_t nBins,
                                                  double minVal, double maxVal, bool RowWise);
    [[nodiscard]] static IMatrix HistogramIntf(const IMatrix& data, int32_t nBins, bool RowWise);
    [[nodiscard]] static IMatrix HistogramIntf(const IMatrix& data, int32_t nBins, double minVal,
                                               double maxVal, bool RowWise);

    // Densities (probabilities for the discrete ones) at the elements of x, row by row: a new
    // row of x's length, 0 where the distribution has no mass.
    // 1/(b - a) on [a, b).
    [[nodiscard]] static TDoubleMatrix* UniformPDF(const TDoubleMatrix& x, double a, double b);
    [[nodiscard]] static TDoubleMatrix* NormalPDF(const TDoubleMatrix& x, double mu, double sigma);
    // ln x normal with mean mu and deviation sigma; x > 0.
    [[nodiscard]] static TDoubleMatrix* LogNormalPDF(const TDoubleMatrix& X, double mu,
                                                     double sigma);
    // At integers k ≥ 0 (within 1e-6): lambda^k e^-lambda / k!.
    [[nodiscard]] static TDoubleMatrix* PoissonPDF(const TDoubleMatrix& x, double lambda);
    // x ≥ 0: x/sigma² exp(-x²/(2 sigma²)).
    [[nodiscard]] static TDoubleMatrix* RayleighPDF(const TDoubleMatrix& x, double sigma);
    // x > 0, with the rate lambda: lambda k (lambda x)^(k-1) exp(-(lambda x)^k). Assertions
    // "lambda needs to be > 0", "k needs to be > 0".
    [[nodiscard]] static TDoubleMatrix* WeibullPDF(const TDoubleMatrix& x, double lambda, double k);
    // x ≥ 0, with the mean lambda: exp(-x/lambda)/lambda. Assertion "lambda needs to be > 0".
    [[nodiscard]] static TDoubleMatrix* ExpPDF(const TDoubleMatrix& x, double lambda);
    // At integers 0 ≤ k ≤ n (within 1e-6): C(n, k) p^k (1-p)^(n-k). Assertions
    // "Error has to be in [0, 1]" for p, "Error n needs to be >= 0".
    [[nodiscard]] static TDoubleMatrix* BinomPDF(const TDoubleMatrix& x, int32_t n, double p);

    // ---- prepared tests ----

    // The reference sample's size, mean and variance for the t and F tests (InitStudentFTest is
    // the same preparation).
    void InitStudentTTest(const TDoubleMatrix& data1);
    void InitStudentTTest(const IMatrix& data1);
    void InitStudentFTest(const TDoubleMatrix& data1);
    void InitStudentFTest(const IMatrix& data1);
    // The tests of the one-shot forms with the reference as data1. Assertion
    // "Call InitStudentTTest first" without that preparation.
    void StudentTTest(const TDoubleMatrix& data2, double& t, double& prob) const;
    void StudentTTest(const IMatrix& data2, double& t, double& prob) const;
    void StudentTUTest(const TDoubleMatrix& data2, double& t, double& prob) const;
    void StudentTUTest(const IMatrix& data2, double& t, double& prob) const;
    void FTest(const TDoubleMatrix& data2, double& f, double& prob) const;
    void FTest(const IMatrix& data2, double& f, double& prob) const;

    // Keeps a copy of the reference for the paired test. StudentTPTest: assertions
    // "Call InitStudentTPTest with the reference dataset first" and "Pairwise length is wrong".
    void InitStudentTPTest(const TDoubleMatrix& data1);
    void InitStudentTPTest(const IMatrix& data1);
    void StudentTPTest(const TDoubleMatrix& data2, double& t, double& prob) const;
    void StudentTPTest(const IMatrix& data2, double& t, double& prob) const;

    // Keeps data1's histogram of nBins bins over data1's range; the samples tested later are
    // counted over that same range. std::runtime_error "Error - call InitChiSquare1 first"
    // without that preparation.
    void InitChisquareTest(const TDoubleMatrix& data1, int32_t nBins);
    void InitChisquareTest(const IMatrix& data1, int32_t nBins);
    void ChiSquare1(const TDoubleMatrix& data2, int32_t numConstraints, double& df, double& chsq,
                    double& prob) const;
    void ChiSquare1(const IMatrix& data2, int32_t numConstraints, double& df, double& chsq,
                    double& prob) const;
    void ChiSquare2(const TDoubleMatrix& data2, int32_t numConstraints, double& df, double& chsq,
                    double& prob) const;
    void ChiSquare2(const IMatrix& data2, int32_t numConstraints, double& df, double& chsq,
                    double& prob) const;

    // Keeps the reference sorted. std::runtime_error "Call InitKolmogorv2Test first" without it
    // (also when the kept row is a paired test's reference that is not in ascending order).
    void InitKolmogorv2Test(const TDoubleMatrix& data1);
    void InitKolmogorv2Test(const IMatrix& data1);
    void KolmogorovSmirnov2(const TDoubleMatrix& data2, double& d, double& prob) const;
    void KolmogorovSmirnov2(const IMatrix& data2, double& d, double& prob) const;

    // The prepared state.
    int32_t N() const noexcept { return fN; }
    TMeanVarRec MeanVar() const noexcept { return fMeanVar; }
    // The kept reference (a row) or histogram (nBins wide), null when there is none.
    TDoubleMatrix* RefData() const noexcept { return fRefData.get(); }
    double MinVal() const noexcept { return fMinVal; }
    double MaxVal() const noexcept { return fMaxVal; }
    int32_t NumBins() const noexcept { return fNumBins; }

    // ---- persistence ----
    std::string ClassIdentifier() const override;
    void DefineProps() override;
    TPersistPropType PropTypeOfName(const std::string& Name) const override;
    void OnLoadDoubleProperty(const std::string& Name, double Value) override;
    void OnLoadIntProperty(const std::string& Name, int32_t Value) override;
    bool OnLoadObject(const std::string& Name, TBaseMathPersistence* Obj) override;
    // Rejects a stored state that no preparation leaves (EPersistenceFormatError).
    void OnLoadFinished() override;

private:
    // Forgets every preparation.
    void Reset() noexcept;
    void RequireMeanVar() const;

    int32_t fN = 0;
    TMeanVarRec fMeanVar{0, 0};
    IMatrix fRefData;
    double fMinVal = 0;
    double fMaxVal = 0;
    int32_t fNumBins = 0;
};

} // namespace voralin
