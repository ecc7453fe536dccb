/*
 * Centres a matrix of examples, takes the SVD of the centred data and turns the singular values
 * into variances, then sorts the pairs, cuts them and uses the kept directions to project and
 * reconstruct. Both decompositions share that path and differ in how they weight the examples,
 * scale the singular values and place the cut. Results live in reference-held matrix fields that
 * stay null until filled, and a scope guard empties them when a run does not finish. The rest
 * stores these fields as named properties and, after loading, checks that they fit together before
 * the object is used.
 */
#include "voralin/analysis/PCA.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "voralin/matrix/detail/Owned.h"

namespace voralin {

namespace {

// Readers find stored PCA objects ("PCA", "FRPCA") in the registry, after the matrix.
constinit const TPersistentClassFor<TMatrixPCA> kPCAPersistentClass("PCA");
constinit const TPersistentClassFor<TFastRobustPCA> kFastRobustPCAPersistentClass("FRPCA");
// The comma expression fixes the order of the registrations. The two class objects above are
// constant-initialized, so they already exist when this initializer runs.
[[maybe_unused]] const bool kPCARegistered =
    (RegisterPersistentClass(DoubleMatrixPersistentClass()),
     RegisterPersistentClass(&kPCAPersistentClass),
     RegisterPersistentClass(&kFastRobustPCAPersistentClass), true);

// Hands a raw matrix the caller owns to a reference-holding handle; nobody else may free it
// afterwards. A null pointer gives a null handle, which CalcPcaIntf relies on when a decomposition
// fails.
IMatrix Adopt(TDoubleMatrix* m) noexcept {
    return IMatrix(m);
}

// Clears the object when a decomposition fails or leaves by an exception.
class TClearOnError {
public:
    explicit TClearOnError(TMatrixPCA& pca) noexcept : fPCA(pca) {}
    TClearOnError(const TClearOnError&) = delete;
    TClearOnError& operator=(const TClearOnError&) = delete;
    // Clear is virtual, so a derived object's own Clear runs here. It is noexcept, which matters
    // because this destructor may run while an exception is already unwinding.
    ~TClearOnError() {
        if (!fDone) fPCA.Clear();
    }
    void Done() noexcept { fDone = true; }

private:
    TMatrixPCA& fPCA;
    bool fDone = false;
};

} // namespace

TMatrixPCA::TMatrixPCA(TPCASaveDataSet KeepFlags) : fKeepFlags(KeepFlags) {}

TMatrixPCA::TMatrixPCA(const TPCAData& pcaData)
    : fEigVecs(pcaData.EigVecs), fEigVecsT(pcaData.EigVecsT), fEigVals(pcaData.EigVals),
      fMeanElem(pcaData.MeanElem) {}

TMatrixPCA::~TMatrixPCA() {
    // The call is qualified because the derived part is already destroyed at this point, so only
    // this class's fields can be released.
    TMatrixPCA::Clear();
}

// Releases the results only: the keep flags and the progress receiver survive, so the object can
// be used for another decomposition with the same settings.
void TMatrixPCA::Clear() noexcept {
    fEigVecs = nullptr;
    fEigVecsT = nullptr;
    fEigVals = nullptr;
    fMeanElem = nullptr;
    fMeanNormExamples = nullptr;
}

// ---- properties ----

TDoubleMatrix& TMatrixPCA::OrEmpty(IMatrix& m) {
    // The placeholder is stored in the field itself, so the returned reference stays valid after
    // the call.
    if (!m) m = Adopt(MatrixClass()->Create());
    return *m;
}

TDoubleMatrix& TMatrixPCA::EigVals() {
    return OrEmpty(fEigVals);
}

TDoubleMatrix& TMatrixPCA::EigVecs() {
    return OrEmpty(fEigVecs);
}

TDoubleMatrix& TMatrixPCA::Mean() {
    return OrEmpty(fMeanElem);
}

TDoubleMatrix& TMatrixPCA::EigVecsT() {
    // The transpose is cached and neither sorting nor cutting refreshes it. Within a decomposition
    // it may therefore be built only after SortEigenpairs and KeepLeading are through.
    if (!fEigVecsT) fEigVecsT = Adopt(EigVecs().Transpose());
    return *fEigVecsT;
}

int32_t TMatrixPCA::NumModes() const noexcept {
    return fEigVecs ? fEigVecs->Width() : 0;
}

void TMatrixPCA::ReportProgress(int32_t Progress) {
    if (fProgress.Assigned()) fProgress(this, Progress);
}

void TMatrixPCA::OnMeanNormProgress(int32_t Progress) {
    // Integer arithmetic rounds down: 50 becomes 49 and 100 becomes 99. The value 100 is thus left
    // for the end of the whole decomposition.
    ReportProgress(Progress * 99 / 100);
}

// Takes ownership of Value, which must not be null, and routes its progress here. It does not
// subtract the mean; the callers do that on fMeanNormExamples right afterwards.
void TMatrixPCA::SetMeanNormExamples(TDoubleMatrix* Value) {
    fMeanNormExamples = Adopt(Value);
    fMeanNormExamples->SetLineEQProgress(
        TLinEquProgress::Bind<&TMatrixPCA::OnMeanNormProgress>(this));
}

// ---- decomposition ----

bool TMatrixPCA::DecomposeMeanNormExamples(bool transposeWhenSquare) {
    TDoubleMatrix& X = *fMeanNormExamples;
    // The SVD is run on a matrix at least as high as it is wide. With 3 features and 10 examples
    // the 3 x 10 data is transposed to 10 x 3; a 5 x 5 matrix is transposed only when
    // transposeWhenSquare is set.
    const bool transposed = transposeWhenSquare ? X.Height() <= X.Width() : X.Height() < X.Width();
    // The SVD reports into this object's progress only while it runs.
    struct TDetachProgress {
        TDoubleMatrix& m;
        // Being a destructor, this also runs on the early returns and on exceptions, so kept data
        // never goes on calling back into this object.
        ~TDetachProgress() { m.SetLineEQProgress(TLinEquProgress()); }
    } detach{X};
    IMatrix U, V, W;
    if (!transposed) {
        // d >= N: the left factor holds the directions, one per column.
        if (X.SVD(U, V, W, true) != srOk) return false;
        fEigVecs = U;
    } else {
        // d < N: the directions are the right singular vectors of the N x d transpose, which
        // the SVD delivers as the rows of V.
        X.TransposeInPlace();
        const TSVDResult result = X.SVD(U, V, W, true);
        // Kept data keeps its documented orientation, one example per column.
        if (fKeepFlags.Contains(pcaMeanNormalizedData)) X.TransposeInPlace();
        if (result != srOk) return false;
        V->TransposeInPlace();
        fEigVecs = V;
    }
    // These are still plain singular values, in whatever order the SVD gave them. The callers
    // square them into variances before sorting.
    fEigVals = W;
    return true;
}

void TMatrixPCA::SortEigenpairs() {
    TDoubleMatrix& vals = *fEigVals;
    const int32_t count = vals.Height();
    std::vector<int32_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // A NaN ranks last, so that the order stays a strict weak one whatever the values.
    const auto key = [&vals](int32_t i) {
        const double v = vals.GetItems(0, i);
        return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
    };
    // Sorts indices rather than values, so one permutation serves both matrices: values 2, 5, 3
    // give the order 1, 2, 0. Stability leaves equal variances in the order of the SVD.
    std::stable_sort(order.begin(), order.end(),
                     [&key](int32_t a, int32_t b) { return key(a) > key(b); });
    // An ascending index list means the pairs are already in order, and the copies below are
    // saved.
    if (std::is_sorted(order.begin(), order.end())) return;
    TDoubleMatrix& vecs = *fEigVecs;
    IMatrix sortedVals(MatrixClass()->Create(1, count, 0.0));
    IMatrix sortedVecs(MatrixClass()->Create(count, vecs.Height(), 0.0));
    for (int32_t i = 0; i < count; ++i) {
        sortedVals->SetItems(0, i, vals.GetItems(0, order[i]));
        // Narrows vecs to the single column order[i], so that AssignSubMatrix copies just that
        // column to column i. The window has to be reset before the next pass, since it would
        // otherwise still restrict the matrix.
        vecs.SetSubMatrix(order[i], 0, 1, vecs.Height());
        sortedVecs->AssignSubMatrix(vecs, i, 0);
        vecs.UseFullMatrix();
    }
    // The local references vals and vecs point into the old matrices, which these assignments may
    // free, so they must not be used from here on. The same holds for references a caller took
    // before the call.
    fEigVals = sortedVals;
    fEigVecs = sortedVecs;
}

// Selects the leading part as a window and clones it, so the new matrix has exactly count columns
// and the full one can be released. NumModes follows from that width. When a cut takes place
// without pcaEigVals, fEigVals becomes null, so callers must be done reading it.
void TMatrixPCA::KeepLeading(int32_t count) {
    if (count >= fEigVecs->Width()) return;
    if (fKeepFlags.Contains(pcaEigVals)) {
        fEigVals->SetSubMatrix(0, 0, 1, count);
        fEigVals = Adopt(fEigVals->Clone());
    } else {
        fEigVals = nullptr;
    }
    fEigVecs->SetSubMatrix(0, 0, count, fEigVecs->Height());
    fEigVecs = Adopt(fEigVecs->Clone());
}

bool TMatrixPCA::PCA(const TDoubleMatrix& Examples, double CutEps, bool IsRelativeValue) {
    // Guarded from the first report on: a receiver that throws there interrupts the run as well.
    TClearOnError clearOnError(*this);
    ReportProgress(0);
    Clear();
    if (IsRelativeValue) {
        // The test is written so that a NaN fails it too. The previous results are already cleared
        // by now, so a rejected call leaves the object empty.
        VORALIN_ASSERT(CutEps >= 0.0 && CutEps <= 1.0, "error cut eps is not between 0 and 1");
    }

    fMeanElem = Adopt(Examples.Mean(true));
    // Works on a clone because centring, and possibly the transposition and the SVD, change the
    // matrix in place, while Examples must stay as it is.
    SetMeanNormExamples(Examples.Clone());
    fMeanNormExamples->SubVecInPlace(*fMeanElem, false);
    const int32_t N = Examples.Width();
    // A single example has no spread: its variances are 0, not 0 / 0.
    const double scale = 1.0 / std::sqrt(static_cast<double>(std::max(N - 1, 1)));

    // A failed SVD leaves through the guard, which clears the object.
    if (!DecomposeMeanNormExamples(false)) return false;
    // Variance along direction i: (w_i / sqrt(N - 1))^2.
    TDoubleMatrix& vals = *fEigVals;
    const int32_t count = vals.Height();
    for (int32_t i = 0; i < count; ++i) {
        // Scaling before squaring gives w² / (N - 1): for N = 5 and w = 6 the scale is 1/2, so 3
        // is squared to 9, the same as 36 / 4.
        const double w = vals.GetItems(0, i) * scale;
        vals.SetItems(0, i, w * w);
    }
    // Data that is not kept may still lie transposed after the decomposition, so it must not be
    // read as one example per column here.
    if (!fKeepFlags.Contains(pcaMeanNormalizedData)) fMeanNormExamples = nullptr;

    SortEigenpairs();
    if (IsRelativeValue) {
        // The leading components whose variances first exceed the fraction CutEps of the total.
        double total = 0.0;
        for (int32_t i = 0; i < count; ++i)
            total += fEigVals->GetItems(0, i);
        const double b = CutEps * total;
        double e = fEigVals->GetItems(0, 0);
        for (int32_t i = 1; i < count; ++i) {
            e += fEigVals->GetItems(0, i);
            // The component that crosses the limit is itself dropped. Variances 6, 3, 1 with
            // CutEps 0.8 give b = 8; the sum reaches 9 at i = 1, so one component stays. The first
            // is kept even if it alone exceeds b. With CutEps 1 the sum, added in the same order
            // as the total, never exceeds it and nothing is cut.
            if (e > b) {
                KeepLeading(i);
                // Leaving the loop is required, not just faster: KeepLeading may have set fEigVals
                // to null, and the next pass would read it.
                break;
            }
        }
    } else {
        // Exactly the round(CutEps) leading components (at least one, at most all): a running
        // sum against their total would keep every component whose variance adds nothing to it
        // (zero or below the rounding of the sum).
        const double asked =
            std::min(std::max(1.0, std::nearbyint(CutEps)), static_cast<double>(count));
        // The limits are applied as doubles, so a huge CutEps cannot overflow the conversion. With
        // 3 components, 0.2 rounds to 0 and becomes 1, while 7 becomes 3; a NaN ends up as 1
        // because std::max returns its first argument then.
        KeepLeading(static_cast<int32_t>(asked));
    }

    ReportProgress(100);
    // Comes after the sort and the cut, so that the cached transpose matches the final directions.
    if (fKeepFlags.Contains(pcaTransposedEigVec)) EigVecsT();
    clearOnError.Done();
    return true;
}

bool TMatrixPCA::PCA(const IMatrix& Examples, double CutEps, bool IsRelativeValue) {
    // Goes through the virtual overload, so a derived class's decomposition is used for handles as
    // well.
    return PCA(ObjectOf(Examples), CutEps, IsRelativeValue);
}

bool TMatrixPCA::TemporalWeightPCA(const TDoubleMatrix& Examples, double CutEps,
                                   bool IsRelativeValue, const TDoubleDynArray& weights) {
    TClearOnError clearOnError(*this);
    ReportProgress(0);
    Clear();
    const int32_t N = Examples.Width();
    if (static_cast<int64_t>(weights.size()) != N)
        throw std::out_of_range(
            "Dimension error: Number of weights does not fit the number of examples" +
            std::to_string(weights.size()) + "," + std::to_string(N));
    const double S = std::accumulate(weights.begin(), weights.end(), 0.0);

    // Weighted mean sum_j w_j x_j / S and the data (x_j - m) sqrt(w_j / S).
    IMatrix w(MatrixClass()->Create(1, N, 0.0));
    IMatrix sqrtW(MatrixClass()->Create(N, 1, 0.0));
    for (int32_t j = 0; j < N; ++j) {
        w->SetItems(0, j, weights[j]);
        sqrtW->SetItems(j, 0, std::sqrt(weights[j]));
    }
    // w is an N x 1 column, so this product sums the examples times their weights into a d x 1
    // vector; dividing by S then makes it the mean.
    fMeanElem = Adopt(Examples.Mult(*w));
    fMeanElem->ScaleInPlace(1.0 / S);
    SetMeanNormExamples(Examples.Clone());
    fMeanNormExamples->SubVecInPlace(*fMeanElem, false);
    {
        // Stacks the single row of root weights d times to the shape of the data, so the
        // elementwise product scales column j by sqrt(w_j).
        IMatrix columnScale(sqrtW->RepeatMatrix(1, Examples.Height()));
        fMeanNormExamples->ElementWiseMultInPlace(*columnScale);
    }
    // The division by S is already in the data, so the squared singular values are the variances
    // without any N - 1. One feature with values 1 and 4 and weights 3 and 1 has S = 4, mean 1.75
    // and variance (3 * 0.5625 + 5.0625) / 4 = 1.6875.
    fMeanNormExamples->ScaleInPlace(1.0 / std::sqrt(S));

    if (!DecomposeMeanNormExamples(true)) return false;
    TDoubleMatrix& vals = *fEigVals;
    const int32_t count = vals.Height();
    double total = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const double s = vals.GetItems(0, i);
        vals.SetItems(0, i, s * s);
        total += s * s;
    }
    if (!fKeepFlags.Contains(pcaMeanNormalizedData)) fMeanNormExamples = nullptr;

