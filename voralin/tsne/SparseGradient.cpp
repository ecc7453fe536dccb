/*
 * Computes the t-SNE gradient for a sparse affinity matrix, plus the part of the cost that depends
 * on the embedding. Each evaluation first gets the repulsive sums and the normaliser Z from the
 * chosen method, then adds the attraction row by row in parallel. The returned Z is meant to be
 * passed on to the cost term for the same points.
 */
#include "voralin/tsne/SparseGradient.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "voralin/tsne/BarnesHut.h"
#include "voralin/tsne/FftRepulsion.h"
#include "voralin/tsne/TsneSchedule.h"
#include "voralin/tsne/detail/TsneShares.h"

namespace voralin {

namespace {

double SquaredDistance(const double* a, const double* b, int32_t dims) noexcept {
    double s = 0.0;
    for (int32_t c = 0; c < dims; ++c)
        s += (a[c] - b[c]) * (a[c] - b[c]);
    return s;
}

} // namespace

// P is kept by reference, so it must outlive this object.
TSparseGradient::TSparseGradient(const TSparseAffinities& P, int32_t dims, TTSNERepulsion method,
                                 double theta, int32_t shares, int32_t fftMinIntervals)
    : fP(P), fDims(dims), fMethod(method), fTheta(theta), fShares(shares) {
    // The grid object exists only for trFFT, and its own constructor rejects dimensions other than
    // 1 and 2.
    if (method == trFFT) fFft = std::make_unique<TFftRepulsion>(dims, fftMinIntervals);
    if (method == trBarnesHut && (dims < 1 || dims > 3))
        throw std::runtime_error("Barnes-Hut t-SNE embeds in 1, 2 or 3 dimensions");
}

TSparseGradient::~TSparseGradient() = default;

double TSparseGradient::Gradient(const double* Y, double exaggeration, double* grad) {
    const int32_t n = fP.n;
    const int32_t D = fDims;
    std::vector<double> rep(static_cast<size_t>(n) * D);
    const double Z = fMethod == trFFT ? fFft->Repulsion(Y, n, rep.data(), fShares)
                                      : BarnesHutRepulsion(Y, n, D, fTheta, rep.data(), fShares);
    const double invZ = 1.0 / Z;
    RunRanges(n, fShares, [&](int32_t begin, int32_t end, int32_t) {
        for (int32_t i = begin; i < end; ++i) {
            const double* yi = Y + int64_t{i} * D;
            // Three slots suffice because the constructor admits at most 3 dimensions for either
            // method.
            double attr[3] = {0.0, 0.0, 0.0};
            // P is symmetric, so row i already holds each partner of i, and a share writes only
            // its own points' gradients.
            for (int64_t e = fP.rowStart[i]; e < fP.rowStart[i + 1]; ++e) {
                const double* yj = Y + int64_t{fP.col[e]} * D;
                const double pw = fP.val[e] / (1.0 + SquaredDistance(yi, yj, D));
                for (int32_t c = 0; c < D; ++c)
                    attr[c] += pw * (yi[c] - yj[c]);
            }
            for (int32_t c = 0; c < D; ++c)
                grad[int64_t{i} * D + c] =
                    4.0 * (exaggeration * attr[c] - rep[int64_t{i} * D + c] * invZ);
        }
    });
    return Z;
}

// Z must belong to the same Y. Exaggeration does not enter here.
double TSparseGradient::CrossEntropyTerm(const double* Y, double Z) const {
    const int32_t D = fDims;
    double s = 0.0;
    for (int32_t i = 0; i < fP.n; ++i)
        for (int64_t e = fP.rowStart[i]; e < fP.rowStart[i + 1]; ++e) {
            const double w =
                1.0 / (1.0 + SquaredDistance(Y + int64_t{i} * D, Y + int64_t{fP.col[e]} * D, D));
            // The floor keeps the logarithm finite when w / Z underflows to 0.
            s += fP.val[e] * std::log(std::max(w / Z, kTsneProbabilityFloor));
        }
    return s;
}

} // namespace voralin
