// The threaded Cholesky entry: the blocked form with the threaded A·Bᵀ as its panel product.
#include <algorithm>
#include <cstdint>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/linalg/LinAlgBlock.h"
#include "voralin/linalg/LinAlgCholesky.h"
#include "voralin/parallel/ThreadedMatrixOperations.h"

namespace voralin {

int64_t ThrCholeskyMemSize(int32_t blockSize) {
    if (blockSize == 0) blockSize = CholBlockSize;
    // One blocked product's scratch per chunk of the threaded product, at most one chunk per
    // logical processor.
    return (BlockMultMemSize(std::max(blockSize, 2)) + 32) * numCPUCores;
}

TCholeskyResult ThrCholeskyDecomp(double* A, int32_t LineWidthA, int32_t N,
                                  TLinEquProgress progress, double* mem, int32_t blockSize) {
    VORALIN_ASSERT(N > 0 && int64_t{LineWidthA} >= int64_t{N} * 8, "Dimension error");
    if (blockSize == 0) blockSize = CholBlockSize;
    VORALIN_ASSERT(blockSize >= 1, "Error blocksize must be at least 1");
    TMtxScratch own;
    if (mem == nullptr) mem = AllocZeroed(own, ThrCholeskyMemSize(blockSize));
    return CholeskyBlocked(A, LineWidthA, N, progress, blockSize, &ThreadedMatrixMultT2Ex, mem);
}

} // namespace voralin