    SortEigenpairs();
    // Relative mode compares the fraction itself with 1: CutEps >= 1 asks for all of the
    // variance, so nothing is cut, whatever the scale of the data.
    if (!IsRelativeValue || CutEps < 1.0) {
        // A negative fraction is used unscaled; as the running sum is not below it, the first
        // component alone remains.
        const double c = IsRelativeValue && CutEps >= 0.0 ? CutEps * total : CutEps;
        double e = 0.0;
        for (int32_t i = 0; i < count; ++i) {
            const double lambda = fEigVals->GetItems(0, i);
            e += lambda;
            // Unlike in PCA, the component that reaches the limit is kept: variances 6, 3, 1 with
            // CutEps 0.8 give c = 8, the sum is 9 at i = 1, and two components stay.
            if (IsRelativeValue && e >= c) {
                KeepLeading(i + 1);
                break;
            }
            // Here CutEps is a variance threshold, not a count: variances 6, 3, 1 with CutEps 2
            // stop at i = 2 and keep two. The descending order makes everything after the first
            // small value droppable.
            if (!IsRelativeValue && lambda <= c) {
                // A decomposition that reports success keeps a direction to project onto.
                KeepLeading(std::max(i, 1));
                break;
            }
        }
    }

    if (fKeepFlags.Contains(pcaTransposedEigVec)) EigVecsT();
    ReportProgress(100);
    clearOnError.Done();
    return true;
}

