#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/MatrixElements.h"
#include "support/Whitened.h"
#include "voralin/analysis/PCA.h"
#include "voralin/core/StopCheck.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/random/RandomEng.h"
#include "voralin/tsne/tSNE.h"

using namespace voralin;
using voralin::testing::ElementsOf;

namespace {

using TOwned = std::unique_ptr<TDoubleMatrix>;
using TVec = std::vector<double>;

constexpr double kFloor = std::numeric_limits<double>::min();

// Unbiased variance of column c.
double ColumnVariance(const TDoubleMatrix& X, int32_t c) {
    double mean = 0, sq = 0;
    for (int32_t i = 0; i < X.Height(); ++i)
        mean += X.GetItems(c, i);
    mean /= X.Height();
    for (int32_t i = 0; i < X.Height(); ++i)
        sq += (X.GetItems(c, i) - mean) * (X.GetItems(c, i) - mean);
    return sq / (X.Height() - 1);
}

double SquaredDistance(const TDoubleMatrix& X, int32_t i, int32_t j, TTSNEDistFunc distFunc) {
    double s = 0;
    for (int32_t c = 0; c < X.Width(); ++c) {
        const double delta = X.GetItems(c, i) - X.GetItems(c, j);
        switch (distFunc) {
        case dfAbs:
            s += std::fabs(delta);
            break;
        case dfNormEuclid: {
            // A constant column carries no information and is left out.
            const double var = ColumnVariance(X, c);
            s += var > 0 ? delta * delta / var : 0.0;
            break;
        }
        default:
            s += delta * delta;
            break;
        }
    }
    return distFunc == dfAbs ? s * s : s;
}

// ---- a direct transcription of the t-SNE update rules on plain arrays, the reference ----

struct TReference {
    int32_t n, d;
    TVec P; // n x n, row-major
    TVec Y; // n x d
    std::vector<double> costs;
    double learningRate = 500, exaggeration = 4;
    int32_t exaggerationIters = 100;

    // The squared distances and the per-row bisection of the precisions.
    static TVec Affinities(const TDoubleMatrix& X, int32_t perplexity, TTSNEDistFunc distFunc) {
        const int32_t n = X.Height();
        TVec D(size_t(n) * n, 0.0), P(size_t(n) * n, 0.0);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                D[size_t(i) * n + j] = SquaredDistance(X, i, j, distFunc);
        const double logU = std::log(double(perplexity));
        for (int32_t i = 0; i < n; ++i) {
            double beta = 1, betamin = -INFINITY, betamax = INFINITY;
            TVec row(n);
            // Softmax of -beta D(i, .) over j != i, taken relative to the largest term so that
            // it never underflows as a whole, and its entropy -sum p ln p.
            double dmin = INFINITY;
            for (int32_t j = 0; j < n; ++j)
                if (j != i) dmin = std::min(dmin, D[size_t(i) * n + j]);
            auto entropy = [&] {
                double sumP = 0;
                for (int32_t j = 0; j < n; ++j) {
                    row[j] = j == i ? 0.0 : std::exp(-(D[size_t(i) * n + j] - dmin) * beta);
                    sumP += row[j];
                }
                double H = 0;
                for (double& v : row) {
                    v /= sumP;
                    if (v > 0) H -= v * std::log(v);
                }
                return H;
            };
            double Hdiff = entropy() - logU;
            for (int tries = 0; std::fabs(Hdiff) > 1e-5 && tries < 50; ++tries) {
                if (Hdiff > 0) {
                    betamin = beta;
                    beta = std::isinf(betamax) ? beta * 2 : (beta + betamax) / 2;
                } else {
                    betamax = beta;
                    beta = std::isinf(betamin) ? beta / 2 : (beta + betamin) / 2;
                }
                Hdiff = entropy() - logU;
            }
            std::copy(row.begin(), row.end(), P.begin() + size_t(i) * n);
        }
        return P;
    }

    TReference(const TDoubleMatrix& X, int32_t perplexity, const TDoubleMatrix& Y0,
               TTSNEDistFunc distFunc = dfEuclid)
        : n(X.Height()), d(Y0.Width()), P(Affinities(X, perplexity, distFunc)), Y(ElementsOf(Y0)) {}

    double& p(int32_t i, int32_t j) { return P[size_t(i) * n + j]; }

