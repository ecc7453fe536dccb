// t-SNE for large data: the affinities from each example's nearest neighbours only, the repulsion
// by the Barnes–Hut method or by FFT-accelerated interpolation, on the thread pool. Memory and
// time per iteration grow about linearly in n, where the exact engine (TtSNE) is quadratic.
//
// SymTSNE normalises the input and reduces it by PCA as the exact engine does, finds the
// k = min(n - 1, 3 · perplexity) nearest neighbours of every example (exactly, or approximately
// above kApproxNeighboursAbove examples), calibrates each example's k affinities by the exact
// engine's precision search and symmetrises them into a sparse P. The gradient descent is the
// exact engine's with the scale settings (TTSNESchedule::Scale(): learning rate "auto",
// exaggeration 12 up to iteration 250, PCA start); its gradient is
// 4 (sum_j P_ij w_ij (y_i - y_j) - sum_j w_ij^2 (y_i - y_j) / Z), w_ij = 1 / (1 + |y_i - y_j|^2),
// Z = sum_{i != j} w_ij, with the attraction summed over P's entries and the repulsion by one of
// the two methods.
//
// Method tmAuto picks the exact engine up to kExactUpTo examples, where it is fast and exact;
// above, Barnes–Hut up to kFftAbove examples and in 3 dimensions, the FFT method for more in 1
// and 2 dimensions (its grid costs the same for any n, Barnes–Hut's tree grows with n log n),
// and the exact engine beyond 3 dimensions. tmExact runs a TtSNE (Euclidean distances) with its own
// defaults.
#pragma once

#include <cstdint>
#include <optional>

#include "voralin/core/Callbacks.h"
#include "voralin/matrix/Matrix.h"
#include "voralin/tsne/TsneSchedule.h"
#include "voralin/tsne/tSNE.h"

namespace voralin {

enum TTSNEMethod : uint8_t { tmAuto, tmExact, tmBarnesHut, tmFFT };
enum TTSNENeighbours : uint8_t { tnAuto, tnExact, tnApprox };

class TFastTSNE;
struct TagFastTSNEProgress {};

// As the exact engine's TTSNEProgress: every 10 iterations and at the last one, with the current
// embedding; a receiver that keeps it must copy it; an exception thrown here ends the run.
using TFastTSNEProgress = TMethod<TagFastTSNEProgress, void(TFastTSNE* Sender, int32_t iter,
                                                            double cost, const IMatrix& yMap)>;

// t-SNE for large data: affinities from the nearest neighbours in a sparse P, repulsion by
// Barnes-Hut or FFT interpolation, linear memory; configured like TtSNE, whose normalisation,
// PCA reduction, precision search and schedule it shares.
class TFastTSNE : public TMatrixClass {
public:
    // Up to this many examples tmAuto runs the exact engine: below about a second per thousand
    // iterations and 50 MB, and the quality of the exact gradient.
    static constexpr int32_t kExactUpTo = 1000;
    // Above this many examples tmAuto takes the FFT method in 1 and 2 dimensions: measured on one
    // thread, Barnes–Hut took 2.4 s and the FFT 9.1 s for 1797 points, 21 s and 14 s for 10,000.
    static constexpr int32_t kFftAbove = 8000;
    // tnAuto searches the neighbours approximately above this many examples, where the exact
    // search's n^2 d products start to dominate the run.
    static constexpr int32_t kApproxNeighboursAbove = 100000;

    // perplexity need not be a whole number.
    TFastTSNE(int32_t initDims, double perplexity, int32_t numIter, TTSNEMethod method = tmAuto);
    ~TFastTSNE() override;
    TFastTSNE(const TFastTSNE&) = delete;
    TFastTSNE& operator=(const TFastTSNE&) = delete;