// ---- projection and reconstruction ----

void TMatrixPCA::RequireModes() const {
    if (NumModes() == 0) throw EPCAException("PCA object not initialized");
}

TDoubleMatrix* TMatrixPCA::ProjectToFeatureSpace(const TDoubleMatrix& Example) {
    // Has to come before Mean(), which would otherwise create a placeholder for an empty object
    // and hide the missing decomposition.
    RequireModes();
    TOwned x(Example.Clone());
    TDoubleMatrix& mean = Mean();
    // A row is turned only when its length equals the number of features; any other shape reaches
    // the check below unchanged and is refused.
    if (x->Height() == 1 && x->Width() == mean.Height()) x->TransposeInPlace();
    if (x->Width() != mean.Width() || x->Height() != mean.Height())
        throw EPCAException("Example dimension do not match");
    x->SubInPlace(mean);
    return EigVecsT().Mult(*x);
}

IMatrix TMatrixPCA::ProjectToFeatureSpace(const IMatrix& Example) {
    // Both this overload and the one writing a column call the virtual raw-pointer overload, so an
    // overriding projection takes effect in them too.
    return Adopt(ProjectToFeatureSpace(ObjectOf(Example)));
}

void TMatrixPCA::ProjectToFeatureSpace(const TDoubleMatrix& Example, TDoubleMatrix& ResMatrix,
                                       int32_t Column) {
    RequireModes();
    // All shapes are checked before projecting, so a refused call leaves ResMatrix untouched. A
    // row vector is not accepted here, although the plain overload takes one.
    if (Example.Width() != 1 || ResMatrix.Height() != NumModes() || Column < 0 ||
        Column >= ResMatrix.Width())
        throw EPCAException("Resulting dimension of projection matrix is wrong");
    IMatrix features(ProjectToFeatureSpace(Example));
    ResMatrix.SetColumn(Column, *features);
}

