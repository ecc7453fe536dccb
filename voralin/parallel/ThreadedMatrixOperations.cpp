/*
 * Spreads matrix products and matrix-vector products over the cores. A product either goes to the
 * spinning version, which the instruction set, the core counts and A's shape decide, or is cut
 * into a grid of result blocks that run as separate shares, each a blocked product of its own. The
 * entries without a block size fill in BlockedMultSize and call the Ex entries, which choose the
 * route. The task count is computed first, then the arguments are checked on the whole product,
 * then the grid fills the task records and the shares run. Blocks of the grid never overlap in the
 * result, so the tasks need no locking among themselves.
 */
#include "voralin/parallel/ThreadedMatrixOperations.h"

#include <algorithm>
#include <array>

#include "voralin/core/detail/StridedBlock.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/parallel/MtxThreadPool.h"
#include "voralin/parallel/SpinningMatrixMult.h"
#include "voralin/parallel/detail/PoolShares.h"
#include "voralin/parallel/detail/ProductArgs.h"

namespace voralin {

namespace {

using productargs::CeilDiv;
using productargs::RoundUpEven;

// Sizes the record arrays on the stack. The grids make at most numCPUCores records, so that count
// must not exceed this one.
constexpr int32_t cMaxTasks = cMaxCPUCores;
// A matrix-vector product of fewer rows than this is not divided.
constexpr int32_t cMinVecChunkRows = 8;

// Inner length, result rows and result columns of a product of the given kind.
struct TProductShape {
    int32_t inner, rows, cols;
};

// Brings the three kinds to one description, so counting and splitting need no cases of their own.
// For At*B with A 3 wide and 100 high and B 5 wide, the inner length is 100 and the result has 3
// rows and 5 columns.
TProductShape ShapeOf(TThreadedMultKind kind, int32_t width1, int32_t height1, int32_t width2,
                      int32_t height2) {
    switch (kind) {
    case tmAtB:
        return {height1, width1, width2};
    case tmABt:
        return {width1, height1, height2};
    default:
        return {width1, height1, width2};
    }
}

// The blocked product of one chunk, through the bound blocked entry: with the block size setting
// when nothing but the result is asked for, otherwise with the chunk's block size, store mode
// and scratch.
template <TThreadedMultKind kKind>
void MultChunk(void* rec) {
    // The grid was still counted with the caller's block size, so in the plain case that size
    // affects only how the result is divided, not the blocks used inside a chunk.
    const auto& t = *static_cast<const TThreadedMultTask*>(rec);
    const bool plain = t.op == doNone && t.mem == nullptr;
    const TMatrixBlockedMultfunc fn = kKind == tmAB    ? &MatrixMultEx
                                      : kKind == tmAtB ? &MatrixMultT1Ex
                                                       : &MatrixMultT2Ex;
    fn(t.dest, t.destLineWidth, t.mt1, t.mt2, t.width1, t.height1, t.width2, t.height2,
       t.LineWidth1, t.LineWidth2, plain ? BlockedMultSize : t.blockSize, t.op, t.mem);
}

// The single argument must be the blocked entry of the same kind as kKind, since it replaces the
// whole split when one task is enough.
template <TThreadedMultKind kKind>
void TaskSplitMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                   int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                   int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                   TMatrixMultDestOperation op, double* mem, TMatrixBlockedMultfunc single) {
    const TProductShape s = ShapeOf(kKind, width1, height1, width2, height2);
    // This comes before the checks on purpose of order: a block size below 1 yields a count of 1,
    // so it ends in the single product and never reaches the divisions in the grid.
    if (ThreadedMultTaskCount(s.inner, s.rows, s.cols, blockSize) == 1) {
        single(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1,
               LineWidth2, blockSize, op, mem);
        return;
    }
    // Checked on the whole product, so that a chunk's smaller shape cannot hide a line width too
    // short for the full result; the block size too, which a plain chunk replaces by the setting.
    constexpr TMultShape shape = kKind == tmAB ? msAB : kKind == tmAtB ? msAtB : msABt;
    if (!CheckMultArgs(shape, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;
    CheckMultBlockSize(blockSize);
    // The records stay on this stack frame while the shares run, so RunShares must be finished
    // with them when it returns.
    std::array<TThreadedMultTask, cMaxTasks> recs;
    const int32_t count =
        ThreadedMultGrid(kKind, recs.data(), dest, destLineWidth, mt1, mt2, width1, height1, width2,
                         height2, LineWidth1, LineWidth2, blockSize, op, mem);
    RunShares(recs.data(), count, &MultChunk<kKind>);
}

// Each chunk reads the same vector in full and applies alpha and beta to its own result rows only.
void VecMultChunk(void* rec) {
    const auto& t = *static_cast<const TThreadedVecMultTask*>(rec);
    MatrixMtxVecMult(t.dest, t.destLineWidth, t.mt1, t.v, t.LineWidthMT, t.LineWidthV, t.width,
                     t.height, t.alpha, t.beta);
}

} // namespace

// Scratch for one task, in doubles and not bytes, computed in 64 bits. A block size of 64 gives 4
// * 64 * 64 + 2 = 16386 doubles.
int64_t ThreadedMultTaskMemDoubles(int32_t blockSize) {
    return 4 * int64_t(blockSize) * blockSize + 2;
}

// Size in bytes of the mem a caller passes for a split product: one slice per core, which suffices
// because the grid never makes more tasks than cores. With 8 cores and block size 64 this is 8 *
// 16386 * 8 = 1048704 bytes.
int64_t ThreadedMultMemSize(int32_t blockSize) {
    return int64_t{numCPUCores} * ThreadedMultTaskMemDoubles(blockSize) * 8;
}

// Fills recs with one record per non-empty result block and returns how many; recs needs room for
// the task count. Up to three tasks become bands of rows, from four on the result is also halved
// by columns. Each chunk keeps the full inner length, so a result element is finished by one task
// and op can be applied per chunk.
int32_t ThreadedMultGrid(TThreadedMultKind kind, TThreadedMultTask* recs, double* dest,
                         int32_t destLineWidth, const double* mt1, const double* mt2,
                         int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                         int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                         TMatrixMultDestOperation op, double* mem) {
    const TProductShape s = ShapeOf(kind, width1, height1, width2, height2);
    // Must see the same sizes as the caller's own count, and a block size of at least 1.
    const int32_t n = ThreadedMultTaskCount(s.inner, s.rows, s.cols, blockSize);
    int32_t rowChunks = n, colChunks = 1;
    int32_t rowsPer = RoundUpEven(CeilDiv(s.rows, n)), colsPer = s.cols;
    // For n of 4 or more, n / h is 2, and an odd n leaves one task unused: n = 7 gives 3 x 2 = 6
    // chunks. With n = 8 and a result of 1000 rows and 600 columns, the chunks are 250 rows by 300
    // columns.
    if (const int32_t h = n / 2; h >= 2) {
        rowChunks = h;
        colChunks = n / h;
        colsPer = RoundUpEven(CeilDiv(s.cols, colChunks));
        rowsPer = CeilDiv(s.rows, h);
        // Rounding up to even can change the division: 1000 rows in 8 bands are 125 each for A*B,
        // but 126 for the other kinds, with 118 left for the last.
        if (kind != tmAB) rowsPer = RoundUpEven(rowsPer);
    }
    int32_t count = 0;
    for (int32_t c = 0; c < colChunks; ++c) {
        const int32_t col0 = c * colsPer;
        // Not positive when rounding has already used up the columns. A single column gives
        // colsPer = 2, so the second column band would start at 2 with a count of -1, and the loop
        // condition below skips it.
        const int32_t colCount = std::min(colsPer, s.cols - col0);
        for (int32_t r = 0; r < rowChunks && colCount >= 1; ++r) {
            const int32_t row0 = r * rowsPer;
            const int32_t rowCount = std::min(rowsPer, s.rows - row0);
            // Rounding can exhaust the rows early. Nine rows of A*Bt in 4 bands give rowsPer = 4
            // and bands of 4, 4 and 1; the fourth would start at row 12 and is dropped.
            if (rowCount < 1) break;
            TThreadedMultTask& t = recs[count];
            // Starts from the whole product; the branches below narrow only the sides that this
            // chunk divides. The line widths stay, as the chunk's operands are sub-blocks of the
            // originals.
            t = TThreadedMultTask{op,
                                  RowAt(dest, destLineWidth, row0) + col0,
                                  destLineWidth,
                                  mt1,
                                  mt2,
                                  width1,
                                  height1,
                                  width2,
                                  height2,
                                  LineWidth1,
                                  LineWidth2,
                                  nullptr,
                                  blockSize};
            // The chunk's result rows are A rows (At*B: A columns), its columns B columns
            // (A*Bt: B rows).
            if (kind == tmAtB) {
                t.mt1 = mt1 + row0;
                t.width1 = rowCount;
            } else {
                t.mt1 = RowAt(mt1, LineWidth1, row0);
                t.height1 = rowCount;
            }
            if (kind == tmABt) {
                t.mt2 = RowAt(mt2, LineWidth2, col0);
                t.height2 = colCount;
            } else {
                t.mt2 = mt2 + col0;
                t.width2 = colCount;
            }
            // Slices follow the running count and not the grid position, so tasks never share
            // scratch even when bands were dropped. Without mem the pointer stays null.
            if (mem) t.mem = mem + count * ThreadedMultTaskMemDoubles(blockSize);
            ++count;
        }
    }
    return count;
}

// Estimates the tasks from the number of blocks along the result's sides, capped at the core
// count. The inner length only selects the formula and adds no tasks itself.
int32_t ThreadedMultTaskCount(int32_t inner, int32_t rows, int32_t cols, int32_t blockSize) {
    const int32_t L = numCPUCores;
    // No blocks to count: one task, whose blocked product then rejects the block size.
    if (blockSize < 1) return 1;
    // With block size 128, 300 rows and 500 columns count 2 + 3 = 5 tasks. A long inner side with
    // a small result adds up to 0, which the lower bound turns into one task.
    if (blockSize < inner || blockSize < cols)
        return std::max(1, std::min(L, rows / blockSize + cols / blockSize));
    // Inner length and columns fit into one block from here on, so only the rows can justify more
    // tasks: 300 rows at block size 128 give 2 + 1 = 3.
    if (blockSize >= rows) return 1;
    return std::min(L, rows / blockSize + 1);
}

// Looks only at A's shape and the machine. With AVX-512 the answer is no; with as many logical as
// physical cores it is yes for all sizes; otherwise both sides of A must lie strictly between the
// threshold and twice it. With a threshold of 100, 150 x 180 spins and 150 x 200 does not.
bool PreferSpinningMult(int32_t width1, int32_t height1) {
    if (CurrentInstrSet() == isAVX512) return false;
    const int32_t t = BlockedMultThreshold;
    const int32_t upper = 2 * t;
    return numCPUCores == numPhysCores ||
           (width1 > t && width1 < upper && height1 > t && height1 < upper);
}

void ThreadedMatrixMultEx(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                          int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                          TMatrixMultDestOperation op, double* mem) {
    // The spinning product validates its arguments itself, so nothing has to be checked before
    // this choice.
    if (PreferSpinningMult(width1, height1)) {
        SpinningMatrixMult(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                           LineWidth1, LineWidth2, blockSize, op, mem);
        return;
    }
    TaskSplitMult<tmAB>(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1,
                        LineWidth2, blockSize, op, mem, &MatrixMultEx);
}

// There is no spinning form of At*B, so this kind goes to the task split whatever the machine or
// the shape.
void ThreadedMatrixMultT1Ex(double* dest, int32_t destLineWidth, const double* mt1,
                            const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                            int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                            int32_t blockSize, TMatrixMultDestOperation op, double* mem) {
    TaskSplitMult<tmAtB>(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                         LineWidth1, LineWidth2, blockSize, op, mem, &MatrixMultT1Ex);
}

void ThreadedMatrixMultT2Ex(double* dest, int32_t destLineWidth, const double* mt1,
                            const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                            int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                            int32_t blockSize, TMatrixMultDestOperation op, double* mem) {
    if (PreferSpinningMult(width1, height1)) {
        SpinningMatrixMultT2(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                             LineWidth1, LineWidth2, blockSize, op, mem);
        return;
    }
    TaskSplitMult<tmABt>(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                         LineWidth1, LineWidth2, blockSize, op, mem, &MatrixMultT2Ex);
}

// Passes no scratch, so with doNone the chunks of a split product take the plain path and use the
// block size setting at the time they run.
void ThreadedMatrixMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                        int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                        int32_t LineWidth1, int32_t LineWidth2, TMatrixMultDestOperation op) {
    ThreadedMatrixMultEx(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                         LineWidth1, LineWidth2, BlockedMultSize, op, nullptr);
}

void ThreadedMatrixMultT1(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                          int32_t LineWidth1, int32_t LineWidth2, TMatrixMultDestOperation op) {
    ThreadedMatrixMultT1Ex(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                           LineWidth1, LineWidth2, BlockedMultSize, op, nullptr);
}

void ThreadedMatrixMultT2(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                          int32_t LineWidth1, int32_t LineWidth2, TMatrixMultDestOperation op) {
    ThreadedMatrixMultT2Ex(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                           LineWidth1, LineWidth2, BlockedMultSize, op, nullptr);
}

// Cuts the matrix into bands of rows, each multiplied with the whole vector, and returns the
// number of records. At least one record is made for a core count of 1 or more, even for height 0,
// where it has zero rows.
int32_t ThreadedVecMultGrid(TThreadedVecMultTask* recs, double* dest, int32_t destLineWidth,
                            const double* mt1, const double* v, int32_t width, int32_t height,
                            int32_t LineWidthMT, int32_t LineWidthV, double alpha, double beta) {
    const int32_t L = numCPUCores;
    // The ceiling guarantees that L chunks cover the height. With 8 cores, 100 rows give chunks of
    // 13, seven full ones and a last one of 9; 20 rows fall back to the minimum and give 8, 8 and
    // 4.
    const int32_t chunk = std::max(cMinVecChunkRows, CeilDiv(height, L));
    // One more than the full chunks, to hold a remainder. When there is none, as for 16 rows in
    // chunks of 8, n is 3 but the break below ends the loop after two records.
    const int32_t n = std::min(L, height / chunk + 1);
    int32_t count = 0;
    for (int32_t row0 = 0; count < n;) {
        const int32_t rows = std::max(0, std::min(chunk, height - row0));
        recs[count++] = TThreadedVecMultTask{RowAt(dest, destLineWidth, row0),
                                             destLineWidth,
                                             RowAt(mt1, LineWidthMT, row0),
                                             v,
                                             width,
                                             rows,
                                             LineWidthMT,
                                             LineWidthV,
                                             alpha,
                                             beta};
        row0 += rows;
        if (row0 >= height) break;
    }
    return count;
}

// The chunks write their rows of dest while others still read v, so dest must not overlap the
// vector or the matrix.
void ThreadedMatrixVecMult(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                           int32_t width, int32_t height, int32_t LineWidthMT, int32_t LineWidthV,
                           double alpha, double beta) {
    if (!CheckMtxVecMultArgs(width, height)) return;
    std::array<TThreadedVecMultTask, cMaxTasks> recs;
    const int32_t count = ThreadedVecMultGrid(recs.data(), dest, destLineWidth, mt1, v, width,
                                              height, LineWidthMT, LineWidthV, alpha, beta);
    RunShares(recs.data(), count, &VecMultChunk);
}

} // namespace voralin
