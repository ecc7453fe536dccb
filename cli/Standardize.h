// Columns in different units (a concentration next to a count): scaled alike before the run,
// so that no column outweighs the others by its unit alone.
#pragma once

#include "voralin/matrix/Matrix.h"

namespace voralin::cli {

// Every column of X to mean 0 and standard deviation 1 (over n, as scikit-learn's
// StandardScaler); a constant column becomes all 0.
void StandardizeColumns(TDoubleMatrix& X);

} // namespace voralin::cli
