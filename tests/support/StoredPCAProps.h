// Writes matrix properties under the identifier "PCA" in the order and with the values given, so
// that a stored PCA can contradict itself (repeated properties, a wrong transpose, ...).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "voralin/matrix/BaseMathPersistence.h"
#include "voralin/matrix/Matrix.h"

namespace voralin::testing {

class TStoredPCAProps : public TBaseMathPersistence {
public:
    std::vector<std::pair<std::string, IMatrix>> props;
    std::string ClassIdentifier() const override { return "PCA"; }
    void DefineProps() override {
        for (auto& [name, m] : props)
            AddObjectProperty(name, *m);
    }
};

} // namespace voralin::testing