TDoubleMatrix* TMatrixPCA::Reconstruct(const TDoubleMatrix& Features) {
    RequireModes();
    if (Features.Width() != 1 || Features.Height() != NumModes())
        throw EPCAException("Dimensions of PCA feature space differs from given example");
    // The product stays in an owning holder until the mean is added, so an exception there does
    // not leak it.
    TOwned result(EigVecs().Mult(Features));
    result->AddInplace(Mean());
    return result.release();
}

IMatrix TMatrixPCA::Reconstruct(const IMatrix& Features) {
    return Adopt(Reconstruct(ObjectOf(Features)));
}

// ---- one-call forms ----

bool TMatrixPCA::CalcPca(const TDoubleMatrix& Examples, double CutEps, bool IsRelativeValue,
                         TDoubleMatrix*& aEigVals, TDoubleMatrix*& aEigVecs,
                         TDoubleMatrix*& ameanVec) {
    aEigVals = nullptr;
    aEigVecs = nullptr;
    ameanVec = nullptr;
    // The flag is needed because a cut without it would discard the variances that are to be
    // returned.
    TMatrixPCA pca({pcaEigVals});
    if (!pca.PCA(Examples, CutEps, IsRelativeValue)) return false;
    // All three clones are made before any output is set. If a later clone throws, the holders
    // free the earlier ones and the outputs remain null.
    TOwned mean(pca.Mean().Clone());
    TOwned vecs(pca.EigVecs().Clone());
    TOwned vals(pca.EigVals().Clone());
    ameanVec = mean.release();
    aEigVecs = vecs.release();
    aEigVals = vals.release();
    return true;
}