    // The full pipeline on X (n rows, d columns; not changed); a new plain TDoubleMatrix of n rows
    // and numDims columns, owned by the caller. Refuses before any work, with a
    // std::runtime_error, everything the exact engine refuses, settings out of range, a method
    // that cannot embed in numDims dimensions, a perplexity of n - 1 or more and, for the
    // Barnes–Hut and FFT methods, equal rows.
    [[nodiscard]] TDoubleMatrix* SymTSNE(const TDoubleMatrix& X, int32_t numDims);
    [[nodiscard]] IMatrix SymTSNE(const IMatrix& X, int32_t numDims);
    // The same without normalisation and PCA.
    [[nodiscard]] TDoubleMatrix* SymTSNEPreprocessed(const TDoubleMatrix& X, int32_t numDims);
    [[nodiscard]] IMatrix SymTSNEPreprocessed(const IMatrix& X, int32_t numDims);

    // The method tmAuto stands for at n examples and numDims output dimensions (any other
    // method stands for itself).
    static TTSNEMethod ResolveMethod(TTSNEMethod method, int32_t n, int32_t numDims) noexcept;
    // The settings a method runs with unless SetSchedule gave others.
    static TTSNESchedule DefaultSchedule(TTSNEMethod resolved) noexcept;
    // min(n - 1, floor(3 · perplexity)).
    static int32_t NeighbourCount(int32_t n, double perplexity) noexcept;

    TFastTSNEProgress OnProgress() const noexcept { return fProgress; }
    void SetOnProgress(TFastTSNEProgress Value) noexcept { fProgress = Value; }
    TTSNEPCAInit OnInitPCA() const noexcept { return fInitPCA; }
    void SetOnInitPCA(TTSNEPCAInit Value) noexcept { fInitPCA = Value; }

    // As the exact engine's: 0 seeds from the tick counter; a non-zero seed repeats a run
    // exactly, on any number of threads.
    int32_t Seed() const noexcept { return fSeed; }
    void SetSeed(int32_t Value) noexcept { fSeed = Value; }
    // Replaces DefaultSchedule(method) for every method.
    void SetSchedule(const TTSNESchedule& Value) noexcept { fSchedule = Value; }
    // Barnes–Hut's accuracy: cells narrower than theta times their distance count as one point
    // (0 sums every pair; at least 0).
    double Theta() const noexcept { return fTheta; }
    void SetTheta(double Value) noexcept { fTheta = Value; }
    TTSNENeighbours Neighbours() const noexcept { return fNeighbours; }
    void SetNeighbours(TTSNENeighbours Value) noexcept { fNeighbours = Value; }
    // Shares of the work on the thread pool: 0 (the default) one per logical processor, 1 the
    // calling thread only. Without a pool (InitMtxThreadPool) everything runs on the calling
    // thread.
    int32_t Threads() const noexcept { return fThreads; }
    void SetThreads(int32_t Value) noexcept { fThreads = Value; }

    TTSNEMethod Method() const noexcept { return fMethod; }
    int32_t InitDims() const noexcept { return fInitDims; }
    double Perplexity() const noexcept { return fPerplexity; }
    int32_t NumIter() const noexcept { return fNumIter; }

private:
    [[nodiscard]] TDoubleMatrix* Run(const TDoubleMatrix& X, int32_t numDims, bool preprocessed);
    void CheckSettingsAndInput(const TDoubleMatrix& X, int32_t numDims, TTSNEMethod resolved) const;
    [[nodiscard]] TDoubleMatrix* RunExact(const TDoubleMatrix& X, int32_t numDims,
                                          bool preprocessed);
    void ForwardProgress(TtSNE* Sender, int32_t iter, double cost, const IMatrix& yMap);

    double fPerplexity;
    int32_t fInitDims;
    int32_t fNumIter;
    TTSNEMethod fMethod;
    double fTol = TtSNE::kDefaultTol;
    double fTheta;
    TTSNENeighbours fNeighbours = tnAuto;
    int32_t fThreads = 0;
    int32_t fSeed = 0;
    std::optional<TTSNESchedule> fSchedule;
    TFastTSNEProgress fProgress;
    TTSNEPCAInit fInitPCA;
};

} // namespace voralin
