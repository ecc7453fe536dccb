#include "cli/Standardize.h"

#include <cmath>

namespace voralin::cli {

void StandardizeColumns(TDoubleMatrix& X) {
    const int32_t n = X.Height();
    for (int32_t c = 0; c < X.Width(); ++c) {
        double sum = 0.0;
        for (int32_t r = 0; r < n; ++r)
            sum += X(c, r);
        const double mean = sum / n;
        // Deviations from the mean, not the sum of squares: no cancellation for large values.
        double squares = 0.0;
        for (int32_t r = 0; r < n; ++r)
            squares += (X(c, r) - mean) * (X(c, r) - mean);
        const double sd = std::sqrt(squares / n);
        const double scale = sd > 0.0 ? 1.0 / sd : 0.0;
        for (int32_t r = 0; r < n; ++r)
            X(c, r) = (X(c, r) - mean) * scale;
    }
}

} // namespace voralin::cli
