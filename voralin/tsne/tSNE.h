// Symmetric t-SNE: n examples with d features become n points in numDims dimensions whose
// Student-t neighbourhood probabilities Q match Gaussian neighbourhood probabilities P of the
// input, each row of P calibrated by bisection to the requested perplexity.
//
// SymTSNE normalises the input to [0, 1] with mean-free features, reduces it by PCA to initDims
// components and hands it to SymTSNEPreprocessed, which takes the squared pair distances, the
// affinities P (symmetrised, with a floor at the smallest normal double) and runs a fixed
// gradient descent: momentum 0.5 (0.8 from iteration 251), learning rate 500, per-element gains
// (x 0.8 when gradient and step agree in sign, + 0.2 otherwise, at least 0.01), P exaggerated
// by 4 up to iteration 100, the embedding re-centred after every step. The learning rate, the
// exaggeration and the start can be changed (SetSchedule), to the settings of the fast engine
// for instance (TTSNESchedule::Scale()).
//
// Memory and time are quadratic in n: P, the Student-t kernel and the gradient weights are n x n.
// The engine runs on the caller's thread; one object runs one calculation at a time. Between the
// rows and bands of every step it asks the thread's stop check (voralin/core/StopCheck.h),
// through which a caller can abandon a run long before its first progress report.
#pragma once

#include <cstdint>

#include "voralin/core/Callbacks.h"
#include "voralin/matrix/Matrix.h"
#include "voralin/tsne/TsneSchedule.h"

namespace voralin {

class TMatrixPCA;
class TtSNE;

// How the input affinities measure the distance between two examples (ordinals 0..4).
// dfOrig: the norm expansion |x|^2 + |y|^2 - 2<x, y>; the others square the pair distance of
// TDistance.
enum TTSNEDistFunc : uint8_t { dfOrig, dfEuclid, dfNormEuclid, dfAbs, dfMahalanobis };

struct TagTSNEProgress {};
struct TagTSNEPCAInit {};

// Called every 10 iterations and at the last one with the live embedding (n x numDims): a
// receiver that keeps it must copy it. An exception thrown here ends the run (that is how a
// caller cancels it): it leaves SymTSNE unchanged, with every working matrix released.
using TTSNEProgress =
    TMethod<TagTSNEProgress, void(TtSNE* Sender, int32_t iter, double cost, const IMatrix& yMap)>;
// Returns a new PCA object for the reduction step; the engine owns and frees it.
using TTSNEPCAInit = TMethod<TagTSNEPCAInit, TMatrixPCA*()>;

// The engine: configured once by its constructor, the callbacks and the seed, it runs any number
// of calculations one after the other, each from a fresh start; every matrix it works with is
// created through MatrixClass() and released when the run ends, however it ends.
class TtSNE : public TMatrixClass {
public:
    // Bisection tolerance on the entropy of each affinity row.
    static constexpr double kDefaultTol = 1e-5;

    // An engine that reduces the input by PCA to initDims components (at most the number of
    // features), calibrates every affinity row to the given perplexity (at least 1, below the
    // number of examples), runs numIter gradient iterations and measures input distances with
    // distFunc. The settings are checked when a run starts, not here.
    TtSNE(int32_t initDims, int32_t perplexity, int32_t numIter, TTSNEDistFunc distFunc);
    // The same with a perplexity that need not be a whole number (7.5, say).
    TtSNE(int32_t initDims, double perplexity, int32_t numIter, TTSNEDistFunc distFunc);
    ~TtSNE() override;
    TtSNE(const TtSNE&) = delete;
    TtSNE& operator=(const TtSNE&) = delete;

    // The full pipeline on X (n rows, d columns; X is not changed): normalisation, PCA reduction,
    // SymTSNEPreprocessed. A new plain TDoubleMatrix of n rows and numDims columns, owned by the
    // caller. "Error normalizing dataset - empty matrix" (std::runtime_error) when all elements
    // are equal. Before any work, a std::runtime_error when X holds NaN or infinities, the
    // perplexity is below 1 or numDims below 1; during the affinities, one when the distances
    // of an example overflow (possible without the normalisation). Errors of
    // the matrix operations, the distances and the PCA pass through unchanged.
    [[nodiscard]] TDoubleMatrix* SymTSNE(const TDoubleMatrix& X, int32_t numDims);
    [[nodiscard]] IMatrix SymTSNE(const IMatrix& X, int32_t numDims);
    // t-SNE proper on X as it is (no normalisation, no PCA); X is not changed.
    [[nodiscard]] TDoubleMatrix* SymTSNEPreprocessed(const TDoubleMatrix& X, int32_t numDims);
    [[nodiscard]] IMatrix SymTSNEPreprocessed(const IMatrix& X, int32_t numDims);

