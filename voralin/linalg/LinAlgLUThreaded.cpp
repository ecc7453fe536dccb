// The threaded forms of the LU entries: the recursion of LUDecompEx with the threaded product and
// the column-split triangular solve, and the column ranges of solve and inverse on the pool.
#include <algorithm>
#include <array>
#include <cstdint>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/linalg/LinAlgLU.h"
#include "voralin/linalg/detail/LinAlgBlock.h"
#include "voralin/linalg/detail/LinAlgLUParts.h"
#include "voralin/linalg/detail/LinAlgShares.h"
#include "voralin/parallel/ThreadedMatrixOperations.h"

namespace voralin {

namespace {

using luparts::TLUCopy;

// One share of a Schur product: a range of rows or of columns of the destination, run by the
// single-threaded blocked product with scratch of its own.
struct TSchurShare {
    double* dest;
    const double* mt1;
    const double* mt2;
    int32_t destLineWidth, width1, height1, width2, LineWidth1, LineWidth2, blockSize;
    TMatrixMultDestOperation op;
    double* mem;
};

void SchurShare(void* rec) {
    const auto& s = *static_cast<const TSchurShare*>(rec);
    MatrixMultEx(s.dest, s.destLineWidth, s.mt1, s.mt2, s.width1, s.height1, s.width2, s.width1,
                 s.LineWidth1, s.LineWidth2, s.blockSize, s.op, s.mem);
}

// Scratch of one Schur share (32-byte aligned offsets into the decomposition's scratch).
int64_t SchurShareMemSize() {
    return (BlockMultMemSize(kLUMultBlockSize) + 31) / 32 * 32;
}

// The recursion's products are mostly thin: a few dozen columns by all rows below the diagonal,
// or (in the triangular solves) a few dozen rows by all columns right of the panel. Each is cut
// along its long side into one range per kThrMinShareMultAdds multiply-adds (at most one per
// logical processor) that run as plain blocked products, so no share waits for a transposed copy
// or a summation of partial results; products below that size stay on the calling thread.
void ThrSchurMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                  int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                  TMatrixMultDestOperation op, double* mem) {
    const int64_t madds = int64_t{width1} * height1 * width2;
    const bool byRows = height1 >= width2;
    const int32_t along = byRows ? height1 : width2;
    int32_t ranges = static_cast<int32_t>(
        std::min<int64_t>({madds / kThrMinShareMultAdds, numCPUCores, along / 8}));
    if (ranges <= 1) {
        MatrixMultEx(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1,
                     LineWidth2, blockSize, op, mem);
        return;
    }
    const int32_t per = (along + ranges - 1) / ranges;
    ranges = (along + per - 1) / per;
    std::array<TSchurShare, cMaxCPUCores> shares;
    for (int32_t i = 0; i < ranges; ++i) {
        const int32_t first = i * per;
        const int32_t count = std::min(per, along - first);
        TSchurShare& s = shares[size_t(i)];
        s = {dest,       mt1,       mt2,    destLineWidth,
             width1,     height1,   width2, LineWidth1,
             LineWidth2, blockSize, op,     mem + i * SchurShareMemSize() / 8};
        if (byRows) {
            s.dest = RowAt(dest, destLineWidth, first);
            s.mt1 = RowAt(mt1, LineWidth1, first);
            s.height1 = count;
        } else {
            s.dest = dest + first;
            s.mt2 = mt2 + first;
            s.width2 = count;
        }
    }
    RunShares(shares.data(), ranges, &SchurShare);
}

// The column ranges of a triangular solve (kl rows of L, width columns): one range when it is
// too small to split.
int32_t SolveRanges(int32_t kl, int32_t width, int32_t& ranges) {
    ranges = 1;
    if (width <= kThrSubstMinColumns || int64_t{kl} * kl / 2 * width < kThrMinSplitMultAdds)
        return width;
    return ShareSize(width, numCPUCores, kThrMinChunkColumns, ranges);
}

// One column range of a recursion step's triangular solve, solved whole (its products included)
// on one thread.
struct TSolveStepShare {
    TLUDecompData data;
    const double* L;
    double* A12;
    int32_t kl, width;
};

void SolveStepShare(void* rec) {
    auto& s = *static_cast<TSolveStepShare*>(rec);
    LUForwardSubstRecursive(s.data, s.L, s.A12, s.kl, s.width);
}

// The columns of A12 are independent: a solve large enough is cut into column ranges before it
// is halved, so that its many small leaf solves and products run in parallel instead of each
// being split (or left on the calling thread) on its own.
void ThrSolveStep(TLUDecompData& data, const double* L, double* A12, int32_t kl, int32_t width) {
    int32_t ranges = 1;
    const int32_t per = SolveRanges(kl, width, ranges);
    if (ranges <= 1) {
        LUForwardSubstRecursive(data, L, A12, kl, width);
        return;
    }
    std::array<TSolveStepShare, cMaxCPUCores> shares;
    for (int32_t i = 0; i < ranges; ++i) {
        TSolveStepShare& s = shares[size_t(i)];
        s.data = data;
        s.data.multEx = &MatrixMultEx;
        s.data.multMem = data.multMem + i * SchurShareMemSize() / 8;
        s.data.forwardSubst = &LUUnitLowerForwardSubst;
        s.data.progress = TLinEquProgress();
        s.L = L;
        s.A12 = A12 + i * per;
        s.kl = kl;
        s.width = std::min(per, width - i * per);
    }
    RunShares(shares.data(), ranges, &SolveStepShare);
}

struct TSubstShare {
    const double* L;
    double* A12;
    int32_t LineWidth, kl, width;
};

void SubstShare(void* rec) {
    const auto& s = *static_cast<const TSubstShare*>(rec);
    LUUnitLowerForwardSubst(s.L, s.A12, s.LineWidth, s.kl, s.width);
}

// One range of right-hand sides (or of unit vectors, with B null).
struct TColumnShare {
    const TLUCopy* lu;
    int32_t N;
    double* X;
    int32_t LineWidthX;
    const double* B;
    int32_t LineWidthB;
    int32_t first, count;
};

void SolveShare(void* rec) {
    const auto& s = *static_cast<const TColumnShare*>(rec);
    luparts::SolveColumns(*s.lu, s.N, s.X, s.LineWidthX, s.B, s.LineWidthB, s.first, s.count);
}

void InvertShare(void* rec) {
    const auto& s = *static_cast<const TColumnShare*>(rec);
    luparts::InvertColumns(*s.lu, s.N, s.X, s.LineWidthX, s.first, s.count);
}

// Ranges of per columns, the last one taking the rest of numCols.
void RunColumnRanges(TColumnShare proto, int32_t numCols, int32_t per, int32_t ranges,
                     TMtxRecProc proc) {
    std::array<TColumnShare, cMaxCPUCores> shares;
    ranges = std::clamp(ranges, 1, cMaxCPUCores);
    for (int32_t i = 0; i < ranges; ++i) {
        shares[size_t(i)] = proto;
        shares[size_t(i)].first = i * per;
        shares[size_t(i)].count = i + 1 < ranges ? per : numCols - i * per;
    }
    RunShares(shares.data(), ranges, proc);
}

void ThrSolveAll(const TLUCopy& lu, int32_t N, double* X, int32_t LineWidthX, const double* B,
                 int32_t LineWidthB, int32_t numCols) {
    const int32_t p = numCPUCores;
    const int32_t c = std::max((numCols + p - 1) / p, 1);
    RunColumnRanges({&lu, N, X, LineWidthX, B, LineWidthB, 0, 0}, numCols, c, std::min(c, p),
                    &SolveShare);
}

void ThrInvertAll(const TLUCopy& lu, int32_t N, double* A, int32_t LineWidthA) {
    int32_t ranges = 1;
    const int32_t per = ShareSize(N, numCPUCores, kThrMinChunkColumns, ranges);
    RunColumnRanges({&lu, N, A, LineWidthA, nullptr, 0, 0, 0}, N, per, ranges, &InvertShare);
}

} // namespace