    void Run(int32_t numIter) {
        for (int32_t i = 0; i < n; ++i)
            p(i, i) = 0;
        TVec sym(P.size());
        double sum = 0;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                sum += sym[size_t(i) * n + j] = (p(i, j) + p(j, i)) / 2;
        for (double& v : sym)
            v = std::max(v / sum, kFloor);
        P = sym;
        double C0 = 0;
        for (double v : P)
            C0 += v * std::log(v);
        if (exaggerationIters > 0)
            for (double& v : P)
                v *= exaggeration;
        TVec incs(Y.size(), 0.0), gains(Y.size(), 1.0), num(P.size()), Q(P.size());
        double momentum = 0.5;
        for (int32_t iter = 1; iter <= numIter; ++iter) {
            double sumNum = 0;
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j) {
                    double dist = 0;
                    for (int32_t c = 0; c < d; ++c) {
                        const double delta = Y[size_t(i) * d + c] - Y[size_t(j) * d + c];
                        dist += delta * delta;
                    }
                    num[size_t(i) * n + j] = i == j ? 0.0 : 1 / (1 + dist);
                    sumNum += num[size_t(i) * n + j];
                }
            for (size_t k = 0; k < Q.size(); ++k)
                Q[k] = std::max(num[k] / sumNum, kFloor);
            TVec grad(Y.size(), 0.0);
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j) {
                    const double w = (p(i, j) - Q[size_t(i) * n + j]) * num[size_t(i) * n + j];
                    for (int32_t c = 0; c < d; ++c)
                        grad[size_t(i) * d + c] +=
                            4 * w * (Y[size_t(i) * d + c] - Y[size_t(j) * d + c]);
                }
            for (size_t k = 0; k < Y.size(); ++k) {
                const bool same = (grad[k] > 0) - (grad[k] < 0) == (incs[k] > 0) - (incs[k] < 0);
                gains[k] = std::max(same ? gains[k] * 0.8 : gains[k] + 0.2, 0.01);
                incs[k] = momentum * incs[k] - learningRate * gains[k] * grad[k];
                Y[k] += incs[k];
            }
            for (int32_t c = 0; c < d; ++c) {
                double mean = 0;
                for (int32_t i = 0; i < n; ++i)
                    mean += Y[size_t(i) * d + c];
                mean /= n;
                for (int32_t i = 0; i < n; ++i)
                    Y[size_t(i) * d + c] -= mean;
            }
            if (iter == 250) momentum = 0.8;
            if (iter == exaggerationIters)
                for (double& v : P)
                    v /= exaggeration;
            if (iter % 10 == 0 || iter == numIter) {
                double cross = 0;
                for (size_t k = 0; k < P.size(); ++k)
                    cross += P[k] * std::log(Q[k]);
                costs.push_back(C0 - cross);
            }
        }
    }
};

// n points in dims dimensions: two groups around 0 and around 3 in every coordinate.
IMatrix TwoGroups(int32_t n, int32_t dims, int32_t seed) {
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(seed);
    IMatrix X(new TDoubleMatrix(dims, n, 0.0));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < dims; ++c)
            X->SetItems(c, i, (i < n / 2 ? 0.0 : 3.0) + 0.5 * rnd.RandGauss());
    return X;
}

// Keeps every progress call.
struct TRecorder {
    std::vector<int32_t> iters;
    std::vector<double> costs;
    std::vector<TVec> embeddings;
    bool keepEmbeddings = false;
    void OnProgress(TtSNE*, int32_t iter, double cost, const IMatrix& Y) {
        iters.push_back(iter);
        costs.push_back(cost);
        if (keepEmbeddings) embeddings.push_back(ElementsOf(*Y));
    }
    TTSNEProgress Callback() { return TTSNEProgress::Bind<&TRecorder::OnProgress>(this); }
};

double MaxAbs(const TVec& v) {
    double m = 0;
    for (double x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

IMatrix StartEmbedding(int32_t numDims, int32_t n, int32_t seed) {
    IMatrix Y0(TDoubleMatrix::CreateRand(numDims, n, raMersenneTwister, seed));
    Y0->ScaleInPlace(0.0001);
    return Y0;
}

TVec ColumnMeans(const TDoubleMatrix& Y) {
    TVec means(Y.Width(), 0.0);
    for (int32_t i = 0; i < Y.Height(); ++i)
        for (int32_t c = 0; c < Y.Width(); ++c)
            means[c] += Y.GetItems(c, i) / Y.Height();
    return means;
}

// ---- the optimizer against the reference ----

// The early iterations multiply every difference by about 100 per step (the embedding grows from
// 1e-4 to its working scale), so rounding differences stay below 1e-8 of the scale only for the
// first ten or so; the cases cover the first step, the gains' sign rule and the first report.
// threshold: BlockedMultThreshold during the run; a small one makes the products block and the
// gradient go through many row bands.
struct TReferenceCase {
    TTSNEDistFunc distFunc;
    int32_t numIter;
    int32_t threshold = BlockedMultThreshold;
};

class TBlockedMultThreshold {
public:
    explicit TBlockedMultThreshold(int32_t value) : fOld(BlockedMultThreshold) {
        BlockedMultThreshold = value;
    }
    ~TBlockedMultThreshold() { BlockedMultThreshold = fOld; }

private:
    int32_t fOld;
};

// The engine's embedding and reported costs against the reference run's.
void ExpectFollowsReference(const TDoubleMatrix& Y, const TRecorder& rec, const TReference& ref) {
    const TVec got = ElementsOf(Y);
    ASSERT_EQ(got.size(), ref.Y.size());
    const double scale = MaxAbs(ref.Y);
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], ref.Y[k], 1e-8 * scale) << "element " << k;
    ASSERT_EQ(rec.costs.size(), ref.costs.size());
    for (size_t k = 0; k < rec.costs.size(); ++k)
        EXPECT_NEAR(rec.costs[k], ref.costs[k], 1e-9 * std::fabs(ref.costs[k])) << "report " << k;
}

