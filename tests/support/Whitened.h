// Rows with identity covariance, by an affine map of given rows: A = X - mean = Q R (QR), and
// Q sqrt(n - 1) has centred orthonormal columns scaled to unit variance. The Mahalanobis
// distances of X are the Euclidean distances of these rows.
#pragma once

#include <cmath>
#include <cstdint>

#include "voralin/matrix/Matrix.h"

namespace voralin::testing {

// X: n rows, d columns, n > d, columns independent. offset is added to every element: the
// covariance does not see it.
inline IMatrix Whitened(const TDoubleMatrix& X, double offset) {
    const IMatrix mean(X.Mean(false));
    const IMatrix A(X.SubVec(*mean, true));
    IMatrix Q, R;
    if (A->QRFull(Q, R) != qrOK) return IMatrix();
    Q->ScaleAndAddInPlace(offset, std::sqrt(double(X.Height() - 1)));
    return Q;
}

} // namespace voralin::testing
