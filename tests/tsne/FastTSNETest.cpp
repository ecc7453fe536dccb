#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/MatrixElements.h"
#include "voralin/analysis/PCA.h"
#include "voralin/random/RandomEng.h"
#include "voralin/tsne/FastTSNE.h"
#include "voralin/tsne/NearestNeighbours.h"

using namespace voralin;
using voralin::testing::ElementsOf;

namespace {

using TVec = std::vector<double>;

// n points of 10 features in five Gaussian clusters (point i in cluster i % 5), centres 6 apart
// along their own axis.
IMatrix Clusters(int32_t n, int32_t seed) {
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(seed);
    IMatrix X(new TDoubleMatrix(10, n, 0.0));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < 10; ++c)
            X->SetItems(c, i, (c == i % 5 ? 6.0 : 0.0) + rnd.RandGauss());
    return X;
}

// The mean fraction of each point's 10 nearest input neighbours among its 10 nearest embedded.
double NeighbourPreservation(const TDoubleMatrix& X, const TDoubleMatrix& Y) {
    constexpr int32_t k = 10;
    const TNeighbours nx = ExactNeighbours(X, k, 1);
    const TNeighbours ny = ExactNeighbours(Y, k, 1);
    return NeighbourRecall(ny, nx);
}

// The fraction of points whose 10 nearest embedded neighbours are mostly of their own cluster.
double ClusterPurity(const TDoubleMatrix& Y) {
    constexpr int32_t k = 10;
    const TNeighbours ny = ExactNeighbours(Y, k, 1);
    int32_t pure = 0;
    for (int32_t i = 0; i < ny.n; ++i) {
        int32_t same = 0;
        for (int32_t m = 0; m < k; ++m)
            same += ny.index[size_t(i) * k + m] % 5 == i % 5;
        pure += same >= 8;
    }
    return double(pure) / ny.n;
}

struct TRecorder {
    std::vector<int32_t> iters;
    std::vector<double> costs;
    TFastTSNE* sender = nullptr;
    int32_t throwAt = -1;
    void OnProgress(TFastTSNE* Sender, int32_t iter, double cost, const IMatrix&) {
        sender = Sender;
        iters.push_back(iter);
        costs.push_back(cost);
        if (iter == throwAt) throw std::runtime_error("stop here");
    }
    TFastTSNEProgress Callback() { return TFastTSNEProgress::Bind<&TRecorder::OnProgress>(this); }
};

// ---- end to end ----

// On labelled clusters the fast methods keep the input's neighbours about as well as the exact
// engine does on the same data (it is the reference; its P is the dense one). Measured: 0.459
// exact, 0.461 Barnes-Hut, 0.453 FFT; every point among its own cluster.
TEST(FastTsne, KeepsNeighboursAsWellAsTheExactEngine) {
    const int32_t n = 600;
    IMatrix X = Clusters(n, 4);
    TtSNE exact(10, 20, 500, dfEuclid);
    exact.SetSeed(3);
    IMatrix Yexact = exact.SymTSNE(X, 2);
    const double reference = NeighbourPreservation(*X, *Yexact);
    for (TTSNEMethod method : {tmBarnesHut, tmFFT}) {
        TFastTSNE engine(10, 20, 500, method);
        engine.SetSeed(3);
        IMatrix Y = engine.SymTSNE(X, 2);
        ASSERT_EQ(Y->Width(), 2);
        ASSERT_EQ(Y->Height(), n);
        const double kept = NeighbourPreservation(*X, *Y);
        EXPECT_GE(kept, reference - 0.03) << method;
        EXPECT_GE(ClusterPurity(*Y), 0.95) << method;
    }
}

// ---- seed, progress, cancelling ----

// The random start and the approximate neighbours' graph come from the seed; with the (default)
// PCA start and exact neighbours nothing is random. (Threads change nothing either: see
// ThrFastTSNETest.)
TEST(FastTsne, SameSeedOnOneThreadRepeatsTheRunBitForBit) {
    IMatrix X = Clusters(300, 2);
    TTSNESchedule randomStart = TTSNESchedule::Scale();
    randomStart.Init = tiRandom;
    for (TTSNEMethod method : {tmBarnesHut, tmFFT})
        for (TTSNENeighbours search : {tnExact, tnApprox}) {
            auto run = [&](int32_t seed) {
                TFastTSNE engine(10, 10, 60, method);
                engine.SetSchedule(randomStart);
                engine.SetSeed(seed);
                engine.SetNeighbours(search);
                engine.SetThreads(1);
                return ElementsOf(*engine.SymTSNE(X, 2));
            };
            EXPECT_EQ(run(8), run(8)) << method << search;
            EXPECT_NE(run(8), run(9)) << method << search;
        }
}

