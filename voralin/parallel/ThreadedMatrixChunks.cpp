// The chunked element-wise routines of ThreadedMatrixOperations.h: one kernel call per chunk of
// rows or columns, the chunks run as pool tasks and the last on the calling thread.
#include <algorithm>
#include <array>

#include "voralin/core/detail/StridedBlock.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/parallel/ThreadedMatrixOperations.h"
#include "voralin/parallel/detail/PoolShares.h"

namespace voralin {

namespace {

// Below this many multiply-adds a direct product costs less than handing it to the pool.
constexpr int64_t cMinSplitMultAdds = int64_t{1} << 16;

// A range of rows (or columns) of a block: chunk index, first row (column) and count.
struct TChunk {
    // True when the chunk spans whole rows, false when it spans whole columns; start and len count
    // rows or columns accordingly.
    bool rows;
    // The index numbers the chunks from 0 without gaps, so a body can use it to pick its own
    // scratch slice; start + len never exceeds the length that was split.
    int32_t index, start, len;

    // The chunk's first element of a block starting at p.
    template <class T>
    T* At(T* p, int32_t lineWidth) const noexcept {
        // Line widths are in bytes and start is in elements, so a row chunk steps down by the
        // stride while a column chunk moves the pointer along the first row. Both remain
        // sub-blocks of the same block, which is why the kernels get the unchanged line width.
        return rows ? RowAt(p, lineWidth, start) : p + start;
    }
    // The side that was not split keeps its full extent: a chunk of 3 columns from a block 10 wide
    // and 20 high is 3 wide and 20 high.
    int32_t Width(int32_t width) const noexcept { return rows ? width : len; }
    int32_t Height(int32_t height) const noexcept { return rows ? len : height; }
};

// Carries a loop body through an untyped record pointer. The body is held by address, not copied,
// so it must outlive the last chunk that runs it.
template <class F>
struct TChunkRec {
    const F* body;
    TChunk chunk;
};

// The cast from void* is unchecked, so F has to be the type the record was built with; RunChunked
// ensures this by using one F for both the array and the function it hands over.
template <class F>
void RunChunk(void* rec) {
    const auto& r = *static_cast<const TChunkRec<F>*>(rec);
    (*r.body)(r.chunk);
}

// body(chunk) for ceil(N / tasks) rows (columns) per chunk; chunks that would start past the
// end are not made.
template <class F>
void RunChunked(bool rows, int32_t N, int32_t tasks, const F& body) {
    // The upper bound keeps the chunks within recs, and the lower one keeps the division below
    // valid when the core count is 0.
    tasks = std::clamp(tasks, 1, cMaxCPUCores);
    // Rounding up makes per * tasks at least N, so the whole range is covered before the tasks run
    // out. N = 10 with 4 tasks gives per = 3 and lengths 3, 3, 3, 1; N = 9 gives only three chunks
    // of 3; N = 0 gives none.
    const int32_t per = (N + tasks - 1) / tasks;
    std::array<TChunkRec<F>, cMaxCPUCores> recs;
    int32_t count = 0;
    for (int32_t s = 0; s < N && count < tasks; s += per, ++count)
        recs[count] = TChunkRec<F>{&body, TChunk{rows, count, s, std::min(per, N - s)}};
    // The records live on this stack frame and the body in the caller's, so both rely on RunShares
    // not returning while a chunk is still running.
    RunShares(recs.data(), count, &RunChunk<F>);
}

// The longer side is split: columns when height < width, otherwise rows.
template <class F>
void RunOnLongerSide(int32_t width, int32_t height, int32_t tasks, const F& body) {
    // A square block is split by rows, which keeps each chunk's elements in consecutive lines.
    const bool rows = height >= width;
    RunChunked(rows, rows ? height : width, tasks, body);
}

// Both sides must be short for the direct path: a block of 2 columns is still split once its
// height reaches BlockedMultSize.
bool BelowBlockSize(int32_t width, int32_t height) noexcept {
    return width < BlockedMultSize && height < BlockedMultSize;
}

// When this is false the longer side has at least numCPUCores lines. With 8 cores a 5 x 7 block
// stays on the caller, while one 3 wide and 8 high becomes eight single rows.
bool BelowProcessorCount(int32_t width, int32_t height) noexcept {
    return width < numCPUCores && height < numCPUCores;
}

// Element-wise scaling and the medians use at most three tasks; at least one when the physical
// core count is unknown (0).
int32_t FewTasks() noexcept {
    return std::max(numPhysCoresMax3, 1);
}

using TBinaryKernel = void (*)(double*, int32_t, const double*, const double*, int32_t, int32_t,
                               int32_t, int32_t);

// Each chunk offsets the three blocks by the same rows or columns but with their own strides, so
// an element is read and written by one chunk only. Using an operand as dest, with the same start
// and line width, therefore causes no conflict between chunks.
void ThreadedBinary(TBinaryKernel kernel, double* dest, int32_t destLineWidth, const double* mt1,
                    const double* mt2, int32_t width, int32_t height, int32_t LineWidth1,
                    int32_t LineWidth2) {
    if (BelowBlockSize(width, height)) {
        kernel(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2);
        return;
    }
    RunOnLongerSide(width, height, numCPUCores, [&](const TChunk& c) {
        kernel(c.At(dest, destLineWidth), destLineWidth, c.At(mt1, LineWidth1),
               c.At(mt2, LineWidth2), c.Width(width), c.Height(height), LineWidth1, LineWidth2);
    });
}

// Applies func in place through the MatrixFunc overload that matches TFunc. Once split, func runs
// on several threads at the same time and in no fixed order, so state it shares needs its own
// protection. MatrixFunc receives a chunk as if it were a whole matrix, so positions or sizes it
// derives refer to the chunk, not to the full block.
template <class TFunc>
void ThreadedCallback(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                      const TFunc& func) {
    if (BelowProcessorCount(width, height)) {
        MatrixFunc(dest, LineWidth, width, height, func);
        return;
    }
    RunOnLongerSide(width, height, numCPUCores, [&](const TChunk& c) {
        MatrixFunc(c.At(dest, LineWidth), LineWidth, c.Width(width), c.Height(height), func);
    });
}

// A's rows and dest's in ranges, B whole, through product; on the caller when small.
using TProductKernel = void (*)(double*, int32_t, const double*, const double*, int32_t, int32_t,
                                int32_t, int32_t, int32_t, int32_t);

// A result row depends on one row of A and on all of B, so bands of rows are independent: B is
// only read, and no sum is divided between chunks. The resultWidth argument serves just the cost
// estimate, because the result's columns are B's columns for A*B but B's rows for A*Bt.
void ThreadedRowsProduct(TProductKernel product, double* dest, int32_t destLineWidth,
                         const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                         int32_t resultWidth) {
    // Widening the first factor makes the whole multiplication 64 bit; three large sides would
    // overflow 32 bits.
    const int64_t multAdds = int64_t{width1} * height1 * resultWidth;
    // The first test leaves at least two rows per core. With 8 cores a 40 x 40 x 40 product has
    // 64000 multiply-adds, below 65536, and stays on the caller; 48 x 48 x 48 has 110592 and is
    // split into eight bands of 6 rows.
    if (height1 < 2 * numCPUCores || multAdds < cMinSplitMultAdds) {
        product(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1,
                LineWidth2);
        return;
    }
    RunChunked(true, height1, numCPUCores, [&](const TChunk& c) {
        product(c.At(dest, destLineWidth), destLineWidth, c.At(mt1, LineWidth1), mt2, width1, c.len,
                width2, height2, LineWidth1, LineWidth2);
    });
}

} // namespace

void ThreadedMatrixAdd(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                       int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    ThreadedBinary(&MatrixAdd, dest, destLineWidth, mt1, mt2, width, height, LineWidth1,
                   LineWidth2);
}

void ThreadedMatrixSub(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                       int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    ThreadedBinary(&MatrixSub, dest, destLineWidth, mt1, mt2, width, height, LineWidth1,
                   LineWidth2);
}

// Works in place, so dest is both source and target of each chunk. With three tasks, 300 rows of
// 200 columns become three bands of 100 rows.
void ThreadedMatrixAddAndScale(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                               double Offset, double Scale) {
    if (BelowBlockSize(width, height)) {
        MatrixAddAndScale(dest, LineWidth, width, height, Offset, Scale);
        return;
    }
    RunOnLongerSide(width, height, FewTasks(), [&](const TChunk& c) {
        MatrixAddAndScale(c.At(dest, LineWidth), LineWidth, c.Width(width), c.Height(height),
                          Offset, Scale);
    });
}

void ThreadedMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        TMatrixFunc func) {
    ThreadedCallback(dest, LineWidth, width, height, func);
}

void ThreadedMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        TMatrixObjFunc func) {
    ThreadedCallback(dest, LineWidth, width, height, func);
}

void ThreadedMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        TMatrixMtxRefFunc func) {
    ThreadedCallback(dest, LineWidth, width, height, func);
}

void ThreadedMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        TMatrixMtxRefObjFunc func) {
    ThreadedCallback(dest, LineWidth, width, height, func);
}

// The closure handles stay counted by the caller's argument until every chunk has ended.
void ThreadedMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        const TMatrixFuncRef& func) {
    ThreadedCallback(dest, LineWidth, width, height, func);
}

void ThreadedMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        const TMatrixMtxRefFuncRef& func) {
    ThreadedCallback(dest, LineWidth, width, height, func);
}

// Splits across the sort direction: a line to be sorted stays whole within one chunk, so no merge
// step follows and the number of tasks does not affect the result.
void ThreadedMatrixSort(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                        bool RowWise) {
    // The side tests catch an empty block whose other side is long, which the processor count test
    // alone would let through to the split.
    if (BelowProcessorCount(width, height) || width < 1 || height < 1) {
        MatrixSort(dest, LineWidth, width, height, RowWise, nullptr);
        return;
    }
    if (RowWise) {
        RunChunked(true, height, std::min(numCPUCores, height), [&](const TChunk& c) {
            MatrixSort(c.At(dest, LineWidth), LineWidth, width, c.len, true, nullptr);
        });
        return;
    }
    // One scratch column per task.
    const int32_t tasks = std::min(numCPUCores, width);
    // Declared outside the chunk body so that the buffer outlives the chunks that use it.
    TMtxScratch scratch;
    double* columns = scratch.Align(int64_t{tasks} * height * 8);
    // The chunk index stays below tasks, so the slices neither overlap nor leave the buffer: with
    // height 1000 and 4 tasks they start at elements 0, 1000, 2000 and 3000.
    RunChunked(false, width, tasks, [&](const TChunk& c) {
        MatrixSort(c.At(dest, LineWidth), LineWidth, c.len, height, false,
                   columns + int64_t{c.index} * height);
    });
}

