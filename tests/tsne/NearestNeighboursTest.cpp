#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "voralin/random/RandomEng.h"
#include "voralin/tsne/NearestNeighbours.h"

using namespace voralin;

namespace {

// n points of d coordinates in [0, 1); with copies, every row i >= n / 2 repeats row i % 7 (and
// so has at least n / 14 exact duplicates).
IMatrix Points(int32_t n, int32_t d, bool copies, int32_t seed) {
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(seed);
    IMatrix X(new TDoubleMatrix(d, n, 0.0));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < d; ++c)
            X->SetItems(c, i, copies && i >= n / 2 ? X->GetItems(c, i % 7) : rnd.Random());
    return X;
}

// Every other point's squared distance, sorted by (distance, index).
std::vector<std::pair<double, int32_t>> BruteForce(const TDoubleMatrix& X, int32_t i) {
    std::vector<std::pair<double, int32_t>> all;
    for (int32_t j = 0; j < X.Height(); ++j) {
        if (j == i) continue;
        double s = 0;
        for (int32_t c = 0; c < X.Width(); ++c)
            s += (X.GetItems(c, i) - X.GetItems(c, j)) * (X.GetItems(c, i) - X.GetItems(c, j));
        all.emplace_back(s, j);
    }
    std::sort(all.begin(), all.end());
    return all;
}

struct TCase {
    int32_t n, d, k;
    bool copies;
};

class ExactNeighboursCase : public ::testing::TestWithParam<TCase> {};

// The distances agree with brute force to rounding, the order is (distance, index), and where
// distances tie (the copies) the chosen neighbours are as good as brute force's: their true
// distances are the k smallest.
TEST_P(ExactNeighboursCase, AreTheKNearestByBruteForce) {
    const TCase c = GetParam();
    IMatrix X = Points(c.n, c.d, c.copies, 3);
    const TNeighbours nb = ExactNeighbours(*X, c.k, 1);
    ASSERT_EQ(nb.n, c.n);
    ASSERT_EQ(nb.k, c.k);
    for (int32_t i = 0; i < c.n; ++i) {
        const auto truth = BruteForce(*X, i);
        for (int32_t m = 0; m < c.k; ++m) {
            const int32_t j = nb.index[size_t(i) * c.k + m];
            const double got = nb.dist2[size_t(i) * c.k + m];
            ASSERT_NE(j, i);
            ASSERT_NEAR(got, truth[m].first, 1e-12) << "row " << i << " rank " << m;
            if (m > 0) {
                const double prev = nb.dist2[size_t(i) * c.k + m - 1];
                ASSERT_TRUE(prev < got || (prev == got && nb.index[size_t(i) * c.k + m - 1] < j));
            }
        }
        std::vector<int32_t> chosen(nb.index.begin() + size_t(i) * c.k,
                                    nb.index.begin() + size_t(i + 1) * c.k);
        std::sort(chosen.begin(), chosen.end());
        ASSERT_EQ(std::adjacent_find(chosen.begin(), chosen.end()), chosen.end()) << "row " << i;
    }
}

// Sizes on both sides of the row blocks (256) and column tiles (2048), one neighbour, all others.
INSTANTIATE_TEST_SUITE_P(Shapes, ExactNeighboursCase,
                         ::testing::Values(TCase{2, 1, 1, false}, TCase{40, 3, 39, false},
                                           TCase{257, 5, 12, false}, TCase{300, 4, 30, true},
                                           TCase{2100, 2, 9, false}, TCase{2100, 3, 40, true}));

TEST(Neighbours, KOutsideOneToNMinusOneIsRefused) {
    IMatrix X = Points(10, 2, false, 1);
    for (int32_t k : {0, -1, 10, 11}) {
        EXPECT_THROW((void)ExactNeighbours(*X, k, 1), std::runtime_error) << k;
        EXPECT_THROW((void)ApproxNeighbours(*X, k, 1, 1), std::runtime_error) << k;
    }
}

// Ten clusters of 400 points in 20 dimensions, 30 neighbours: the graph search finds almost all.
TEST(Neighbours, ApproximateSearchRecallsAlmostAllTrueNeighbours) {
    const int32_t n = 4000, d = 20, k = 30;
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(8);
    std::vector<double> centres(10 * d);
    for (double& v : centres)
        v = 10.0 * rnd.Random();
    IMatrix X(new TDoubleMatrix(d, n, 0.0));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < d; ++c)
            X->SetItems(c, i, centres[(i % 10) * d + c] + rnd.RandGauss());
    const TNeighbours exact = ExactNeighbours(*X, k, 1);
    const TNeighbours approx = ApproxNeighbours(*X, k, 1, 42);
    EXPECT_GE(NeighbourRecall(approx, exact), 0.98);
    // Its distances are exact ones, sorted.
    for (int32_t i = 0; i < n; i += 97)
        for (int32_t m = 1; m < k; ++m)
            EXPECT_LE(approx.dist2[size_t(i) * k + m - 1], approx.dist2[size_t(i) * k + m]);
    EXPECT_EQ(NeighbourRecall(exact, exact), 1.0);
}

} // namespace
