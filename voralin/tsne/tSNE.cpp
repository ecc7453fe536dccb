#include "voralin/tsne/tSNE.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "voralin/analysis/Dist.h"
#include "voralin/analysis/PCA.h"
#include "voralin/core/StopCheck.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/matrix/detail/Owned.h"
#include "voralin/random/RandomEng.h"
#include "voralin/tsne/TsneBisection.h"
#include "voralin/tsne/TsnePreprocess.h"

namespace voralin {

namespace {

// The optimizer's settings are those of Schedule(); the rest is fixed.
constexpr int32_t kReportPeriod = kTsneReportPeriod;
constexpr double kProbabilityFloor = kTsneProbabilityFloor;

[[noreturn]] void RaiseGeneral(const std::string& msg) {
    throw std::runtime_error(msg);
}

// Sum of all elements of the window.
double SumOfAll(const TDoubleMatrix& m) {
    IMatrix perRow(m.Sum(true));
    IMatrix total(perRow->Sum(false));
    return total->GetItems(0, 0);
}

void FloorProbability(double& Value) {
    if (Value <= kProbabilityFloor) Value = kProbabilityFloor;
}

void NaturalLog(double& Value) {
    Value = std::log(Value);
}

void CopyRowWithoutDiagonal(TDoubleMatrix& D, int32_t i, TDoubleMatrix& Di) {
    const int32_t n = D.Height();
    if (i > 0) {
        D.SetSubMatrix(0, i, i, 1);
        Di.AssignSubMatrix(D, 0, 0);
    }
    if (i < n - 1) {
        D.SetSubMatrix(i + 1, i, n - 1 - i, 1);
        Di.AssignSubMatrix(D, i, 0);
    }
    D.UseFullMatrix();
}

void CopyRowAroundDiagonal(TDoubleMatrix& Pi, int32_t i, TDoubleMatrix& P) {
    const int32_t n = P.Height();
    if (i > 0) {
        Pi.SetSubMatrix(0, 0, i, 1);
        P.AssignSubMatrix(Pi, 0, i);
    }
    if (i < n - 1) {
        Pi.SetSubMatrix(i, 0, n - 1 - i, 1);
        P.AssignSubMatrix(Pi, i + 1, i);
    }
    Pi.UseFullMatrix();
}

void SymmetrizeAffinities(TDoubleMatrix& P) {
    const int32_t n = P.Height();
    for (int32_t i = 0; i < n; ++i)
        P(i, i) = 0.0;
    {
        TOwned PT(P.Transpose());
        P.AddInplace(*PT);
    }
    P.ScaleInPlace(0.5);
    P.ScaleInPlace(1.0 / SumOfAll(P));
    P.ElementwiseFuncInPlace(&FloorProbability);
}

double EntropyTerm(const TDoubleMatrix& P, const TDoubleMatrix& Q, TDoubleMatrix& scratch) {
    // sum P_ij ln Q_ij, with scratch as the room for the logarithms.
    scratch.Assign(Q);
    scratch.ElementwiseFuncInPlace(&NaturalLog);
    scratch.ElementWiseMultInPlace(P);
    return SumOfAll(scratch);
}

// Puts a matrix's view back on the whole matrix when it goes.
class TWholeView {
public:
    explicit TWholeView(TDoubleMatrix& m) noexcept : fM(m) {}
    TWholeView(const TWholeView&) = delete;
    TWholeView& operator=(const TWholeView&) = delete;
    ~TWholeView() { fM.UseFullMatrix(); }

private:
    TDoubleMatrix& fM;
};

// Elements of one band of an n x n work matrix: the few bands an iteration step touches at a time
// stay in the processor's cache instead of streaming whole matrices through memory per operation.
constexpr int64_t kBandElements = int64_t{1} << 16;

// Rows per band: within kBandElements, and below the blocked products' threshold, whose blocking
// costs many times the direct product for the thin factors the bands are multiplied with.
int32_t BandRows(int32_t n) {
    const int64_t limit = int64_t{BlockedMultThreshold} * BlockedMultThreshold;
    return static_cast<int32_t>(std::clamp<int64_t>(std::min(kBandElements, limit - 1) / n, 1, n));
}

// The Student-t kernel num_ij = 1 / (1 + |y_i - y_j|^2), num_ii = 0, into K; returns sum(num).
// The thin factors of the band products, n x (d + 2) and (d + 1) x n, kept from one iteration
// to the next: their columns (rows) of ones are written once, the rest refilled per iteration.
struct TBandFactors {
    IMatrix left, right; // [-2Y, S + 1/2, 1] and [Y, 1, S + 1/2]
    IMatrix YaugT;       // [Y, 1]^T
    IMatrix WY;          // the products W [Y, 1]
    explicit TBandFactors(const TDoubleMatrix& Y)
        : left(Y.ResultClass()->Create(Y.Width() + 2, Y.Height(), 1.0)),
          right(Y.ResultClass()->Create(Y.Width() + 2, Y.Height(), 1.0)),
          YaugT(Y.ResultClass()->Create(Y.Height(), Y.Width() + 1, 1.0)),
          WY(Y.ResultClass()->Create(Y.Width() + 1, Y.Height(), 0.0)) {}
};

// One product of [-2Y, S + 1/2, 1] and [Y, 1, S + 1/2]^T, S_i = |y_i|^2, gives the denominators
// S_i + S_j - 2 <y_i, y_j> + 1 of a band at once, written straight into K's band, which then
// takes its reciprocal; +inf on the diagonal makes that 0.
double StudentKernel(const TDoubleMatrix& Y, TDoubleMatrix& K, int32_t band, TBandFactors& f) {
    const int32_t n = Y.Height();
    const int32_t d = Y.Width();
    const int32_t w = d + 2;
    IMatrix S(Y.ElementWiseMult(Y));
    S->SumInPlace(true);
    S->AddInPlace(0.5);
    TDoubleMatrix& left = *f.left;
    TDoubleMatrix& right = *f.right;
    left.AssignSubMatrix(Y, 0, 0);
    left.SetSubMatrix(0, 0, d, n);
    left.ScaleInPlace(-2.0);
    left.UseFullMatrix();
    left.AssignSubMatrix(*S, d, 0);
    right.AssignSubMatrix(Y, 0, 0);
    right.AssignSubMatrix(*S, d + 1, 0);
    const double inf = std::numeric_limits<double>::infinity();
    double sum = 0.0;
    TWholeView wholeK(K), wholeLeft(left);
    for (int32_t r = 0; r < n; r += band) {
        PollStopCheck();
        const int32_t h = std::min(band, n - r);
        left.SetSubMatrix(0, r, w, h);
        K.SetSubMatrix(0, r, n, h);
        left.MultT2To(right, K);
        for (int32_t i = 0; i < h; ++i)
            K(r + i, i) = inf;
        K.ReciprocalInPlace();
        sum += SumOfAll(K);
    }
    return sum;
}

// The t-SNE gradient 4 sum_j (P - Q)_ij num_ij (y_i - y_j), from the kernel K = num, its sum and
// P. Band by band, T receives the negated weights W = (Q - P) .* num, Q = num / sumK, and one
// product with [Y, 1] yields W Y and the row sums of W together: the gradient is
// 4 ((W Y)_i - (sum_j W_ij) y_i). T holds at least one band.
IMatrix TsneGradient(TDoubleMatrix& K, double sumK, TDoubleMatrix& P, const TDoubleMatrix& Y,
                     TDoubleMatrix& T, int32_t band, TBandFactors& f) {
    const int32_t n = Y.Height();
    const int32_t numDims = Y.Width();
    // [Y, 1]^T, the right factor of every band's product A * B^T; the bands fill all of WY.
    TDoubleMatrix& YaugT = *f.YaugT;
    {
        IMatrix Yt(Y.Transpose());
        YaugT.AssignSubMatrix(*Yt, 0, 0);
    }
    TDoubleMatrix* WY = f.WY.get();
    {
        TWholeView wholeK(K), wholeP(P), wholeT(T), wholeWY(*WY);
        for (int32_t r = 0; r < n; r += band) {
            const int32_t h = std::min(band, n - r);
            K.SetSubMatrix(0, r, n, h);
            P.SetSubMatrix(0, r, n, h);
            T.SetSubMatrix(0, 0, n, h);
            T.AssignScaledDiffMult(1.0 / sumK, K, P, K);
            WY->SetSubMatrix(0, r, numDims + 1, h);
            T.MultT2To(YaugT, *WY);
        }
    }
    TWholeView wholeWY(*WY);
    WY->SetSubMatrix(numDims, 0, 1, n);
    IMatrix weighted(WY->RepeatMatrix(numDims, 1));
    weighted->ElementWiseMultInPlace(Y);
    WY->SetSubMatrix(0, 0, numDims, n);
    IMatrix grad(WY->Clone());
    grad->SubInPlace(*weighted);
    grad->ScaleInPlace(4.0);
    return grad;
}

} // namespace

TtSNE::TtSNE(int32_t initDims, int32_t perplexity, int32_t numIter, TTSNEDistFunc distFunc)
    : TtSNE(initDims, static_cast<double>(perplexity), numIter, distFunc) {}

TtSNE::TtSNE(int32_t initDims, double perplexity, int32_t numIter, TTSNEDistFunc distFunc)
    : fPerplexity(perplexity), fInitDims(initDims), fDistFunc(distFunc), fNumIter(numIter) {}

TtSNE::~TtSNE() = default;

void TtSNE::ReleaseWorkingMatrices() noexcept {
    fy_grads = nullptr;
    fyincs = nullptr;
    fQ = nullptr;
}

// Releases the working fields however a run ends, so that a run cancelled from the progress
// callback leaves nothing behind and the next run starts clean.
struct TtSNE::TRun {
    explicit TRun(TtSNE& engine) noexcept : fEngine(engine) { fEngine.ReleaseWorkingMatrices(); }
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;
    ~TRun() { fEngine.ReleaseWorkingMatrices(); }
    TtSNE& fEngine;
};

// ---- pipeline ----

TDoubleMatrix* TtSNE::SymTSNE(const TDoubleMatrix& X, int32_t numDims) {
    CheckSettingsAndInput(X, numDims);
    TOwned A(NormalizeDataSet(X));
    PollStopCheck();
    TOwned Z(ReduceByPCA(
        *A, fInitDims,
        std::unique_ptr<TMatrixPCA>(fInitPCA.Assigned() ? CreateFactoryPCA() : nullptr)));
    A.reset();
    PollStopCheck();
    return Embed(*Z, numDims, true);
}

IMatrix TtSNE::SymTSNE(const IMatrix& X, int32_t numDims) {
    return IMatrix(SymTSNE(ObjectOf(X), numDims));
}

TDoubleMatrix* TtSNE::SymTSNEPreprocessed(const TDoubleMatrix& X, int32_t numDims) {
    CheckSettingsAndInput(X, numDims);
    return Embed(X, numDims, false);
}

TDoubleMatrix* TtSNE::Embed(const TDoubleMatrix& X, int32_t numDims, bool principal) {
    TRun run(*this);
    TOwned P;
    {
        TOwned D(CalcSquaredDistances(X));
        PollStopCheck();
        P.reset(CalcAffinities(*D));
    }
    IMatrix Y0(InitialEmbedding(X, numDims, fSchedule.Init, fSeed, MatrixClass(), principal));
    IMatrix Y(OptimizeEmbedding(*P, Y0));
    P.reset();
    // Always a plain matrix, whatever class the engine computes with.
    TOwned result(new TDoubleMatrix());
    result->TakeOver(*Y);
    return result.release();
}

IMatrix TtSNE::SymTSNEPreprocessed(const IMatrix& X, int32_t numDims) {
    return IMatrix(SymTSNEPreprocessed(ObjectOf(X), numDims));
}

TDoubleMatrix* TtSNE::SymTSNE(const TDoubleMatrix& X, int32_t numDims, int32_t initDims,
                              int32_t perplexity, int32_t numIter, TTSNEDistFunc distFunc,
                              int32_t seed) {
    TtSNE engine(initDims, perplexity, numIter, distFunc);
    engine.SetSeed(seed);
    return engine.SymTSNE(X, numDims);
}

IMatrix TtSNE::SymTSNE(const IMatrix& X, int32_t numDims, int32_t initDims, int32_t perplexity,
                       int32_t numIter, TTSNEDistFunc distFunc, int32_t seed) {
    return IMatrix(SymTSNE(ObjectOf(X), numDims, initDims, perplexity, numIter, distFunc, seed));
}

void TtSNE::CheckSettingsAndInput(const TDoubleMatrix& X, int32_t numDims) const {
    fSchedule.Check();
    CheckTsneInput(X, fPerplexity, numDims);
}

TMatrixPCA* TtSNE::CreateFactoryPCA() {
    TMatrixPCA* pca = fInitPCA();
    if (!pca) RaiseGeneral("The PCA factory returned no object");
    return pca;
}

// ---- distances and affinities ----

TDoubleMatrix* TtSNE::CalcSquaredDistances(const TDoubleMatrix& X) const {
    const int32_t n = X.Height();
    if (fDistFunc == dfOrig) {
        // D_ij = |x_i|^2 + |x_j|^2 - 2 <x_i, x_j>: fast, but its diagonal is only nearly 0.
        TOwned S(X.ElementWiseMult(X));
        S->SumInPlace(true);
        TOwned D(X.MultT2(X));
        D->ScaleInPlace(-2.0);
        D->AddVecInPlace(*S, true);
        D->AddVecInPlace(*S, false);
        return D.release();
    }
    // The pair routines move the view of their argument; they get a copy of X's window.
    TOwned copy(X.Clone());
    IMatrix v;
    switch (fDistFunc) {
    case dfEuclid:
        v = IMatrix(TDistance::EuclidPairDist(*copy));
        break;
    case dfNormEuclid:
        v = IMatrix(TDistance::NormEuclidPairDist(*copy));
        break;
    case dfAbs:
        v = IMatrix(TDistance::AbsPairDist(*copy));
        break;
    case dfMahalanobis:
        v = IMatrix(TDistance::MahalonobisPairDist(*copy));
        break;
    default:
        RaiseGeneral("Unknown t-SNE distance function");
    }
    copy.reset();
    TOwned D(MatrixClass()->Create(n, n, 0.0));
    const double* dist = v->StartElement();
    int32_t k = 0;
    for (int32_t a = 0; a < n - 1; ++a)
        for (int32_t b = a + 1; b < n; ++b, ++k) {
            (*D)(b, a) = dist[k];
            (*D)(a, b) = dist[k];
        }
    D->ElementWiseMultInPlace(*D);
    return D.release();
}

TDoubleMatrix* TtSNE::CalcAffinities(TDoubleMatrix& D) {
    const int32_t n = D.Height();
    TOwned P(MatrixClass()->Create(n, n, 0.0));
    TOwned Di(MatrixClass()->Create(n - 1, 1, 0.0));
    TOwned Pi(MatrixClass()->Create(n - 1, 1, 0.0));
    const double logU = std::log(fPerplexity);
    TDoubleDynArray beta(n, 1.0);
    for (int32_t i = 0; i < n; ++i) {
        PollStopCheck();
        // Row i without its diagonal element: columns 0..i-1 then i+1..n-1.
        CopyRowWithoutDiagonal(D, i, *Di);
        CalibrateAffinityRow(Di->StartElement(), n - 1, logU, fTol, beta[i], Pi->StartElement(), i);
        fBeta = beta[i];
        CopyRowAroundDiagonal(*Pi, i, *P);
    }
    return P.release();
}

// ---- optimisation ----

void TtSNE::UpdateGain(double& gain, const PDouble, int32_t, int32_t x, int32_t y) {
    gain = UpdatedGain(gain, fy_grads->GetItems(x, y), fyincs->GetItems(x, y));
    if (gain < fMinGain) gain = fMinGain;
}

IMatrix TtSNE::OptimizeEmbedding(TDoubleMatrix& P, const IMatrix& Y0) {
    const int32_t n = P.Height();
    const int32_t numDims = Y0->Width();
    const double learningRate = fSchedule.LearningRateFor(n);
    const double exaggeration = fSchedule.EarlyExaggeration;
    fMinGain = TTSNESchedule::kMinGain;

    SymmetrizeAffinities(P);
    // Only a progress receiver sees the cost; without one it is never computed.
    const bool reporting = fProgress.Assigned() && fNumIter > 0;
    IMatrix scratch;
    double C0 = 0.0;
    if (reporting) {
        // sum P ln P, constant through the run: the cost is C0 - sum P ln Q.
        scratch = IMatrix(MatrixClass()->Create(n, n, 0.0));
        C0 = EntropyTerm(P, P, *scratch);
        fQ = IMatrix(MatrixClass()->Create(n, n, 0.0));
    }
    if (fSchedule.ExaggerationIters > 0) P.ScaleInPlace(exaggeration);

    IMatrix Y = Y0;
    fyincs = IMatrix(MatrixClass()->Create(numDims, n, 0.0));
    IMatrix gains(MatrixClass()->Create(numDims, n, 1.0));
    if (fNumIter <= 0) return Y;

    // Live across the iterations: the Student-t kernel and the room for one band of the
    // gradient weights.
    IMatrix K(MatrixClass()->Create(n, n, 0.0));
    const int32_t band = BandRows(n);
    IMatrix T(MatrixClass()->Create(n, band, 0.0));
    TBandFactors factors(*Y);
    for (int32_t iter = 1; iter <= fNumIter; ++iter) {
        const bool report = reporting && (iter == fNumIter || iter % kReportPeriod == 0);
        const double sumK = StudentKernel(*Y, *K, band, factors);
        if (report) {
            // Q = num / sum(num), with the floor.
            fQ->Assign(*K);
            fQ->ScaleInPlace(1.0 / sumK);
            fQ->ElementwiseFuncInPlace(&FloorProbability);
        }
        fy_grads = TsneGradient(*K, sumK, P, *Y, *T, band, factors);

        gains->ElementwiseFuncInPlace(TMatrixMtxRefObjFunc::Bind<&TtSNE::UpdateGain>(this));
        {
            IMatrix step(gains->ElementWiseMult(*fy_grads));
            step->ScaleInPlace(learningRate);
            fyincs->ScaleInPlace(MomentumAt(iter));
            fyincs->SubInPlace(*step);
        }
        Y->AddInplace(*fyincs);
        {
            IMatrix means(Y->Mean(false));
            Y->SubVecInPlace(*means, true);
        }

        if (iter == fSchedule.ExaggerationIters) P.ScaleInPlace(1.0 / exaggeration);

        if (report) {
            const double cost = C0 - EntropyTerm(P, *fQ, *scratch);
            fProgress(this, iter, cost, Y);
        }
    }
    return Y;
}

} // namespace voralin
