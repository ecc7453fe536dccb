// TFastRobustPCA: learning of the small models and the robust projection.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "voralin/analysis/PCA.h"
#include "voralin/matrix/detail/Owned.h"
#include "voralin/random/RandomEng.h"

namespace voralin {

namespace {

// Above this fraction a small model's dimensions are distinct (a shuffled list), at or below it
// they are drawn one by one, repetitions allowed.
constexpr double kDistinctSubSpaceSize = 0.3;

// round(count * factor), kept within [low, high] (also for factors of any size or NaN).
int32_t ScaledCount(double count, double factor, int32_t low, int32_t high) {
    // nearbyint rounds halves to the even neighbour in the default rounding mode: count 10 with
    // factor 0.25 gives 2.5 and so 2.
    const double v = std::nearbyint(count * factor);
    // The negated comparison also holds for NaN, which therefore ends at low. Testing both bounds
    // before the cast keeps values that do not fit an int32_t away from it.
    if (!(v > low)) return low;
    return v < high ? static_cast<int32_t>(v) : high;
}

// One dimension of the example as named by a small model: its reconstruction error there.
struct TCandidate {
    double error;
    // Row in the full example, not the position inside the small model, so candidates of different
    // models can be sorted into one list.
    int32_t dim;
};

} // namespace

TFastRobustPCA::TFastRobustPCA(TPCASaveDataSet KeepFlags) : TMatrixPCA(KeepFlags) {}

TFastRobustPCA::TFastRobustPCA(const TFastRobustPCAData& PcaData) : TMatrixPCA(PcaData.PCAData) {
    const auto adopt = [](const std::vector<TDoubleMatrix*>& from, std::vector<IMatrix>& to) {
        to.reserve(from.size());
        for (TDoubleMatrix* m : from)
            to.emplace_back(m);
    };
    adopt(PcaData.SubEigVecs, fSubEigVecs);
    adopt(PcaData.SubEigVecsT, fSubEigVecsT);
    adopt(PcaData.SubMeanElements, fSubMeanElem);
    // The transposes may be absent from the data. Resizing leaves null handles in their place,
    // which SubEigVecsT() fills at first use.
    fSubEigVecsT.resize(fSubEigVecs.size());
    fSubItemIdx = PcaData.SubItemIndex;
    SetProperties(PcaData.Props);
}

TFastRobustPCA::~TFastRobustPCA() {
    ClearSubSpaces();
}

// Brings the properties into the range ChooseDimensions and Learn rely on: at least one model, and
// a fraction within [0, 1]. The other values are taken as given.
void TFastRobustPCA::SetProperties(const TFastRobustPCAProps& props) {
    fProps = props;
    fProps.NumSubSubSpaces = std::max(fProps.NumSubSubSpaces, 1);
    // NaN counts as 0.
    const double s = fProps.SubSpaceSizes;
    fProps.SubSpaceSizes = s > 1.0 ? 1.0 : (s >= 0.0 ? s : 0.0);
}

void TFastRobustPCA::ClearSubSpaces() noexcept {
    fSubItemIdx.clear();
    fSubEigVecs.clear();
    fSubEigVecsT.clear();
    fSubMeanElem.clear();
}

// While fIsLearning is set the small models stay, because Learn fills their lists one entry at a
// time and a Clear in between must not empty them.
void TFastRobustPCA::Clear() noexcept {
    TMatrixPCA::Clear();
    if (!fIsLearning) ClearSubSpaces();
}

// ---- learning ----

TIntegerDynArray TFastRobustPCA::ChooseDimensions(int32_t model, int32_t d) const {
    std::vector<bool> excluded(d, false);
    int32_t numExcluded = 0;
    if (model < int32_t(fProps.SubSpaceExcludeList.size())) {
        for (int32_t dim : fProps.SubSpaceExcludeList[model]) {
            if (dim < 0 || dim >= d)
                throw EPCAException("Excluded dimension " + std::to_string(dim) +
                                    " of sub-space model " + std::to_string(model) +
                                    " lies outside the " + std::to_string(d) + " dimensions");
            // Counts a dimension only at its first mention, so duplicates in the exclude list do
            // not make available too small.
            if (!excluded[dim]) ++numExcluded;
            excluded[dim] = true;
        }
    }
    const int32_t available = d - numExcluded;
    const double s = fProps.SubSpaceSizes;
    // The fraction refers to all d dimensions, not to those left after the exclusions, and is cut
    // off: 0.5 of 5 gives 2.
    const int32_t count = static_cast<int32_t>(s * d);
    // Without this check the drawing loop below would never end for a model whose dimensions are
    // all excluded.
    if (count < 1 || available < 1)
        throw EPCAException("Sub-space model " + std::to_string(model) +
                            " gets no dimension (SubSpaceSizes x dimensions below 1, or every "
                            "dimension excluded)");
    TIntegerDynArray dims;
    dims.reserve(count);
    if (s <= kDistinctSubSpaceSize) {
        while (int32_t(dims.size()) < count) {
            const int32_t dim = ProcessRandom(d);
            if (!excluded[dim]) dims.push_back(dim);
        }
        return dims;
    }
    for (int32_t dim = 0; dim < d; ++dim)
        if (!excluded[dim]) dims.push_back(dim);
    // Shuffles by swapping two random positions, 2 * available times. Both indices are drawn among
    // the allowed dimensions, so no excluded one can enter.
    for (int32_t k = 0; k < 2 * available; ++k) {
        const int32_t a = ProcessRandom(available);
        const int32_t b = ProcessRandom(available);
        std::swap(dims[a], dims[b]);
    }
    // Exclusions that leave fewer dimensions than asked for: the shuffled list repeats.
    for (int32_t k = available; k < count; ++k)
        dims.push_back(dims[k - available]);
    // Cuts a longer list to size. With d = 10 and a fraction of 0.8, no exclusions leave 10
    // entries cut to 8; four exclusions leave 6, and the loop above repeats the first two.
    dims.resize(count);
    return dims;
}

template <typename TDecompose>
bool TFastRobustPCA::Learn(const TDoubleMatrix& Examples, double CutEps, bool IsRelativeValue,
                           TDecompose&& decompose) {
    Clear();
    double subCut = fProps.SubSpaceCutEPS;
    // A cut of 0 means "use that of the full model". It is capped at 1 because the small models
    // are decomposed with a relative cut, even where CutEps is an absolute value.
    if (subCut == 0.0) subCut = std::min(CutEps, 1.0);

    // The small models leave their transposes to this loop, the full model to first use. On
    // every way out the flags are back and learning is over; a run that did not finish leaves
    // the object empty.
    struct TLearning {
        TFastRobustPCA& pca;
        // Copied before pcaTransposedEigVec is excluded below, so the destructor restores the
        // caller's flags.
        const TPCASaveDataSet keep;
        bool done = false;
        ~TLearning() {
            // Has to precede Clear(), which would otherwise keep the half-filled lists of the
            // small models.
            pca.fIsLearning = false;
            pca.fKeepFlags = keep;
            if (!done) pca.Clear();
        }
    } learning{*this, fKeepFlags};
    const bool keepTransposed = fKeepFlags.Contains(pcaTransposedEigVec);
    fKeepFlags.Exclude(pcaTransposedEigVec);

    const int32_t numModels = fProps.NumSubSubSpaces;
    fSubItemIdx.resize(numModels);
    fSubEigVecs.resize(numModels);
    fSubEigVecsT.resize(numModels);
    fSubMeanElem.resize(numModels);
    fIsLearning = true;
    for (int32_t i = 0; i < numModels; ++i) {
        TIntegerDynArray dims = ChooseDimensions(i, Examples.Height());
        // One column per example as in Examples, but only the chosen rows. A dimension drawn twice
        // becomes two equal rows.
        IMatrix rows(MatrixClass()->Create(Examples.Width(), int32_t(dims.size())));
        for (size_t r = 0; r < dims.size(); ++r)
            rows->SetRow(int32_t(r), Examples, dims[r]);
        if (!decompose(*rows, subCut, true)) return false;
        // The results must be taken over before TMatrixPCA::Clear() resets the base for the next
        // model. That call is qualified, so it does not touch the lists of the small models.
        fSubEigVecs[i] = fEigVecs;
        fSubMeanElem[i] = fMeanElem;
        if (keepTransposed) fSubEigVecsT[i] = IMatrix(fEigVecs->Transpose());
        fSubItemIdx[i] = std::move(dims);
        TMatrixPCA::Clear();
    }
    if (!decompose(Examples, CutEps, IsRelativeValue)) return false;
    fEigVecsT = nullptr;
    learning.done = true;
    return true;
}

// The lambda names the base method explicitly; a plain PCA call would come back to this override
// and recurse.
bool TFastRobustPCA::PCA(const TDoubleMatrix& Examples, double CutEps, bool IsRelativeValue) {
    return Learn(Examples, CutEps, IsRelativeValue,
                 [this](const TDoubleMatrix& X, double cut, bool relative) {
                     return TMatrixPCA::PCA(X, cut, relative);
                 });
}

// The same weights serve every small model and the full one, since choosing dimensions removes
// rows and leaves the number of examples unchanged.
bool TFastRobustPCA::TemporalWeightPCA(const TDoubleMatrix& Examples, double CutEps,
                                       bool IsRelativeValue, const TDoubleDynArray& weights) {
    return Learn(Examples, CutEps, IsRelativeValue,
                 [this, &weights](const TDoubleMatrix& X, double cut, bool relative) {
                     return TMatrixPCA::TemporalWeightPCA(X, cut, relative, weights);
                 });
}

// ---- projection ----

TDoubleMatrix& TFastRobustPCA::SubEigVecsT(int32_t model) {
    // A reference to the slot, so the transpose made here stays for later projections. Projecting
    // can therefore change the object.
    IMatrix& t = fSubEigVecsT[model];
    if (!t) t = IMatrix(fSubEigVecs[model]->Transpose());
    return *t;
}

// Works in two stages: the small models vote for dimensions they reconstruct well, then the
// coefficients of the full model are solved on those dimensions alone, in passes that shrink the
// set. The caller owns the returned column of NumModes() coefficients.
TDoubleMatrix* TFastRobustPCA::ProjectToFeatureSpace(const TDoubleMatrix& Example) {
    RequireModes();
    if (fSubEigVecs.empty()) throw EPCAException("Robust PCA object has no sub-space models");
    const int32_t d = Mean().Height(), k = NumModes();
    VORALIN_ASSERT(Example.Width() == 1 && Example.Height() == d, "Dimension error");

    // Every small model reconstructs its dimensions of the example; its errors there vote.
    const int32_t numModels = NumSubSpaceModels();
    std::vector<TDoubleDynArray> errors(numModels);
    std::vector<double> meanError(numModels);
    double meanOfMeans = 0.0;
    for (int32_t i = 0; i < numModels; ++i) {
        const TIntegerDynArray& dims = fSubItemIdx[i];
        const int32_t n = int32_t(dims.size());
        IMatrix x(MatrixClass()->Create(1, n));
        for (int32_t r = 0; r < n; ++r)
            x->SetItems(0, r, Example.GetItems(0, dims[r]));
        x->SubInPlace(*fSubMeanElem[i]);
        const IMatrix q(SubEigVecsT(i).Mult(*x));
        const IMatrix reconstructed(fSubEigVecs[i]->Mult(*q));
        TDoubleDynArray& err = errors[i];
        err.resize(n);
        double sum = 0.0;
        for (int32_t r = 0; r < n; ++r) {
            // Both sides are centred: x already had the mean subtracted, and the reconstruction is
            // left without it.
            err[r] = std::fabs(x->GetItems(0, r) - reconstructed->GetItems(0, r));
            sum += err[r];
        }
        meanError[i] = sum / n;
        meanOfMeans += meanError[i];
    }
    meanOfMeans /= numModels;

    std::vector<TCandidate> candidates;
    for (int32_t i = 0; i < numModels; ++i) {
        // The stricter of the model's own mean and the overall mean: with 0.4 and 0.3, errors up
        // to 0.3 pass. A NaN error fails the comparison below and so never reaches the sort, whose
        // ordering it would break.
        const double threshold = std::min(meanError[i], meanOfMeans);
        for (size_t r = 0; r < errors[i].size(); ++r)
            if (errors[i][r] <= threshold) candidates.push_back({errors[i][r], fSubItemIdx[i][r]});
    }
    // Equal errors keep the order of the models. A dimension named by several models appears
    // several times and later counts as several equations.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TCandidate& a, const TCandidate& b) { return a.error < b.error; });
    // With 4 modes and Start = 2.5 the ten best candidates are taken, or all of them if there are
    // fewer. A result of 0 ends in the exception at the head of the loop.
    const int32_t numStart =
        ScaledCount(k, fProps.Start, 0, static_cast<int32_t>(candidates.size()));
    TIntegerDynArray S(numStart);
    for (int32_t j = 0; j < numStart; ++j)
        S[j] = candidates[j].dim;

    // Least squares on the chosen dimensions, dropping the worst fitting ones per pass.
    TOwned x0(Example.Clone());
    x0->SubInPlace(Mean());
    TDoubleMatrix& E = EigVecs();
    // Never below k, so a further pass always has more equations than unknowns.
    const double numStop = std::max(double(k), k * fProps.Stop);
    for (;;) {
        if (S.empty()) throw EPCAException("Error robustly solving PCA coefficients");
        const int32_t n = int32_t(S.size());
        // One row per chosen dimension and one column per mode. With b holding the centred example
        // values, the pseudo-inverse gives the least squares coefficients of A c = b.
        IMatrix A(MatrixClass()->Create(k, n));
        IMatrix b(MatrixClass()->Create(1, n));
        for (int32_t r = 0; r < n; ++r) {
            A->SetRow(r, E, S[r]);
            b->SetItems(0, r, x0->GetItems(0, S[r]));
        }
        IMatrix P;
        if (A->PseudoInversion(P) != srOk)
            throw EPCAException("Error robustly solving PCA coefficients");
        TOwned c(P->Mult(*b));
        const IMatrix fitted(A->Mult(*c));
        TDoubleDynArray residual(n);
        for (int32_t r = 0; r < n; ++r)
            residual[r] = std::fabs(b->GetItems(0, r) - fitted->GetItems(0, r));
        TDoubleDynArray sorted = residual;
        std::sort(sorted.begin(), sorted.end());
        // For n = 20, ReductionFactor = 0.8 and k = 4 this is 16, so tau is the 17th smallest
        // residual. The limit n - 1 keeps the index inside sorted.
        const int32_t h = std::min(n - 1, ScaledCount(n, fProps.ReductionFactor, k, n));
        const double tau = sorted[h];
        TIntegerDynArray kept;
        // At most h - 1 entries stay, 15 in that example, taken in the order of S, which starts
        // with the smallest voting errors. As h is below n, the set shrinks in every pass and the
        // loop ends.
        for (int32_t r = 0; r < n && int32_t(kept.size()) < h - 1; ++r)
            if (residual[r] <= tau) kept.push_back(S[r]);
        // Returns the coefficients solved on the current set; the reduced set is not solved once
        // more.
        if (double(kept.size()) <= numStop) return c.release();
        S = std::move(kept);
    }
}

// The qualified call bypasses the robust override and projects with the full model alone.
TDoubleMatrix* TFastRobustPCA::ProjectToFeatureSpaceNonRobust(const TDoubleMatrix& Example) {
    return TMatrixPCA::ProjectToFeatureSpace(Example);
}

IMatrix TFastRobustPCA::ProjectToFeatureSpaceNonRobust(const IMatrix& Example) {
    return IMatrix(ProjectToFeatureSpaceNonRobust(ObjectOf(Example)));
}

// Checks the shapes before projecting, so a wrong call throws with ResMatrix unchanged. Only the
// given column is written.
void TFastRobustPCA::ProjectToFeatureSpaceNonRobust(const TDoubleMatrix& Example,
                                                    TDoubleMatrix& ResMatrix, int32_t Column) {
    RequireModes();
    if (Example.Width() != 1 || ResMatrix.Height() != NumModes() || Column < 0 ||
        Column >= ResMatrix.Width())
        throw EPCAException("Resulting dimension of projection matrix is wrong");
    IMatrix features(ProjectToFeatureSpaceNonRobust(Example));
    ResMatrix.SetColumn(Column, *features);
}

} // namespace voralin
