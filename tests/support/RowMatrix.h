// A sample as a one-row matrix behind a handle.
#pragma once

#include <cstdint>
#include <vector>

#include "voralin/matrix/Matrix.h"

namespace voralin::testing {

inline IMatrix Row(const std::vector<double>& values) {
    return IMatrix(new TDoubleMatrix(values, static_cast<int32_t>(values.size()), 1));
}

} // namespace voralin::testing
