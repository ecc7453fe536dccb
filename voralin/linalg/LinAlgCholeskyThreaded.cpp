// The threaded Cholesky entry: the blocked form with the threaded A·Bᵀ as its panel product.
#include <algorithm>
#include <array>
#include <cstdint>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/linalg/LinAlgCholesky.h"
#include "voralin/linalg/detail/LinAlgBlock.h"
#include "voralin/linalg/detail/LinAlgShares.h"
#include "voralin/parallel/ThreadedMatrixOperations.h"

namespace voralin {

namespace {

// Multiply-adds per share of a panel step.
constexpr int64_t kThrCholShareMultAdds = int64_t{1} << 18;

struct TPanelShare {
    const TCholPanel* panel;
    int32_t first, count;
    double* mem;
};

void PanelShare(void* rec) {
    const auto& s = *static_cast<const TPanelShare*>(rec);
    CholeskyPanelStep(*s.panel, s.first, s.count, &MatrixMultT2Ex, s.mem);
}

// The rows below a diagonal block are cut into ranges, each getting its product and its solve
// on one thread with a scratch chunk of its own: one hand-off per panel instead of a threaded
// product followed by a serial solve. Small panels keep the threaded product on the caller.
void ThrPanelStep(const TCholPanel& p, TMatrixBlockedMultfunc multT2, double* mem) {
    const int64_t madds = int64_t{p.rows} * p.jb * (p.j + p.jb / 2 + 1);
    const int32_t ranges = static_cast<int32_t>(
        std::min<int64_t>({madds / kThrCholShareMultAdds, numCPUCores, p.rows / 8}));
    if (ranges <= 1) {
        CholeskyPanelStep(p, 0, p.rows, multT2, mem);
        return;
    }
    const int64_t chunk = (BlockMultMemSize(std::max(p.jb, 2)) + 32) / 32 * 32 / 8;
    const int32_t per = (p.rows + ranges - 1) / ranges;
    std::array<TPanelShare, cMaxCPUCores> shares;
    int32_t n = 0;
    for (int32_t first = 0; first < p.rows; first += per, ++n)
        shares[size_t(n)] = {&p, first, std::min(per, p.rows - first), mem + n * chunk};
    RunShares(shares.data(), n, &PanelShare);
}

} // namespace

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
    return CholeskyBlockedEx(A, LineWidthA, N, progress, blockSize, &ThreadedMatrixMultT2Ex, mem,
                             &ThrPanelStep);
}

} // namespace voralin