class TsneReference : public ::testing::TestWithParam<TReferenceCase> {};

TEST_P(TsneReference, EmbeddingAndCostsFollowTheUpdateRules) {
    const auto [distFunc, numIter, threshold] = GetParam();
    const int32_t seed = 7, n = 24;
    IMatrix X = TwoGroups(n, 3, 3);
    TtSNE engine(3, 5, numIter, distFunc);
    engine.SetSeed(seed);
    TRecorder rec;
    engine.SetOnProgress(rec.Callback());
    IMatrix Y;
    {
        TBlockedMultThreshold blocked(threshold);
        Y = engine.SymTSNEPreprocessed(X, 2);
    }

    TReference ref(*X, 5, *StartEmbedding(2, n, seed), distFunc);
    ref.Run(numIter);
    ExpectFollowsReference(*Y, rec, ref);
}

INSTANTIATE_TEST_SUITE_P(Steps, TsneReference,
                         ::testing::Values(TReferenceCase{dfEuclid, 1}, TReferenceCase{dfEuclid, 2},
                                           TReferenceCase{dfEuclid, 5},
                                           TReferenceCase{dfEuclid, 10}, TReferenceCase{dfOrig, 5},
                                           TReferenceCase{dfAbs, 5},
                                           TReferenceCase{dfNormEuclid, 5},
                                           TReferenceCase{dfEuclid, 10, 7}));

// Other settings of the descent follow the same rules: a learning rate of its own or "auto"
// (n / (4 exaggeration), at least 50), another exaggeration ended at another iteration, or none.
TEST(Tsne, ScheduleSettingsFollowTheUpdateRules) {
    struct TCase {
        TTSNESchedule schedule;
        double learningRate;
        int32_t numIter;
    };
    const int32_t seed = 7, n = 24;
    IMatrix X = TwoGroups(n, 3, 3);
    for (const TCase& c : {TCase{{37.5, 12.0, 3, tiRandom}, 37.5, 6},
                           TCase{{TTSNESchedule::kAutoLearningRate, 2.0, 2, tiRandom}, 50.0, 4},
                           TCase{{120.0, 12.0, 0, tiRandom}, 120.0, 3}}) {
        TtSNE engine(3, 5, c.numIter, dfEuclid);
        engine.SetSeed(seed);
        engine.SetSchedule(c.schedule);
        TRecorder rec;
        engine.SetOnProgress(rec.Callback());
        const TVec got = ElementsOf(*engine.SymTSNEPreprocessed(X, 2));

        TReference ref(*X, 5, *StartEmbedding(2, n, seed));
        ref.learningRate = c.learningRate;
        ref.exaggeration = c.schedule.EarlyExaggeration;
        ref.exaggerationIters = c.schedule.ExaggerationIters;
        ref.Run(c.numIter);
        const double scale = MaxAbs(ref.Y);
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], ref.Y[k], 1e-8 * scale) << c.learningRate << " element " << k;
        ASSERT_EQ(rec.costs.size(), ref.costs.size());
        for (size_t k = 0; k < rec.costs.size(); ++k)
            EXPECT_NEAR(rec.costs[k], ref.costs[k], 1e-9 * std::fabs(ref.costs[k]));
    }
}

// Data whose affinities exp(-beta d) all underflow for some row at the start precision or
// during the search: a far outlier, a row equidistant from all others, large distances, many
// columns, a constant column under dfNormEuclid.
// Each follows the update rules like any other data.
struct TFarCase {
    const char* what;
    TTSNEDistFunc distFunc;
    int32_t perplexity;
    std::function<IMatrix()> data;
};

const TFarCase kFarCases[] = {
    {"an outlier 1000 times the spread", dfEuclid, 5,
     [] {
         IMatrix X = TwoGroups(24, 3, 3);
         for (int32_t c = 0; c < 3; ++c)
             X->SetItems(c, 23, 3000.0);
         return X;
     }},
    {"29 identical rows and one different", dfEuclid, 5,
     [] {
         IMatrix X(new TDoubleMatrix(3, 30, 1.0));
         for (int32_t c = 0; c < 3; ++c)
             X->SetItems(c, 29, 1.5 + 0.25 * c);
         return X;
     }},
    {"distances about 1e6", dfEuclid, 5,
     [] {
         IMatrix X = TwoGroups(10, 2, 1);
         X->ScaleInPlace(1000.0);
         return X;
     }},
    {"40 rows of 2000 columns", dfEuclid, 5, [] { return TwoGroups(40, 2000, 5); }},
    {"dfNormEuclid with a constant column", dfNormEuclid, 5,
     [] {
         IMatrix X = TwoGroups(10, 2, 1);
         for (int32_t i = 0; i < 10; ++i)
             X->SetItems(1, i, 4.0);
         return X;
     }},
};

