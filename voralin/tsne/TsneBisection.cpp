#include "voralin/tsne/TsneBisection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace voralin {

namespace {

// Entropy of the row at precision beta, from its distances less the smallest (d >= 0 with a 0:
// the nearest neighbour's exp(0) = 1 keeps sumP >= 1 at any beta); p receives the normalised
// affinities.
double RowEntropy(const double* d, int32_t count, double beta, double* p) {
    double sumP = 0.0;
    for (int32_t j = 0; j < count; ++j) {
        p[j] = std::exp(-d[j] * beta);
        sumP += p[j];
    }
    double weighted = 0.0;
    for (int32_t j = 0; j < count; ++j)
        weighted += d[j] * p[j];
    const double H = std::log(sumP) + beta * weighted / sumP;
    const double scale = 1.0 / sumP;
    for (int32_t j = 0; j < count; ++j)
        p[j] *= scale;
    return H;
}

} // namespace

void CalibrateAffinityRow(const double* dist, int32_t count, double logU, double tol, double& beta,
                          double* p, int32_t row) {
    // exp(-beta d) / sum exp(-beta d) = exp(-beta (d - dmin)) / sum exp(-beta (d - dmin)), and
    // the entropy is the same on the shifted distances: they cannot all underflow however far
    // the row lies from the others. Equal distances give uniform affinities.
    double dmin = std::numeric_limits<double>::infinity();
    for (int32_t j = 0; j < count; ++j) {
        if (!std::isfinite(dist[j]))
            throw std::runtime_error("t-SNE distances of example " + std::to_string(row) +
                                     " are not finite (the input is too large for them; scale "
                                     "it down)");
        dmin = std::min(dmin, dist[j]);
    }
    std::vector<double> d(dist, dist + count);
    for (double& v : d)
        v -= dmin;
    double betamin = -std::numeric_limits<double>::infinity();
    double betamax = std::numeric_limits<double>::infinity();
    double Hdiff = RowEntropy(d.data(), count, beta, p) - logU;
    for (int32_t tries = 0; std::abs(Hdiff) > tol && tries < kTsneMaxBisectionTries; ++tries) {
        if (Hdiff > 0) {
            betamin = beta;
            beta = std::isinf(betamax) ? beta * 2.0 : (beta + betamax) / 2.0;
        } else {
            betamax = beta;
            beta = std::isinf(betamin) ? beta / 2.0 : (beta + betamin) / 2.0;
        }
        Hdiff = RowEntropy(d.data(), count, beta, p) - logU;
    }
}

} // namespace voralin
