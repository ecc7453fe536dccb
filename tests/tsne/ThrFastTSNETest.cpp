// The fast t-SNE on the pool: every share writes its own rows and the sums are taken in a fixed
// order, so the run does not depend on the number of threads.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/MatrixElements.h"
#include "support/PoolFixture.h"
#include "voralin/random/RandomEng.h"
#include "voralin/tsne/FastTSNE.h"
#include "voralin/tsne/NearestNeighbours.h"

using namespace voralin;
using voralin::testing::ElementsOf;

namespace {

IMatrix Clusters(int32_t n, int32_t seed) {
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(seed);
    IMatrix X(new TDoubleMatrix(8, n, 0.0));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < 8; ++c)
            X->SetItems(c, i, (c == i % 4 ? 5.0 : 0.0) + rnd.RandGauss());
    return X;
}

class ThrFastTsne : public voralin::testing::TWithPool {};

TEST_F(ThrFastTsne, ThreadsGiveTheSameEmbeddingAsOneThread) {
    // Above one row block of the neighbour search, so several shares get rows.
    IMatrix X = Clusters(700, 3);
    for (TTSNEMethod method : {tmBarnesHut, tmFFT}) {
        auto run = [&](int32_t threads) {
            TFastTSNE engine(8, 15, 40, method);
            engine.SetNeighbours(tnExact);
            engine.SetThreads(threads);
            return ElementsOf(*engine.SymTSNE(X, 2));
        };
        const auto one = run(1);
        EXPECT_EQ(run(4), one) << method;
        EXPECT_EQ(run(0), one) << method;
    }
}

// (The approximate search is left to the plain tests: hnswlib takes its element locks in an
// order ThreadSanitizer's deadlock detector reports even on one thread.)
TEST_F(ThrFastTsne, NeighboursOnThreadsAreThoseOfOneThread) {
    IMatrix X = Clusters(3000, 5);
    const TNeighbours shared = ExactNeighbours(*X, 20, 4);
    const TNeighbours one = ExactNeighbours(*X, 20, 1);
    EXPECT_EQ(shared.index, one.index);
    EXPECT_EQ(shared.dist2, one.dist2);
}

} // namespace
