// Principal component analysis of examples stored one per column (d features x N examples).
//
// The mean-free data X - m 1ᵀ = U diag(w) Vᵀ (the thin SVD of the d x N matrix, or of its
// transpose when d < N) gives the principal directions (the left singular vectors) and their
// variances λ_i = w_i² / (N - 1), in decreasing order. A cut keeps the leading components: by
// count (absolute mode) or by the fraction of the total variance they explain (relative mode),
// always at least one. Projection maps an example x to Eᵀ (x - m), reconstruction maps features
// f back to E f + m, E the d x k matrix of the kept directions.
//
// Cost: one SVD of the d x N data, O(d N min(d, N)).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "voralin/matrix/Matrix.h"

namespace voralin {

// What a decomposition keeps besides the mean and the directions.
enum TPCASaveData : uint8_t { pcaEigVals, pcaMeanNormalizedData, pcaTransposedEigVec };

// A set of TPCASaveData (bit i for value i).
class TPCASaveDataSet {
public:
    // The empty set, or the listed items.
    constexpr TPCASaveDataSet() noexcept = default;
    constexpr TPCASaveDataSet(std::initializer_list<TPCASaveData> items) noexcept {
        for (TPCASaveData item : items)
            Include(item);
    }

    // Membership, adding and removing one item; Bits() is bit i for value i.
    constexpr bool Contains(TPCASaveData item) const noexcept { return (fBits & Bit(item)) != 0; }
    constexpr void Include(TPCASaveData item) noexcept { fBits = uint8_t(fBits | Bit(item)); }
    constexpr void Exclude(TPCASaveData item) noexcept { fBits = uint8_t(fBits & ~Bit(item)); }
    constexpr uint8_t Bits() const noexcept { return fBits; }
    friend constexpr bool operator==(TPCASaveDataSet a, TPCASaveDataSet b) noexcept {
        return a.fBits == b.fBits;
    }

private:
    static constexpr uint8_t Bit(TPCASaveData item) noexcept { return uint8_t(1u << item); }
    uint8_t fBits = 0;
};

// Misuse of a PCA object: projecting before a decomposition, or shapes that do not fit it.
class EPCAException : public EBaseMatrixException {
public:
    // Carries only its message.
    using EBaseMatrixException::EBaseMatrixException;
};

// The four result matrices of a decomposition, handed over to a TMatrixPCA (any may be null).
struct TPCAData {
    TDoubleMatrix* EigVals = nullptr;  ///< k x 1 variances, decreasing
    TDoubleMatrix* EigVecs = nullptr;  ///< d x k directions, one per column
    TDoubleMatrix* EigVecsT = nullptr; ///< k x d, the directions transposed
    TDoubleMatrix* MeanElem = nullptr; ///< d x 1 mean
};

// The decomposition, its cut and the projections; creates its results through MatrixClass().
// Derived classes (the robust PCA) override the decompositions.
class TMatrixPCA : public TMatrixClass {
public:
    // An empty object that keeps, besides the mean and the directions, what KeepFlags lists.
    explicit TMatrixPCA(TPCASaveDataSet KeepFlags = {});
    // Takes over the matrices of pcaData; no keep flags.
    explicit TMatrixPCA(const TPCAData& pcaData);
    ~TMatrixPCA() override;
    TMatrixPCA(const TMatrixPCA&) = delete;
    TMatrixPCA& operator=(const TMatrixPCA&) = delete;

