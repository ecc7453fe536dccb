// A matrix window's elements row by row, read one by one through the checked accessor, so that
// tests compare what a matrix holds without trusting its block layout.
#pragma once

#include <cstdint>
#include <vector>

#include "voralin/matrix/Matrix.h"

namespace voralin::testing {

inline std::vector<double> ElementsOf(const TDoubleMatrix& m) {
    std::vector<double> v;
    for (int32_t y = 0; y < m.Height(); ++y)
        for (int32_t x = 0; x < m.Width(); ++x)
            v.push_back(m.GetItems(x, y));
    return v;
}

} // namespace voralin::testing