// One median is produced per row or per column. Because a row chunk moves dest down by lines and a
// column chunk moves it along the line, row medians land below each other and column medians side
// by side.
void ThreadedMatrixMedian(double* dest, int32_t destLineWidth, const double* src, int32_t LineWidth,
                          int32_t width, int32_t height, bool RowWise) {
    if (BelowProcessorCount(width, height) || width < 1 || height < 1) {
        MatrixMedian(dest, destLineWidth, src, LineWidth, width, height, RowWise, nullptr);
        return;
    }
    // N is the number of medians; limiting the tasks to it avoids reserving scratch for a task
    // that would get no line.
    const int32_t N = RowWise ? height : width;
    const int32_t tasks = std::min(FewTasks(), N);
    // A row (RowWise) or a column per task, where the kernel orders its copy.
    const int32_t scratchLen = RowWise ? width : height;
    TMtxScratch scratch;
    double* copies = scratch.Align(int64_t{tasks} * scratchLen * 8);
    RunChunked(RowWise, N, tasks, [&](const TChunk& c) {
        MatrixMedian(c.At(dest, destLineWidth), destLineWidth, c.At(src, LineWidth), LineWidth,
                     c.Width(width), c.Height(height), RowWise,
                     copies + int64_t{c.index} * scratchLen);
    });
}

void ThreadedMatrixReciprocal(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    if (BelowBlockSize(width, height)) {
        MatrixReciprocal(dest, LineWidth, width, height);
        return;
    }
    RunOnLongerSide(width, height, numCPUCores, [&](const TChunk& c) {
        MatrixReciprocal(c.At(dest, LineWidth), LineWidth, c.Width(width), c.Height(height));
    });
}

// The four blocks may have different strides, so each start address is computed with its own line
// width while the chunk's extent is common to all.
void ThreadedMatrixScaledDiffMult(double* dest, int32_t destLineWidth, const double* A,
                                  const double* B, const double* C, int32_t width, int32_t height,
                                  int32_t LineWidthA, int32_t LineWidthB, int32_t LineWidthC,
                                  double alpha) {
    if (BelowBlockSize(width, height)) {
        MatrixScaledDiffMult(dest, destLineWidth, A, B, C, width, height, LineWidthA, LineWidthB,
                             LineWidthC, alpha);
        return;
    }
    RunOnLongerSide(width, height, numCPUCores, [&](const TChunk& c) {
        MatrixScaledDiffMult(c.At(dest, destLineWidth), destLineWidth, c.At(A, LineWidthA),
                             c.At(B, LineWidthB), c.At(C, LineWidthC), c.Width(width),
                             c.Height(height), LineWidthA, LineWidthB, LineWidthC, alpha);
    });
}

void ThreadedMatrixMultDirect(double* dest, int32_t destLineWidth, const double* mt1,
                              const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                              int32_t height2, int32_t LineWidth1, int32_t LineWidth2) {
    ThreadedRowsProduct(&MatrixMult, dest, destLineWidth, mt1, mt2, width1, height1, width2,
                        height2, LineWidth1, LineWidth2, width2);
}

// B's rows play the part of the result's columns here, hence height2 as the result width in the
// cost estimate.
void ThreadedMatrixMultT2Direct(double* dest, int32_t destLineWidth, const double* mt1,
                                const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                                int32_t height2, int32_t LineWidth1, int32_t LineWidth2) {
    ThreadedRowsProduct(&MatrixMultT2, dest, destLineWidth, mt1, mt2, width1, height1, width2,
                        height2, LineWidth1, LineWidth2, height2);
}

} // namespace voralin