    // Frees every result; the object is empty afterwards.
    virtual void Clear() noexcept;
    // Examples: d rows, one example per column (not changed). Absolute mode keeps the leading
    // round(CutEps) components; relative mode keeps the most leading components whose variance
    // stays within the fraction CutEps (in [0, 1], else the assertion "error cut eps is not
    // between 0 and 1") of the total. False, and an empty object, when the SVD does not converge.
    virtual bool PCA(const TDoubleMatrix& Examples, double CutEps, bool IsRelativeValue);
    bool PCA(const IMatrix& Examples, double CutEps, bool IsRelativeValue);
    // As PCA with example j weighted by weights[j] (std::out_of_range "Dimension error: Number of
    // weights does not fit the number of examples<weights>,<examples>"). The eigenvalues are the
    // weighted variances sum_j w_j (eᵀ(x_j - m))² / sum_j w_j, m the weighted mean. Absolute mode
    // drops the components whose eigenvalue is at most CutEps; relative mode keeps the leading
    // components up to the first whose running variance reaches the fraction CutEps of the total
    // (CutEps >= 1 keeps all). At least one component remains.
    virtual bool TemporalWeightPCA(const TDoubleMatrix& Examples, double CutEps,
                                   bool IsRelativeValue, const TDoubleDynArray& weights);
    // EigVecsᵀ (Example - mean), k x 1, owned by the caller. Example: d x 1, or a 1 x d row.
    // EPCAException "PCA object not initialized" / "Example dimension do not match".
    [[nodiscard]] virtual TDoubleMatrix* ProjectToFeatureSpace(const TDoubleMatrix& Example);
    [[nodiscard]] IMatrix ProjectToFeatureSpace(const IMatrix& Example);
    // The projection of a d x 1 Example into column Column of ResMatrix (k rows), else
    // EPCAException "Resulting dimension of projection matrix is wrong".
    void ProjectToFeatureSpace(const TDoubleMatrix& Example, TDoubleMatrix& ResMatrix,
                               int32_t Column);
    // EigVecs Features + mean, d x 1, owned by the caller; Features k x 1, else EPCAException
    // "Dimensions of PCA feature space differs from given example".
    [[nodiscard]] TDoubleMatrix* Reconstruct(const TDoubleMatrix& Features);
    [[nodiscard]] IMatrix Reconstruct(const IMatrix& Features);

    // One call with keep flags {pcaEigVals}: the outputs are null unless the decomposition
    // succeeds, then copies owned by the caller. The temporary object is freed on every path.
    static bool CalcPca(const TDoubleMatrix& Examples, double CutEps, bool IsRelativeValue,
                        TDoubleMatrix*& aEigVals, TDoubleMatrix*& aEigVecs,
                        TDoubleMatrix*& ameanVec);
    static bool CalcPcaIntf(const IMatrix& Examples, double CutEps, bool IsRelativeValue,
                            IMatrix& aEigVals, IMatrix& aEigVecs, IMatrix& ameanVec);

    // k x 1 variances, decreasing; d x k directions, one per column; d x 1 mean. Each creates
    // and keeps an empty (1 x 1 zero) matrix when there is none.
    TDoubleMatrix& EigVals();
    TDoubleMatrix& EigVecs();
    TDoubleMatrix& Mean();
    // k x d, made from EigVecs on first use and kept until the next decomposition.
    TDoubleMatrix& EigVecsT();
    // The mean-free examples of the last decomposition, kept with pcaMeanNormalizedData (null
    // otherwise).
    TDoubleMatrix* MeanNormExamples() const noexcept { return fMeanNormExamples.get(); }
    // Components kept; 0 before a decomposition.
    int32_t NumModes() const noexcept;
    TPCASaveDataSet KeepFlags() const noexcept { return fKeepFlags; }

    // The progress receiver: 0..100 during a decomposition, the object as the sender; a lambda
    // binds through TMtxProgress::Of.
    TMtxProgress OnProgress() const noexcept { return fProgress; }
    void SetOnProgress(TMtxProgress Value) noexcept { fProgress = Value; }

    // ---- persistence: "PCA" with the matrices "mean", "pcavec", "eigvals", "meannormdata",
    // "pcavect" (the last three only when kept) ----
    std::string ClassIdentifier() const override;
    void DefineProps() override;
    TPersistPropType PropTypeOfName(const std::string& Name) const override;
    bool OnLoadObject(const std::string& Name, TBaseMathPersistence* Obj) override;
    // Rejects stored matrices whose shapes contradict each other (EPersistenceFormatError).
    void OnLoadFinished() override;

protected:
    void ReportProgress(int32_t Progress);
    // The SVD's progress of the mean-free data, mapped to 0..99.
    void OnMeanNormProgress(int32_t Progress);
    // Mean-free copy of Examples with its progress routed to OnProgress.
    void SetMeanNormExamples(TDoubleMatrix* Value);
    // Sorts the eigenvalues decreasing, moving the directions along.
    void SortEigenpairs();
    // Keeps the first count components.
    void KeepLeading(int32_t count);
    // The SVD of the mean-free data: fEigVecs the directions, fEigVals the singular values.
    // transposeWhenSquare: a square matrix takes the transposing path.
    bool DecomposeMeanNormExamples(bool transposeWhenSquare);

