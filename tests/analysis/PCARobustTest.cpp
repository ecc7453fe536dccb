/*
 * Checks TFastRobustPCA on synthetic data that a few components describe almost exactly, so
 * expected results come from the data itself or from a plain TMatrixPCA trained on the same
 * matrix. Most cases follow one path: LowRankExamples builds the data, Props fills the settings,
 * Learned seeds the process-wide generator and trains, and the test then reads the sub-space
 * models or compares the robust with the ordinary projection. That generator is shared state and
 * decides which dimensions the small models get, so it has to be seeded immediately before
 * training. Failure cases also check that no half-built model stays behind. The persistence cases
 * pass objects through an in-memory byte string and compare what comes back exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ExpectAssertion.h"
#include "support/MatrixElements.h"
#include "voralin/analysis/PCA.h"
#include "voralin/matrix/BinaryPersistence.h"
#include "voralin/random/RandomEng.h"

using namespace voralin;
using voralin::testing::ElementsOf;
using voralin::testing::ExpectAssertion;

namespace {

using TVec = std::vector<double>;

// d features x N examples (one per column) on k latent factors of decreasing spread, plus a
// little noise: a k-component model describes every dimension of every example.
IMatrix LowRankExamples(int32_t d, int32_t N, int32_t k, int32_t seed, double noise = 0.01) {
    // A local generator keeps the data a function of the arguments alone and leaves the
    // process-wide generator, which the learning draws from, untouched.
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(seed);
    // The loadings are drawn once, before any example, and shared by all columns; that sharing is
    // what gives the data its rank of k around the mean.
    std::vector<TVec> loadings(d, TVec(k));
    for (auto& row : loadings)
        for (double& v : row)
            v = rnd.RandGauss();
    // The matrix constructor takes width before height, and SetItems takes column before row, so N
    // examples of d dimensions make an N wide, d high matrix.
    IMatrix X(new TDoubleMatrix(N, d, 0.0));
    for (int32_t j = 0; j < N; ++j) {
        TVec f(k);
        // Factor spreads are 3, 2, 1 for c = 0, 1, 2. A fourth factor would get spread 0 and add
        // nothing, so k should stay at 3 or below.
        for (int32_t c = 0; c < k; ++c)
            f[c] = rnd.RandGauss() * (3.0 - c);
        for (int32_t r = 0; r < d; ++r) {
            // The offset differs per dimension, from 1.0 in row 0 to 1.59 in row 59, so the data
            // has a mean that the model must subtract. The noise draw happens even for noise 0,
            // which keeps the random sequence the same for any noise level.
            double v = 1.0 + 0.01 * r + noise * rnd.RandGauss();
            for (int32_t c = 0; c < k; ++c)
                v += loadings[r][c] * f[c];
            X->SetItems(j, r, v);
        }
    }
    return X;
}

// Copies column j into a matrix of its own, one wide, so a test can overwrite single dimensions of
// the result without changing the training data.
IMatrix Column(const TDoubleMatrix& X, int32_t j) {
    IMatrix c(new TDoubleMatrix(1, X.Height()));
    for (int32_t r = 0; r < X.Height(); ++r)
        c->SetItems(0, r, X.GetItems(j, r));
    return c;
}

// Measures how far apart two coefficient columns are. Sub hands back a new matrix, and the IMatrix
// around it takes ownership so that it is released after the norm is read.
double Distance(const TDoubleMatrix& a, const TDoubleMatrix& b) {
    return IMatrix(a.Sub(b))->ElementwiseNorm2(true);
}

// Sets only the three values that most cases vary. The exclude list stays empty and Start, Stop
// and ReductionFactor keep their defaults of 50, 20 and 0.75.
TFastRobustPCAProps Props(int32_t models, double size, double cut) {
    TFastRobustPCAProps p;
    p.NumSubSubSpaces = models;
    p.SubSpaceSizes = size;
    p.SubSpaceCutEPS = cut;
    return p;
}

// Learns on X with the given settings from a fixed state of the process-wide generator.
std::unique_ptr<TFastRobustPCA> Learned(const IMatrix& X, const TFastRobustPCAProps& props,
                                        double cut = 3, bool relative = false,
                                        TPCASaveDataSet keep = {}) {
    auto pca = std::make_unique<TFastRobustPCA>(keep);
    pca->SetProperties(props);
    // Seeding directly before PCA makes two calls with equal arguments draw the same dimensions,
    // which several tests use to compare separately trained objects.
    ProcessRandSeed(42);
    // Throws because the fatal gtest assertions can only be used in functions returning void;
    // gtest reports the exception as a failure of the running test.
    if (!pca->PCA(X, cut, relative)) throw std::runtime_error("learning failed");
    return pca;
}

// Returns the text of an exception of type E. Other exception types pass through and fail the
// test, and a call that throws nothing yields "no error", so a comparison with the expected
// message fails readably in that case too.
template <typename E, typename Fn>
std::string MessageOf(Fn&& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    return "no error";
}

// Used after refused or failed learning and after Clear: neither the full model nor any small
// model may remain.
void ExpectEmpty(TFastRobustPCA& pca) {
    EXPECT_EQ(pca.NumModes(), 0);
    EXPECT_EQ(pca.NumSubSpaceModels(), 0);
}

// ---- settings ----

TEST(RobustPCAProps, DefaultsAndClamps) {
    TFastRobustPCA fresh;
    const TFastRobustPCAProps& p = fresh.Properties();
    EXPECT_EQ(p.NumSubSubSpaces, 100);
    EXPECT_EQ(p.SubSpaceSizes, 0.01);
    EXPECT_TRUE(p.SubSpaceExcludeList.empty());
    EXPECT_EQ(p.SubSpaceCutEPS, 1.0);
    EXPECT_EQ(p.Start, 50.0);
    EXPECT_EQ(p.Stop, 20.0);
    EXPECT_EQ(p.ReductionFactor, 0.75);

    // Model counts are raised to at least 1 and sizes are held within 0 to 1, with NaN stored as
    // 0. The last row is in range and must come back unchanged.
    const struct {
        int32_t models;
        double size;
        int32_t storedModels;
        double storedSize;
    } cases[] = {{0, 1.5, 1, 1.0}, {-3, -0.2, 1, 0.0}, {7, NAN, 7, 0.0}, {12, 0.4, 12, 0.4}};
    for (const auto& c : cases) {
        TFastRobustPCA pca;
        TFastRobustPCAProps props = Props(c.models, c.size, 0.5);
        // Start and the exclude list are set to values other than the defaults to show that
        // clamping two fields leaves the others as given.
        props.Start = 9;
        props.SubSpaceExcludeList = {{1, 2}};
        pca.SetProperties(props);
        EXPECT_EQ(pca.Properties().NumSubSubSpaces, c.storedModels);
        EXPECT_EQ(pca.Properties().SubSpaceSizes, c.storedSize);
        EXPECT_EQ(pca.Properties().Start, 9);
        EXPECT_EQ(pca.Properties().SubSpaceExcludeList, (std::vector<TIntegerDynArray>{{1, 2}}));
    }
}

// ---- the small models ----

TEST(RobustPCASubSpaces, DimensionsPerModel) {
    // With 200 dimensions the sizes 0.01, 0.2 and 0.5 give 200 x size = 2, 40 and 100 entries per
    // model, the counts in the table.
    IMatrix X = LowRankExamples(200, 60, 2, 1);
    const struct {
        const char* what;
        double size;
        bool distinct;
        int32_t count;
    } cases[] = {
        {"default size: two dimensions drawn at random", 0.01, false, 2},
        {"a fifth, drawn with repetition", 0.2, false, 40},
        {"half: distinct dimensions", 0.5, true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pca = Learned(X, Props(20, c.size, 0.9));
        ASSERT_EQ(pca->NumSubSpaceModels(), 20);
        // Collected over all 20 models, because a single random draw could happen to have no
        // repetition.
        bool repeated = false;
        std::set<int32_t> used;
        for (int32_t i = 0; i < 20; ++i) {
            const TIntegerDynArray& dims = pca->SubItemIdx(i);
            ASSERT_EQ(int32_t(dims.size()), c.count);
            // A set is sorted, so its first and last elements are the smallest and largest
            // dimension, which the range checks below rely on.
            const std::set<int32_t> unique(dims.begin(), dims.end());
            if (c.distinct) {
                EXPECT_EQ(unique.size(), dims.size());
            }
            repeated |= unique.size() < dims.size();
            used.insert(dims.begin(), dims.end());
            EXPECT_GE(*unique.begin(), 0);
            EXPECT_LT(*unique.rbegin(), 200);
            // The model's mean is that of its rows of X, in the order of its list.
            const TDoubleMatrix& mean = pca->SubMeanElem(i);
            ASSERT_EQ(mean.Height(), c.count);
            for (int32_t r = 0; r < c.count; ++r) {
                double m = 0;
                for (int32_t j = 0; j < 60; ++j)
                    m += X->GetItems(j, dims[r]) / 60;
                // A tolerance is needed because the mean is summed here in its own way, dividing
                // each term by 60, and rounding may differ in the last digits.
                EXPECT_NEAR(mean.GetItems(0, r), m, 1e-12);
            }
            EXPECT_EQ(pca->SubEigVecs(i).Height(), c.count);
        }
        // Drawn, not a fixed pattern: the models together cover much of the data.
        EXPECT_GT(used.size(), size_t(c.count));
        // Repetition is only demanded where it is practically certain: 40 draws from 200
        // dimensions, in 20 models. With two draws per model a repeat is possible but rare, so
        // that case asserts nothing about it.
        if (c.size == 0.2) {
            EXPECT_TRUE(repeated);
        }
    }
}

TEST(RobustPCASubSpaces, SameSeedSameModels) {
    IMatrix X = LowRankExamples(50, 40, 2, 2);
    // Both calls reseed the generator with the same value, so the second does not continue the
    // first one's random sequence.
    auto a = Learned(X, Props(10, 0.2, 0.9));
    auto b = Learned(X, Props(10, 0.2, 0.9));
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(a->SubItemIdx(i), b->SubItemIdx(i));
        EXPECT_EQ(ElementsOf(a->SubEigVecs(i)), ElementsOf(b->SubEigVecs(i)));
    }
}

TEST(RobustPCASubSpaces, ExcludedDimensionsAreNeverUsed) {
    // Ten dimensions keep the numbers small: the sizes 0.3, 0.5 and 0.9 ask for 3, 5 and 9 of
    // them, while each exclude list used leaves seven.
    IMatrix X = LowRankExamples(10, 40, 2, 3);
    for (double size : {0.3, 0.5, 0.9}) {
        SCOPED_TRACE("size " + std::to_string(size));
        TFastRobustPCAProps props = Props(4, size, 0.9);
        // Models 0 and 2 lose dimensions (model 0 one of them twice); 1 and 3 have no entry.
        props.SubSpaceExcludeList = {{0, 3, 3, 9}, {}, {1, 2, 4}};
        auto pca = Learned(X, props);
        const int32_t asked = static_cast<int32_t>(size * 10);
        // Model 0 lists 3 twice, yet only 0, 3 and 9 are removed. A count based on the list's
        // length would wrongly leave six dimensions instead of seven.
        const std::set<int32_t> allowed0 = {1, 2, 4, 5, 6, 7, 8};
        const std::set<int32_t> allowed2 = {0, 3, 5, 6, 7, 8, 9};
        for (int32_t i : {0, 2}) {
            const TIntegerDynArray& dims = pca->SubItemIdx(i);
            const std::set<int32_t>& allowed = i == 0 ? allowed0 : allowed2;
            // Nine dimensions asked of seven allowed: every allowed one, some twice.
            EXPECT_EQ(int32_t(dims.size()), asked);
            for (int32_t dim : dims)
                EXPECT_TRUE(allowed.count(dim)) << "model " << i << " uses " << dim;
            if (size == 0.9) {
                EXPECT_EQ(std::set<int32_t>(dims.begin(), dims.end()), allowed);
            }
        }
    }
}

TEST(RobustPCASubSpaces, SmallModelCut) {
    // 20 dimensions per model, 3 factors: a relative cut of 1 keeps every component, 0.5 only
    // the leading ones. SubSpaceCutEPS 0 takes the main cut, at most 1.
    IMatrix X = LowRankExamples(100, 80, 3, 4, 0.3);
    // The width of a model's direction matrix is the number of components it kept. The temporary
    // object returned by Learned lives until the end of the full expression, long enough for this
    // reference.
    const auto widths = [](TFastRobustPCA& pca) {
        std::vector<int32_t> w;
        for (int32_t i = 0; i < pca.NumSubSpaceModels(); ++i)
            w.push_back(pca.SubEigVecs(i).Width());
        return w;
    };
    // Ten models with 20 components each, since 0.2 of 100 dimensions gives 20 rows and nothing is
    // cut.
    const std::vector<int32_t> all(10, 20);
    // The main cut of 3 is a component count here, not a fraction, so with SubSpaceCutEPS 0 the
    // small models see it limited to 1 and keep everything, as with the explicit 1.0 below.
    EXPECT_EQ(widths(*Learned(X, Props(10, 0.2, 0.0), 3, false)), all);
    EXPECT_EQ(widths(*Learned(X, Props(10, 0.2, 1.0), 3, false)), all);
    const std::vector<int32_t> half = widths(*Learned(X, Props(10, 0.2, 0.5), 3, false));
    for (int32_t w : half)
        EXPECT_LT(w, 3);
    // Here the main cut is already the fraction 0.5, so the fallback must give the same widths as
    // setting 0.5 directly. The comparison works because both trainings draw the same dimensions.
    EXPECT_EQ(widths(*Learned(X, Props(10, 0.2, 0.0), 0.5, true)), half);

    // A cut of 1.5 is accepted by SetProperties and only refused when learning starts, which must
    // leave the object without models.
    TFastRobustPCA pca;
    pca.SetProperties(Props(10, 0.2, 1.5));
    ExpectAssertion([&] { (void)pca.PCA(X, 3, false); }, "error cut eps is not between 0 and 1");
    ExpectEmpty(pca);
}

// ---- the full model and the projections ----

TEST(RobustPCA, FullModelIsTheOrdinaryPCA) {
    IMatrix X = LowRankExamples(60, 50, 3, 5, 0.001);
    auto robust = Learned(X, Props(30, 0.2, 0.99));
    TMatrixPCA plain;
    ASSERT_TRUE(plain.PCA(X, 3, false));
    // Compared exactly, not within a tolerance: training the small models must not disturb the
    // full model in any digit.
    EXPECT_EQ(ElementsOf(robust->Mean()), ElementsOf(plain.Mean()));
    EXPECT_EQ(ElementsOf(robust->EigVecs()), ElementsOf(plain.EigVecs()));
    IMatrix x = Column(*X, 7);
    const TVec ordinary = ElementsOf(*IMatrix(plain.ProjectToFeatureSpace(*x)));
    EXPECT_EQ(ElementsOf(*robust->ProjectToFeatureSpaceNonRobust(x)), ordinary);
    // The overload with a target writes into the column it is given. Column 1 of two is used to
    // show that the index is honoured; SetSubMatrix then narrows the view to that column, so that
    // only its three coefficients are compared.
    IMatrix res(new TDoubleMatrix(2, 3, 0.0));
    robust->ProjectToFeatureSpaceNonRobust(*x, *res, 1);
    res->SetSubMatrix(1, 0, 1, 3);
    EXPECT_EQ(ElementsOf(*res), ordinary);
    // On an example the model describes, the robust fit finds the same coefficients.
    IMatrix robustCoeff = robust->ProjectToFeatureSpace(x);
    ASSERT_EQ(robustCoeff->Height(), 3);
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_NEAR(robustCoeff->GetItems(0, c), ordinary[c], 0.05);
}

struct TRobustCase {
    const char* name;
    TFastRobustPCAProps props;
};

// gtest finds this function through the namespace of its argument and uses it to show a case by
// name instead of dumping its bytes, so it has to stay in the same namespace as the struct.
void PrintTo(const TRobustCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the settings by value, so it can be wrapped around Props in an expression and changes only
// the three reduction values.
TFastRobustPCAProps WithSteps(TFastRobustPCAProps p, double start, double stop, double factor) {
    p.Start = start;
    p.Stop = stop;
    p.ReductionFactor = factor;
    return p;
}

// On the 200 dimensions used below these are 100 models of 2 dimensions, 50 of 40, 30 of 100 and
// 50 of 20. The defaults would fail on data of fewer than 100 dimensions, where 0.01 of them is
// less than one.
const TRobustCase kRobustCases[] = {
    {"Defaults", TFastRobustPCAProps{}},
    {"SampledSubSpaces", Props(50, 0.2, 0.99)},
    {"DistinctSubSpaces", Props(30, 0.5, 0.99)},
    {"ShortReduction", WithSteps(Props(50, 0.1, 0.99), 20, 10, 0.5)},
};

class RobustProjection : public ::testing::TestWithParam<TRobustCase> {};

TEST_P(RobustProjection, CorruptedDimensionsBarelyMoveTheCoefficients) {
    // 200 dimensions, 3 components; each of ten training examples gets a few dimensions
    // replaced by values far off. The ordinary projection follows them; the robust one stays
    // with the clean example's coefficients.
    IMatrix X = LowRankExamples(200, 300, 3, 6, 0.001);
    auto pca = Learned(X, GetParam().props);
    ASSERT_EQ(pca->NumModes(), 3);
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(7);
    // Keeps the worst case for each side, the largest robust and the smallest ordinary move, so
    // the two limits at the end hold for every example tried and not just on average.
    double worstRobust = 0, leastOrdinary = INFINITY;
    for (int32_t j = 0; j < 300; j += 30) {
        IMatrix clean = Column(*X, j);
        // The reference is the ordinary projection of the clean column, so both distances below
        // measure the shift against one common point.
        IMatrix reference = pca->ProjectToFeatureSpaceNonRobust(clean);
        IMatrix corrupted(clean->Clone());
        const int32_t numCorrupted = 1 + j % 5;
        for (int32_t c = 0; c < numCorrupted; ++c) {
            const int32_t dim = rnd.RandInt(200);
            corrupted->SetItems(0, dim, (rnd.Random() < 0.5 ? -1 : 1) * (40 + 40 * rnd.Random()));
        }
        const double robustMove = Distance(*pca->ProjectToFeatureSpace(corrupted), *reference);
        const double ordinaryMove =
            Distance(*pca->ProjectToFeatureSpaceNonRobust(corrupted), *reference);
        worstRobust = std::max(worstRobust, robustMove);
        leastOrdinary = std::min(leastOrdinary, ordinaryMove);
    }
    // Coefficients here are of the order of 10; the noise alone moves the robust fit by about
    // 0.01 (it uses fewer dimensions).
    EXPECT_LT(worstRobust, 0.1);
    EXPECT_GT(leastOrdinary, 2.0);
}

// The returned name becomes part of the test name, so case names must be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Settings, RobustProjection, ::testing::ValuesIn(kRobustCases),
                         [](const ::testing::TestParamInfo<TRobustCase>& info) {
                             return info.param.name;
                         });

TEST(RobustPCA, WeightedLearningWeighsEveryModel) {
    IMatrix X = LowRankExamples(200, 120, 3, 8);
    // The weights cycle through 0.5, 1.5, 2.5 and 3.5. They must be unequal, or weighted and
    // unweighted learning could not be told apart.
    TDoubleDynArray weights(120);
    for (int32_t j = 0; j < 120; ++j)
        weights[j] = 0.5 + (j % 4);
    TFastRobustPCA robust;
    robust.SetProperties(Props(40, 0.2, 0.99));
    // Learned only covers unweighted training, so the generator is seeded by hand here.
    ProcessRandSeed(3);
    ASSERT_TRUE(robust.TemporalWeightPCA(*X, 3, false, weights));
    TMatrixPCA plain;
    ASSERT_TRUE(plain.TemporalWeightPCA(*X, 3, false, weights));
    EXPECT_EQ(ElementsOf(robust.EigVecs()), ElementsOf(plain.EigVecs()));
    // The small models are weighted too: model 0 equals the weighted PCA of its rows.
    const TIntegerDynArray& dims = robust.SubItemIdx(0);
    // Rebuilds the training matrix of model 0 row by row in the order of its list, repeated
    // dimensions included; any other order would put the means and directions in different rows.
    IMatrix rows(new TDoubleMatrix(120, int32_t(dims.size())));
    for (size_t r = 0; r < dims.size(); ++r)
        rows->SetRow(int32_t(r), *X, dims[r]);
    TMatrixPCA sub;
    // The relative cut of 0.99 repeats the SubSpaceCutEPS given above; another value could keep a
    // different number of components.
    ASSERT_TRUE(sub.TemporalWeightPCA(*rows, 0.99, true, weights));
    EXPECT_EQ(ElementsOf(robust.SubMeanElem(0)), ElementsOf(sub.Mean()));
    EXPECT_EQ(ElementsOf(robust.SubEigVecs(0)), ElementsOf(sub.EigVecs()));

    IMatrix clean = Column(*X, 5), corrupted(clean->Clone());
    corrupted->SetItems(0, 17, 90.0);
    EXPECT_LT(Distance(*robust.ProjectToFeatureSpace(corrupted),
                       *robust.ProjectToFeatureSpaceNonRobust(clean)),
              0.05);

    // Now there are 119 weights for 120 examples. The call must throw, and the models learned
    // earlier in this test must be gone afterwards.
    weights.pop_back();
    EXPECT_THROW((void)robust.TemporalWeightPCA(*X, 3, false, weights), std::out_of_range);
    ExpectEmpty(robust);
}

TEST(RobustPCA, KeepFlagsSurviveLearning) {
    IMatrix X = LowRankExamples(40, 30, 2, 9);
    for (TPCASaveDataSet keep :
         {TPCASaveDataSet{}, TPCASaveDataSet{pcaEigVals, pcaTransposedEigVec}}) {
        auto pca = Learned(X, Props(8, 0.25, 0.9), 2, false, keep);
        EXPECT_EQ(pca->KeepFlags(), keep);
        // EigVecsT has to deliver the transpose whether or not the flags ask for it to be kept.
        EXPECT_EQ(ElementsOf(pca->EigVecsT()), ElementsOf(*IMatrix(pca->EigVecs().Transpose())));
    }
}

// ---- what it refuses ----

TEST(RobustPCA, MisuseAndImpossibleSettings) {
    IMatrix X = LowRankExamples(50, 30, 2, 10);
    {
        TFastRobustPCA fresh;
        EXPECT_EQ(
            MessageOf<EPCAException>([&] { (void)fresh.ProjectToFeatureSpace(*Column(*X, 0)); }),
            "PCA object not initialized");
    }
    {
        auto pca = Learned(X, Props(10, 0.2, 0.9), 2);
        // The robust projection takes a column of the model's dimension only; the ordinary one
        // also a row.
        IMatrix row(Column(*X, 0)->Transpose());
        ExpectAssertion([&] { (void)pca->ProjectToFeatureSpace(*row); }, "Dimension error");
        IMatrix shorter(new TDoubleMatrix(1, 49, 0.0));
        ExpectAssertion([&] { (void)pca->ProjectToFeatureSpace(*shorter); }, "Dimension error");
        EXPECT_EQ(ElementsOf(*pca->ProjectToFeatureSpaceNonRobust(row)),
                  ElementsOf(*pca->ProjectToFeatureSpaceNonRobust(Column(*X, 0))));
        // The model keeps two components, so a target with three rows does not fit.
        IMatrix wrong(new TDoubleMatrix(1, 3, 0.0));
        EXPECT_EQ(MessageOf<EPCAException>(
                      [&] { pca->ProjectToFeatureSpaceNonRobust(*Column(*X, 0), *wrong, 0); }),
                  "Resulting dimension of projection matrix is wrong");
        pca->Clear();
        ExpectEmpty(*pca);
    }
    // Each entry makes learning fail for one reason, and the message must name the model at fault.
    // For the defaults, 0.01 x 50 = 0.5 falls below one dimension, so model 0 already fails.
    const struct {
        const char* what;
        TFastRobustPCAProps props;
        const char* message;
    } settings[] = {
        {"default size on 50 dimensions", TFastRobustPCAProps{},
         "Sub-space model 0 gets no dimension (SubSpaceSizes x dimensions below 1, or every "
         "dimension excluded)"},
        {"every dimension of model 1 excluded",
         [] {
             TFastRobustPCAProps p = Props(3, 0.5, 0.9);
             // Model 0 gets an empty list and model 1 all 50 dimensions, so the error has to name
             // model 1; model 2 has no entry at all.
             p.SubSpaceExcludeList.resize(2);
             for (int32_t dim = 0; dim < 50; ++dim)
                 p.SubSpaceExcludeList[1].push_back(dim);
             return p;
         }(),
         "Sub-space model 1 gets no dimension (SubSpaceSizes x dimensions below 1, or every "
         "dimension excluded)"},
        {"an excluded dimension outside the data",
         [] {
             TFastRobustPCAProps p = Props(3, 0.2, 0.9);
             // Valid dimensions run from 0 to 49, so 50 is the first one outside. The size 0.2
             // asks for ten dimensions, which rules out the empty-model error.
             p.SubSpaceExcludeList = {{4, 50}};
             return p;
         }(),
         "Excluded dimension 50 of sub-space model 0 lies outside the 50 dimensions"},
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.what);
        TFastRobustPCA pca;
        pca.SetProperties(s.props);
        EXPECT_EQ(MessageOf<EPCAException>([&] { (void)pca.PCA(X, 2, false); }), s.message);
        ExpectEmpty(pca);
    }
}

TEST(RobustPCA, FullModelWithoutSmallModelsProjectsOnlyOrdinarily) {
    IMatrix X = LowRankExamples(20, 30, 2, 11);
    TMatrixPCA plain;
    ASSERT_TRUE(plain.PCA(X, 2, false));
    // Builds the object from a mean and directions alone. The clones give it matrices of its own,
    // separate from those in the plain model.
    TFastRobustPCAData data;
    data.PCAData.MeanElem = plain.Mean().Clone();
    data.PCAData.EigVecs = plain.EigVecs().Clone();
    TFastRobustPCA pca(data);
    IMatrix x = Column(*X, 3);
    EXPECT_EQ(MessageOf<EPCAException>([&] { (void)pca.ProjectToFeatureSpace(*x); }),
              "Robust PCA object has no sub-space models");
    EXPECT_EQ(ElementsOf(*pca.ProjectToFeatureSpaceNonRobust(x)),
              ElementsOf(*IMatrix(plain.ProjectToFeatureSpace(*x))));
}

// ---- persistence ----

std::string Save(TBaseMathPersistence& obj) {
    std::ostringstream out;
    obj.SaveToStream(out, TBinaryWriter::ClassType());
    return out.str();
}

// The TRef takes ownership of the object that the reader creates, whose concrete class is
// determined by the stream; callers check it with a dynamic_cast.
TRef<TBaseMathPersistence> Load(const std::string& bytes) {
    std::istringstream in(bytes);
    TBinaryReader reader;
    return TRef<TBaseMathPersistence>(reader.LoadFromStream(in));
}

TEST(RobustPCAPersistence, LearnedModelLoadsBackAndProjectsAlike) {
    IMatrix X = LowRankExamples(80, 60, 3, 12);
    for (TPCASaveDataSet keep :
         {TPCASaveDataSet{}, TPCASaveDataSet{pcaEigVals, pcaTransposedEigVec}}) {
        // Every setting differs from its default, so a field that is not written or read back
        // shows up as a mismatch.
        TFastRobustPCAProps props = WithSteps(Props(12, 0.25, 0.95), 15, 8, 0.6);
        props.SubSpaceExcludeList = {{1, 5}, {}, {7}};
        auto pca = Learned(X, props, 3, false, keep);
        IMatrix corrupted = Column(*X, 9);
        corrupted->SetItems(0, 4, 77.0);
        // The first projection makes the small models' transposes that were not kept. The full
        // model's transpose is stored (with its flag) once it was made.
        const TVec coefficients = ElementsOf(*pca->ProjectToFeatureSpace(corrupted));
        (void)pca->EigVecsT();

        const TRef<TBaseMathPersistence> obj = Load(Save(*pca));
        auto* back = dynamic_cast<TFastRobustPCA*>(obj.get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->ClassIdentifier(), "FRPCA");
        EXPECT_EQ(back->KeepFlags(), keep);
        const TFastRobustPCAProps& p = back->Properties();
        EXPECT_EQ(p.NumSubSubSpaces, 12);
        EXPECT_EQ(p.SubSpaceSizes, 0.25);
        EXPECT_EQ(p.SubSpaceExcludeList, props.SubSpaceExcludeList);
        EXPECT_EQ(p.SubSpaceCutEPS, 0.95);
        EXPECT_EQ(p.Start, 15);
        EXPECT_EQ(p.Stop, 8);
        EXPECT_EQ(p.ReductionFactor, 0.6);
        ASSERT_EQ(back->NumSubSpaceModels(), 12);
        for (int32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(back->SubItemIdx(i), pca->SubItemIdx(i));
            EXPECT_EQ(ElementsOf(back->SubEigVecs(i)), ElementsOf(pca->SubEigVecs(i)));
            EXPECT_EQ(ElementsOf(back->SubMeanElem(i)), ElementsOf(pca->SubMeanElem(i)));
        }
        // Exact equality is required, so a stored value that lost even its last digit could be
        // noticed here.
        EXPECT_EQ(ElementsOf(*back->ProjectToFeatureSpace(corrupted)), coefficients);
        // Saved again, the loaded object writes the same stream.
        EXPECT_EQ(Save(*back), Save(*pca));
    }
}

TEST(RobustPCAPersistence, SettingsWithoutModelsLoadBack) {
    TFastRobustPCA pca;
    // The cut of 0 stands for "take the main cut" and has to be stored as 0, not as the value it
    // would be replaced with during learning.
    pca.SetProperties(WithSteps(Props(5, 0.4, 0.0), 3, 2, 0.9));
    const TRef<TBaseMathPersistence> obj = Load(Save(pca));
    auto* back = dynamic_cast<TFastRobustPCA*>(obj.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Properties().NumSubSubSpaces, 5);
    EXPECT_EQ(back->Properties().SubSpaceCutEPS, 0.0);
    EXPECT_EQ(back->Properties().ReductionFactor, 0.9);
    ExpectEmpty(*back);
}

TEST(RobustPCAPersistence, ContradictingSmallModelsAreRefused) {
    // A full model of 4 dimensions and one small model on dimensions {0, 2}.
    const auto data = [](TIntegerDynArray dims, int32_t vecRows, int32_t meanRows,
                         int32_t numMeans) {
        TFastRobustPCAData d;
        d.PCAData.MeanElem = new TDoubleMatrix(1, 4, 0.5);
        d.PCAData.EigVecs = new TDoubleMatrix(1, 4, 0.5);
        d.SubItemIndex = {std::move(dims)};
        d.SubEigVecs = {new TDoubleMatrix(1, vecRows, 0.25)};
        for (int32_t i = 0; i < numMeans; ++i)
            d.SubMeanElements.push_back(new TDoubleMatrix(1, meanRows, 1.0));
        return d;
    };
    const struct {
        const char* what;
        TFastRobustPCAData data;
        bool accepted;
    } cases[] = {
        {"consistent", data({0, 2}, 2, 2, 1), true},
        {"a dimension outside the full model", data({0, 4}, 2, 2, 1), false},
        {"a negative dimension", data({-1, 2}, 2, 2, 1), false},
        {"directions of another dimension", data({0, 2}, 3, 2, 1), false},
        {"a mean of another dimension", data({0, 2}, 2, 1, 1), false},
        {"lists of different lengths", data({0, 2}, 2, 2, 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Neither construction nor saving is expected to object to contradicting parts; the check
        // under test happens while loading.
        TFastRobustPCA pca(c.data);
        const std::string bytes = Save(pca);
        if (c.accepted)
            EXPECT_NO_THROW((void)Load(bytes));
        else
            EXPECT_THROW((void)Load(bytes), EPersistenceFormatError);
    }
}

TEST(RobustPCAPersistence, RegisteredAfterThePCA) {
    const std::vector<TPersistentClass>& classes = PersistentClassList();
    // An id whose class is not in the list gets the position past the end, which cannot be less
    // than any other position.
    const auto position = [&](const char* id) {
        return std::find(classes.begin(), classes.end(), FindPersistentClass(id)) - classes.begin();
    };
    // Fatal on purpose, because the pointer is dereferenced below to create an object.
    ASSERT_NE(FindPersistentClass("FRPCA"), nullptr);
    // A robust model contains a PCA, which contains matrices, and the list has to keep that order,
    // contained classes first.
    EXPECT_LT(position("MTX"), position("PCA"));
    EXPECT_LT(position("PCA"), position("FRPCA"));
    TRef<TBaseMathPersistence> created(FindPersistentClass("FRPCA")->CreateEmpty());
    EXPECT_NE(dynamic_cast<TFastRobustPCA*>(created.get()), nullptr);
}

} // namespace
