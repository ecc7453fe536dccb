// How the matrix methods fail: EBaseMatrixException with the message.
#pragma once

#include "voralin/core/MatrixExceptions.h"

namespace voralin {

[[noreturn]] inline void Raise(const char* msg) {
    throw EBaseMatrixException(msg);
}

} // namespace voralin
