#include "voralin/tsne/TsneBisection.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace voralin {

namespace {

// Entropy of the row at precision beta; p receives the normalised affinities.
double RowEntropy(const double* dist, int32_t count, double beta, double* p, int32_t row) {
    double sumP = 0.0;
    for (int32_t j = 0; j < count; ++j) {
        p[j] = std::exp(-dist[j] * beta);
        sumP += p[j];
    }
    // All affinities underflow when every distance of the row is far beyond 1/beta: the entropy
    // would be 0/0 and the row NaN.
    if (std::isnan(sumP))
        throw std::runtime_error("t-SNE distances of example " + std::to_string(row) +
                                 " are not numbers (a feature without variance under "
                                 "dfNormEuclid?)");
    if (!(sumP > 0.0))
        throw std::runtime_error("t-SNE affinities of example " + std::to_string(row) +
                                 " underflow: its distances are too large for the precision "
                                 "search (scale the input down)");
    double weighted = 0.0;
    for (int32_t j = 0; j < count; ++j)
        weighted += dist[j] * p[j];
    const double H = std::log(sumP) + beta * weighted / sumP;
    const double scale = 1.0 / sumP;
    for (int32_t j = 0; j < count; ++j)
        p[j] *= scale;
    return H;
}

} // namespace

void CalibrateAffinityRow(const double* dist, int32_t count, double logU, double tol, double& beta,
                          double* p, int32_t row) {
    double betamin = -std::numeric_limits<double>::infinity();
    double betamax = std::numeric_limits<double>::infinity();
    double Hdiff = RowEntropy(dist, count, beta, p, row) - logU;
    for (int32_t tries = 0; std::abs(Hdiff) > tol && tries < kTsneMaxBisectionTries; ++tries) {
        if (Hdiff > 0) {
            betamin = beta;
            beta = std::isinf(betamax) ? beta * 2.0 : (beta + betamax) / 2.0;
        } else {
            betamax = beta;
            beta = std::isinf(betamin) ? beta / 2.0 : (beta + betamin) / 2.0;
        }
        Hdiff = RowEntropy(dist, count, beta, p, row) - logU;
    }
}

} // namespace voralin