void ThrLUForwardSubst(const double* L, double* A12, int32_t LineWidth, int32_t kl, int32_t width) {
    int32_t ranges = 1;
    const int32_t per = SolveRanges(kl, width, ranges);
    if (ranges <= 1) {
        LUUnitLowerForwardSubst(L, A12, LineWidth, kl, width);
        return;
    }
    std::array<TSubstShare, cMaxCPUCores> shares;
    for (int32_t i = 0; i < ranges; ++i)
        shares[size_t(i)] = {L, A12 + i * per, LineWidth, kl, std::min(per, width - i * per)};
    RunShares(shares.data(), ranges, &SubstShare);
}

int64_t ThrLUDecompMemSize() {
    const int64_t p = numCPUCores;
    return std::max(1536 * p * (p + 50) + 32, p * SchurShareMemSize());
}

TLinEquResult ThrLUDecomp(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                          int32_t* pivots) {
    TMtxScratch mem;
    double* multMem = AllocZeroed(mem, ThrLUDecompMemSize());
    return LUDecompWith(A, LineWidthA, N, progress, pivots, &ThrSchurMult, multMem,
                        &ThrLUForwardSubst, &ThrSolveStep);
}

TLinEquResult ThrLinEquSolve(const double* A, int32_t LineWidthA, int32_t N, double* X,
                             int32_t LineWidthX, const double* B, int32_t LineWidthB,
                             int32_t numRHS, int32_t numRefinements, TLinEquProgress progress) {
    return luparts::LinEquSolveWith(&ThrLUDecomp, 4, &ThrSolveAll, A, LineWidthA, N, X, LineWidthX,
                                    B, LineWidthB, numRHS, numRefinements, progress);
}

TLinEquResult ThrMatrixInverse(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress) {
    return luparts::MatrixInverseWith(&ThrLUDecomp, 4, &ThrInvertAll, A, LineWidthA, N, progress);
}

double ThrMatrixDeterminant(const double* A, int32_t LineWidthA, int32_t N,
                            TLinEquProgress progress) {
    return luparts::MatrixDeterminantWith(&ThrLUDecomp, A, LineWidthA, N, progress);
}

} // namespace voralin
