// The threaded forms of the LU entries: the recursion of LUDecompEx with the threaded product and
// the column-split triangular solve, and the column ranges of solve and inverse on the pool.
#include <algorithm>
#include <array>
#include <cstdint>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/linalg/LinAlgBlock.h"
#include "voralin/linalg/LinAlgLU.h"
#include "voralin/linalg/LinAlgLUParts.h"
#include "voralin/linalg/LinAlgShares.h"
#include "voralin/parallel/ThreadedMatrixOperations.h"

namespace voralin {

namespace {

using luparts::TLUCopy;

// Small products run on the calling thread (kThrMinSplitMultAdds): the recursion makes many thin
// ones, a few columns by all rows below the diagonal.
void ThrSchurMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                  int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                  TMatrixMultDestOperation op, double* mem) {
    const bool large = int64_t{width1} * height1 * width2 >= kThrMinSplitMultAdds;
    (large ? &ThreadedMatrixMultEx : &MatrixMultEx)(dest, destLineWidth, mt1, mt2, width1, height1,
                                                    width2, height2, LineWidth1, LineWidth2,
                                                    blockSize, op, mem);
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
    if (width <= kThrSubstMinColumns || int64_t{kl} * kl / 2 * width < kThrMinSplitMultAdds) {
        LUUnitLowerForwardSubst(L, A12, LineWidth, kl, width);
        return;
    }
    int32_t ranges = 1;
    const int32_t per = ShareSize(width, numCPUCores, kThrMinChunkColumns, ranges);
    std::array<TSubstShare, cMaxCPUCores> shares;
    for (int32_t i = 0; i < ranges; ++i)
        shares[size_t(i)] = {L, A12 + i * per, LineWidth, kl, std::min(per, width - i * per)};
    RunShares(shares.data(), ranges, &SubstShare);
}

int64_t ThrLUDecompMemSize() {
    const int64_t p = numCPUCores;
    return 1536 * p * (p + 50) + 32;
}

TLinEquResult ThrLUDecomp(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                          int32_t* pivots) {
    TMtxScratch mem;
    double* multMem = AllocZeroed(mem, ThrLUDecompMemSize());
    return LUDecompEx(A, LineWidthA, N, progress, pivots, &ThrSchurMult, multMem,
                      &ThrLUForwardSubst);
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
