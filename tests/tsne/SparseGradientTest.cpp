#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "voralin/random/RandomEng.h"
#include "voralin/tsne/NearestNeighbours.h"
#include "voralin/tsne/SparseAffinities.h"
#include "voralin/tsne/SparseGradient.h"

using namespace voralin;

namespace {

// An embedding of n points as t-SNE has them mid-run: five clusters of spread 2 whose centres lie
// up to 30 apart (row by row, dims coordinates), and affinities from 5-dimensional data.
struct TFixture {
    int32_t n, dims;
    std::vector<double> Y;
    TSparseAffinities P;
};

TFixture Fixture(int32_t n, int32_t dims) {
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(21);
    TFixture f{n, dims, std::vector<double>(size_t(n) * dims), {}};
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < dims; ++c)
            f.Y[size_t(i) * dims + c] = 6.0 * ((i % 5) * (c + 1) % 5) + 2.0 * rnd.RandGauss();
    IMatrix X(new TDoubleMatrix(5, n, 0.0));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < 5; ++c)
            X->SetItems(c, i, (i % 5 == c ? 3.0 : 0.0) + rnd.RandGauss());
    f.P = SparseAffinities(ExactNeighbours(*X, 30, 1), 10, 1e-5, 1);
    return f;
}

// The gradient summed over every pair, and Z.
double ExactGradient(const TFixture& f, double exaggeration, std::vector<double>& grad) {
    const int32_t n = f.n, D = f.dims;
    std::vector<double> dense(size_t(n) * n, 0.0);
    for (int32_t i = 0; i < n; ++i)
        for (int64_t e = f.P.rowStart[i]; e < f.P.rowStart[i + 1]; ++e)
            dense[size_t(i) * n + f.P.col[e]] = f.P.val[e];
    auto w = [&](int32_t i, int32_t j) {
        double s = 0;
        for (int32_t c = 0; c < D; ++c)
            s += (f.Y[size_t(i) * D + c] - f.Y[size_t(j) * D + c]) *
                 (f.Y[size_t(i) * D + c] - f.Y[size_t(j) * D + c]);
        return 1.0 / (1.0 + s);
    };
    double Z = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            if (j != i) Z += w(i, j);
    grad.assign(size_t(n) * D, 0.0);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const double wij = w(i, j);
            const double weight = exaggeration * dense[size_t(i) * n + j] * wij - wij * wij / Z;
            for (int32_t c = 0; c < D; ++c)
                grad[size_t(i) * D + c] +=
                    4.0 * weight * (f.Y[size_t(i) * D + c] - f.Y[size_t(j) * D + c]);
        }
    return Z;
}

double RelativeError(const std::vector<double>& got, const std::vector<double>& want) {
    double diff = 0, norm = 0;
    for (size_t e = 0; e < want.size(); ++e) {
        diff += (got[e] - want[e]) * (got[e] - want[e]);
        norm += want[e] * want[e];
    }
    return std::sqrt(diff / norm);
}

struct TCase {
    TTSNERepulsion method;
    int32_t dims;
    // Barnes–Hut's theta, or the FFT grid's least intervals per side.
    double theta;
    // Bounds on the relative error of the gradient (Euclidean norm over all points) and of Z.
    double gradBound, zBound;
};

class SparseGradientCase : public ::testing::TestWithParam<TCase> {};

TEST_P(SparseGradientCase, MatchesTheGradientOverAllPairs) {
    const TCase c = GetParam();
    const TFixture f = Fixture(700, c.dims);
    std::vector<double> want;
    for (double exaggeration : {1.0, 12.0}) {
        const double Zwant = ExactGradient(f, exaggeration, want);
        std::vector<double> got(want.size());
        TSparseGradient gradient(f.P, c.dims, c.method, c.theta, 1, static_cast<int32_t>(c.theta));
        const double Z = gradient.Gradient(f.Y.data(), exaggeration, got.data());
        EXPECT_LE(RelativeError(got, want), c.gradBound) << exaggeration;
        EXPECT_LE(std::fabs(Z - Zwant), c.zBound * Zwant) << exaggeration;
    }
}

// Measured on this fixture (exaggeration 1; the larger attraction of 12 makes the relative error
// smaller): Barnes-Hut 4e-3 (2-D) and 2e-3 (3-D) at theta 0.5, 5e-2 at theta 1, rounding at 0.
// The FFT's error falls with the third power of the grid step: 3e-3 (1-D) and 7e-3 (2-D) on the
// default grid of 50 intervals per side over this embedding's range of about 30, 1e-4 on 200.
INSTANTIATE_TEST_SUITE_P(Methods, SparseGradientCase,
                         ::testing::Values(TCase{trBarnesHut, 1, 0.0, 1e-12, 1e-12},
                                           TCase{trBarnesHut, 2, 0.0, 1e-12, 1e-12},
                                           TCase{trBarnesHut, 3, 0.0, 1e-12, 1e-12},
                                           TCase{trBarnesHut, 2, 0.5, 1e-2, 5e-3},
                                           TCase{trBarnesHut, 3, 0.5, 5e-3, 2e-3},
                                           TCase{trBarnesHut, 2, 1.0, 1e-1, 5e-2},
                                           TCase{trFFT, 1, kFftMinIntervals, 1e-2, 1e-3},
                                           TCase{trFFT, 2, kFftMinIntervals, 2e-2, 2e-3},
                                           TCase{trFFT, 1, 200, 5e-4, 1e-5},
                                           TCase{trFFT, 2, 200, 5e-4, 2e-5}));

TEST(SparseGradient, MethodsRefuseDimensionsTheyCannotEmbedIn) {
    const TFixture f = Fixture(40, 2);
    EXPECT_THROW(TSparseGradient(f.P, 3, trFFT, 0.5, 1), std::runtime_error);
    EXPECT_THROW(TSparseGradient(f.P, 4, trBarnesHut, 0.5, 1), std::runtime_error);
}

} // namespace