bool TMatrixPCA::CalcPcaIntf(const IMatrix& Examples, double CutEps, bool IsRelativeValue,
                             IMatrix& aEigVals, IMatrix& aEigVecs, IMatrix& ameanVec) {
    aEigVals = nullptr;
    aEigVecs = nullptr;
    ameanVec = nullptr;
    TDoubleMatrix *vals = nullptr, *vecs = nullptr, *mean = nullptr;
    const bool ok = CalcPca(ObjectOf(Examples), CutEps, IsRelativeValue, vals, vecs, mean);
    aEigVals = Adopt(vals);
    aEigVecs = Adopt(vecs);
    ameanVec = Adopt(mean);
    return ok;
}

// ---- persistence ----

std::string TMatrixPCA::ClassIdentifier() const {
    return "PCA";
}

void TMatrixPCA::DefineProps() {
    // Without a mean nothing is written; OnLoadFinished accepts such an empty object when it is
    // read back.
    if (!fMeanElem) return;
    AddObjectProperty("mean", *fMeanElem);
    AddObjectProperty("pcavec", EigVecs());
    if (fKeepFlags.Contains(pcaEigVals) && fEigVals) AddObjectProperty("eigvals", *fEigVals);
    if (fKeepFlags.Contains(pcaMeanNormalizedData) && fMeanNormExamples)
        AddObjectProperty("meannormdata", *fMeanNormExamples);
    if (fKeepFlags.Contains(pcaTransposedEigVec) && fEigVecsT)
        AddObjectProperty("pcavect", *fEigVecsT);
}

