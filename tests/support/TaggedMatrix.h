// A matrix class derived from TDoubleMatrix with its own class reference, for tests that check
// which class a constructor or an operation produces.
#pragma once

#include "voralin/matrix/Matrix.h"

namespace voralin::testing {

class TTaggedMatrix : public TDoubleMatrix {
public:
    using TDoubleMatrix::TDoubleMatrix;
    TDoubleMatrixClass ResultClass() const override;
};

inline constinit const TMatrixClassDescFor<TTaggedMatrix> kTaggedMatrixClass("TTaggedMatrix");

inline TDoubleMatrixClass TTaggedMatrix::ResultClass() const {
    return &kTaggedMatrixClass;
}

} // namespace voralin::testing
