#include "voralin/tsne/TsnePreprocess.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "voralin/analysis/PCA.h"
#include "voralin/matrix/detail/Owned.h"
#include "voralin/random/RandomEng.h"

namespace voralin {

namespace {

bool AllFinite(const TDoubleMatrix& X) noexcept {
    const auto* row = reinterpret_cast<const char*>(X.StartElement());
    for (int32_t y = 0; y < X.Height(); ++y, row += X.LineWidth()) {
        const auto* values = reinterpret_cast<const double*>(row);
        for (int32_t x = 0; x < X.Width(); ++x)
            if (!std::isfinite(values[x])) return false;
    }
    return true;
}

// Scales Y so that its first column has standard deviation kInitialScale (left alone when that
// column is constant).
void ScaleToInitialDeviation(TDoubleMatrix& Y) {
    const int32_t n = Y.Height();
    double mean = 0.0;
    for (int32_t i = 0; i < n; ++i)
        mean += Y(0, i);
    mean /= n;
    double var = 0.0;
    for (int32_t i = 0; i < n; ++i)
        var += (Y(0, i) - mean) * (Y(0, i) - mean);
    const double sd = n > 1 ? std::sqrt(var / (n - 1)) : 0.0;
    if (sd > 0.0) Y.ScaleInPlace(TTSNESchedule::kInitialScale / sd);
}

} // namespace

void CheckTsneInput(const TDoubleMatrix& X, double perplexity, int32_t numDims) {
    if (!(perplexity >= 1)) throw std::runtime_error("t-SNE perplexity must be at least 1");
    if (numDims < 1) throw std::runtime_error("t-SNE needs at least one output dimension");
    if (X.Width() < 1 || X.Height() < 1) throw EBaseMatrixException("No data assigned");
    // A NaN or an infinity would spread through the normalisation and every distance and turn
    // the whole embedding into NaN without any notice.
    if (!AllFinite(X)) throw std::runtime_error("t-SNE input contains NaN or infinite values");
}

TDoubleMatrix* NormalizeDataSet(const TDoubleMatrix& X) {
    const double m = X.Min();
    TOwned A(X.Add(-m));
    double M = A->Max();
    if (std::isinf(M)) {
        // Finite values whose range exceeds the largest double: the differences are taken at
        // half the scale, which leaves the normalised result the same.
        A.reset(X.Scale(0.5));
        A->AddInPlace(-0.5 * m);
        M = A->Max();
    }
    if (M == 0.0) throw std::runtime_error("Error normalizing dataset - empty matrix");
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

TDoubleMatrix* ReduceByPCA(const TDoubleMatrix& A, int32_t initDims,
                           std::unique_ptr<TMatrixPCA> pca) {
    if (!pca) pca.reset(new TMatrixPCA({pcaTransposedEigVec}));
    // One example per column, as the PCA expects.
    TOwned T(A.Transpose());
    // In absolute mode the cut keeps the leading initDims components (all when there are fewer).
    pca->PCA(*T, static_cast<double>(initDims), false);
    T->SubVecInPlace(pca->Mean(), false);
    // A failed PCA with several features stops at the mean above ("Arguments dimension error");
    // with a single feature the mean fits, but there is nothing to project onto.
    if (pca->NumModes() == 0) throw EPCAException("PCA reduction failed: no principal components");
    TOwned Z(pca->EigVecsT().Mult(*T));
    Z->TransposeInPlace();
    return Z.release();
}

IMatrix InitialEmbedding(const TDoubleMatrix& X, int32_t numDims, TTSNEInit init, int32_t seed,
                         TDoubleMatrixClass cls, bool principal) {
    const int32_t n = X.Height();
    if (init == tiRandom) {
        IMatrix Y(cls->CreateRand(numDims, n, raMersenneTwister, seed));
        Y->ScaleInPlace(TTSNESchedule::kInitialScale);
        return Y;
    }
    TOwned P;
    if (principal) {
        P.reset(X.Clone());
    } else {
        TOwned T(X.Transpose());
        TMatrixPCA pca({pcaTransposedEigVec});
        pca.PCA(*T, static_cast<double>(numDims), false);
        if (pca.NumModes() > 0) {
            T->SubVecInPlace(pca.Mean(), false);
            P.reset(pca.EigVecsT().Mult(*T));
            P->TransposeInPlace();
        }
    }
    if (!P || P->Width() < numDims)
        throw std::runtime_error("t-SNE PCA start needs " + std::to_string(numDims) +
                                 " principal components, the input has " +
                                 std::to_string(P ? P->Width() : 0) +
                                 " (take fewer output dimensions or the random start)");
    IMatrix Y(cls->Create(numDims, n, 0.0));
    P->SetSubMatrix(0, 0, numDims, n);
    Y->AssignSubMatrix(*P, 0, 0);
    ScaleToInitialDeviation(*Y);
    return Y;
}

} // namespace voralin