namespace {

// The same names appear in DefineProps and OnLoadObject; a new matrix property has to be added in
// all three places.
constexpr const char* kMatrixProps[] = {"mean", "pcavec", "eigvals", "meannormdata", "pcavect"};

} // namespace

TPersistPropType TMatrixPCA::PropTypeOfName(const std::string& Name) const {
    for (const char* prop : kMatrixProps)
        if (SameText(Name, prop)) return pkObject;
    return TMatrixClass::PropTypeOfName(Name);
}

namespace {

[[noreturn]] void RefuseStored(const std::string& what) {
    throw EPersistenceFormatError("stored PCA: " + what);
}

// True when t holds exactly the elements of m transposed (NaN matching NaN).
bool IsTransposeOf(const TDoubleMatrix& t, const TDoubleMatrix& m) {
    if (t.Width() != m.Height() || t.Height() != m.Width()) return false;
    for (int32_t y = 0; y < m.Height(); ++y)
        for (int32_t x = 0; x < m.Width(); ++x) {
            const double a = m.GetItems(x, y), b = t.GetItems(y, x);
            // A NaN differs from itself, so the pair of NaNs needs its own test to count as equal.
            if (a != b && !(std::isnan(a) && std::isnan(b))) return false;
        }
    return true;
}

} // namespace

