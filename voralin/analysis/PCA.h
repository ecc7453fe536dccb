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

private:
    TDoubleMatrix& OrEmpty(IMatrix& m);
    void RequireModes() const;
};

} // namespace voralin