    TMtxProgress fProgress;
    TPCASaveDataSet fKeepFlags;
    IMatrix fEigVecs;
    IMatrix fEigVecsT;
    IMatrix fEigVals;
    IMatrix fMeanElem;
    IMatrix fMeanNormExamples;

    void RequireModes() const;

private:
    TDoubleMatrix& OrEmpty(IMatrix& m);
};

// ---- robust PCA ----
//
// Besides the decomposition of all d dimensions, TFastRobustPCA learns NumSubSubSpaces small
// PCA models, each on a random subset of the dimensions (rows). Its projection lets every small
// model name the dimensions of the example it reconstructs well (error at most its own mean
// error and the mean over all models), starts from the Start * k most reliable of them (k the
// components kept) and fits the coefficients by least squares on the full model's directions
// restricted to those dimensions, dropping the worst fitting ones in every pass (keeping about
// ReductionFactor of them) until at most Stop * k remain. A few grossly wrong dimensions of an
// example thus barely move its coefficients; ProjectToFeatureSpaceNonRobust is the ordinary
// projection.
//
// The subsets are drawn from the process-wide generator (ProcessRandom, voralin/random): seed it
// for a reproducible model; two objects learning at once on different threads share it.
//
// Cost of learning: the full decomposition plus NumSubSubSpaces decompositions of s d x N;
// of a robust projection: the small models' reconstructions and a few k-column pseudo-inverses.

// The settings of a robust PCA, with their defaults.
struct TFastRobustPCAProps {
    // Number of small models (at least 1).
    int32_t NumSubSubSpaces = 100;
    // Fraction of the dimensions each small model uses, in [0, 1]: up to 0.3 drawn with
    // repetition, above that distinct.
    double SubSpaceSizes = 0.01;
    // Per small model (by index), dimensions it must not use.
    std::vector<TIntegerDynArray> SubSpaceExcludeList;
    // Relative cut of the small models' PCA; 0: the main cut, at most 1.
    double SubSpaceCutEPS = 1.0;
    // Dimensions of the first and the last least-squares pass, as multiples of k.
    double Start = 50.0;
    double Stop = 20.0;
    // Fraction of the dimensions one pass keeps for the next.
    double ReductionFactor = 0.75;
};

// Everything a learned robust PCA holds; the matrices are taken over by the constructor (null
// entries of SubEigVecsT are made on demand).
struct TFastRobustPCAData {
    // Declared, so that a braced list of keep flags never reads as this record.
    TFastRobustPCAData() = default;

    TFastRobustPCAProps Props;
    std::vector<TIntegerDynArray> SubItemIndex;
    std::vector<TDoubleMatrix*> SubEigVecs;
    std::vector<TDoubleMatrix*> SubEigVecsT;
    std::vector<TDoubleMatrix*> SubMeanElements;
    TPCAData PCAData;
};

// The robust PCA: the ordinary decomposition of all dimensions plus the small models on random
// dimension subsets that its robust projection votes with (see above).
class TFastRobustPCA : public TMatrixPCA {
public:
    // Which list a load is reading.
    enum TListLoadFlag : uint8_t {
        llNone,
        llSubSpaceExcludeList,
        llSubItemIdx,
        llSubEigVecs,
        llSubEigVecsT,
        llSubMeanelem
    };

    explicit TFastRobustPCA(TPCASaveDataSet KeepFlags = {});
    explicit TFastRobustPCA(const TFastRobustPCAData& PcaData);
    ~TFastRobustPCA() override;

    // NumSubSubSpaces below 1 becomes 1, SubSpaceSizes is clamped to [0, 1].
    void SetProperties(const TFastRobustPCAProps& props);
    const TFastRobustPCAProps& Properties() const noexcept { return fProps; }

    // The full PCA's clear; outside learning also the small models.
    void Clear() noexcept override;

