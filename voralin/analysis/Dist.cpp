#include "voralin/analysis/Dist.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include "voralin/analysis/Corr.h"
#include "voralin/core/StopCheck.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/LinAlgCholesky.h"

namespace voralin {

namespace {

// Puts X's view back on its full matrix when it goes.
class TFullViewGuard {
public:
    explicit TFullViewGuard(TDoubleMatrix& X) noexcept : fX(X) {}
    TFullViewGuard(const TFullViewGuard&) = delete;
    TFullViewGuard& operator=(const TFullViewGuard&) = delete;
    ~TFullViewGuard() { fX.UseFullMatrix(); }

private:
    TDoubleMatrix& fX;
};

// One walk over all row pairs of X's window: the result vector and the work row are allocated
// once, and X's full view is back when the walk object goes, however the computation ends
// (also when the result cannot be made).
class TPairWalk {
public:
    explicit TPairWalk(TDoubleMatrix& X)
        : fX(X), fFullView(X), fOffsetX(X.OffsetX()), fOffsetY(X.OffsetY()), fCols(X.Width()),
          fRows(X.Height()),
          // Fewer than two rows give width 0, which the matrix refuses ("Dimension error").
          fResult(new TDoubleMatrix(CheckedMul(fRows, fRows - 1) / 2, 1, 0.0)),
          fWork(fCols, 1, 0.0) {}

    TPairWalk(const TPairWalk&) = delete;
    TPairWalk& operator=(const TPairWalk&) = delete;

    int32_t Cols() const noexcept { return fCols; }
    int32_t Rows() const noexcept { return fRows; }