TEST(Tsne, FarRowsFollowTheUpdateRules) {
    const int32_t seed = 5, numIter = 5;
    for (const TFarCase& c : kFarCases) {
        SCOPED_TRACE(c.what);
        IMatrix X = c.data();
        TtSNE engine(3, c.perplexity, numIter, c.distFunc);
        engine.SetSeed(seed);
        TRecorder rec;
        engine.SetOnProgress(rec.Callback());
        IMatrix Y = engine.SymTSNEPreprocessed(X, 2);
        TReference ref(*X, c.perplexity, *StartEmbedding(2, X->Height(), seed), c.distFunc);
        ref.Run(numIter);
        ExpectFollowsReference(*Y, rec, ref);
    }
}

// dfOrig takes the norm expansion, dfEuclid squares the pair distance: the same affinities up to
// rounding, so the first steps from the same start agree closely.
TEST(Tsne, OrigAndEuclidDistancesGiveTheSameStart) {
    IMatrix X = TwoGroups(30, 4, 11);
    TVec results[2];
    const TTSNEDistFunc funcs[2] = {dfOrig, dfEuclid};
    for (int k = 0; k < 2; ++k) {
        TtSNE engine(4, 8, 3, funcs[k]);
        engine.SetSeed(21);
        results[k] = ElementsOf(*engine.SymTSNEPreprocessed(X, 2));
    }
    const double scale = MaxAbs(results[1]);
    for (size_t k = 0; k < results[0].size(); ++k)
        EXPECT_NEAR(results[0][k], results[1][k], 1e-9 * scale);
}

// ---- schedule, shape and start ----

struct TScheduleCase {
    int32_t numIter;
    std::vector<int32_t> expected;
};

std::vector<int32_t> EveryTenthUpTo(int32_t last) {
    std::vector<int32_t> v;
    for (int32_t i = 10; i <= last; i += 10)
        v.push_back(i);
    return v;
}

class TsneSchedule : public ::testing::TestWithParam<TScheduleCase> {};

TEST_P(TsneSchedule, ReportsEveryTenIterationsAndAtTheLast) {
    const TScheduleCase& c = GetParam();
    IMatrix X = TwoGroups(12, 2, 5);
    TtSNE engine(2, 4, c.numIter, dfEuclid);
    TRecorder rec;
    engine.SetOnProgress(rec.Callback());
    IMatrix Y = engine.SymTSNEPreprocessed(X, 2);
    EXPECT_EQ(rec.iters, c.expected);
    for (double cost : rec.costs)
        EXPECT_TRUE(std::isfinite(cost));
}

INSTANTIATE_TEST_SUITE_P(Counts, TsneSchedule,
                         ::testing::Values(TScheduleCase{0, {}}, TScheduleCase{5, {5}},
                                           TScheduleCase{25, {10, 20, 25}},
                                           TScheduleCase{2000, EveryTenthUpTo(2000)}));

TEST(Tsne, NoIterationsReturnTheRandomStart) {
    IMatrix X = TwoGroups(16, 3, 2);
    TtSNE engine(3, 5, 0, dfEuclid);
    engine.SetSeed(9);
    IMatrix Y = engine.SymTSNEPreprocessed(X, 3);
    ASSERT_EQ(Y->Width(), 3);
    ASSERT_EQ(Y->Height(), 16);
    EXPECT_EQ(ElementsOf(*Y), ElementsOf(*StartEmbedding(3, 16, 9)));
    for (double v : ElementsOf(*Y)) {
        EXPECT_GE(v, 0.0);
        EXPECT_LT(v, 0.0001);
    }
}

TEST(Tsne, ResultIsAPlainCentredMatrixOfNRowsAndNumDimsColumns) {
    IMatrix X = TwoGroups(20, 3, 4);
    for (int32_t numDims : {1, 2, 3}) {
        TtSNE engine(3, 5, 30, dfEuclid);
        IMatrix Y = engine.SymTSNEPreprocessed(X, numDims);
        EXPECT_EQ(Y->Width(), numDims);
        EXPECT_EQ(Y->Height(), 20);
        EXPECT_EQ(Y->ResultClass(), TDoubleMatrix::ClassType());
        const double scale = MaxAbs(ElementsOf(*Y));
        for (double mean : ColumnMeans(*Y))
            EXPECT_NEAR(mean, 0.0, 1e-12 * scale);
    }
}

TEST(Tsne, SameNonZeroSeedRepeatsTheRunBitForBit) {
    IMatrix X = TwoGroups(30, 3, 8);
    auto run = [&X](int32_t seed) {
        TtSNE engine(3, 8, 120, dfEuclid);
        engine.SetSeed(seed);
        return ElementsOf(*engine.SymTSNEPreprocessed(X, 2));
    };
    EXPECT_EQ(run(42), run(42));
    EXPECT_NE(run(42), run(43));
    // Seed 0 draws a fresh seed from the tick counter.
    EXPECT_NE(run(0), run(0));
    // The one-call form takes the seed to the engine it makes.
    TtSNE engine(3, 8, 120, dfEuclid);
    engine.SetSeed(42);
    EXPECT_EQ(ElementsOf(*TtSNE::SymTSNE(X, 2, 3, 8, 120, dfEuclid, 42)),
              ElementsOf(*engine.SymTSNE(X, 2)));
}

