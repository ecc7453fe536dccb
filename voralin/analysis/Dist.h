// Pairwise distances between the rows of a matrix (one example per row, one feature per column).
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
class TDistance : public TMatrixClass {
public:
    // "Distance": the header of a stored distance object.
    std::string ClassIdentifier() const override;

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
};

} // namespace voralin