bool TMatrixPCA::OnLoadObject(const std::string& Name, TBaseMathPersistence* Obj) {
    if (PropTypeOfName(Name) != pkObject) return false;
    auto* m = dynamic_cast<TDoubleMatrix*>(Obj);
    if (m == nullptr)
        throw EPersistenceFormatError("PCA property \"" + Name + "\" is not a matrix");
    // A second value would silently replace the first.
    const auto takeOnce = [&](IMatrix& field, const char* name) {
        // Tested before Adopt, so on a duplicate the field keeps its first matrix and the second
        // is not taken over.
        if (field) RefuseStored(std::string("\"") + name + "\" is stored twice");
        field = Adopt(m);
    };
    if (SameText(Name, "mean")) {
        takeOnce(fMeanElem, "mean");
    } else if (SameText(Name, "pcavec")) {
        takeOnce(fEigVecs, "pcavec");
    } else if (SameText(Name, "eigvals")) {
        takeOnce(fEigVals, "eigvals");
        // Setting the flag for a matrix that was found restores that part of the keep flags, which
        // are not stored here themselves, so saving again writes the same matrix.
        fKeepFlags.Include(pcaEigVals);
    } else if (SameText(Name, "meannormdata")) {
        takeOnce(fMeanNormExamples, "meannormdata");
        fKeepFlags.Include(pcaMeanNormalizedData);
    } else if (SameText(Name, "pcavect")) {
        takeOnce(fEigVecsT, "pcavect");
        fKeepFlags.Include(pcaTransposedEigVec);
    } else {
        // Reached when the base class knows the name as an object property but it is none of the
        // matrices here; false tells the caller it was not taken.
        return false;
    }
    return true;
}

void TMatrixPCA::OnLoadFinished() {
    if (!fMeanElem && !fEigVecs) {
        // Properties arrive one at a time, so relations between them can be judged only now that
        // loading has ended.
        if (fEigVals || fEigVecsT || fMeanNormExamples)
            RefuseStored("results without mean and directions");
        return;
    }
    if (!fMeanElem || !fEigVecs) RefuseStored("\"mean\" and \"pcavec\" must come together");
    const int32_t d = fMeanElem->Height();
    const int32_t k = fEigVecs->Width();
    if (fMeanElem->Width() != 1) RefuseStored("\"mean\" is not a column vector");
    if (d < 1) RefuseStored("\"mean\" has no features");
    if (fEigVecs->Height() != d) RefuseStored("\"pcavec\" does not have one row per feature");
    if (k < 1) RefuseStored("\"pcavec\" has no directions");
    // Directions come from a thin SVD, which yields at most min(d, N) of them.
    if (k > d) RefuseStored("\"pcavec\" has more directions than features");
    if (fEigVals) {
        if (fEigVals->Width() != 1 || fEigVals->Height() != k)
            RefuseStored("\"eigvals\" does not have one value per direction");
        // Variances: never below 0 (+inf stays possible, an overflowing square).
        for (int32_t i = 0; i < k; ++i)
            if (!(fEigVals->GetItems(0, i) >= 0.0))
                RefuseStored("\"eigvals\" holds a negative or NaN variance");
    }
    // Projection uses "pcavect", reconstruction "pcavec": they must agree to the last bit.
    if (fEigVecsT && !IsTransposeOf(*fEigVecsT, *fEigVecs))
        RefuseStored("\"pcavect\" is not the transpose of \"pcavec\"");
    // Only the height can be compared, since the number of examples appears in no other stored
    // matrix. This is also why kept data must be saved with one example per column.
    if (fMeanNormExamples && fMeanNormExamples->Height() != d)
        RefuseStored("\"meannormdata\" does not have the features of \"mean\"");
}

} // namespace voralin