// Reports every ten iterations and at the last one, from the fast methods and, forwarded with
// the fast engine as sender, from the exact one.
TEST(FastTsne, ReportsLikeTheExactEngine) {
    IMatrix X = Clusters(120, 1);
    struct TCase {
        int32_t numIter;
        std::vector<int32_t> iters;
    };
    for (TTSNEMethod method : {tmExact, tmBarnesHut, tmFFT})
        for (const TCase& c : {TCase{0, {}}, TCase{5, {5}}, TCase{25, {10, 20, 25}}}) {
            TFastTSNE engine(10, 10, c.numIter, method);
            TRecorder rec;
            engine.SetOnProgress(rec.Callback());
            IMatrix Y = engine.SymTSNE(X, 2);
            EXPECT_EQ(rec.iters, c.iters) << method;
            if (!rec.iters.empty()) {
                EXPECT_EQ(rec.sender, &engine);
            }
            for (double cost : rec.costs)
                EXPECT_TRUE(std::isfinite(cost) && cost > 0) << cost;
        }
}

// The cost the fast methods report is the exact engine's: C0 - sum P ln Q with the current P
// (exaggerated up to the end of the exaggeration), here on a P with every pair (k = n - 1), so
// from the same start the first report of both engines agrees closely.
TEST(FastTsne, ReportsTheCostOfTheExactEngine) {
    IMatrix X = Clusters(40, 6);
    TTSNESchedule s = TTSNESchedule::Scale();
    s.Init = tiRandom;
    TtSNE exact(10, 13, 10, dfEuclid);
    exact.SetSeed(4);
    exact.SetSchedule(s);
    struct TLast {
        double cost = 0;
        void Exact(TtSNE*, int32_t, double c, const IMatrix&) { cost = c; }
    } last;
    exact.SetOnProgress(TTSNEProgress::Bind<&TLast::Exact>(&last));
    (void)exact.SymTSNE(X, 2);
    TFastTSNE fast(10, 13, 10, tmBarnesHut);
    fast.SetSeed(4);
    fast.SetSchedule(s);
    fast.SetTheta(0.0);
    TRecorder rec;
    fast.SetOnProgress(rec.Callback());
    (void)fast.SymTSNE(X, 2);
    ASSERT_EQ(rec.costs.size(), 1u);
    EXPECT_NEAR(rec.costs[0], last.cost, 1e-6 * last.cost);
}

TEST(FastTsne, ThrowingProgressCancelsAndTheEngineRunsAgain) {
    IMatrix X = Clusters(150, 1);
    TFastTSNE engine(10, 10, 50, tmFFT);
    engine.SetSeed(2);
    TRecorder rec;
    rec.throwAt = 20;
    engine.SetOnProgress(rec.Callback());
    EXPECT_THROW((void)engine.SymTSNE(X, 2), std::runtime_error);
    EXPECT_EQ(rec.iters, (std::vector<int32_t>{10, 20}));
    rec.throwAt = -1;
    rec.iters.clear();
    IMatrix Y = engine.SymTSNE(X, 2);
    EXPECT_EQ(rec.iters.back(), 50);
}

// ---- choosing ----

TEST(FastTsne, ExactMethodIsTheExactEngineWithItsDefaults) {
    IMatrix X = Clusters(80, 3);
    TFastTSNE fast(10, 10, 40, tmExact);
    fast.SetSeed(6);
    TtSNE exact(10, 10, 40, dfEuclid);
    exact.SetSeed(6);
    EXPECT_EQ(ElementsOf(*fast.SymTSNE(X, 2)), ElementsOf(*exact.SymTSNE(X, 2)));
}