// Up to iteration 100 the reported cost uses the exaggerated P (4 P), from then on P itself:
// (cost - C0) / factor is the cross-entropy -sum P ln Q, which changes little from one report
// to the next and is never below the entropy -C0.
TEST(Tsne, CostIsExaggeratedUpToIteration100) {
    const int32_t n = 40;
    IMatrix X = TwoGroups(n, 3, 6);
    TtSNE engine(3, 10, 200, dfEuclid);
    engine.SetSeed(3);
    TRecorder rec;
    engine.SetOnProgress(rec.Callback());
    IMatrix Y = engine.SymTSNEPreprocessed(X, 2);

    TReference ref(*X, 10, *StartEmbedding(2, n, 3));
    ref.Run(0);
    double C0 = 0;
    for (double p : ref.P)
        C0 += p / 4 * std::log(p / 4);
    ASSERT_EQ(rec.iters.size(), 20u);
    std::vector<double> crossEntropy;
    for (size_t k = 0; k < rec.iters.size(); ++k) {
        const double factor = rec.iters[k] < 100 ? 4.0 : 1.0;
        crossEntropy.push_back((rec.costs[k] - C0) / factor);
        EXPECT_GE(crossEntropy.back(), -C0 * (1 - 1e-12)) << "iteration " << rec.iters[k];
    }
    // Reports at 90 and 100 (indices 8, 9): no jump by the factor 4.
    EXPECT_NEAR(crossEntropy[9] / crossEntropy[8], 1.0, 0.2);
    // The plain cost is the KL divergence: non-negative.
    for (size_t k = 9; k < rec.costs.size(); ++k)
        EXPECT_GE(rec.costs[k], 0.0);
}

// ---- errors ----

template <typename E>
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(Tsne, ConstantInputIsAnEmptyDataset) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 5}}) {
        IMatrix X(new TDoubleMatrix(w, h, 2.5));
        TtSNE engine(2, 5, 10, dfEuclid);
        const std::string msg = MessageOf<std::runtime_error>([&] { (void)engine.SymTSNE(X, 2); });
        EXPECT_EQ(msg, "Error normalizing dataset - empty matrix");
    }
}

// The normalisation maps the input to [0, 1] whatever its scale, also when its range (max - min)
// exceeds the largest double although every value is finite: the run then matches the one on the
// same data at unit scale.
TEST(Tsne, InputWhoseRangeExceedsTheDoubleRangeIsNormalisedLikeAnyOther) {
    IMatrix unit = TwoGroups(20, 3, 4);
    const double lo = unit->Min(), hi = unit->Max();
    IMatrix huge(new TDoubleMatrix(3, 20, 0.0));
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            const double v = (unit->GetItems(x, y) - lo) / (hi - lo) * 2.0 - 1.0; // [-1, 1]
            unit->SetItems(x, y, v);
            huge->SetItems(x, y, v * 1.5e308);
        }
    auto run = [](const IMatrix& X) {
        TtSNE engine(3, 5, 10, dfEuclid);
        engine.SetSeed(11);
        return ElementsOf(*engine.SymTSNE(X, 2));
    };
    const std::vector<double> want = run(unit);
    const std::vector<double> got = run(huge);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-6 * (1.0 + std::fabs(want[i]))) << i;
}

// A range below the smallest normal double: its reciprocal overflows, yet the data normalises
// like the same data at unit scale (here exactly: the values are integers times 2^-1060).
TEST(Tsne, SubnormalInputIsNormalisedLikeAnyOther) {
    IMatrix unit = TwoGroups(20, 3, 4);
    IMatrix tiny(new TDoubleMatrix(3, 20, 0.0));
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            const double v = std::round(unit->GetItems(x, y) * 1000.0);
            unit->SetItems(x, y, v);
            tiny->SetItems(x, y, std::ldexp(v, -1060));
        }
    ASSERT_LT(std::fabs(tiny->Max() - tiny->Min()), std::numeric_limits<double>::min());
    auto run = [](const IMatrix& X) {
        TtSNE engine(3, 5, 10, dfEuclid);
        engine.SetSeed(11);
        return ElementsOf(*engine.SymTSNE(X, 2));
    };
    EXPECT_EQ(run(tiny), run(unit));
}

// Without the normalisation, squared distances can overflow: a clear error, not NaN affinities.
TEST(Tsne, DistancesBeyondTheDoubleRangeAreAnError) {
    IMatrix X = TwoGroups(10, 2, 1);
    X->ScaleInPlace(1e160);
    TtSNE engine(2, 5, 10, dfEuclid);
    const std::string msg =
        MessageOf<std::runtime_error>([&] { (void)engine.SymTSNEPreprocessed(X, 2); });
    EXPECT_NE(msg.find("distances of example 0 are not finite"), std::string::npos) << msg;
}

