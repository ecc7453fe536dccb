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

namespace voralin {

namespace {

// The optimizer's schedule; fixed, not configurable.
constexpr double kInitialMomentum = 0.5;
constexpr double kFinalMomentum = 0.8;
constexpr int32_t kMomentumSwitchIter = 250;
constexpr double kLearningRate = 500.0;
constexpr double kEarlyExaggeration = 4.0;
constexpr int32_t kExaggerationEndIter = 100;
constexpr double kMinGain = 0.01;
constexpr double kGainDecrease = 0.8;
constexpr double kGainIncrease = 0.2;
constexpr double kInitialScale = 0.0001;
constexpr int32_t kReportPeriod = 10;
// Probabilities never fall below the smallest normal double, so their logarithms stay finite.
constexpr double kProbabilityFloor = std::numeric_limits<double>::min();
constexpr int32_t kMaxBisectionTries = 50;

[[noreturn]] void RaiseGeneral(const std::string& msg) {
    throw std::runtime_error(msg);
}

bool AllFinite(const TDoubleMatrix& X) noexcept {
    const auto* row = reinterpret_cast<const char*>(X.StartElement());
    for (int32_t y = 0; y < X.Height(); ++y, row += X.LineWidth()) {
        const auto* values = reinterpret_cast<const double*>(row);
        for (int32_t x = 0; x < X.Width(); ++x)
            if (!std::isfinite(values[x])) return false;
    }
    return true;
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

int32_t Sign(double v) noexcept {
    return (v > 0.0) - (v < 0.0);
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
    TOwned A(NormalizeDataSet(X));
    PollStopCheck();
    TOwned Z(ReduceByPCA(*A));
    A.reset();
    PollStopCheck();
    return SymTSNEPreprocessed(*Z, numDims);
}

IMatrix TtSNE::SymTSNE(const IMatrix& X, int32_t numDims) {
    return IMatrix(SymTSNE(ObjectOf(X), numDims));
}

TDoubleMatrix* TtSNE::SymTSNEPreprocessed(const TDoubleMatrix& X, int32_t numDims) {
    CheckSettingsAndInput(X, numDims);
    TRun run(*this);
    TOwned P;
    {
        TOwned D(CalcSquaredDistances(X));
        PollStopCheck();
        P.reset(CalcAffinities(*D));
    }
    IMatrix Y(OptimizeEmbedding(*P, numDims));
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
    if (!(fPerplexity >= 1)) RaiseGeneral("t-SNE perplexity must be at least 1");
    if (numDims < 1) RaiseGeneral("t-SNE needs at least one output dimension");
    if (X.Width() < 1 || X.Height() < 1) throw EBaseMatrixException("No data assigned");
    // A NaN or an infinity would spread through the normalisation and every distance and turn
    // the whole embedding into NaN without any notice.
    if (!AllFinite(X)) RaiseGeneral("t-SNE input contains NaN or infinite values");
}

// ---- normalisation and PCA ----

TDoubleMatrix* TtSNE::NormalizeDataSet(const TDoubleMatrix& X) const {
    // Every feature ends in [0, 1] by one common scale, then mean-free.
    // The work from here on runs in the engine's matrix class, whatever class X has.
    TOwned input(MatrixClass()->Create(X.Width(), X.Height()));
    input->AssignSubMatrix(X, 0, 0);
    const double m = input->Min();
    TOwned A(input->Add(-m));
    double M = A->Max();
    if (std::isinf(M)) {
        // Finite values whose range exceeds the largest double: the differences are taken at
        // half the scale, which leaves the normalised result the same.
        A.reset(input->Scale(0.5));
        A->AddInPlace(-0.5 * m);
        M = A->Max();
    }
    if (M == 0.0) RaiseGeneral("Error normalizing dataset - empty matrix");
    if (std::isinf(1.0 / M)) {
        // A range below 2^-1024 (subnormal input): its reciprocal overflows. Scaling by 2^1000
        // first is exact, brings the range to at least 2^-74 and leaves the normalised result
        // the same.
        constexpr int kSubnormalShift = 1000;
        A->ScaleInPlace(std::ldexp(1.0, kSubnormalShift));
        M = std::ldexp(M, kSubnormalShift);
    }
    A->ScaleInPlace(1.0 / M);
    IMatrix means(A->Mean(false));
    A->SubVecInPlace(*means, true);
    return A.release();
}

TDoubleMatrix* TtSNE::ReduceByPCA(const TDoubleMatrix& A) {
    std::unique_ptr<TMatrixPCA> pca;
    if (fInitPCA.Assigned()) {
        pca.reset(fInitPCA());
    } else {
        pca.reset(new TMatrixPCA({pcaTransposedEigVec}));
        pca->SetMatrixClass(MatrixClass());
    }
    if (!pca) RaiseGeneral("The PCA factory returned no object");
    // One example per column, as the PCA expects.
    TOwned T(A.Transpose());
    // In absolute mode the cut keeps the leading initDims components (all when there are fewer).
    pca->PCA(*T, static_cast<double>(fInitDims), false);
    T->SubVecInPlace(pca->Mean(), false);
    // A failed PCA with several features stops at the mean above ("Arguments dimension error");
    // with a single feature the mean fits, but there is nothing to project onto.
    if (pca->NumModes() == 0) throw EPCAException("PCA reduction failed: no principal components");
    TOwned Z(pca->EigVecsT().Mult(*T));
    Z->TransposeInPlace();
    return Z.release();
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

// Entropy of one row's affinities at precision beta, from its distances less the smallest
// (Di >= 0 with a 0); Pi receives them, normalised.
double RowAffinities(const TDoubleMatrix& Di, double beta, TDoubleMatrix& Pi, TDoubleMatrix& work) {
    Pi.Assign(Di);
    Pi.ElementwiseFuncInPlace([beta](double& Value) { Value = std::exp(-Value * beta); });
    // Di is relative to the row's smallest distance: the nearest neighbour's exp(0) = 1 keeps
    // sumP >= 1 at any beta.
    const double sumP = SumOfAll(Pi);
    work.Assign(Di);
    work.ElementWiseMultInPlace(Pi);
    const double H = std::log(sumP) + beta * SumOfAll(work) / sumP;
    Pi.ScaleInPlace(1.0 / sumP);
    return H;
}

// Row i of P, its precision found by bisection on the entropy from a start of 1. Works on row
// matrices of its own (far too little to share) and writes row i of P only.
void CalibrateRow(const TDoubleMatrix& D, int32_t i, double logU, double tol, TDoubleMatrix& P) {
    // Checks on the thread that installed one (the rows the caller calibrates itself); a no-op
    // on the pool's threads.
    PollStopCheck();
    const int32_t n = D.Height();
    const TDoubleMatrixClass rowClass = TDoubleMatrix::ClassType();
    TOwned Di(rowClass->Create(n - 1, 1, 0.0));
    TOwned Pi(rowClass->Create(n - 1, 1, 0.0));
    TOwned work(rowClass->Create(n - 1, 1, 0.0));
    CopyRowWithoutDiagonal(D, i, *Di);
    // exp(-beta d) / sum exp(-beta d) = exp(-beta (d - dmin)) / sum exp(-beta (d - dmin)),
    // and the entropy is the same on the shifted distances: they cannot all underflow
    // however far the row lies from the others. Equal distances give uniform affinities.
    if (!AllFinite(*Di))
        RaiseGeneral("t-SNE distances of example " + std::to_string(i) +
                     " are not finite (the input is too large for them; scale it down)");
    Di->AddInPlace(-Di->Min());
    double beta = 1.0;
    double betamin = -std::numeric_limits<double>::infinity();
    double betamax = std::numeric_limits<double>::infinity();
    double Hdiff = RowAffinities(*Di, beta, *Pi, *work) - logU;
    for (int32_t tries = 0; std::abs(Hdiff) > tol && tries < kMaxBisectionTries; ++tries) {
        if (Hdiff > 0) {
            betamin = beta;
            beta = std::isinf(betamax) ? beta * 2.0 : (beta + betamax) / 2.0;
        } else {
            betamax = beta;
            beta = std::isinf(betamin) ? beta / 2.0 : (beta + betamin) / 2.0;
        }
        Hdiff = RowAffinities(*Di, beta, *Pi, *work) - logU;
    }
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
    // Growing while the step keeps reversing, shrinking while it keeps its direction. A plain
    // loop: the n x numDims elements are few, and each needs the same element of two other
    // matrices, which an element callback of a chunking class could not address.
    for (int32_t y = 0; y < gains.Height(); ++y)
        for (int32_t x = 0; x < gains.Width(); ++x) {
            double gain = gains(x, y);
            if (Sign((*fy_grads)(x, y)) == Sign((*fyincs)(x, y)))
                gain = gain * kGainDecrease;
            else
                gain = gain + kGainIncrease;
            gains(x, y) = std::max(gain, fMinGain);
        }
}

IMatrix TtSNE::OptimizeEmbedding(TDoubleMatrix& P, int32_t numDims) {
    const int32_t n = P.Height();
    double momentum = kInitialMomentum;
    fMinGain = kMinGain;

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
    P.ScaleInPlace(kEarlyExaggeration);

    // The n x numDims matrices are far too small to share: they are plain ones, whatever class
    // the n x n work runs in (CreateRand draws the same values for every class).
    const TDoubleMatrixClass smallClass = TDoubleMatrix::ClassType();
    IMatrix Y(smallClass->CreateRand(numDims, n, raMersenneTwister, fSeed));
    Y->ScaleInPlace(kInitialScale);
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
            step->ScaleInPlace(kLearningRate);
            fyincs->ScaleInPlace(momentum);
            fyincs->SubInPlace(*step);
        }
        Y->AddInplace(*fyincs);
        {
            IMatrix means(Y->Mean(false));
            Y->SubVecInPlace(*means, true);
        }

        if (iter == kMomentumSwitchIter) momentum = kFinalMomentum;
        if (iter == kExaggerationEndIter) P.ScaleInPlace(1.0 / kEarlyExaggeration);

        if (report) {
            const double cost = C0 - EntropyTerm(P, *fQ, *scratch, band);
            fProgress(this, iter, cost, Y);
        }
    }
    return Y;
}

} // namespace voralin