TEST(FastTsne, AutomaticMethodIsExactForSmallDataAndFftOrBarnesHutAbove) {
    struct TCase {
        int32_t n, numDims;
        TTSNEMethod want;
    };
    const int32_t small = TFastTSNE::kExactUpTo, fft = TFastTSNE::kFftAbove;
    for (TCase c :
         {TCase{small, 2, tmExact}, TCase{small + 1, 1, tmBarnesHut},
          TCase{small + 1, 2, tmBarnesHut}, TCase{fft, 2, tmBarnesHut}, TCase{fft + 1, 1, tmFFT},
          TCase{fft + 1, 2, tmFFT}, TCase{fft + 1, 3, tmBarnesHut}, TCase{small + 1, 4, tmExact},
          TCase{1000000, 2, tmFFT}})
        EXPECT_EQ(TFastTSNE::ResolveMethod(tmAuto, c.n, c.numDims), c.want) << c.n;
    EXPECT_EQ(TFastTSNE::ResolveMethod(tmBarnesHut, 10, 2), tmBarnesHut);
    EXPECT_EQ(TFastTSNE::NeighbourCount(1000, 30), 90);
    EXPECT_EQ(TFastTSNE::NeighbourCount(50, 30), 49);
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

// Everything is refused before any work: the PCA factory is never called.
TEST(FastTsne, BadInputAndSettingsAreRefusedBeforeAnyWork) {
    struct TCase {
        const char* what;
        std::function<void(IMatrix&, TFastTSNE&)> spoil;
        int32_t perplexity;
        TTSNEMethod method;
        int32_t numDims;
        std::string message;
    };
    const auto keep = [](IMatrix&, TFastTSNE&) {};
    const auto schedule = [](double rate, double exaggeration, int32_t iters) {
        return [=](IMatrix&, TFastTSNE& e) { e.SetSchedule({rate, exaggeration, iters, tiPCA}); };
    };
    const TCase cases[] = {
        {"constant",
         [](IMatrix& X, TFastTSNE&) {
             for (int32_t i = 0; i < X->Height(); ++i)
                 for (int32_t c = 0; c < X->Width(); ++c)
                     X->SetItems(c, i, 1.5);
         },
         10, tmFFT, 2, "Error normalizing dataset - empty matrix"},
        {"NaN", [](IMatrix& X, TFastTSNE&) { X->SetItems(3, 7, std::nan("")); }, 10, tmFFT, 2,
         "t-SNE input contains NaN or infinite values"},
        {"numDims", keep, 10, tmFFT, 0, "t-SNE needs at least one output dimension"},
        {"perplexity 0", keep, 0, tmFFT, 2, "t-SNE perplexity must be at least 1"},
        {"fft in 3-D", keep, 10, tmFFT, 3,
         "the t-SNE fft method embeds in at most 2 dimensions, not 3"},
        {"barnes-hut in 4-D", keep, 10, tmBarnesHut, 4,
         "the t-SNE barnes-hut method embeds in at most 3 dimensions, not 4"},
        {"perplexity for n", keep, 59, tmBarnesHut, 2,
         "t-SNE perplexity 59 is too large for 60 examples: it must be below 59, the number of "
         "neighbours an example has"},
        {"duplicates",
         [](IMatrix& X, TFastTSNE&) {
             for (int32_t c = 0; c < 10; ++c)
                 X->SetItems(c, 41, X->GetItems(c, 17));
         },
         10, tmFFT, 2,
         "t-SNE examples 17 and 41 are equal: the fft method needs distinct examples (remove the "
         "duplicates)"},
        {"theta", [](IMatrix&, TFastTSNE& e) { e.SetTheta(-0.1); }, 10, tmBarnesHut, 2,
         "t-SNE theta must be a number of at least 0"},
        {"learning rate", schedule(-5.0, 12.0, 250), 10, tmFFT, 2,
         "t-SNE learning rate must be a positive number or auto"},
        {"exaggeration", schedule(0.0, 0.0, 250), 10, tmFFT, 2,
         "t-SNE early exaggeration must be a positive number"},
        {"exaggeration iterations", schedule(0.0, 12.0, -1), 10, tmExact, 2,
         "t-SNE exaggeration iterations must not be negative"},
    };
    for (const TCase& c : cases) {
        IMatrix X = Clusters(60, 1);
        TFastTSNE engine(10, c.perplexity, 20, c.method);
        c.spoil(X, engine);
        int32_t calls = 0;
        struct TCounter {
            int32_t* calls;
            TMatrixPCA* Make() {
                ++*calls;
                return new TMatrixPCA({pcaTransposedEigVec});
            }
        } counter{&calls};
        engine.SetOnInitPCA(TTSNEPCAInit::Bind<&TCounter::Make>(&counter));
        EXPECT_EQ(MessageOf<std::runtime_error>([&] { (void)engine.SymTSNE(X, c.numDims); }),
                  c.message)
            << c.what;
        EXPECT_EQ(calls, 0) << c.what;
    }
}

} // namespace