TEST(Tsne, NonFiniteInputIsRefusedBeforeAnyWork) {
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        IMatrix X = TwoGroups(10, 2, 1);
        X->SetItems(1, 7, bad);
        TtSNE engine(2, 5, 10, dfEuclid);
        int32_t pcaCalls = 0;
        struct TCounter {
            int32_t* calls;
            TMatrixPCA* Make() {
                ++*calls;
                return new TMatrixPCA();
            }
        } counter{&pcaCalls};
        engine.SetOnInitPCA(TTSNEPCAInit::Bind<&TCounter::Make>(&counter));
        EXPECT_EQ(MessageOf<std::runtime_error>([&] { (void)engine.SymTSNE(X, 2); }),
                  "t-SNE input contains NaN or infinite values");
        EXPECT_EQ(MessageOf<std::runtime_error>([&] { (void)engine.SymTSNEPreprocessed(X, 2); }),
                  "t-SNE input contains NaN or infinite values");
        EXPECT_EQ(pcaCalls, 0);
    }
}

TEST(Tsne, MahalanobisDistancesAreTheEuclideanOnesOfWhitenedData) {
    // Correlated features of different scales: the Mahalanobis distances of X are the Euclidean
    // distances of its whitened rows, so both runs see the same affinities.
    IMatrix X = TwoGroups(16, 3, 6);
    for (int32_t i = 0; i < 16; ++i) {
        X->SetItems(1, i, 5.0 * X->GetItems(1, i) + X->GetItems(0, i));
        X->SetItems(2, i, 0.1 * X->GetItems(2, i));
    }
    IMatrix Z = voralin::testing::Whitened(*X, 1.0);
    ASSERT_TRUE(Z);
    const auto run = [](const IMatrix& data, TTSNEDistFunc distFunc) {
        TtSNE engine(3, 5, 30, distFunc);
        engine.SetSeed(4);
        return ElementsOf(*IMatrix(engine.SymTSNEPreprocessed(data, 2)));
    };
    const TVec mahal = run(X, dfMahalanobis);
    const TVec euclid = run(Z, dfEuclid);
    ASSERT_EQ(mahal.size(), euclid.size());
    for (size_t k = 0; k < mahal.size(); ++k)
        EXPECT_NEAR(mahal[k], euclid[k], 1e-8 * std::max(1.0, std::fabs(euclid[k])))
            << "element " << k;
    // The one-call form hands its distance choice to the engine it makes.
    TtSNE engine(2, 5, 10, dfMahalanobis);
    engine.SetSeed(3);
    EXPECT_EQ(ElementsOf(*IMatrix(TtSNE::SymTSNE(X, 2, 2, 5, 10, dfMahalanobis, 3))),
              ElementsOf(*IMatrix(engine.SymTSNE(X, 2))));
}

TEST(Tsne, SettingsOutsideTheirRangeAreRefusedBeforeAnyWork) {
    IMatrix X = TwoGroups(10, 2, 1);
    struct TCase {
        double perplexity;
        int32_t numDims;
        const char* message;
    };
    for (TCase c : {TCase{0, 2, "t-SNE perplexity must be at least 1"},
                    TCase{-3, 2, "t-SNE perplexity must be at least 1"},
                    TCase{0.99, 2, "t-SNE perplexity must be at least 1"},
                    TCase{std::nan(""), 2, "t-SNE perplexity must be at least 1"},
                    TCase{5, 0, "t-SNE needs at least one output dimension"}}) {
        TtSNE engine(2, c.perplexity, 10, dfEuclid);
        EXPECT_EQ(
            MessageOf<std::runtime_error>([&] { (void)engine.SymTSNEPreprocessed(X, c.numDims); }),
            c.message);
        EXPECT_EQ(MessageOf<std::runtime_error>([&] { (void)engine.SymTSNE(X, c.numDims); }),
                  c.message);
    }
}

// A perplexity between two whole numbers is used as it is, not rounded or cut to either.
TEST(Tsne, PerplexityNeedNotBeAWholeNumber) {
    IMatrix X = TwoGroups(30, 3, 6);
    const auto run = [&](double perplexity) {
        TtSNE engine(3, perplexity, 50, dfEuclid);
        engine.SetSeed(8);
        return ElementsOf(*engine.SymTSNE(X, 2));
    };
    const TVec between = run(7.5);
    EXPECT_NE(between, run(7.0));
    EXPECT_NE(between, run(8.0));
    EXPECT_EQ(between, run(7.5));
    EXPECT_EQ(TtSNE(3, 7.5, 50, dfEuclid).Perplexity(), 7.5);
}

// ---- the PCA factory and cancelling ----

int32_t gLivePCAs = 0;

