// Pairwise distances between the rows of a matrix (one example per row, one feature per column),
// and distance models: a reference point (and for Mahalanobis a whitening matrix) fitted to
// training rows, then the distance of every row of another matrix to it.
#pragma once

#include <cstdint>
#include <string>

#include "voralin/matrix/Matrix.h"

namespace voralin {

// The pairwise functions return the condensed distance vector of X's window: a plain
// TDoubleMatrix row vector of n(n-1)/2 elements for n rows, element k the pair (a, b), a < b,
// in the order (0,1), (0,2), ..., (0,n-1), (1,2), ..., (n-2,n-1).
//
// X's values are not changed, but its view moves from row to row while the distances are
// taken, so X must not be used by another thread meanwhile; afterwards, also when an error
// leaves, X shows its full matrix. Fewer than two rows: "Dimension error" (the empty result);
// n(n-1) beyond 32 bits: EIntOverflow. The IMatrix forms use the object behind the handle.
//
// The models keep their fit in the object (a new object has none): the reference point fMean (a
// 1 x d row), for Mahalanobis the whitening matrix fR and the training row count. A distance
// method before its fit raises std::runtime_error ("Error call InitEuclid first", ...); rows of
// another width than the fit raise the matrix error "Arguments dimension error". The one-call
// class functions fit a temporary object and measure with it. Temporaries are created through
// MatrixClass(); results are m x 1 columns of Y's result class.
class TDistance : public TMatrixClass {
public:
    // sqrt(sum delta^2).
    [[nodiscard]] static TDoubleMatrix* EuclidPairDist(TDoubleMatrix& X);
    [[nodiscard]] static IMatrix EuclidPairDist(const IMatrix& X);
    // sqrt(sum delta_c^2 / s_c^2), s_c^2 the unbiased variance of column c over the rows. A
    // constant column (s_c^2 = 0) carries no information and is left out.
    [[nodiscard]] static TDoubleMatrix* NormEuclidPairDist(TDoubleMatrix& X);
    [[nodiscard]] static IMatrix NormEuclidPairDist(const IMatrix& X);
    // sum |delta| (city block).
    [[nodiscard]] static TDoubleMatrix* AbsPairDist(TDoubleMatrix& X);
    [[nodiscard]] static IMatrix AbsPairDist(const IMatrix& X);
    // sum |delta|^exponent without the root: exponent 2 is the squared Euclidean distance.
    [[nodiscard]] static TDoubleMatrix* MinkowskyPairDist(TDoubleMatrix& X, double exponent);
    [[nodiscard]] static IMatrix MinkowskyPairDist(const IMatrix& X, double exponent);
    // max |delta|.
    [[nodiscard]] static TDoubleMatrix* ChebychevPairDist(TDoubleMatrix& X);
    [[nodiscard]] static IMatrix ChebychevPairDist(const IMatrix& X);
    // sqrt((u - v)ᵀ C⁻¹ (u - v)), C the unbiased covariance of X's columns: with C = L Lᵀ
    // (Cholesky) every row becomes L⁻¹ x, whose Euclidean pair distances these are. Needs n x d
    // doubles beyond the result; X's view stays where it is. std::runtime_error "Cannot calculate
    // Mahalanobis distance" when C is not positive definite: no more rows than columns
    // (checked first, since rounding can let the factorization of a singular C pass), a constant
    // or a dependent column.
    [[nodiscard]] static TDoubleMatrix* MahalonobisPairDist(TDoubleMatrix& X);
    [[nodiscard]] static IMatrix MahalonobisPairDist(const IMatrix& X);

    // ---- models ----

    // fMean := a copy of aMean (a 1 x d row); no whitening.
    void Init(const IMatrix& aMean);
    // fMean := a copy of aMean, fR := a copy of aR (k x d), fit from dimX training rows.
    void Init(const IMatrix& aMean, const IMatrix& aR, int32_t dimX);

    // fMean := the column means of X. Drops an earlier Mahalanobis whitening.
    void InitEuclid(const IMatrix& X);
    // |y - fMean|² for every row y of Y (no root). "Error call InitEuclid first".
    [[nodiscard]] IMatrix EuclidDist(const IMatrix& Y);
    [[nodiscard]] static IMatrix Euclid(const IMatrix& X, const IMatrix& Y);

