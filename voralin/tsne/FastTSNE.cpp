/*
 * Runs t-SNE either through a TtSNE or through a sparse pipeline of its own. The public calls all
 * end in Run, which resolves the method, checks settings and input, and hands exact runs to
 * RunExact. Otherwise the data passes through normalisation and PCA (skipped for preprocessed
 * input), neighbour search, sparse affinities and a starting embedding, and then a momentum
 * descent on plain row-by-row arrays. The matrix Ym carries the embedding only at the two ends and
 * for progress reports.
 */
#include "voralin/tsne/FastTSNE.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "voralin/analysis/PCA.h"
#include "voralin/core/StopCheck.h"
#include "voralin/matrix/detail/Owned.h"
#include "voralin/tsne/BarnesHut.h"
#include "voralin/tsne/NearestNeighbours.h"
#include "voralin/tsne/SparseAffinities.h"
#include "voralin/tsne/SparseGradient.h"
#include "voralin/tsne/TsnePreprocess.h"
#include "voralin/tsne/detail/TsneShares.h"

namespace voralin {

namespace {

constexpr int32_t kNeighboursPerPerplexity = 3;
constexpr int32_t kGraphSeed = 100;

// %g drops trailing zeros, so a perplexity of 30 reads as 30 in a message and not as 30.000000.
std::string Shortest(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

const char* MethodName(TTSNEMethod m) {
    return m == tmBarnesHut ? "barnes-hut" : m == tmFFT ? "fft" : "exact";
}

// Two equal rows, found by sorting the rows; their indices in increasing order, or {-1, -1}.
std::pair<int32_t, int32_t> EqualRows(const TDoubleMatrix& X) {
    const int32_t n = X.Height();
    const int32_t d = X.Width();
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // Compares column by column and breaks ties by index, so equal rows end up next to each other
    // and one pass over neighbouring pairs finds them. The pair returned is the first in sorted
    // order, not necessarily the one with the lowest indices.
    auto rowLess = [&](int32_t a, int32_t b) {
        for (int32_t c = 0; c < d; ++c)
            if (X(c, a) != X(c, b)) return X(c, a) < X(c, b);
        return a < b;
    };
    std::sort(order.begin(), order.end(), rowLess);
    for (int32_t p = 0; p + 1 < n; ++p) {
        const int32_t a = order[p], b = order[p + 1];
        bool equal = true;
        for (int32_t c = 0; c < d && equal; ++c)
            equal = X(c, a) == X(c, b);
        if (equal) return {std::min(a, b), std::max(a, b)};
    }
    return {-1, -1};
}

// Matrix elements are addressed as (column, row); the vector holds point i at i * width onwards,
// the layout the gradient and CopyRowsTo work with.
std::vector<double> RowsOf(const TDoubleMatrix& Y) {
    std::vector<double> v(static_cast<size_t>(Y.Height()) * Y.Width());
    for (int32_t i = 0; i < Y.Height(); ++i)
        for (int32_t c = 0; c < Y.Width(); ++c)
            v[size_t(i) * Y.Width() + c] = Y(c, i);
    return v;
}

void CopyRowsTo(const std::vector<double>& v, TDoubleMatrix& Y) {
    for (int32_t i = 0; i < Y.Height(); ++i)
        for (int32_t c = 0; c < Y.Width(); ++c)
            Y(c, i) = v[size_t(i) * Y.Width() + c];
}

} // namespace

TFastTSNE::TFastTSNE(int32_t initDims, double perplexity, int32_t numIter, TTSNEMethod method)
    : fPerplexity(perplexity), fInitDims(initDims), fNumIter(numIter), fMethod(method),
      fTheta(kDefaultBarnesHutTheta) {}

TFastTSNE::~TFastTSNE() = default;

// With two output dimensions, 1000 examples resolve to exact, 8000 to Barnes-Hut and 8001 to FFT;
// 20,000 examples in three dimensions stay with Barnes-Hut. An unknown value passes through
// unchanged and is refused by CheckSettingsAndInput.
TTSNEMethod TFastTSNE::ResolveMethod(TTSNEMethod method, int32_t n, int32_t numDims) noexcept {
    if (method != tmAuto) return method;
    if (n <= kExactUpTo || numDims > 3) return tmExact;
    return numDims <= 2 && n > kFftAbove ? tmFFT : tmBarnesHut;
}

TTSNESchedule TFastTSNE::DefaultSchedule(TTSNEMethod resolved) noexcept {
    return resolved == tmExact ? TTSNESchedule::Classic() : TTSNESchedule::Scale();
}

int32_t TFastTSNE::NeighbourCount(int32_t n, double perplexity) noexcept {
    // Compared as a double before the cast, so a huge perplexity cannot overflow the integer.
    // Perplexity 30 gives 90 neighbours for 1000 examples, but 49 for 50.
    const double k = std::floor(kNeighboursPerPerplexity * perplexity);
    return k >= n - 1 ? n - 1 : static_cast<int32_t>(k);
}

TDoubleMatrix* TFastTSNE::SymTSNE(const TDoubleMatrix& X, int32_t numDims) {
    return Run(X, numDims, false);
}

IMatrix TFastTSNE::SymTSNE(const IMatrix& X, int32_t numDims) {
    return IMatrix(SymTSNE(ObjectOf(X), numDims));
}

TDoubleMatrix* TFastTSNE::SymTSNEPreprocessed(const TDoubleMatrix& X, int32_t numDims) {
    return Run(X, numDims, true);
}

IMatrix TFastTSNE::SymTSNEPreprocessed(const IMatrix& X, int32_t numDims) {
    return IMatrix(SymTSNEPreprocessed(ObjectOf(X), numDims));
}

void TFastTSNE::CheckSettingsAndInput(const TDoubleMatrix& X, int32_t numDims,
                                      TTSNEMethod resolved) const {
    CheckTsneInput(X, fPerplexity, numDims);
    if (fMethod > tmFFT) throw std::runtime_error("Unknown t-SNE method");
    if (fNeighbours > tnApprox) throw std::runtime_error("Unknown t-SNE neighbour search");
    DefaultSchedule(resolved).Check();
    if (fSchedule) fSchedule->Check();
    // Theta and the limits below concern the sparse methods only; an exact run uses none of them.
    if (resolved == tmExact) return;
    // Written as a negated condition so that NaN is refused too.
    if (!(fTheta >= 0.0 && std::isfinite(fTheta)))
        throw std::runtime_error("t-SNE theta must be a number of at least 0");
    const int32_t maxDims = resolved == tmFFT ? 2 : 3;
    if (numDims > maxDims)
        throw std::runtime_error(std::string("the t-SNE ") + MethodName(resolved) +
                                 " method embeds in at most " + std::to_string(maxDims) +
                                 " dimensions, not " + std::to_string(numDims));
    const int32_t n = X.Height();
    // A perplexity cannot exceed the number of neighbours it is spread over: with 50 examples 48.5
    // passes and 49 is refused.
    if (fPerplexity >= n - 1)
        throw std::runtime_error("t-SNE perplexity " + Shortest(fPerplexity) +
                                 " is too large for " + std::to_string(n) +
                                 " examples: it must be below " + std::to_string(n - 1) +
                                 ", the number of neighbours an example has");
}

namespace {

// Coincident points have no direction between them; the neighbour graph and the tree of a point
// and its copies say nothing about the data.
void CheckDistinct(const TDoubleMatrix& X, TTSNEMethod resolved) {
    const auto [a, b] = EqualRows(X);
    if (a >= 0)
        throw std::runtime_error("t-SNE examples " + std::to_string(a) + " and " +
                                 std::to_string(b) + " are equal: the " + MethodName(resolved) +
                                 " method needs distinct examples (remove the duplicates)");
}

} // namespace

TDoubleMatrix* TFastTSNE::Run(const TDoubleMatrix& X, int32_t numDims, bool preprocessed) {
    const TTSNEMethod resolved = ResolveMethod(fMethod, X.Height(), numDims);
    CheckSettingsAndInput(X, numDims, resolved);
    if (resolved == tmExact) return RunExact(X, numDims, preprocessed);
    const TTSNESchedule schedule = fSchedule.value_or(DefaultSchedule(resolved));
    const int32_t shares = TsneShareCount(fThreads);

    TOwned Z;
    // The normalised copy A lives only in this block, so it is freed before the neighbour search.
    // Equality is tested on the caller's rows, not on the normalised ones.
    if (!preprocessed) {
        TOwned A(NormalizeDataSet(X));
        CheckDistinct(X, resolved);
        PollStopCheck();
        Z.reset(
            ReduceByPCA(*A, fInitDims,
                        std::unique_ptr<TMatrixPCA>(fInitPCA.Assigned() ? fInitPCA() : nullptr)));
    }
    if (preprocessed) CheckDistinct(X, resolved);
    // Refers into Z when the data was reduced here, so it must not be used after the Z.reset()
    // below.
    const TDoubleMatrix& input = preprocessed ? X : *Z;
    const int32_t n = input.Height();
    const int32_t k = NeighbourCount(n, fPerplexity);
    const bool approx =
        fNeighbours == tnApprox || (fNeighbours == tnAuto && n > kApproxNeighboursAbove);
    PollStopCheck();
    TSparseAffinities P;
    {
        // The graph's levels come from the seed; without one, from a fixed seed of the graph's.
        const TNeighbours nb =
            approx ? ApproxNeighbours(input, k, shares, fSeed == 0 ? kGraphSeed : fSeed)
                   : ExactNeighbours(input, k, shares);
        PollStopCheck();
        P = SparseAffinities(nb, fPerplexity, fTol, shares);
    }
    PollStopCheck();
    // The last argument is true exactly when the input came out of the PCA reduction above.
    IMatrix Ym(
        InitialEmbedding(input, numDims, schedule.Init, fSeed, MatrixClass(), !preprocessed));
    Z.reset();

    // The descent on plain arrays, row by row; Ym shows the embedding to the progress receiver.
    std::vector<double> Y = RowsOf(*Ym);
    const size_t count = Y.size();
    // No previous step and unit gains, so the first update has no momentum part.
    std::vector<double> inc(count, 0.0), gains(count, 1.0), grad(count, 0.0);
    const double learningRate = schedule.LearningRateFor(n);
    TSparseGradient gradient(P, numDims, resolved == tmFFT ? trFFT : trBarnesHut, fTheta, shares);
    const bool reporting = fProgress.Assigned() && fNumIter > 0;
    // Depends on P alone, so one evaluation serves every report; without a receiver it is skipped.
    const double C0 = reporting ? AffinityEntropyTerm(P) : 0.0;
    double exaggeration = schedule.ExaggerationIters > 0 ? schedule.EarlyExaggeration : 1.0;
    for (int32_t iter = 1; iter <= fNumIter; ++iter) {
        PollStopCheck();
        const double sumW = gradient.Gradient(Y.data(), exaggeration, grad.data());
        const double momentum = MomentumAt(iter);
        // The order matters: the gain is updated from the previous step, the new step uses the new
        // gain, and only then does the point move. With momentum 0.5, previous step 0.4, rate 100,
        // gain 1 and gradient 0.01 the step is 0.2 - 1 = -0.8. Each coordinate touches only its
        // own entries, so the split into shares does not alter the result.
        RunRanges(n, shares, [&](int32_t begin, int32_t end, int32_t) {
            for (size_t e = size_t(begin) * numDims; e < size_t(end) * numDims; ++e) {
                gains[e] = UpdatedGain(gains[e], grad[e], inc[e]);
                inc[e] = momentum * inc[e] - learningRate * gains[e] * grad[e];
                Y[e] += inc[e];
            }
        });
        // Recentring stops the embedding from drifting; the forces depend on differences between
        // points, so a common shift does not change them.
        for (int32_t c = 0; c < numDims; ++c) {
            double mean = 0.0;
            for (int32_t i = 0; i < n; ++i)
                mean += Y[size_t(i) * numDims + c];
            mean /= n;
            for (int32_t i = 0; i < n; ++i)
                Y[size_t(i) * numDims + c] -= mean;
        }
        // With 250 exaggerated iterations, 250 is the last whose gradient uses the factor. The
        // switch comes before the report, so the cost shown at 250 already uses factor 1.
        if (iter == schedule.ExaggerationIters) exaggeration = 1.0;

        if (reporting && (iter == fNumIter || iter % kTsneReportPeriod == 0)) {
            // The cost of the embedding this iteration's gradient was taken at, as the exact
            // engine reports it: C0 - sum P ln Q with the current (exaggerated or plain) P.
            std::vector<double> before(Y);
            // Taking the step back restores the earlier positions apart from the centring shift,
            // which leaves all distances as they were; sumW therefore still belongs to them.
            for (size_t e = 0; e < count; ++e)
                before[e] -= inc[e];
            const double cost = C0 - exaggeration * gradient.CrossEntropyTerm(before.data(), sumW);
            CopyRowsTo(Y, *Ym);
            fProgress(this, iter, cost, Ym);
        }
    }
    // Needed even after a report, since without a receiver Ym still holds the starting embedding.
    // With zero iterations that embedding is the result.
    CopyRowsTo(Y, *Ym);
    TOwned result(new TDoubleMatrix());
    result->TakeOver(*Ym);
    return result.release();
}

// Swaps the sender, so the receiver sees this object and not the temporary TtSNE. It does not test
// fProgress; RunExact binds it only when a receiver is assigned.
void TFastTSNE::ForwardProgress(TtSNE*, int32_t iter, double cost, const IMatrix& yMap) {
    fProgress(this, iter, cost, yMap);
}

// The settings are handed to a TtSNE that lives for this call only. Theta, the neighbour search
// and the thread count are not passed on and have no effect here.
TDoubleMatrix* TFastTSNE::RunExact(const TDoubleMatrix& X, int32_t numDims, bool preprocessed) {
    TtSNE exact(fInitDims, fPerplexity, fNumIter, dfEuclid);
    exact.SetMatrixClass(MatrixClass());
    exact.SetSeed(fSeed);
    exact.SetSchedule(fSchedule.value_or(DefaultSchedule(tmExact)));
    exact.SetOnInitPCA(fInitPCA);
    if (fProgress.Assigned())
        exact.SetOnProgress(TTSNEProgress::Bind<&TFastTSNE::ForwardProgress>(this));
    return preprocessed ? exact.SymTSNEPreprocessed(X, numDims) : exact.SymTSNE(X, numDims);
}

} // namespace voralin
