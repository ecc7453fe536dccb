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
#include "voralin/core/detail/StridedBlock.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/matrix/ThreadedMatrix.h"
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

// Row i of D without its diagonal element (columns 0..i-1 then i+1..n-1) into the row Di. Reads
// D's elements only, so rows may be copied on several threads at once.
void CopyRowWithoutDiagonal(const TDoubleMatrix& D, int32_t i, TDoubleMatrix& Di) {
    const int32_t n = D.Height();
    const double* row = RowAt(D.StartElement(), D.LineWidth(), i);
    double* out = Di.StartElement();
    std::copy(row, row + i, out);
    std::copy(row + i + 1, row + n, out + i);
}

// The row Pi into row i of P around its diagonal element; writes that row only.
void CopyRowAroundDiagonal(const TDoubleMatrix& Pi, int32_t i, TDoubleMatrix& P) {
    const int32_t n = P.Height();
    const double* in = Pi.StartElement();
    double* row = RowAt(P.StartElement(), P.LineWidth(), i);
    std::copy(in, in + i, row);
    std::copy(in + i, in + n - 1, row + i + 1);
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

// Sum of all elements of m from its row sums, products of row bands with a row of ones (bands
// of the engine's size, so that every class multiplies them with the direct kernel): a class
// that shares products shares the sum, and it does not depend on how the work is cut.
double SumOfAllByRows(TDoubleMatrix& m, int32_t band) {
    const TDoubleMatrixClass plain = TDoubleMatrix::ClassType();
    const int32_t w = m.Width(), n = m.Height();
    IMatrix ones(plain->Create(w, 1, 1.0));
    IMatrix rowSums(plain->Create(1, n, 0.0));
    {
        TWholeView wholeM(m), wholeSums(*rowSums);
        for (int32_t r = 0; r < n; r += band) {
            const int32_t h = std::min(band, n - r);
            m.SetSubMatrix(0, r, w, h);
            rowSums->SetSubMatrix(0, r, 1, h);
            m.MultT2To(*ones, *rowSums);
        }
    }
    return SumOfAll(*rowSums);
}

double EntropyTerm(const TDoubleMatrix& P, const TDoubleMatrix& Q, TDoubleMatrix& scratch,
                   int32_t band) {
    // sum P_ij ln Q_ij, with scratch as the room for the logarithms. (2 L - L) .* P is L .* P
    // exactly, in a pass of the class's own.
    scratch.Assign(Q);
    scratch.ElementwiseFuncInPlace(&NaturalLog);
    scratch.AssignScaledDiffMult(2.0, scratch, scratch, P);
    return SumOfAllByRows(scratch, band);
}

// Elements of one band of an n x n work matrix: the few bands an iteration step touches at a time
// stay in the processor's cache instead of streaming whole matrices through memory per operation.
constexpr int64_t kBandElements = int64_t{1} << 16;

// Elements of one processor's share of a band when a class cuts each operation on a band into
// one share per processor. Every band costs each operation a hand-over to the pool and a wait
// for its slowest share, which on a busy machine outweighs the cache: a share is four times
// what one core takes (within a core's second-level cache for the one matrix a step streams).
constexpr int64_t kShareElements = int64_t{1} << 18;

// Rows per band: within kBandElements (kShareElements per share of a sharing class), and for one
// core below the blocked products' threshold, whose blocking costs many times the direct product
// for the thin factors the bands are multiplied with (a sharing class picks its own kernels for
// thin products).
int32_t BandRows(int32_t n, int32_t shares) {
    const int64_t limit = int64_t{BlockedMultThreshold} * BlockedMultThreshold;
    const int64_t elements =
        shares > 1 ? kShareElements * shares : std::min(kBandElements, limit - 1);
    return static_cast<int32_t>(std::clamp<int64_t>(elements / n, 1, n));
}

// The shares the class cuts an operation on a band into.
int32_t SharesOf(TDoubleMatrixClass cls) noexcept {
    return cls == TThreadedMatrix::ClassType() ? std::max(numCPUCores, 1) : 1;
}

// The Student-t kernel num_ij = 1 / (1 + |y_i - y_j|^2), num_ii = 0, into K; returns sum(num).
// The thin factors of the band products, n x (d + 2) and (d + 1) x n, kept from one iteration
// to the next: their columns (rows) of ones are written once, the rest refilled per iteration.
// The left factor runs the kernel's band products, so it is of the class the n x n work runs in.
struct TBandFactors {
    IMatrix left, right; // [-2Y, S + 1/2, 1] and [Y, 1, S + 1/2]
    IMatrix YaugT;       // [Y, 1]^T
    IMatrix WY;          // the products W [Y, 1]
    IMatrix ones;        // a row of n ones
    IMatrix rowSums;     // the kernel's row sums, a column of n
    TBandFactors(const TDoubleMatrix& Y, TDoubleMatrixClass bandClass)
        : left(bandClass->Create(Y.Width() + 2, Y.Height(), 1.0)),
          right(Y.ResultClass()->Create(Y.Width() + 2, Y.Height(), 1.0)),
          YaugT(Y.ResultClass()->Create(Y.Height(), Y.Width() + 1, 1.0)),
          WY(Y.ResultClass()->Create(Y.Width() + 1, Y.Height(), 0.0)),
          ones(Y.ResultClass()->Create(Y.Height(), 1, 1.0)),
          rowSums(Y.ResultClass()->Create(1, Y.Height(), 0.0)) {}
};

// One product of [-2Y, S + 1/2, 1] and [Y, 1, S + 1/2]^T, S_i = |y_i|^2, gives the denominators
// S_i + S_j - 2 <y_i, y_j> + 1 of a band at once, written straight into K's band, which then
// takes its reciprocal; +inf on the diagonal makes that 0. The band's row sums come from its
// product with a row of ones and are added up once for all bands, so the sum does not depend on
// how the rows are banded (a threaded class bands more rows at a time).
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
    TDoubleMatrix& rowSums = *f.rowSums;
    {
        TWholeView wholeK(K), wholeLeft(left), wholeSums(rowSums);
        for (int32_t r = 0; r < n; r += band) {
            PollStopCheck();
            const int32_t h = std::min(band, n - r);
            left.SetSubMatrix(0, r, w, h);
            K.SetSubMatrix(0, r, n, h);
            left.MultT2To(right, K);
            for (int32_t i = 0; i < h; ++i)
                K(r + i, i) = inf;
            K.ReciprocalInPlace();
            rowSums.SetSubMatrix(0, r, 1, h);
            K.MultT2To(*f.ones, rowSums);
        }
    }
    return SumOfAll(rowSums);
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
    TOwned A;
    {
        // The work from here on runs in the engine's matrix class, whatever class X has.
        TOwned input(MatrixClass()->Create(X.Width(), X.Height()));
        input->AssignSubMatrix(X, 0, 0);
        A.reset(NormalizeDataSet(*input));
    }
    PollStopCheck();
    std::unique_ptr<TMatrixPCA> pca;
    if (fInitPCA.Assigned()) {
        pca.reset(CreateFactoryPCA());
    } else {
        pca.reset(new TMatrixPCA({pcaTransposedEigVec}));
        pca->SetMatrixClass(MatrixClass());
    }
    TOwned Z(ReduceByPCA(*A, fInitDims, std::move(pca)));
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

namespace {

// Row i of P, its precision found by the shared bisection from a start of 1. Works on row
// matrices of its own (far too little to share) and writes row i of P only, so rows may be
// calibrated on several threads at once.
void CalibrateRow(const TDoubleMatrix& D, int32_t i, double logU, double tol, TDoubleMatrix& P) {
    // Checks on the thread that installed one (the rows the caller calibrates itself); a no-op
    // on the pool's threads.
    PollStopCheck();
    const int32_t n = D.Height();
    const TDoubleMatrixClass rowClass = TDoubleMatrix::ClassType();
    TOwned Di(rowClass->Create(n - 1, 1, 0.0));
    TOwned Pi(rowClass->Create(n - 1, 1, 0.0));
    CopyRowWithoutDiagonal(D, i, *Di);
    double beta = 1.0;
    CalibrateAffinityRow(Di->StartElement(), n - 1, logU, tol, beta, Pi->StartElement(), i);
    CopyRowAroundDiagonal(*Pi, i, P);
}

} // namespace

TDoubleMatrix* TtSNE::CalcAffinities(TDoubleMatrix& D) {
    const int32_t n = D.Height();
    TOwned P(MatrixClass()->Create(n, n, 0.0));
    const double logU = std::log(fPerplexity);
    const double tol = fTol;
    // Rows are calibrated independently: one element per row, holding the row's index, and a
    // callback that calibrates that row, so a class that runs callbacks in parallel calibrates
    // rows in parallel (the same results, row by row, in any order).
    TOwned rows(MatrixClass()->Create(1, n, 0.0));
    for (int32_t i = 0; i < n; ++i)
        rows->SetItems(0, i, i);
    TDoubleMatrix& out = *P;
    rows->ElementwiseFuncInPlace([&D, &out, logU, tol](double& row) {
        CalibrateRow(D, static_cast<int32_t>(row), logU, tol, out);
    });
    return P.release();
}

// ---- optimisation ----

void TtSNE::UpdateGains(TDoubleMatrix& gains) const {
    // A plain loop: the n x numDims elements are few, and each needs the same element of two
    // other matrices, which an element callback of a chunking class could not address.
    for (int32_t y = 0; y < gains.Height(); ++y)
        for (int32_t x = 0; x < gains.Width(); ++x)
            gains(x, y) =
                std::max(UpdatedGain(gains(x, y), (*fy_grads)(x, y), (*fyincs)(x, y)), fMinGain);
}

IMatrix TtSNE::OptimizeEmbedding(TDoubleMatrix& P, const IMatrix& Y0) {
    const int32_t n = P.Height();
    const int32_t numDims = Y0->Width();
    const double learningRate = fSchedule.LearningRateFor(n);
    const double exaggeration = fSchedule.EarlyExaggeration;
    fMinGain = TTSNESchedule::kMinGain;

    SymmetrizeAffinities(P);
    const int32_t band = BandRows(n, SharesOf(MatrixClass()));
    // Only a progress receiver sees the cost; without one it is never computed.
    const bool reporting = fProgress.Assigned() && fNumIter > 0;
    IMatrix scratch;
    double C0 = 0.0;
    if (reporting) {
        // sum P ln P, constant through the run: the cost is C0 - sum P ln Q.
        scratch = IMatrix(MatrixClass()->Create(n, n, 0.0));
        C0 = EntropyTerm(P, P, *scratch, band);
        fQ = IMatrix(MatrixClass()->Create(n, n, 0.0));
    }
    if (fSchedule.ExaggerationIters > 0) P.ScaleInPlace(exaggeration);

    // The n x numDims matrices are far too small to share: they are plain ones, whatever class
    // the n x n work runs in.
    const TDoubleMatrixClass smallClass = TDoubleMatrix::ClassType();
    IMatrix Y(smallClass->Create(numDims, n, 0.0));
    Y->AssignSubMatrix(*Y0, 0, 0);
    fyincs = IMatrix(smallClass->Create(numDims, n, 0.0));
    IMatrix gains(smallClass->Create(numDims, n, 1.0));
    if (fNumIter <= 0) return Y;

    // Live across the iterations: the Student-t kernel and the room for one band of the
    // gradient weights.
    IMatrix K(MatrixClass()->Create(n, n, 0.0));
    IMatrix T(MatrixClass()->Create(n, band, 0.0));
    TBandFactors factors(*Y, MatrixClass());
    for (int32_t iter = 1; iter <= fNumIter; ++iter) {
        const bool report = reporting && (iter == fNumIter || iter % kReportPeriod == 0);
        const double sumK = StudentKernel(*Y, *K, band, factors);
        if (report) {
            // Q = num / sum(num), with the floor.
            fQ->Assign(*K);
            const double scale = 1.0 / sumK;
            fQ->ElementwiseFuncInPlace([scale](double& Value) {
                Value = Value * scale;
                FloorProbability(Value);
            });
        }
        fy_grads = TsneGradient(*K, sumK, P, *Y, *T, band, factors);

        UpdateGains(*gains);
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
            const double cost = C0 - EntropyTerm(P, *fQ, *scratch, band);
            fProgress(this, iter, cost, Y);
        }
    }
    return Y;
}

} // namespace voralin
