// The embedding as CSV text: one row per example, the shortest decimal that reads back as the
// same double, and the label column carried through last.
#pragma once

#include <string>
#include <vector>

#include "voralin/matrix/Matrix.h"

namespace voralin::cli {

// Header "x,y" for two dimensions, "d1,...,dk" otherwise, then labelName when labels is given
// (labels holds one text per row of Y).
std::string EmbeddingCsv(const TDoubleMatrix& Y, const std::vector<std::string>* labels,
                         const std::string& labelName);

} // namespace voralin::cli
