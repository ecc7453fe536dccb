// Correlation of two samples and covariance matrices. A sample is a matrix of any shape whose
// window elements are taken as one vector.
#pragma once

#include "voralin/matrix/Matrix.h"

namespace voralin {

// Correlation coefficients of two samples and covariance matrices.
class TCorrelation : public TMatrixClass {
public:
    // Pearson's r = Σ(x - x̄)(y - ȳ) / ((n - 1) s_x s_y), s² the unbiased variances. A sample of
    // more than one row is first copied into a new row (row by row, through MatrixClass()); a
    // single-row sample is used as it is and comes back centred (its mean subtracted). Samples
    // of different lengths fail the assertion "Dimension error". Rounding can take |r| a few
    // ulps past 1; r is clamped to [-1, 1].
    double Correlate(const IMatrix& x, const IMatrix& y);
    // Also the two-sided significance of r from Student's t with n - 2 degrees of freedom,
    // t = r √((n - 2)/((1 - r)(1 + r))), and Fisher's z = atanh r (both guarded by 1e-20 against
    // r = ±1).
    double Correlate(const IMatrix& x, const IMatrix& y, double& prob, double& z);

    // Spearman's rank correlation on copies of x and y (ties get their mid-rank). Returns
    // D = Σ (rank x_i - rank y_i)²; zd is D's deviation from its null mean in standard
    // deviations and probd its two-sided normal significance; rs is the rank correlation
    // coefficient and probrs its significance from Student's t (0 when |rs| = 1). Samples of
    // different lengths fail the assertion "Error unequal length in x, y".
    static double CorrelateSpearman(const IMatrix& x, const IMatrix& y, double& zd, double& probd,
                                    double& rs, double& probrs);

    // The 2 x 2 covariance of x and y, sample i being (x_i, y_i); a sample wider than one column
    // is read column by column. std::runtime_error "Error length of x and y must be the same".
    [[nodiscard]] static IMatrix Covariance(const IMatrix& x, const IMatrix& y, bool Unbiased);
    // The w x w covariance of the columns of A (one observation per row): CᵀC / (h - 1) when
    // Unbiased, else / h, C the column-centred A; no division for a divisor below 1. The result
    // is exactly symmetric and of A's result class.
    [[nodiscard]] static IMatrix Covariance(const IMatrix& A, bool Unbiased);
};

} // namespace voralin