    // Learning: the small models (relative cut SubSpaceCutEPS), then the decomposition of all
    // dimensions with the caller's cut, whose result this is. False, and an empty object, when
    // a decomposition fails. EPCAException when a small model gets no dimension (SubSpaceSizes
    // times d below 1, or every dimension excluded) or an excluded dimension lies outside
    // 0 .. d - 1; a small model's cut outside [0, 1] fails the assertion "error cut eps is not
    // between 0 and 1".
    bool PCA(const TDoubleMatrix& Examples, double CutEps, bool IsRelativeValue) override;
    using TMatrixPCA::PCA;
    // The same with every decomposition weighted (TMatrixPCA::TemporalWeightPCA).
    bool TemporalWeightPCA(const TDoubleMatrix& Examples, double CutEps, bool IsRelativeValue,
                           const TDoubleDynArray& weights) override;

    // The robust projection of a d x 1 Example (assertion "Dimension error" otherwise), k x 1,
    // owned by the caller. EPCAException "PCA object not initialized" without the full model or
    // the small models, "Error robustly solving PCA coefficients" when a least-squares pass
    // fails.
    [[nodiscard]] TDoubleMatrix* ProjectToFeatureSpace(const TDoubleMatrix& Example) override;
    using TMatrixPCA::ProjectToFeatureSpace;
    // The ordinary projections of TMatrixPCA.
    [[nodiscard]] TDoubleMatrix* ProjectToFeatureSpaceNonRobust(const TDoubleMatrix& Example);
    [[nodiscard]] IMatrix ProjectToFeatureSpaceNonRobust(const IMatrix& Example);
    void ProjectToFeatureSpaceNonRobust(const TDoubleMatrix& Example, TDoubleMatrix& ResMatrix,
                                        int32_t Column);

    // Per small model: its dimensions, its directions (one per column), its mean.
    int32_t NumSubSpaceModels() const noexcept { return int32_t(fSubEigVecs.size()); }
    const TIntegerDynArray& SubItemIdx(int32_t model) const { return fSubItemIdx.at(model); }
    TDoubleMatrix& SubEigVecs(int32_t model) { return *fSubEigVecs.at(model); }
    TDoubleMatrix& SubMeanElem(int32_t model) { return *fSubMeanElem.at(model); }

    // ---- persistence: "FRPCA", the properties of "PCA", then "NumSubSubSpaces",
    // "SubspaceSizes", "SubSpaceExclList" (when not empty), "SubSpaceCutEPS", "Start", "Stop",
    // "ReductFact", and the lists "SubItemIdx", "SubEigVecs", "SubEigVecsT", "SubMeanElem" (each
    // when the small models have it) ----
    std::string ClassIdentifier() const override;
    void DefineProps() override;
    TPersistPropType PropTypeOfName(const std::string& Name) const override;
    void OnLoadIntProperty(const std::string& Name, int32_t Value) override;
    void OnLoadDoubleProperty(const std::string& Name, double Value) override;
    void OnLoadBeginList(const std::string& Name, int32_t count) override;
    void OnLoadEndList() override;
    void OnLoadListIntArr(const TIntegerDynArray& Value) override;
    bool OnLoadListObject(TBaseMathPersistence* Obj) override;
    // Besides the checks of "PCA": settings out of their range, small models whose lists differ
    // in length, whose matrices do not fit their dimensions or whose dimensions lie outside the
    // full model (EPersistenceFormatError).
    void OnLoadFinished() override;

private:
    template <typename TDecompose>
    bool Learn(const TDoubleMatrix& Examples, double CutEps, bool IsRelativeValue,
               TDecompose&& decompose);
    TIntegerDynArray ChooseDimensions(int32_t model, int32_t d) const;
    TDoubleMatrix& SubEigVecsT(int32_t model);
    void ClearSubSpaces() noexcept;
    // The next entry of the list being loaded, at most as many as the list announced.
    template <typename T>
    void AppendListEntry(std::vector<T>& list, T entry);

    TFastRobustPCAProps fProps;
    std::vector<TIntegerDynArray> fSubItemIdx;
    std::vector<IMatrix> fSubEigVecs;
    std::vector<IMatrix> fSubEigVecsT;
    std::vector<IMatrix> fSubMeanElem;
    bool fIsLearning = false;
    TListLoadFlag fListFlag = llNone;
    int32_t fIdx = 0;
    int32_t fListCount = 0;
};

} // namespace voralin