    // distance(work) reduces the difference row a - b (one row of Cols() values, free to be
    // overwritten) to the distance of the pair.
    template <typename TDistanceOf>
    [[nodiscard]] TDoubleMatrix* Run(TDistanceOf&& distance) {
        double* dist = fResult->StartElement();
        double* diff = fWork.StartElement();
        int32_t k = 0;
        for (int32_t a = 0; a < fRows - 1; ++a) {
            PollStopCheck();
            fX.SetSubMatrix(fOffsetX, fOffsetY + a, fCols, 1);
            const double* rowA = fX.StartElement();
            for (int32_t b = a + 1; b < fRows; ++b) {
                fX.SetSubMatrix(fOffsetX, fOffsetY + b, fCols, 1);
                MatrixSub(diff, fWork.LineWidth(), rowA, fX.StartElement(), fCols, 1,
                          fX.LineWidth(), fX.LineWidth());
                dist[k++] = distance(fWork);
            }
        }
        return fResult.release();
    }

private:
    TDoubleMatrix& fX;
    // First after X: in place before anything below can fail.
    TFullViewGuard fFullView;
    const int32_t fOffsetX;
    const int32_t fOffsetY;
    const int32_t fCols;
    const int32_t fRows;
    std::unique_ptr<TDoubleMatrix> fResult;
    TDoubleMatrix fWork;
};

double RowSum(const TDoubleMatrix& row) {
    double sum = 0.0;
    MatrixSum(&sum, 8, row.StartElement(), row.LineWidth(), row.Width(), 1, true);
    return sum;
}

} // namespace

TDoubleMatrix* TDistance::EuclidPairDist(TDoubleMatrix& X) {
    TPairWalk walk(X);
    return walk.Run([](const TDoubleMatrix& diff) {
        return MatrixElementwiseNorm2(diff.StartElement(), diff.LineWidth(), diff.Width(), 1, true);
    });
}

TDoubleMatrix* TDistance::NormEuclidPairDist(TDoubleMatrix& X) {
    TPairWalk walk(X);
    // 1 / s_c^2 once for all pairs, from the window as the caller left it.
    TDoubleMatrix invVar(walk.Cols(), 1, 0.0);
    double* iv = invVar.StartElement();
    MatrixVar(iv, invVar.LineWidth(), X.StartElement(), X.LineWidth(), walk.Cols(), walk.Rows(),
              false, true);
    // A constant column carries no information: it is left out (weight 0) instead of adding
    // 0 * (1 / 0) = NaN to every distance.
    for (int32_t c = 0; c < walk.Cols(); ++c)
        iv[c] = iv[c] > 0.0 ? 1.0 / iv[c] : 0.0;
    return walk.Run([&invVar](TDoubleMatrix& diff) {
        double* d = diff.StartElement();
        const int32_t lw = diff.LineWidth();
        MatrixElemMult(d, lw, d, d, diff.Width(), 1, lw, lw);
        MatrixElemMult(d, lw, d, invVar.StartElement(), diff.Width(), 1, lw, invVar.LineWidth());
        return std::sqrt(RowSum(diff));
    });
}

TDoubleMatrix* TDistance::AbsPairDist(TDoubleMatrix& X) {
    TPairWalk walk(X);
    return walk.Run([](TDoubleMatrix& diff) {
        MatrixAbs(diff.StartElement(), diff.LineWidth(), diff.Width(), 1);
        return RowSum(diff);
    });
}

TDoubleMatrix* TDistance::MinkowskyPairDist(TDoubleMatrix& X, double exponent) {
    TPairWalk walk(X);
    return walk.Run([exponent](TDoubleMatrix& diff) {
        double* d = diff.StartElement();
        for (int32_t c = 0; c < diff.Width(); ++c)
            d[c] = std::pow(std::abs(d[c]), exponent);
        return RowSum(diff);
    });
}

TDoubleMatrix* TDistance::ChebychevPairDist(TDoubleMatrix& X) {
    TPairWalk walk(X);
    return walk.Run([](TDoubleMatrix& diff) {
        MatrixAbs(diff.StartElement(), diff.LineWidth(), diff.Width(), 1);
        return MatrixMax(diff.StartElement(), diff.Width(), 1, diff.LineWidth());
    });
}

TDoubleMatrix* TDistance::MahalonobisPairDist(TDoubleMatrix& X) {
    // The size errors of the pair walk come before any work on the covariance.
    if (X.Height() < 2) throw EBaseMatrixException("Dimension error");
    (void)CheckedMul(X.Height(), X.Height() - 1);
    const char* const singular = "Cannot calculate Mahalanobis distance";
    // n rows span at most n - 1 directions around their mean: the covariance is singular, though
    // rounding may let its Cholesky factorization pass.
    if (X.Height() <= X.Width()) throw std::runtime_error(singular);
    // The rows to whiten: a copy of X's window, so X's view never moves.
    IMatrix Z(X.Clone());
    const IMatrix C = TCorrelation::Covariance(Z, true);
    IMatrix L;
    if (C->Cholesky(L) != crOk) throw std::runtime_error(singular);
    // (u - v)ᵀ C⁻¹ (u - v) = |L⁻¹ u - L⁻¹ v|²: no centring is needed.
    const int32_t d = Z->Width(), n = Z->Height();
    for (int32_t y = 0; y < n; ++y) {
        Z->SetSubMatrix(0, y, d, 1);
        double* row = Z->StartElement();
        CholeskyForwardSubst(L->StartElement(), L->LineWidth(), d, row, sizeof(double), row,
                             sizeof(double));
    }
    Z->UseFullMatrix();
    return EuclidPairDist(*Z);
}

IMatrix TDistance::MahalonobisPairDist(const IMatrix& X) {
    return IMatrix(MahalonobisPairDist(ObjectOf(X)));
}

IMatrix TDistance::EuclidPairDist(const IMatrix& X) {
    return IMatrix(EuclidPairDist(ObjectOf(X)));
}

IMatrix TDistance::NormEuclidPairDist(const IMatrix& X) {
    return IMatrix(NormEuclidPairDist(ObjectOf(X)));
}

IMatrix TDistance::AbsPairDist(const IMatrix& X) {
    return IMatrix(AbsPairDist(ObjectOf(X)));
}

IMatrix TDistance::MinkowskyPairDist(const IMatrix& X, double exponent) {
    return IMatrix(MinkowskyPairDist(ObjectOf(X), exponent));
}

IMatrix TDistance::ChebychevPairDist(const IMatrix& X) {
    return IMatrix(ChebychevPairDist(ObjectOf(X)));
}

} // namespace voralin
