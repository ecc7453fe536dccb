// The precision search of t-SNE's input affinities, for one example: the Gaussian precision beta
// whose conditional distribution p_j = exp(-beta d_j) / sum exp(-beta d_j) over the example's
// squared distances d_j has entropy ln(perplexity).
#pragma once

#include <cstdint>

namespace voralin {

// At most this many re-evaluations per example; the last precision is used without notice.
inline constexpr int32_t kTsneMaxBisectionTries = 50;

// Bisection on beta from its value on entry (1.0 for a fresh search), doubling or halving while
// the entropy has not been bracketed, until the entropy is within tol of logU or the tries run
// out; beta holds the last precision, p (count values) the normalised affinities of dist. The
// search runs on the distances less their smallest, which gives the same affinities and keeps
// them from underflowing all at once. A std::runtime_error naming example row when a distance
// is not finite.
void CalibrateAffinityRow(const double* dist, int32_t count, double logU, double tol, double& beta,
                          double* p, int32_t row);

} // namespace voralin