    // One call: a temporary engine (no callbacks, the given seed) runs SymTSNE and is freed on
    // every path.
    [[nodiscard]] static TDoubleMatrix* SymTSNE(const TDoubleMatrix& X, int32_t numDims,
                                                int32_t initDims, int32_t perplexity,
                                                int32_t numIter, TTSNEDistFunc distFunc,
                                                int32_t seed = 0);
    [[nodiscard]] static IMatrix SymTSNE(const IMatrix& X, int32_t numDims, int32_t initDims,
                                         int32_t perplexity, int32_t numIter,
                                         TTSNEDistFunc distFunc, int32_t seed = 0);

    // The progress receiver (see TTSNEProgress); unassigned by default. A lambda binds through
    // TTSNEProgress::Of.
    TTSNEProgress OnProgress() const noexcept { return fProgress; }
    void SetOnProgress(TTSNEProgress Value) noexcept { fProgress = Value; }
    // The maker of the PCA object for the reduction step; unassigned: a plain TMatrixPCA.
    TTSNEPCAInit OnInitPCA() const noexcept { return fInitPCA; }
    void SetOnInitPCA(TTSNEPCAInit Value) noexcept { fInitPCA = Value; }

    // Seed of the Mersenne Twister that draws the random start. 0 (the default) seeds it from
    // the tick counter, so runs differ; runs with the same non-zero seed on the same input give
    // bit-identical embeddings.
    int32_t Seed() const noexcept { return fSeed; }
    void SetSeed(int32_t Value) noexcept { fSeed = Value; }

    // Learning rate, early exaggeration and start; TTSNESchedule::Classic() (the settings above)
    // unless set. Checked when a run starts (a std::runtime_error for values out of range).
    const TTSNESchedule& Schedule() const noexcept { return fSchedule; }
    void SetSchedule(const TTSNESchedule& Value) noexcept { fSchedule = Value; }

    // The settings of the constructor, and the entropy tolerance of the bisection (kDefaultTol).
    int32_t InitDims() const noexcept { return fInitDims; }
    double Perplexity() const noexcept { return fPerplexity; }
    int32_t NumIter() const noexcept { return fNumIter; }
    TTSNEDistFunc DistFunc() const noexcept { return fDistFunc; }
    double Tol() const noexcept { return fTol; }

private:
    struct TRun;

    void CheckSettingsAndInput(const TDoubleMatrix& X, int32_t numDims) const;
    [[nodiscard]] TMatrixPCA* CreateFactoryPCA();
    // Distances, affinities and optimisation on X; principal: X's columns are its principal
    // coordinates (the PCA start needs no decomposition of its own).
    [[nodiscard]] TDoubleMatrix* Embed(const TDoubleMatrix& X, int32_t numDims, bool principal);
    [[nodiscard]] TDoubleMatrix* CalcSquaredDistances(const TDoubleMatrix& X) const;
    [[nodiscard]] TDoubleMatrix* CalcAffinities(TDoubleMatrix& D);
    [[nodiscard]] IMatrix OptimizeEmbedding(TDoubleMatrix& P, const IMatrix& Y0);
    void UpdateGains(TDoubleMatrix& gains) const;
    void ReleaseWorkingMatrices() noexcept;

    double fPerplexity;
    int32_t fInitDims;
    double fTol = kDefaultTol;
    TTSNEDistFunc fDistFunc;
    IMatrix fy_grads;
    IMatrix fyincs;
    IMatrix fQ;
    double fMinGain = 0.01;
    int32_t fNumIter;
    TTSNEProgress fProgress;
    TTSNEPCAInit fInitPCA;
    int32_t fSeed = 0;
    TTSNESchedule fSchedule;
};

} // namespace voralin
