// How the IMatrix forms of the methods with out parameters hand over their results.
#pragma once

#include <array>
#include <cstddef>

#include "voralin/matrix/Matrix.h"

namespace voralin {

// Runs the object form (run fills the N new objects) and only then hands them to the out
// handles. An out handle may hold the only reference to the matrix the method runs on, or to an
// argument ("A->PseudoInversion(A)", "A->SolveLeastSquares(b, b)"): setting it to null first
// would free that matrix while the method still reads it. After an exception every out handle
// is null.
template <std::size_t N, typename TRun>
auto RunIntoHandles(const std::array<IMatrix*, N>& outs, TRun&& run) {
    std::array<TDoubleMatrix*, N> objs{};
    try {
        const auto res = run(objs);
        for (std::size_t i = 0; i < N; ++i)
            *outs[i] = IMatrix(objs[i]);
        return res;
    } catch (...) {
        for (IMatrix* out : outs)
            *out = nullptr;
        throw;
    }
}

} // namespace voralin