// Counts its instances; fails its decomposition on request.
class TCountedPCA : public TMatrixPCA {
public:
    enum TMode { pmNormal, pmFail, pmThrow };
    explicit TCountedPCA(TMode mode) : TMatrixPCA({pcaTransposedEigVec}), fMode(mode) {
        ++gLivePCAs;
    }
    ~TCountedPCA() override { --gLivePCAs; }
    bool PCA(const TDoubleMatrix& Examples, double CutEps, bool IsRelativeValue) override {
        if (fMode == pmThrow) throw std::logic_error("PCA refused");
        if (fMode == pmFail) {
            Clear();
            return false;
        }
        return TMatrixPCA::PCA(Examples, CutEps, IsRelativeValue);
    }

private:
    TMode fMode;
};

struct TPCAFactory {
    TCountedPCA::TMode mode = TCountedPCA::pmNormal;
    int32_t calls = 0;
    TMatrixPCA* Make() {
        ++calls;
        return new TCountedPCA(mode);
    }
    TTSNEPCAInit Callback() { return TTSNEPCAInit::Bind<&TPCAFactory::Make>(this); }
};

TEST(Tsne, FactoryPCAIsFreedOnEveryPath) {
    IMatrix X = TwoGroups(20, 3, 1);
    TPCAFactory factory;
    {
        TtSNE engine(2, 5, 10, dfEuclid);
        engine.SetOnInitPCA(factory.Callback());
        IMatrix Y = engine.SymTSNE(X, 2);
        EXPECT_EQ(Y->Height(), 20);
        // A new object for every run.
        Y = engine.SymTSNE(X, 2);
        EXPECT_EQ(factory.calls, 2);
        EXPECT_EQ(gLivePCAs, 0);
    }
    {
        // Fails after the reduction: the receiver cancels at the first report.
        struct TCancel {
            void OnProgress(TtSNE*, int32_t, double, const IMatrix&) {
                throw std::runtime_error("cancelled");
            }
        } cancel;
        TtSNE engine(2, 5, 10, dfEuclid);
        engine.SetOnInitPCA(factory.Callback());
        engine.SetOnProgress(TTSNEProgress::Bind<&TCancel::OnProgress>(&cancel));
        EXPECT_THROW((void)engine.SymTSNE(X, 2), std::runtime_error);
        EXPECT_EQ(gLivePCAs, 0);
    }
    {
        factory.mode = TCountedPCA::pmThrow;
        TtSNE engine(2, 5, 10, dfEuclid);
        engine.SetOnInitPCA(factory.Callback());
        EXPECT_THROW((void)engine.SymTSNE(X, 2), std::logic_error);
        EXPECT_EQ(gLivePCAs, 0);
    }
}

TEST(Tsne, FailedPCAEndsTheRunWithAClearError) {
    TPCAFactory factory;
    factory.mode = TCountedPCA::pmFail;
    TtSNE engine(2, 5, 10, dfEuclid);
    engine.SetOnInitPCA(factory.Callback());
    // Several features: the mean of the failed PCA (1 x 1) does not fit.
    IMatrix X = TwoGroups(20, 3, 1);
    EXPECT_EQ(MessageOf<EBaseMatrixException>([&] { (void)engine.SymTSNE(X, 2); }),
              "Arguments dimension error");
    // One feature: the mean fits, but there is nothing to project onto.
    IMatrix X1 = TwoGroups(20, 1, 1);
    EXPECT_EQ(MessageOf<EPCAException>([&] { (void)engine.SymTSNE(X1, 2); }),
              "PCA reduction failed: no principal components");
    EXPECT_EQ(gLivePCAs, 0);
}

// How a caller cancels: the exception leaves SymTSNE as it was thrown, the engine holds on to
// nothing (the embedding handle the receiver kept is the only one left) and runs again.
struct TCancel {
    int32_t at;
    IMatrix kept;
    void OnProgress(TtSNE*, int32_t iter, double, const IMatrix& Y) {
        if (iter < at) return;
        kept = Y;
        throw std::range_error("cancelled");
    }
};

TEST(Tsne, ThrowingProgressCancelsCleanly) {
    IMatrix X = TwoGroups(20, 3, 2);
    TtSNE engine(3, 5, 100, dfEuclid);
    engine.SetSeed(4);
    TCancel cancel{30, IMatrix()};
    engine.SetOnProgress(TTSNEProgress::Bind<&TCancel::OnProgress>(&cancel));
    EXPECT_EQ(MessageOf<std::range_error>([&] { (void)engine.SymTSNEPreprocessed(X, 2); }),
              "cancelled");
    ASSERT_TRUE(cancel.kept);
    EXPECT_EQ(cancel.kept->RefCount(), 1);

    cancel.at = 1000;
    IMatrix again = engine.SymTSNEPreprocessed(X, 2);
    TtSNE fresh(3, 5, 100, dfEuclid);
    fresh.SetSeed(4);
    EXPECT_EQ(ElementsOf(*again), ElementsOf(*fresh.SymTSNEPreprocessed(X, 2)));
}

