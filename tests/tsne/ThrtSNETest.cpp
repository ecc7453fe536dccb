// The engine on the threaded matrix class against the plain class, from the same seed: every
// t-SNE step splits its work by rows or elements, so the embeddings and the reported costs are
// the same bit for bit, whatever number of processors the work is split for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/MatrixElements.h"
#include "support/ProcessorCounts.h"
#include "voralin/matrix/ThreadedMatrix.h"
#include "voralin/tsne/tSNE.h"

namespace voralin {
namespace {

using TOwned = std::unique_ptr<TDoubleMatrix>;
using testing::ElementsOf;
using testing::TProcessorCounts;

// Three clusters of n / 3 points in d dimensions.
TOwned Clusters(int32_t n, int32_t d, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    TOwned X(new TDoubleMatrix(d, n));
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < d; ++x)
            X->SetItems(x, y, 4.0 * (y % 3) * (x % 2 ? 1 : -1) + noise(gen));
    return X;
}

struct TRun {
    std::vector<double> embedding, costs;
    bool plainResult = false;
};

struct TCostRecorder {
    std::vector<double> costs;
    void OnProgress(TtSNE*, int32_t, double cost, const IMatrix&) { costs.push_back(cost); }
};

TRun Embed(const TDoubleMatrix& X, TDoubleMatrixClass cls, bool preprocessed) {
    TtSNE engine(X.Width(), 20, 150, dfEuclid);
    engine.SetSeed(11);
    engine.SetMatrixClass(cls);
    TCostRecorder rec;
    engine.SetOnProgress(TTSNEProgress::Bind<&TCostRecorder::OnProgress>(&rec));
    TOwned Y(preprocessed ? engine.SymTSNEPreprocessed(X, 2) : engine.SymTSNE(X, 2));
    TRun run;
    run.embedding = ElementsOf(*Y);
    run.costs = rec.costs;
    run.plainResult = dynamic_cast<TThreadedMatrix*>(Y.get()) == nullptr;
    return run;
}

struct TCase {
    const char* name;
    int32_t n, d, logical;
    bool preprocessed;
};

// Kernel bands of one and several shares; the full pipeline below 128 columns (the PCA's
// decomposition of 128 or more may round differently on several threads), the t-SNE proper on
// a wider input.
const TCase kCases[] = {{"Pipeline_L3", 300, 6, 3, false},
                        {"Pipeline_L8", 300, 6, 8, false},
                        {"Pipeline_L15", 520, 20, 15, false},
                        {"Preprocessed_L6", 260, 150, 6, true}};

class ThreadedTsne : public ::testing::TestWithParam<TCase> {
protected:
    static void SetUpTestSuite() { TThreadedMatrix::InitThreadPool(); }
    static void TearDownTestSuite() { TThreadedMatrix::FinalizeThreadPool(); }
};

TEST_P(ThreadedTsne, SameSeedGivesThePlainRunBitForBit) {
    const TCase& c = GetParam();
    const TProcessorCounts counts(c.logical, c.logical, 3);
    const TOwned X = Clusters(c.n, c.d, 5);
    const TRun plain = Embed(*X, TDoubleMatrix::ClassType(), c.preprocessed);
    const TRun threaded = Embed(*X, TThreadedMatrix::ClassType(), c.preprocessed);
    ASSERT_EQ(plain.embedding.size(), size_t(c.n) * 2);
    EXPECT_EQ(plain.embedding, threaded.embedding);
    ASSERT_EQ(plain.costs.size(), 15u);
    EXPECT_EQ(plain.costs, threaded.costs);
    EXPECT_TRUE(threaded.plainResult);
    // A run that went anywhere: the clusters have spread out from the 1e-4 start.
    double spread = 0.0;
    for (double v : threaded.embedding)
        spread = std::max(spread, std::fabs(v));
    EXPECT_GT(spread, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Table, ThreadedTsne, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace voralin
