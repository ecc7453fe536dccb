// The packed products (KernelTable.h): operand panels packed into contiguous micro-panels, the
// family's micro-kernel over every MR x NR tile of the result.
//
// Loops, outermost first: NC columns of B; KC of the inner length, B's panel packed once (NR
// columns per micro-panel, k-major); MC rows of A, A's panel packed (MR rows per micro-panel,
// k-major); then every NR-column and MR-row tile. The first KC slice stores with the caller's
// op; the later ones add (subtract, for doSub) onto it. Tails are packed with zeros, and the
// micro-kernel writes only the rows and columns inside the result.
#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "voralin/core/detail/StridedBlock.h"
#include "voralin/kernels/KernelTable.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin {

namespace {

// An operand element (row, col) at p + row * rowStride + col * colStride bytes.
struct TStridedOperand {
    const double* p;
    int64_t rowStride, colStride;
    const double& At(int64_t row, int64_t col) const {
        return *reinterpret_cast<const double*>(reinterpret_cast<const char*>(p) + row * rowStride +
                                                col * colStride);
    }
};

// rows x depth of A (row i, inner k) into micro-panels of mr rows: panel q holds, for every k,
// the mr values of its rows, zero beyond the last row.
void PackA(double* dst, const TStridedOperand& a, int32_t rows, int32_t depth, int32_t mr) {
    for (int32_t i0 = 0; i0 < rows; i0 += mr, dst += int64_t(mr) * depth) {
        const int32_t n = std::min(mr, rows - i0);
        if (a.colStride == 8) {
            // Rows contiguous along k: read each row once.
            for (int32_t r = 0; r < n; ++r) {
                const double* row = &a.At(i0 + r, 0);
                for (int32_t k = 0; k < depth; ++k)
                    dst[int64_t(k) * mr + r] = row[k];
            }
        } else {
            for (int32_t k = 0; k < depth; ++k)
                for (int32_t r = 0; r < n; ++r)
                    dst[int64_t(k) * mr + r] = a.At(i0 + r, k);
        }
        for (int32_t k = 0; k < depth && n < mr; ++k)
            for (int32_t r = n; r < mr; ++r)
                dst[int64_t(k) * mr + r] = 0.0;
    }
}

// depth x cols of B (inner k, column j) into micro-panels of nr columns, k-major, zero beyond the
// last column.
void PackB(double* dst, const TStridedOperand& b, int32_t depth, int32_t cols, int32_t nr) {
    for (int32_t j0 = 0; j0 < cols; j0 += nr, dst += int64_t(nr) * depth) {
        const int32_t n = std::min(nr, cols - j0);
        if (b.colStride == 8) {
            for (int32_t k = 0; k < depth; ++k) {
                const double* row = &b.At(k, j0);
                double* d = dst + int64_t(k) * nr;
                for (int32_t j = 0; j < n; ++j)
                    d[j] = row[j];
                for (int32_t j = n; j < nr; ++j)
                    d[j] = 0.0;
            }
        } else {
            // B^T stored: each column of B is a contiguous row.
            for (int32_t j = 0; j < n; ++j) {
                const double* col = &b.At(0, j0 + j);
                const int64_t step = b.rowStride / 8;
                for (int32_t k = 0; k < depth; ++k)
                    dst[int64_t(k) * nr + j] = col[k * step];
            }
            for (int32_t k = 0; k < depth && n < nr; ++k)
                for (int32_t j = n; j < nr; ++j)
                    dst[int64_t(k) * nr + j] = 0.0;
        }
    }
}

int32_t RoundUp(int32_t n, int32_t m) {
    return (n + m - 1) / m * m;
}

// Small products pack into the stack; up to kCachedPanelDoubles each thread keeps its panels
// between products (the threaded products run many moderate ones per thread); larger ones
// allocate per product, which their work dwarfs.
constexpr int64_t kStackPanelDoubles = 4096;
constexpr int64_t kCachedPanelDoubles = int64_t{1} << 16;

struct TThreadPanels {
    TMtxScratch scratch;
    double* panels = nullptr;
    int64_t capacity = 0;
};
thread_local TThreadPanels tPanels;

double* CachedPanels(int64_t doubles) {
    if (doubles > tPanels.capacity) {
        TMtxScratch fresh;
        double* p = fresh.Align(kCachedPanelDoubles * 8);
        if (!p) throw std::bad_alloc();
        tPanels.scratch = std::move(fresh);
        tPanels.panels = p;
        tPanels.capacity = kCachedPanelDoubles;
    }
    return tPanels.panels;
}

void RunPacked(const TPackedMultKernels& K, TMultShape shape, double* dest, int32_t destLineWidth,
               const double* mt1, const double* mt2, int32_t width1, int32_t height1,
               int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
               TMatrixMultDestOperation op) {
    const int32_t m = shape == msAtB ? width1 : height1;
    const int32_t depth = shape == msAtB ? height1 : width1;
    const int32_t n = shape == msABt ? height2 : width2;
    const TStridedOperand a =
        shape == msAtB ? TStridedOperand{mt1, 8, LineWidth1} : TStridedOperand{mt1, LineWidth1, 8};
    const TStridedOperand b =
        shape == msABt ? TStridedOperand{mt2, 8, LineWidth2} : TStridedOperand{mt2, LineWidth2, 8};

    const int32_t kc = std::min(K.KC, depth);
    const int32_t mc = std::min(K.MC, RoundUp(m, K.MR));
    const int32_t nc = std::min(K.NC, RoundUp(n, K.NR));
    const int64_t aDoubles = int64_t(mc) * kc, bDoubles = int64_t(nc) * kc;
    alignas(64) double stackPanels[kStackPanelDoubles];
    TMtxScratch own;
    double* panels = stackPanels;
    if (aDoubles + bDoubles > kCachedPanelDoubles) {
        panels = own.Align((aDoubles + bDoubles) * 8);
        if (!panels) throw std::bad_alloc();
    } else if (aDoubles + bDoubles > kStackPanelDoubles) {
        panels = CachedPanels(aDoubles + bDoubles);
    }
    double* packedA = panels;
    double* packedB = panels + aDoubles;

    for (int32_t jc = 0; jc < n; jc += K.NC) {
        const int32_t ncCur = std::min(K.NC, n - jc);
        for (int32_t pc = 0; pc < depth; pc += K.KC) {
            const int32_t kcCur = std::min(K.KC, depth - pc);
            PackB(packedB, {&b.At(pc, jc), b.rowStride, b.colStride}, kcCur, ncCur, K.NR);
            const TMatrixMultDestOperation store = pc == 0 ? op : (op == doSub ? doSub : doAdd);
            for (int32_t ic = 0; ic < m; ic += K.MC) {
                const int32_t mcCur = std::min(K.MC, m - ic);
                PackA(packedA, {&a.At(ic, pc), a.rowStride, a.colStride}, mcCur, kcCur, K.MR);
                for (int32_t jr = 0; jr < ncCur; jr += K.NR) {
                    const double* bPanel = packedB + int64_t(jr) * kcCur;
                    for (int32_t ir = 0; ir < mcCur; ir += K.MR)
                        K.MicroKernel(kcCur, packedA + int64_t(ir) * kcCur, bPanel,
                                      RowAt(dest, destLineWidth, ic + ir) + jc + jr, destLineWidth,
                                      std::min(K.MR, mcCur - ir), std::min(K.NR, ncCur - jr),
                                      store);
                }
            }
        }
    }
}

} // namespace

void PackedMatrixMult(const TPackedMultKernels& K, TMultShape shape, double* dest,
                      int32_t destLineWidth, const double* mt1, const double* mt2, int32_t width1,
                      int32_t height1, int32_t width2, int32_t height2, int32_t LineWidth1,
                      int32_t LineWidth2) {
    if (!CheckMultArgs(shape, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;
    RunPacked(K, shape, dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1,
              LineWidth2, doNone);
}

void PackedBlockedMatrixMult(const TPackedMultKernels& K, TMultShape shape, double* dest,
                             int32_t destLineWidth, const double* mt1, const double* mt2,
                             int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                             int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                             TMatrixMultDestOperation op, double* /*mem*/) {
    if (!CheckMultArgs(shape, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;
    CheckMultBlockSize(blockSize);
    RunPacked(K, shape, dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1,
              LineWidth2, op);
}

} // namespace voralin