// The long steps before the first report (distances, affinities, PCA) and every iteration ask
// the thread's stop check between their rows and bands: a check that throws ends the run there,
// with no report made, and the engine runs again afterwards.
TEST(Tsne, AStopCheckEndsThePreparationBeforeAnyReport) {
    constexpr int32_t n = 60;
    IMatrix X = TwoGroups(n, 3, 2);
    for (const TTSNEDistFunc f : {dfOrig, dfEuclid, dfNormEuclid, dfAbs}) {
        SCOPED_TRACE("distance function " + std::to_string(f));
        TtSNE engine(3, 5, 20, f);
        engine.SetSeed(4);
        int64_t asked = 0;
        int64_t askedAtFirstReport = -1;
        const std::function<void(int32_t)> onReport = [&](int32_t) {
            if (askedAtFirstReport < 0) askedAtFirstReport = asked;
        };
        struct TReports {
            const std::function<void(int32_t)>* on;
            void OnProgress(TtSNE*, int32_t iter, double, const IMatrix&) { (*on)(iter); }
        } reports{&onReport};
        engine.SetOnProgress(TTSNEProgress::Bind<&TReports::OnProgress>(&reports));
        {
            const TStopCheckScope counting([&asked] { ++asked; });
            (void)engine.SymTSNE(X, 2);
        }
        // At least once per row of the affinities before the first report, and on through the
        // iterations.
        EXPECT_GE(askedAtFirstReport, n);
        EXPECT_GT(asked, askedAtFirstReport);

        // Stopped halfway to the first report: no report at all.
        const int64_t stopAt = askedAtFirstReport / 2;
        asked = 0;
        askedAtFirstReport = -1;
        {
            const TStopCheckScope stop([&asked, stopAt] {
                if (++asked == stopAt) throw std::range_error("stop");
            });
            EXPECT_EQ(MessageOf<std::range_error>([&] { (void)engine.SymTSNE(X, 2); }), "stop");
        }
        EXPECT_EQ(askedAtFirstReport, -1);
        IMatrix again = engine.SymTSNE(X, 2);
        EXPECT_EQ(again->Height(), n);
    }
}

// ---- end to end ----

// Two well separated groups stay apart: for almost every point, most of its nearest embedded
// neighbours belong to its own group.
TEST(Tsne, SeparatedClustersStaySeparated) {
    const int32_t n = 100, k = 5;
    IMatrix X = TwoGroups(n, 5, 12);
    IMatrix Y = TtSNE::SymTSNE(X, 2, 5, 10, 500, dfEuclid, 99);
    int32_t wellPlaced = 0;
    for (int32_t i = 0; i < n; ++i) {
        std::vector<std::pair<double, int32_t>> dist;
        for (int32_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const double dx = Y->GetItems(0, i) - Y->GetItems(0, j);
            const double dy = Y->GetItems(1, i) - Y->GetItems(1, j);
            dist.emplace_back(dx * dx + dy * dy, j);
        }
        std::partial_sort(dist.begin(), dist.begin() + k, dist.end());
        int32_t same = 0;
        for (int32_t m = 0; m < k; ++m)
            same += (dist[m].second < n / 2) == (i < n / 2);
        wellPlaced += same >= 4;
    }
    EXPECT_GE(wellPlaced, 95);
}

// The PCA start: the leading principal coordinates, scaled so that the first has standard
// deviation 1e-4; on SymTSNE's reduced input those are its first columns.
TEST(Tsne, PCAStartIsTheScaledLeadingPrincipalCoordinates) {
    IMatrix X = TwoGroups(40, 4, 9);
    for (bool preprocessed : {false, true}) {
        TtSNE engine(4, 5, 0, dfEuclid);
        TTSNESchedule s = TTSNESchedule::Classic();
        s.Init = tiPCA;
        engine.SetSchedule(s);
        IMatrix Y = preprocessed ? engine.SymTSNEPreprocessed(X, 2) : engine.SymTSNE(X, 2);
        EXPECT_NEAR(std::sqrt(ColumnVariance(*Y, 0)), 1e-4, 1e-12);
        EXPECT_GE(ColumnVariance(*Y, 0), ColumnVariance(*Y, 1));
        // The first principal direction separates the groups.
        int32_t sides = 0;
        for (int32_t i = 0; i < 40; ++i)
            sides += (Y->GetItems(0, i) > 0) == (i < 20);
        EXPECT_TRUE(sides == 0 || sides == 40) << sides;
    }
    TtSNE engine(4, 5, 0, dfEuclid);
    TTSNESchedule s = TTSNESchedule::Scale();
    engine.SetSchedule(s);
    EXPECT_THROW((void)engine.SymTSNEPreprocessed(X, 5), std::runtime_error);
    s.LearningRate = -1;
    engine.SetSchedule(s);
    EXPECT_EQ(MessageOf<std::runtime_error>([&] { (void)engine.SymTSNEPreprocessed(X, 2); }),
              "t-SNE learning rate must be a positive number or auto");
}

} // namespace
