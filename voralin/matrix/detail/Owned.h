// A matrix under construction: owned by the code that builds it, so every path frees it, until
// it is released to the caller or wrapped in an IMatrix.
#pragma once

#include <memory>

#include "voralin/matrix/Matrix.h"

namespace voralin {

using TOwned = std::unique_ptr<TDoubleMatrix>;

} // namespace voralin
