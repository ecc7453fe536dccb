#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "voralin/random/RandomEng.h"
#include "voralin/tsne/NearestNeighbours.h"
#include "voralin/tsne/SparseAffinities.h"
#include "voralin/tsne/TsneBisection.h"

using namespace voralin;

namespace {

constexpr double kTol = 1e-5;

// Three Gaussian groups in 4 dimensions, unit spread, centres 4 apart.
IMatrix Groups(int32_t n, int32_t seed) {
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(seed);
    IMatrix X(new TDoubleMatrix(4, n, 0.0));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < 4; ++c)
            X->SetItems(c, i, 4.0 * (i % 3) * (c == i % 3) + rnd.RandGauss());
    return X;
}

// The exact engine's P: every row calibrated over all n - 1 others, (P + P^T) / 2, sum 1.
std::vector<double> DenseAffinities(const TDoubleMatrix& X, int32_t perplexity) {
    const int32_t n = X.Height();
    std::vector<double> P(size_t(n) * n, 0.0), dist(n - 1), p(n - 1);
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0, m = 0; j < n; ++j) {
            if (j == i) continue;
            double s = 0;
            for (int32_t c = 0; c < X.Width(); ++c)
                s += (X.GetItems(c, i) - X.GetItems(c, j)) * (X.GetItems(c, i) - X.GetItems(c, j));
            dist[m++] = s;
        }
        double beta = 1.0;
        CalibrateAffinityRow(dist.data(), n - 1, std::log(double(perplexity)), kTol, beta, p.data(),
                             i);
        for (int32_t j = 0, m = 0; j < n; ++j)
            if (j != i) P[size_t(i) * n + j] = p[m++];
    }
    std::vector<double> S(P.size());
    double sum = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            sum += S[size_t(i) * n + j] = 0.5 * (P[size_t(i) * n + j] + P[size_t(j) * n + i]);
    for (double& v : S)
        v /= sum;
    return S;
}

// The sparse P spread out to n x n; also checks the layout: rows sorted, no diagonal, symmetric.
std::vector<double> Spread(const TSparseAffinities& P) {
    const int32_t n = P.n;
    std::vector<double> S(size_t(n) * n, 0.0);
    for (int32_t i = 0; i < n; ++i)
        for (int64_t e = P.rowStart[i]; e < P.rowStart[i + 1]; ++e) {
            EXPECT_NE(P.col[e], i);
            if (e > P.rowStart[i]) {
                EXPECT_LT(P.col[e - 1], P.col[e]);
            }
            S[size_t(i) * n + P.col[e]] = P.val[e];
        }
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < i; ++j)
            EXPECT_EQ(S[size_t(i) * n + j], S[size_t(j) * n + i]) << i << "," << j;
    return S;
}

// With k = n - 1 the neighbours are everyone: the sparse P is the dense P up to rounding.
TEST(SparseAffinities, WithEveryoneAsNeighbourEqualTheDenseAffinities) {
    const int32_t n = 60, perplexity = 10;
    IMatrix X = Groups(n, 2);
    const TSparseAffinities P =
        SparseAffinities(ExactNeighbours(*X, n - 1, 1), perplexity, kTol, 1);
    EXPECT_EQ(P.Entries(), int64_t{n} * (n - 1));
    const std::vector<double> sparse = Spread(P);
    const std::vector<double> dense = DenseAffinities(*X, perplexity);
    for (size_t e = 0; e < dense.size(); ++e)
        EXPECT_NEAR(sparse[e], dense[e], 1e-14 + 1e-10 * dense[e]) << e;
}

// With k = 3 perplexity the pairs left out carry little: none more than 2e-3 / n (the average
// row value is 1 / n^2), all of them together below 1 % of P's mass, and the kept values, whose
// rows are normalised over fewer terms, within 5 % of the dense P in L1 distance. (Measured on
// this data: 9.6e-4 / n, 0.45 %, 2.7 %.)
TEST(SparseAffinities, FromThreeTimesPerplexityNeighboursMissLittleOfTheDenseAffinities) {
    const int32_t n = 600, perplexity = 15;
    IMatrix X = Groups(n, 5);
    const TSparseAffinities P =
        SparseAffinities(ExactNeighbours(*X, 3 * perplexity, 1), perplexity, kTol, 1);
    const std::vector<double> sparse = Spread(P);
    const std::vector<double> dense = DenseAffinities(*X, perplexity);
    double sum = 0, missed = 0, l1 = 0, largestMissed = 0;
    for (size_t e = 0; e < dense.size(); ++e) {
        sum += sparse[e];
        l1 += std::fabs(sparse[e] - dense[e]);
        if (sparse[e] == 0) {
            missed += dense[e];
            largestMissed = std::max(largestMissed, dense[e]);
        }
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_LE(largestMissed, 2e-3 / n);
    EXPECT_LE(missed, 1e-2);
    EXPECT_LE(l1, 5e-2);
}

} // namespace
