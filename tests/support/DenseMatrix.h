// Moves between the packed dense references and the matrix class, for the tests of the matrix
// methods built on the decompositions.
#pragma once

#include <memory>
#include <span>

#include "support/DenseRef.h"
#include "voralin/matrix/Matrix.h"

namespace voralin::testing {

using TOwned = std::unique_ptr<TDoubleMatrix>;

inline TDense ToDense(const TDoubleMatrix& m) {
    TDense d(m.Width(), m.Height());
    for (int32_t y = 0; y < m.Height(); ++y)
        for (int32_t x = 0; x < m.Width(); ++x)
            d(x, y) = m.GetItems(x, y);
    return d;
}

inline TOwned FromDense(const TDense& d) {
    return TOwned(new TDoubleMatrix(std::span<const double>(d.v), d.w, d.h));
}

} // namespace voralin::testing
