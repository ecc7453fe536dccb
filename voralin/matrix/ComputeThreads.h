// How many threads a run computes on, and what that takes: the matrix class the engine creates
// its matrices with, and the pool for the threaded one.
#pragma once

#include <cstdint>

#include "voralin/matrix/Matrix.h"

namespace voralin {

// The threads a run takes when none are asked for: every processor of the affinity set.
int32_t DefaultThreads();

// For its lifetime: with one thread nothing changes and the plain class computes; with more,
// the pool runs and the processor counts the threaded routines split their work by are those of
// the requested threads (at most 64), restored afterwards.
class TComputeThreads {
public:
    explicit TComputeThreads(int32_t threads);
    ~TComputeThreads();
    TComputeThreads(const TComputeThreads&) = delete;
    TComputeThreads& operator=(const TComputeThreads&) = delete;

    int32_t Threads() const noexcept { return fThreads; }
    TDoubleMatrixClass MatrixClass() const noexcept;

private:
    int32_t fThreads;
    int32_t fSavedLogical = 0, fSavedPhysical = 0, fSavedPhysMax3 = 0;
};

} // namespace voralin
