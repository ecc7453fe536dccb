/*
 * Checks TMatrixPCA against results worked out separately with plain loops: seeded example data
 * goes through a decomposition, and the eigenpairs are then tested against a covariance computed
 * here. Matrices hold one example per column and are addressed as (column, row), so width is the
 * number of examples and height the number of features. A PCA object carries its results from one
 * run to the next, which is why several failure tests run a good decomposition first and then look
 * for it to be gone. The persistence tests send objects through Save and Load in memory and feed
 * the reader contradictory records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/MatrixElements.h"
#include "support/StoredPCAProps.h"
#include "voralin/analysis/PCA.h"
#include "voralin/matrix/BinaryPersistence.h"
#include "voralin/random/RandomEng.h"

using namespace voralin;
using voralin::testing::ElementsOf;

namespace {

using TOwned = std::unique_ptr<TDoubleMatrix>;
using TVec = std::vector<double>;

constexpr double kEps = std::numeric_limits<double>::epsilon();

// d features x N examples (one per column): feature r scaled by scales[r] and mixed with its
// neighbour, so that the principal axes are not the coordinate axes.
IMatrix Examples(int32_t d, int32_t N, int32_t seed, const TVec& scales = {}) {
    // The generator is local and seeded by the caller, so the same arguments give the same matrix;
    // tests with different cut rules can rely on sharing one data set.
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(seed);
    IMatrix X(new TDoubleMatrix(N, d, 0.0));
    for (int32_t j = 0; j < N; ++j) {
        TVec z(d);
        // Features beyond the end of scales fall back to 1 / (r + 1), so the default spreads are
        // 1, 1/2, 1/3 and so on, which keeps the variances apart.
        for (int32_t r = 0; r < d; ++r)
            z[r] = rnd.RandGauss() * (r < int32_t(scales.size()) ? scales[r] : 1.0 / (r + 1));
        // Needs the complete z, because row r also reads z[r + 1]. The last feature has no
        // neighbour and stays unmixed; the offset 1.5 gives the data a mean that the decomposition
        // has to remove.
        for (int32_t r = 0; r < d; ++r)
            X->SetItems(j, r, 1.5 + z[r] + (r + 1 < d ? 0.5 * z[r + 1] : 0.0));
    }
    return X;
}

// The covariance (divisor N - 1) of examples stored one per column, on plain arrays.
std::vector<TVec> Covariance(const TDoubleMatrix& X) {
    const int32_t d = X.Height(), N = X.Width();
    // The mean must be finished for every feature before the products below, since each entry
    // C[a][b] uses two of them.
    TVec mean(d, 0.0);
    for (int32_t r = 0; r < d; ++r) {
        for (int32_t j = 0; j < N; ++j)
            mean[r] += X.GetItems(j, r);
        mean[r] /= N;
    }
    std::vector<TVec> C(d, TVec(d, 0.0));
    for (int32_t a = 0; a < d; ++a)
        for (int32_t b = 0; b < d; ++b) {
            for (int32_t j = 0; j < N; ++j)
                C[a][b] += (X.GetItems(j, a) - mean[a]) * (X.GetItems(j, b) - mean[b]);
            // Divides by (N - 1), so at least two examples are required; one example would give 0
            // / 0. The weighted counterpart further down divides by the sum of the weights
            // instead.
            C[a][b] /= N - 1;
        }
    return C;
}

double Trace(const std::vector<TVec>& C) {
    double t = 0;
    for (size_t i = 0; i < C.size(); ++i)
        t += C[i][i];
    return t;
}

// Supplies the magnitude by which rounding tolerances are scaled, so that a bound such as 8 * kEps
// * MaxAbs(X) is relative to the size of the data.
double MaxAbs(const TDoubleMatrix& m) {
    double r = 0;
    for (double v : ElementsOf(m))
        r = std::max(r, std::fabs(v));
    return r;
}

// C e = λ e for every kept direction, the directions orthonormal, λ decreasing.
void ExpectEigenpairsOf(const std::vector<TVec>& C, TMatrixPCA& pca, double tol) {
    // The object must have been built with pcaEigVals. Without it EigVals() is a fresh matrix of
    // height 1, and the height check below fails for more than one mode.
    const int32_t d = int32_t(C.size()), k = pca.NumModes();
    TDoubleMatrix& E = pca.EigVecs();
    TDoubleMatrix& L = pca.EigVals();
    // A failed ASSERT here returns from this helper only; the calling test carries on with its own
    // checks.
    ASSERT_EQ(E.Height(), d);
    ASSERT_EQ(L.Height(), k);
    for (int32_t i = 0; i < k; ++i) {
        const double lambda = L.GetItems(0, i);
        // A variance that is zero in exact arithmetic may come out slightly negative, hence the
        // bound -tol rather than 0. The ordering check allows the same slack for nearly equal
        // neighbours.
        EXPECT_GE(lambda, -tol);
        if (i > 0) {
            EXPECT_LE(lambda, L.GetItems(0, i - 1) + tol);
        }
        // Compares C e with λ e feature by feature. This holds for either sign of e, so the
        // arbitrary sign of an eigenvector does not matter.
        for (int32_t a = 0; a < d; ++a) {
            double Ce = 0;
            for (int32_t b = 0; b < d; ++b)
                Ce += C[a][b] * E.GetItems(i, b);
            EXPECT_NEAR(Ce, lambda * E.GetItems(i, a), tol) << "direction " << i;
        }
        // Running m up to and including i covers each pair once, plus the unit length at m == i.
        // The bound depends on d alone, not on the data: for d = 3 it is 192 epsilons, about
        // 4.3e-14.
        for (int32_t m = 0; m <= i; ++m) {
            double dot = 0;
            for (int32_t a = 0; a < d; ++a)
                dot += E.GetItems(i, a) * E.GetItems(m, a);
            EXPECT_NEAR(dot, m == i ? 1.0 : 0.0, 64 * d * kEps);
        }
    }
}

// ---- decompositions over shapes ----

struct TShape {
    // d is the number of features and N the number of examples, the reverse of the (width, height)
    // order in which the matrices are constructed.
    int32_t d, N;
};

class PCAShapes : public ::testing::TestWithParam<TShape> {};

TEST_P(PCAShapes, KeepsEveryComponentAsEigenpairsOfTheCovariance) {
    const auto [d, N] = GetParam();
    IMatrix X = Examples(d, N, 100 + d * N);
    // A copy of the elements, compared exactly afterwards: the decomposition must leave the
    // caller's matrix untouched, and Covariance below reads that same matrix.
    const TVec before = ElementsOf(*X);
    TMatrixPCA pca({pcaEigVals, pcaTransposedEigVec});
    // With relative set to false the cut is a number of components, so passing d asks for all of
    // them.
    ASSERT_TRUE(pca.PCA(X, d, false));
    EXPECT_EQ(ElementsOf(*X), before);

    const auto C = Covariance(*X);
    // Rounding grows with the larger dimension and with the total variance. The floor of 1.0 stops
    // the bound from collapsing when the trace is small; for 2 x 100 it is at least 25600
    // epsilons, about 5.7e-12.
    const double tol = 256 * std::max(d, N) * kEps * std::max(1.0, Trace(C));
    // With fewer examples than features, N components span the mean-free data.
    EXPECT_EQ(pca.NumModes(), std::min(d, N));
    ExpectEigenpairsOf(C, pca, tol);
    // The eigenvalues add up to the trace even when only N of d components are kept, because the
    // directions left out carry no variance.
    double sum = 0;
    for (double v : ElementsOf(pca.EigVals()))
        sum += v;
    EXPECT_NEAR(sum, Trace(C), tol);
    // The mean is the mean example; the cached transpose is the transpose.
    for (int32_t r = 0; r < d; ++r) {
        double m = 0;
        for (int32_t j = 0; j < N; ++j)
            m += X->GetItems(j, r) / N;
        EXPECT_NEAR(pca.Mean().GetItems(0, r), m, 8 * kEps * MaxAbs(*X));
    }
    // Transpose() returns a matrix the caller has to free, hence the owning pointer. The
    // comparison is exact, since transposing moves values without arithmetic.
    TOwned ET(pca.EigVecs().Transpose());
    EXPECT_EQ(ElementsOf(pca.EigVecsT()), ElementsOf(*ET));
}

TEST_P(PCAShapes, ProjectionThenReconstructionGivesTheExampleBack) {
    const auto [d, N] = GetParam();
    IMatrix X = Examples(d, N, 7 + d);
    TMatrixPCA pca;
    ASSERT_TRUE(pca.PCA(X, d, false));
    // Samples at most a handful of columns: N = 100 steps by 20 and visits 0, 20, 40, 60 and 80,
    // while for N below 5 the max keeps the step at 1 so that the loop advances.
    for (int32_t j = 0; j < N; j += std::max(1, N / 5)) {
        // Narrows X to column j, so that the projection sees a single example and GetItems(0, r)
        // below reads that column. Reconstruction is possible even for d > N, because a training
        // example lies in the span of the kept directions around the mean.
        X->SetSubMatrix(j, 0, 1, d);
        IMatrix features(pca.ProjectToFeatureSpace(*X));
        ASSERT_EQ(features->Height(), pca.NumModes());
        IMatrix back(pca.Reconstruct(*features));
        for (int32_t r = 0; r < d; ++r)
            EXPECT_NEAR(back->GetItems(0, r), X->GetItems(0, r), 64 * d * kEps * MaxAbs(*X));
        // The window is part of the matrix's state, so it has to be lifted before the next column
        // is selected.
        X->UseFullMatrix();
    }
}

// The shapes cover a single feature, a square matrix, more examples than features, and fewer. For
// 8 x 4 and 6 x 2 the expected number of modes is N, that is 4 and 2.
INSTANTIATE_TEST_SUITE_P(Sizes, PCAShapes,
                         ::testing::Values(TShape{2, 100}, TShape{1, 10}, TShape{5, 5},
                                           TShape{3, 40}, TShape{8, 4}, TShape{6, 2},
                                           TShape{12, 30}));

TEST(PCA, TwoDimensionalDataGivesTheVariancesAlongItsAxes) {
    // Axis-aligned by construction: x has variance 4, y variance 1 (divisor N - 1).
    const int32_t N = 100;
    IMatrix X(new TDoubleMatrix(N, 2, 0.0));
    // The signs run (+,+), (-,+), (+,-), (-,-) and repeat every four examples. As 100 is a
    // multiple of 4, both features average to their offsets 3 and -1 and their products cancel, so
    // the covariance is diagonal.
    for (int32_t j = 0; j < N; ++j) {
        X->SetItems(j, 0, (j % 2 == 0 ? 2.0 : -2.0) + 3.0);
        X->SetItems(j, 1, (j % 4 < 2 ? 1.0 : -1.0) - 1.0);
    }
    TMatrixPCA pca({pcaEigVals});
    ASSERT_TRUE(pca.PCA(X, 2, false));
    ASSERT_EQ(pca.NumModes(), 2);
    // The squared deviations sum to 4 * 100 and 1 * 100; divided by 99 they give about 4.04 and
    // 1.01.
    const double varX = 4.0 * N / (N - 1), varY = 1.0 * N / (N - 1);
    EXPECT_NEAR(pca.EigVals().GetItems(0, 0), varX, 64 * kEps * varX);
    // The bound for the smaller variance is scaled by varX as well, since its rounding error
    // follows the largest eigenvalue.
    EXPECT_NEAR(pca.EigVals().GetItems(0, 1), varY, 64 * kEps * varX);
    // Only the absolute value is fixed, because an eigenvector may come out with either sign.
    EXPECT_NEAR(std::fabs(pca.EigVecs().GetItems(0, 0)), 1.0, 64 * kEps);
    EXPECT_NEAR(std::fabs(pca.EigVecs().GetItems(1, 1)), 1.0, 64 * kEps);
}

// With N = 1 the divisor N - 1 is zero, yet the variance must be exactly 0 and not NaN. The mean
// is the example itself, so its features are zero and the reconstruction returns the mean bit for
// bit.
TEST(PCA, SingleExampleHasNoVariance) {
    TDoubleMatrix X({1.0, -2.0, 3.5}, 1, 3);
    TMatrixPCA pca({pcaEigVals});
    ASSERT_TRUE(pca.PCA(X, 3, false));
    ASSERT_EQ(pca.NumModes(), 1);
    EXPECT_EQ(pca.EigVals().GetItems(0, 0), 0.0);
    EXPECT_EQ(ElementsOf(pca.Mean()), ElementsOf(X));
    IMatrix f(pca.ProjectToFeatureSpace(X));
    IMatrix back(pca.Reconstruct(*f));
    EXPECT_EQ(ElementsOf(*back), ElementsOf(X));
}

// ---- the cut ----

struct TCutCase {
    const char* name;
    // A number of components when relative is false, a fraction of the total variance when it is
    // true.
    double cutEps;
    bool relative;
    int32_t expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const TCutCase& c, std::ostream* os) {
    *os << c.name;
}

// Variances about 9, 4 and 1 along three mixed axes: fractions 0.64, 0.93 and 1 of the total.
class PCACut : public ::testing::TestWithParam<TCutCase> {};

// A cut removes directions, which are columns, so the height of EigVecs() stays at the 3 features
// while the width and the number of eigenvalues shrink.
TEST_P(PCACut, KeepsTheLeadingComponentsAtLeastOne) {
    const TCutCase& c = GetParam();
    IMatrix X = Examples(3, 400, 5, {3.0, 2.0, 1.0});
    TMatrixPCA pca({pcaEigVals});
    ASSERT_TRUE(pca.PCA(X, c.cutEps, c.relative));
    EXPECT_EQ(pca.NumModes(), c.expected);
    EXPECT_EQ(pca.EigVals().Height(), c.expected);
    EXPECT_EQ(pca.EigVecs().Height(), 3);
}

// An absolute cut of 0 still keeps one component, 1.6 counts as 2, and 10 is capped at 3. A
// relative cut keeps the components whose running share stays within it: at 0.8 the first fits but
// the first two together exceed it, so one remains; at 0.99 two fit; at 1 all three do.
INSTANTIATE_TEST_SUITE_P(
    Modes, PCACut,
    ::testing::Values(TCutCase{"absolute0", 0, false, 1}, TCutCase{"absolute1", 1, false, 1},
                      TCutCase{"absolute2", 2, false, 2}, TCutCase{"absolute1_6", 1.6, false, 2},
                      TCutCase{"absolute3", 3, false, 3}, TCutCase{"absolute10", 10, false, 3},
                      TCutCase{"relative0", 0, true, 1}, TCutCase{"relative0_5", 0.5, true, 1},
                      TCutCase{"relative0_8", 0.8, true, 1},
                      TCutCase{"relative0_99", 0.99, true, 2}, TCutCase{"relative1", 1, true, 3}),
    [](const ::testing::TestParamInfo<TCutCase>& info) { return std::string(info.param.name); });

// Components without variance (or with less than the rounding of the others' sum) still count:
// absolute mode keeps exactly the number asked for, at most all.
TEST(PCA, AbsoluteCutKeepsExactlyTheNumberAskedFor) {
    const auto dataOf = [](int32_t d, int32_t N, double spread) {
        // Examples on a line through (1, 2, ..., d), off it only by +-spread in feature 0.
        IMatrix X(new TDoubleMatrix(N, d, 0.0));
        // With spread 0 feature r is (r + 1) times feature 0, so the data has a single direction
        // with variance. A spread of 1e-12 adds a second one of about 1e-24, far below the
        // rounding of the first.
        for (int32_t j = 0; j < N; ++j)
            for (int32_t r = 0; r < d; ++r)
                X->SetItems(j, r, (r + 1) * (0.5 + j) + (r == 0 ? spread * (j % 2 ? 1 : -1) : 0.0));
        return X;
    };
    struct TCase {
        const char* what;
        IMatrix X;
        double cut;
        int32_t expected;
    };
    // The last case asks for 9 and gets 5, the smaller of 5 features and 8 examples; the constant
    // matrices show that components with zero variance are counted too.
    const TCase cases[] = {
        {"2 x 2, asked for 1", dataOf(2, 2, 0.0), 1, 1},
        {"constant 4 x 6, asked for 1", IMatrix(new TDoubleMatrix(6, 4, 3.0)), 1, 1},
        {"constant 4 x 6, asked for 3", IMatrix(new TDoubleMatrix(6, 4, 3.0)), 3, 3},
        {"line in 3 features, asked for 2", dataOf(3, 50, 0.0), 2, 2},
        {"variance 1e-24 beside 1e3, asked for 1", dataOf(3, 50, 1e-12), 1, 1},
        {"variance 1e-24 beside 1e3, asked for 2", dataOf(3, 50, 1e-12), 2, 2},
        {"line in 5 features, asked for 9", dataOf(5, 8, 0.0), 9, 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TMatrixPCA pca({pcaEigVals});
        ASSERT_TRUE(pca.PCA(c.X, c.cut, false));
        EXPECT_EQ(pca.NumModes(), c.expected);
        EXPECT_EQ(pca.EigVals().Height(), c.expected);
    }
}

// The default object has no keep flags, so the eigenvalues serve the cut and are then released,
// while the number of modes remains available.
TEST(PCA, CutWithoutKeepingEigenvaluesDropsThem) {
    IMatrix X = Examples(3, 50, 2);
    TMatrixPCA pca;
    ASSERT_TRUE(pca.PCA(X, 1, false));
    EXPECT_EQ(pca.NumModes(), 1);
    // Dropped: the property hands out a fresh empty matrix.
    EXPECT_EQ(ElementsOf(pca.EigVals()), TVec{0.0});
}

TEST(PCA, RelativeCutOutsideTheUnitIntervalFailsTheAssertion) {
    IMatrix X = Examples(3, 20, 2);
    for (double cut : {1.5, -0.1}) {
        TMatrixPCA pca;
        // Leaves two modes in the object, so that the zero expected after the failed run proves
        // that old results were cleared.
        ASSERT_TRUE(pca.PCA(X, 2, false));
        try {
            (void)pca.PCA(X, cut, true);
            ADD_FAILURE() << "no assertion for " << cut;
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), "error cut eps is not between 0 and 1");
        }
        // The failed run leaves the object empty.
        EXPECT_EQ(pca.NumModes(), 0);
    }
}

// ---- keep flags and the empty object ----

TEST(PCA, KeepFlagsDecideWhatStays) {
    IMatrix X = Examples(4, 9, 3);
    TMatrixPCA plain;
    ASSERT_TRUE(plain.PCA(X, 4, false));
    EXPECT_EQ(plain.MeanNormExamples(), nullptr);

    TMatrixPCA keeping({pcaMeanNormalizedData});
    ASSERT_TRUE(keeping.PCA(X, 4, false));
    ASSERT_NE(keeping.MeanNormExamples(), nullptr);
    const TDoubleMatrix& M = *keeping.MeanNormExamples();
    ASSERT_EQ(M.Width(), 9);
    ASSERT_EQ(M.Height(), 4);
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t j = 0; j < 9; ++j)
            EXPECT_NEAR(M.GetItems(j, r), X->GetItems(j, r) - keeping.Mean().GetItems(0, r),
                        8 * kEps * MaxAbs(*X));
}

TEST(PCA, FreshObjectIsEmptyAndRefusesToProject) {
    TMatrixPCA pca;
    EXPECT_EQ(pca.NumModes(), 0);
    EXPECT_EQ(ElementsOf(pca.EigVals()), TVec{0.0});
    TDoubleMatrix example(1, 3, 1.0), res(1, 2, 0.0), features(1, 2, 0.0);
    const std::string msg = "PCA object not initialized";
    // Catches EPCAException alone; another exception type escapes the lambda and fails the test.
    // The message must be the one about initialization, not one about dimensions.
    auto expectMessage = [&msg](const std::function<void()>& f) {
        try {
            f();
            ADD_FAILURE() << "nothing thrown";
        } catch (const EPCAException& e) {
            EXPECT_EQ(std::string(e.what()), msg);
        }
    };
    expectMessage([&] { (void)pca.ProjectToFeatureSpace(example); });
    expectMessage([&] { pca.ProjectToFeatureSpace(example, res, 0); });
    expectMessage([&] { (void)pca.Reconstruct(features); });
}

TEST(PCA, ShapeErrorsOfProjectionAndReconstruction) {
    IMatrix X = Examples(3, 30, 4);
    TMatrixPCA pca;
    ASSERT_TRUE(pca.PCA(X, 2, false));
    // The shapes below are wrong only against 3 features and 2 modes, so both numbers have to hold
    // first.
    ASSERT_EQ(pca.NumModes(), 2);
    struct TCase {
        // The callables capture the matrices by reference, so these have to be declared before the
        // table and outlive it.
        std::function<void()> call;
        const char* message;
    };
    // Each matrix breaks one rule: 4 features instead of 3, a result of height 3 instead of 2, and
    // 3 feature values instead of 2. wideFeatures has the right count of 2 but lies in a row,
    // which Reconstruct refuses although projection accepts examples as rows.
    TDoubleMatrix wrongExample(1, 4, 0.0), column(1, 3, 0.5), wrongRes(3, 3, 0.0),
        wrongFeatures(1, 3, 0.0), wideFeatures(2, 1, 0.0);
    const TCase cases[] = {
        {[&] { (void)pca.ProjectToFeatureSpace(wrongExample); }, "Example dimension do not match"},
        {[&] { pca.ProjectToFeatureSpace(column, wrongRes, 0); },
         "Resulting dimension of projection matrix is wrong"},
        {[&] { (void)pca.Reconstruct(wrongFeatures); },
         "Dimensions of PCA feature space differs from given example"},
        {[&] { (void)pca.Reconstruct(wideFeatures); },
         "Dimensions of PCA feature space differs from given example"},
    };
    for (const TCase& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "nothing thrown for " << c.message;
        } catch (const EPCAException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(PCA, RowAndColumnExamplesAndTheResultColumnAgree) {
    IMatrix X = Examples(3, 30, 6);
    TMatrixPCA pca;
    ASSERT_TRUE(pca.PCA(X, 3, false));
    // The same three values, once as a column (1 wide, 3 high) and once as a row (3 wide, 1 high).
    TDoubleMatrix column(1, 3, 0.0), row(3, 1, 0.0);
    for (int32_t r = 0; r < 3; ++r) {
        column.SetItems(0, r, 0.3 * r - 1);
        row.SetItems(r, 0, 0.3 * r - 1);
    }
    IMatrix fromColumn(pca.ProjectToFeatureSpace(column));
    IMatrix fromRow(pca.ProjectToFeatureSpace(row));
    EXPECT_EQ(ElementsOf(*fromColumn), ElementsOf(*fromRow));
    // The fill value 9.0 marks untouched cells: the call may write column 2 only, and the
    // neighbouring column 1 must still hold exactly 9.0.
    TDoubleMatrix res(4, 3, 9.0);
    pca.ProjectToFeatureSpace(column, res, 2);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(res.GetItems(2, i), fromColumn->GetItems(0, i));
        EXPECT_EQ(res.GetItems(1, i), 9.0);
    }
}

// ---- the weighted form ----

// The weighted covariance sum_j w_j (x_j - m)(x_j - m)^T / sum_j w_j, m the weighted mean.
std::vector<TVec> WeightedCovariance(const TDoubleMatrix& X, const TVec& w) {
    const int32_t d = X.Height(), N = X.Width();
    // w needs one entry per example and a sum above zero. With equal weights the divisor amounts
    // to N, not the N - 1 used by Covariance.
    double S = 0;
    for (double v : w)
        S += v;
    TVec mean(d, 0.0);
    for (int32_t r = 0; r < d; ++r)
        for (int32_t j = 0; j < N; ++j)
            mean[r] += w[j] * X.GetItems(j, r) / S;
    std::vector<TVec> C(d, TVec(d, 0.0));
    for (int32_t a = 0; a < d; ++a)
        for (int32_t b = 0; b < d; ++b)
            for (int32_t j = 0; j < N; ++j)
                C[a][b] += w[j] * (X.GetItems(j, a) - mean[a]) * (X.GetItems(j, b) - mean[b]) / S;
    return C;
}

TEST(TemporalWeightPCA, EigenpairsOfTheWeightedCovariance) {
    for (TShape shape : {TShape{3, 20}, TShape{4, 4}, TShape{6, 3}}) {
        IMatrix X = Examples(shape.d, shape.N, 40 + shape.N);
        TVec w(shape.N);
        // The weights cycle through 0.5, 1.5 and 2.5, so a decomposition that ignored them would
        // miss the expected covariance.
        for (int32_t j = 0; j < shape.N; ++j)
            w[j] = 0.5 + (j % 3);
        TMatrixPCA pca({pcaEigVals});
        // Absolute threshold 0: drops only the components without variance.
        ASSERT_TRUE(pca.TemporalWeightPCA(*X, -1.0, false, w));
        const auto C = WeightedCovariance(*X, w);
        // The threshold passed is -1, so components with zero variance, or slightly negative
        // through rounding, stay as well. The 6 x 3 shape therefore keeps 3, although three
        // mean-free examples span only two directions.
        EXPECT_EQ(pca.NumModes(), std::min(shape.d, shape.N));
        ExpectEigenpairsOf(C, pca, 256 * shape.d * kEps * std::max(1.0, Trace(C)));
    }
}

TEST(TemporalWeightPCA, CutModes) {
    IMatrix X = Examples(3, 400, 5, {3.0, 2.0, 1.0});
    const TVec w(400, 1.0);
    // The cut follows other rules than in PCA(): on the same data a relative 0.8 keeps 2
    // components here and 1 there, because the component that crosses the fraction is included. A
    // relative cut above 1 is accepted here, whereas PCA() raises an assertion.
    struct TCase {
        double cut;
        bool relative;
        int32_t expected;
    };
    // Relative: up to the first component whose running variance reaches the fraction; >= 1
    // keeps all. Absolute: the components with variance above the threshold, at least one.
    for (TCase c :
         {TCase{0.5, true, 1}, TCase{0.8, true, 2}, TCase{0.99, true, 3}, TCase{1.0, true, 3},
          TCase{5.0, true, 3}, TCase{0.0, false, 3}, TCase{1e9, false, 1}}) {
        TMatrixPCA pca;
        ASSERT_TRUE(pca.TemporalWeightPCA(*X, c.cut, c.relative, w));
        EXPECT_EQ(pca.NumModes(), c.expected) << c.cut << (c.relative ? " relative" : "");
    }
}

TEST(TemporalWeightPCA, WeightCountMustMatchTheExamples) {
    IMatrix X = Examples(2, 4, 1);
    TMatrixPCA pca;
    try {
        (void)pca.TemporalWeightPCA(*X, 1, false, TVec{1, 2, 3});
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::out_of_range& e) {
        // The text ends in the number of weights and the number of examples, 3 and 4, joined
        // directly to the sentence.
        EXPECT_EQ(std::string(e.what()),
                  "Dimension error: Number of weights does not fit the number of examples3,4");
    }
    EXPECT_EQ(pca.NumModes(), 0);
}

// ---- one-call forms, progress, hand-over ----

TEST(PCA, CalcPcaHandsOutCopies) {
    IMatrix X = Examples(3, 25, 8);
    TDoubleMatrix *vals = nullptr, *vecs = nullptr, *mean = nullptr;
    ASSERT_TRUE(TMatrixPCA::CalcPca(*X, 3, false, vals, vecs, mean));
    // The matrices handed out belong to the caller; wrapping them at once releases them even if a
    // later check ends the test.
    IMatrix hv(vals), he(vecs), hm(mean);
    TMatrixPCA pca({pcaEigVals});
    ASSERT_TRUE(pca.PCA(X, 3, false));
    EXPECT_EQ(ElementsOf(*hv), ElementsOf(pca.EigVals()));
    EXPECT_EQ(ElementsOf(*he), ElementsOf(pca.EigVecs()));
    EXPECT_EQ(ElementsOf(*hm), ElementsOf(pca.Mean()));

    // One output starts with a matrix and two start null, so the call has to work with both and
    // replace what was there.
    IMatrix iv(new TDoubleMatrix()), ie, im;
    ASSERT_TRUE(TMatrixPCA::CalcPcaIntf(X, 3, false, iv, ie, im));
    EXPECT_EQ(ElementsOf(*iv), ElementsOf(pca.EigVals()));
    EXPECT_EQ(ElementsOf(*ie), ElementsOf(pca.EigVecs()));
    EXPECT_EQ(ElementsOf(*im), ElementsOf(pca.Mean()));
}

// NaN or an infinity in the data, few features or many: the SVD does not converge, nothing is
// handed out and the object is empty.
TEST(PCA, FailedDecompositionLeavesEverythingEmpty) {
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()})
        for (const int32_t d : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(d) + " features, " + std::to_string(bad));
            IMatrix X = Examples(d, 6, 8);
            // Spoils one element of example 2 in the middle feature: index 0 for d = 1, index 4
            // for d = 8. One bad value is enough to make the run fail.
            X->SetItems(2, d / 2, bad);
            TDoubleMatrix *vals = nullptr, *vecs = nullptr, *mean = nullptr;
            EXPECT_FALSE(TMatrixPCA::CalcPca(*X, 2, false, vals, vecs, mean));
            EXPECT_EQ(vals, nullptr);
            EXPECT_EQ(vecs, nullptr);
            EXPECT_EQ(mean, nullptr);
            // All three start non-null, so finding them null afterwards shows that the failed call
            // reset them rather than left them alone.
            IMatrix iv(new TDoubleMatrix()), ie(new TDoubleMatrix()), im(new TDoubleMatrix());
            EXPECT_FALSE(TMatrixPCA::CalcPcaIntf(X, 2, false, iv, ie, im));
            EXPECT_FALSE(iv || ie || im);
            TMatrixPCA pca({pcaEigVals, pcaMeanNormalizedData, pcaTransposedEigVec});
            IMatrix good = Examples(d, 6, 9);
            // Fills the object, including the optional matrices, before the failing run; otherwise
            // the checks for emptiness would pass trivially.
            ASSERT_TRUE(pca.PCA(good, 2, false));
            EXPECT_FALSE(pca.PCA(X, 2, false));
            EXPECT_EQ(pca.NumModes(), 0);
            EXPECT_EQ(pca.MeanNormExamples(), nullptr);
            EXPECT_FALSE(pca.TemporalWeightPCA(*X, 2, false, TDoubleDynArray(6, 1.0)));
            EXPECT_EQ(pca.NumModes(), 0);
        }
}

struct TProgressLog {
    std::vector<int32_t> values;
    void OnProgress(void*, int32_t p) { values.push_back(p); }
};

TEST(PCA, ProgressRunsFromZeroToHundred) {
    IMatrix X = Examples(5, 60, 9);
    TMatrixPCA pca;
    TProgressLog log;
    pca.SetOnProgress(TMtxProgress::Bind<&TProgressLog::OnProgress>(&log));
    ASSERT_TRUE(pca.PCA(X, 2, false));
    // Guards front() and back() below and keeps the loop bound size() - 1 from being meaningless
    // on an empty log.
    ASSERT_GE(log.values.size(), 2u);
    EXPECT_EQ(log.values.front(), 0);
    EXPECT_EQ(log.values.back(), 100);
    // Skips the first and last reports. Values in between may reach 99 at most, so 100 is reserved
    // for completion.
    for (size_t i = 1; i + 1 < log.values.size(); ++i) {
        EXPECT_GE(log.values[i], 0);
        EXPECT_LE(log.values[i], 99);
    }
}

// A receiver that throws at its k-th report interrupts the run there; whichever report it is,
// even the first, the object is left empty, not with the results of an earlier run.
TEST(PCA, ProgressThatThrowsAtAnyReportLeavesTheObjectEmpty) {
    struct TThrowAt {
        int32_t at = 0, seen = 0;
        void OnProgress(void*, int32_t) {
            // Reports are counted from 0, so at = 0 throws on the very first one. The count rises
            // before the throw.
            if (seen++ == at) throw std::runtime_error("cancelled");
        }
    };
    IMatrix X = Examples(4, 30, 11);
    const TDoubleDynArray weights(30, 1.0);
    for (bool weighted : {false, true}) {
        bool finished = false;
        // Moves the throw one report later each time until a run has too few reports to trigger it
        // and completes. The limit of 1000 stops the loop if that never happens, and the check on
        // finished then fails.
        for (int32_t at = 0; !finished && at < 1000; ++at) {
            TMatrixPCA pca({pcaEigVals, pcaTransposedEigVec});
            // Runs before the receiver is attached, so it cannot be interrupted, and leaves two
            // modes that must have vanished after the throw.
            ASSERT_TRUE(pca.PCA(X, 2, false));
            TThrowAt receiver{at, 0};
            pca.SetOnProgress(TMtxProgress::Bind<&TThrowAt::OnProgress>(&receiver));
            try {
                finished =
                    weighted ? pca.TemporalWeightPCA(*X, 3, false, weights) : pca.PCA(X, 3, false);
            } catch (const std::runtime_error&) {
                EXPECT_EQ(pca.NumModes(), 0) << weighted << " report " << at;
                // A mean left over from the earlier run would have height 4, one entry per
                // feature.
                EXPECT_EQ(pca.Mean().Height(), 1) << weighted << " report " << at; // the fresh one
            }
        }
        EXPECT_TRUE(finished) << weighted;
    }
}

TEST(PCA, DataRecordIsTakenOver) {
    TPCAData data;
    data.MeanElem = new TDoubleMatrix({1.0, 2.0}, 1, 2);
    data.EigVecs = new TDoubleMatrix({1.0, 0.0}, 1, 2);
    data.EigVals = new TDoubleMatrix({3.0}, 1, 1);
    // The object takes over the three matrices, so the test does not delete them.
    TMatrixPCA pca(data);
    EXPECT_EQ(pca.NumModes(), 1);
    EXPECT_EQ(pca.KeepFlags(), TPCASaveDataSet{});
    // Subtracting the mean (1, 2) leaves (3, 5); along the direction (1, 0) that is 3. Going back
    // gives (1, 2) + 3 * (1, 0) = (4, 2), so the part of the second feature outside the kept
    // direction is lost.
    TDoubleMatrix x({4.0, 7.0}, 1, 2);
    IMatrix f(pca.ProjectToFeatureSpace(x));
    EXPECT_EQ(ElementsOf(*f), TVec{3.0});
    IMatrix back(pca.Reconstruct(*f));
    EXPECT_EQ(ElementsOf(*back), (TVec{4.0, 2.0}));
}

// ---- persistence ----

std::string Save(TBaseMathPersistence& obj) {
    std::ostringstream out;
    obj.SaveToStream(out, TBinaryWriter::ClassType());
    return out.str();
}

TRef<TBaseMathPersistence> Load(const std::string& bytes) {
    std::istringstream in(bytes);
    TBinaryReader reader;
    // The returned reference holds the loaded object under its base type; callers use dynamic_cast
    // to check which class the stream produced.
    return TRef<TBaseMathPersistence>(reader.LoadFromStream(in));
}

TEST(PCAPersistence, StoredObjectLoadsBackBitForBit) {
    IMatrix X = Examples(4, 30, 10);
    for (TPCASaveDataSet flags :
         {TPCASaveDataSet{},
          TPCASaveDataSet{pcaEigVals, pcaMeanNormalizedData, pcaTransposedEigVec}}) {
        TMatrixPCA pca(flags);
        ASSERT_TRUE(pca.PCA(X, 3, false));
        const TRef<TBaseMathPersistence> obj = Load(Save(pca));
        auto* back = dynamic_cast<TMatrixPCA*>(obj.get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->KeepFlags(), flags);
        EXPECT_EQ(ElementsOf(back->Mean()), ElementsOf(pca.Mean()));
        EXPECT_EQ(ElementsOf(back->EigVecs()), ElementsOf(pca.EigVecs()));
        // The optional matrices are compared only for the flag set that keeps them; for the empty
        // set there is nothing stored to compare.
        if (flags.Contains(pcaEigVals)) {
            EXPECT_EQ(ElementsOf(back->EigVals()), ElementsOf(pca.EigVals()));
            ASSERT_NE(back->MeanNormExamples(), nullptr);
            EXPECT_EQ(ElementsOf(*back->MeanNormExamples()), ElementsOf(*pca.MeanNormExamples()));
        }
        X->SetSubMatrix(5, 0, 1, 4);
        IMatrix a(pca.ProjectToFeatureSpace(*X)), b(back->ProjectToFeatureSpace(*X));
        // X is shared by both rounds of the loop. Left narrowed, it would give the next
        // decomposition one example instead of 30.
        X->UseFullMatrix();
        EXPECT_EQ(ElementsOf(*a), ElementsOf(*b));
    }
}

TEST(PCAPersistence, EmptyObjectStoresNothingAndLoadsEmpty) {
    TMatrixPCA pca({pcaEigVals});
    const TRef<TBaseMathPersistence> obj = Load(Save(pca));
    auto* back = dynamic_cast<TMatrixPCA*>(obj.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->NumModes(), 0);
}

TEST(PCAPersistence, ContradictingShapesAreRefused) {
    // The arguments name rows and columns, while the matrix constructor takes width before height,
    // hence the swapped order for the vectors.
    auto shapes = [](int32_t meanRows, int32_t vecRows, int32_t vecCols, int32_t valRows) {
        TPCAData data;
        data.MeanElem = new TDoubleMatrix(1, meanRows, 0.5);
        data.EigVecs = new TDoubleMatrix(vecCols, vecRows, 0.25);
        data.EigVals = new TDoubleMatrix(1, valRows, 1.0);
        auto pca = std::make_unique<TMatrixPCA>(data);
        // The record brings no keep flags; the values are stored when they are kept.
        return pca;
    };
    {
        // A matching record must load first, so that the refusal below can be put down to the 4
        // rows of the vectors against the 3 of the mean.
        auto good = shapes(3, 3, 2, 2);
        EXPECT_NO_THROW((void)Load(Save(*good)));
    }
    auto bad = shapes(3, 4, 2, 2);
    EXPECT_THROW((void)Load(Save(*bad)), EPersistenceFormatError);
}

using voralin::testing::TStoredPCAProps;

IMatrix MatrixOf(int32_t w, int32_t h, TVec values) {
    // The values are read row by row, so w = 2, h = 3 with {0.6, 0, 0.8, 0, 0, 1} gives the
    // columns (0.6, 0.8, 0) and (0, 0, 1). Their number must be w * h.
    return IMatrix(new TDoubleMatrix(values, w, h));
}

// A window of w x h at the top left of a 3 x 3 matrix: sizes a plain matrix cannot have.
IMatrix Window(int32_t w, int32_t h) {
    IMatrix m(new TDoubleMatrix(3, 3, 0.5));
    // A submatrix may have width or height 0, which is how the records without directions or
    // features are produced.
    m->SetSubMatrix(0, 0, w, h);
    return m;
}

TEST(PCAPersistence, ContradictingValuesAreRefused) {
    // mean 3 x 1, two directions, their transpose, two variances.
    const IMatrix mean = MatrixOf(1, 3, {1, 2, 3});
    const IMatrix vecs = MatrixOf(2, 3, {0.6, 0, 0.8, 0, 0, 1});
    const IMatrix vecsT = MatrixOf(3, 2, {0.6, 0.8, 0, 0, 0, 1});
    const IMatrix vals = MatrixOf(1, 2, {4, 1});
    using TProps = std::vector<std::pair<std::string, IMatrix>>;
    // The properties are an ordered list rather than a map, so that a record can contain the same
    // name twice.
    struct TCase {
        const char* what;
        TProps props;
        const char* refusal; // null: accepted
    };
    // "Mean" after "mean" counts as a repetition, so names are compared without regard to case.
    // The eigenvalues and the transpose may be absent. Infinity passes as a variance, but even
    // -1e-300 is refused.
    const TCase cases[] = {
        {"consistent",
         {{"mean", mean}, {"pcavec", vecs}, {"eigvals", vals}, {"pcavect", vecsT}},
         nullptr},
        {"infinite variance",
         {{"mean", mean}, {"pcavec", vecs}, {"eigvals", MatrixOf(1, 2, {INFINITY, 1})}},
         nullptr},
        {"pcavect not the transpose",
         {{"mean", mean}, {"pcavec", vecs}, {"pcavect", MatrixOf(3, 2, {0.6, 0.8, 0, 0, 1, 0})}},
         "\"pcavect\" is not the transpose of \"pcavec\""},
        {"mean twice",
         {{"mean", mean}, {"pcavec", vecs}, {"Mean", MatrixOf(1, 3, {0, 0, 0})}},
         "\"mean\" is stored twice"},
        {"pcavec twice",
         {{"mean", mean}, {"pcavec", vecs}, {"pcavec", vecs}},
         "\"pcavec\" is stored twice"},
        {"eigvals twice",
         {{"mean", mean}, {"pcavec", vecs}, {"eigvals", vals}, {"eigvals", vals}},
         "\"eigvals\" is stored twice"},
        {"pcavect twice",
         {{"mean", mean}, {"pcavec", vecs}, {"pcavect", vecsT}, {"pcavect", vecsT}},
         "\"pcavect\" is stored twice"},
        {"no directions",
         {{"mean", mean}, {"pcavec", Window(0, 3)}},
         "\"pcavec\" has no directions"},
        {"no features",
         {{"mean", Window(1, 0)}, {"pcavec", Window(0, 0)}},
         "\"mean\" has no features"},
        {"more directions than features",
         {{"mean", MatrixOf(1, 2, {1, 2})}, {"pcavec", Window(3, 2)}},
         "\"pcavec\" has more directions than features"},
        {"negative variance",
         {{"mean", mean}, {"pcavec", vecs}, {"eigvals", MatrixOf(1, 2, {4, -1e-300})}},
         "\"eigvals\" holds a negative or NaN variance"},
        {"NaN variance",
         {{"mean", mean}, {"pcavec", vecs}, {"eigvals", MatrixOf(1, 2, {NAN, 1})}},
         "\"eigvals\" holds a negative or NaN variance"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes whatever properties it is given, including combinations a PCA object would not
        // produce itself, and the reader still treats the stream as a TMatrixPCA.
        TStoredPCAProps stored;
        stored.props = c.props;
        const std::string bytes = Save(stored);
        if (c.refusal == nullptr) {
            const TRef<TBaseMathPersistence> obj = Load(bytes);
            auto* back = dynamic_cast<TMatrixPCA*>(obj.get());
            ASSERT_NE(back, nullptr);
            // Both accepted records carry the same two directions.
            EXPECT_EQ(back->NumModes(), 2);
            continue;
        }
        try {
            (void)Load(bytes);
            ADD_FAILURE() << "accepted";
        } catch (const EPersistenceFormatError& e) {
            // Searches for the prefix and reason inside the message, so the reader may add text
            // around them.
            EXPECT_NE(std::string(e.what()).find(std::string("stored PCA: ") + c.refusal),
                      std::string::npos)
                << e.what();
        }
    }
}

} // namespace
