// The t-SNE gradient of the fast engine: attraction from the sparse affinities, repulsion by
// Barnes–Hut or by FFT-accelerated interpolation.
#pragma once

#include <cstdint>
#include <memory>

#include "voralin/tsne/FftRepulsion.h"
#include "voralin/tsne/SparseAffinities.h"

namespace voralin {

enum TTSNERepulsion : uint8_t { trBarnesHut, trFFT };

// The t-SNE gradient on a sparse P: attraction over P's entries, repulsion by the chosen method;
// keeps its working memory from one iteration to the next.
class TSparseGradient {
public:
    // A std::runtime_error when the method cannot embed in dims dimensions. theta: Barnes–Hut's
    // accuracy; fftMinIntervals: the FFT grid's least intervals per side.
    TSparseGradient(const TSparseAffinities& P, int32_t dims, TTSNERepulsion method, double theta,
                    int32_t shares, int32_t fftMinIntervals = kFftMinIntervals);
    ~TSparseGradient();
    TSparseGradient(const TSparseGradient&) = delete;
    TSparseGradient& operator=(const TSparseGradient&) = delete;

    // grad := 4 (sum_j e P_ij w_ij (y_i - y_j) - sum_j w_ij^2 (y_i - y_j) / Z) for the n x dims
    // points Y (row by row), e the exaggeration; returns Z = sum_{i != j} w_ij.
    double Gradient(const double* Y, double exaggeration, double* grad);
    // sum P_ij ln q_ij over P's entries, q_ij = w_ij / Z (at least the smallest normal double).
    double CrossEntropyTerm(const double* Y, double Z) const;

private:
    const TSparseAffinities& fP;
    int32_t fDims;
    TTSNERepulsion fMethod;
    double fTheta;
    int32_t fShares;
    std::unique_ptr<TFftRepulsion> fFft;
};

} // namespace voralin