    // Fits mean and whitening to the n rows of X: A = X - mean = Q R (QR), AᵀA = RᵀR = (n - 1) C,
    // so fR := (Rᵀ)⁻¹ whitens: (n - 1) |fR (y - mean)|² = (y - mean)ᵀ C⁻¹ (y - mean).
    // doTryFastInf: the triangular inverse when Rᵀ is square and regular; otherwise (and always
    // without doTryFastInf) the pseudo-inverse, which stands in for C⁻¹ when C is singular
    // (also fewer rows than columns). std::runtime_error "Error could not invert matrix" when
    // the pseudo-inverse does not converge.
    void InitMahal(const IMatrix& X, bool doTryFastInf);
    // (n - 1) |fR (y - fMean)|² for every row y of Y, the squared Mahalanobis distance.
    // "Error call InitMahal first".
    [[nodiscard]] IMatrix MahalDist(const IMatrix& Y);
    // InitMahal(X, true), then MahalDist(Y).
    [[nodiscard]] static IMatrix Mahalonobis(const IMatrix& X, const IMatrix& Y);

    // fMean := the point of least summed Euclidean distance to X's rows (Weiszfeld's iteration):
    // from the mean, each pass takes the mean of the rows weighted by 1 / |x_i - m|, where all
    // squared distances get beta added once one of them falls below beta (beta halves during
    // the first 10 passes); it stops after maxIter passes or when m moves less than relTol
    // (an absolute distance). NumIter() tells the passes run.
    void InitL1Dist(const IMatrix& X, int32_t maxIter, double relTol, double beta);
    // The same centre by a regularised iteration with a companion Z (n x d, from X; its fixed
    // point has Z_i the unit vector from x_i to m): per pass w_i = 1 + tau |x_i - m|,
    // Z_i := (Z_i - tau (x_i - m)) / w_i and m := Σ (tau x_i - Z_i) / w_i / (tau Σ 1 / w_i)
    // with the previous Z; the same stopping rule.
    void InitL1DistReg(const IMatrix& X, double tau, int32_t maxIter, double relTol);
    // Σ |y - fMean| over the columns (city block) for every row y. "Error call InitAbs first".
    [[nodiscard]] IMatrix L1Dist(const IMatrix& y);
    // maxIter 200, relTol 1e-6, beta 1e-5.
    [[nodiscard]] static IMatrix L1(const IMatrix& x, const IMatrix& y);
    [[nodiscard]] static IMatrix L1(const IMatrix& x, const IMatrix& y, int32_t maxIter,
                                    double relTol, double beta);
    // maxIter 200, relTol 1e-6, tau 10.
    [[nodiscard]] static IMatrix L1Reg(const IMatrix& x, const IMatrix& y);
    [[nodiscard]] static IMatrix L1Reg(const IMatrix& x, const IMatrix& y, int32_t maxIter,
                                       double relTol, double tau);

    // Passes of the last L1 fit.
    int32_t NumIter() const noexcept { return fNumIter; }
    // The fit: reference point, whitening and its training row count (null, null, 0 unfitted).
    const IMatrix& DistMean() const noexcept { return fMean; }
    const IMatrix& R() const noexcept { return fR; }
    int32_t Rx() const noexcept { return fRx; }

    // ---- persistence: "Distance" with "R" (matrix) and "Rx" (integer) when a whitening is set,
    // then "DistMean" (matrix) when a reference point is set ----
    std::string ClassIdentifier() const override;
    void DefineProps() override;
    TPersistPropType PropTypeOfName(const std::string& Name) const override;
    void OnLoadIntProperty(const std::string& Name, int32_t Value) override;
    bool OnLoadObject(const std::string& Name, TBaseMathPersistence* Obj) override;
    // Rejects a reference point that is not one row, a whitening without its row count or of
    // another width than the reference point (EPersistenceFormatError).
    void OnLoadFinished() override;

private:
    // fMean after a check of the fit ("Error call ... first" otherwise).
    const TDoubleMatrix& FittedMean(const char* message) const;
    // Y - fMean, one row per row of Y.
    [[nodiscard]] IMatrix Centred(const TDoubleMatrix& Y, const char* message) const;
    void SetMeanOnly(IMatrix mean);

    int32_t fRx = 0;
    IMatrix fMean;
    IMatrix fR;
    int32_t fNumIter = 0;
    bool fRxLoaded = false;
};

} // namespace voralin
