/*
 * Sets the global processor counts and the thread pool to a requested number of threads for as
 * long as a TComputeThreads object lives. The constructor saves the counts, replaces them and then
 * starts the pool; the destructor stops it and puts them back. Overlapping objects must therefore
 * end in reverse order.
 */
#include "voralin/matrix/ComputeThreads.h"

#include <algorithm>

#include "voralin/kernels/winCPUInfo.h"
#include "voralin/matrix/ThreadedMatrix.h"

namespace voralin {

int32_t DefaultThreads() {
    return std::max(SystemProcessorCount(), 1);
}

TComputeThreads::TComputeThreads(int32_t threads) : fThreads(std::max(threads, 1)) {
    if (fThreads == 1) return;
    fSavedLogical = numCPUCores;
    fSavedPhysical = numPhysCores;
    fSavedPhysMax3 = numPhysCoresMax3;
    const int32_t logical = std::min(fThreads, cMaxCPUCores);
    // An unknown physical count (0) stays unknown.
    const int32_t physical = std::min(SystemPhysicalCoreCount(), logical);
    const TCPUCoreCounts counts = DeriveCPUCoreCounts(logical, physical);
    numCPUCores = counts.numCPUCores;
    numPhysCores = counts.numPhysCores;
    numPhysCoresMax3 = counts.numPhysCoresMax3;
    // The destructor does not run for a constructor that throws, so the counts are restored here.
    try {
        TThreadedMatrix::InitThreadPool();
    } catch (...) {
        numCPUCores = fSavedLogical;
        numPhysCores = fSavedPhysical;
        numPhysCoresMax3 = fSavedPhysMax3;
        throw;
    }
}

TComputeThreads::~TComputeThreads() {
    if (fThreads == 1) return;
    TThreadedMatrix::FinalizeThreadPool();
    numCPUCores = fSavedLogical;
    numPhysCores = fSavedPhysical;
    numPhysCoresMax3 = fSavedPhysMax3;
}

TDoubleMatrixClass TComputeThreads::MatrixClass() const noexcept {
    return fThreads > 1 ? TThreadedMatrix::ClassType() : TDoubleMatrix::ClassType();
}

} // namespace voralin
