#include "voralin/parallel/SpinningMatrixMult.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <new>

#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/SimpleMatrixOperations.h"
#include "voralin/kernels/StridedBlock.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/parallel/MtxThreadPool.h"
#include "voralin/parallel/ProductArgs.h"
#include "voralin/parallel/ThreadedMatrixOperations.h"

namespace voralin {

namespace {

// A spinning product may share the machine with other work. A participant that cannot run holds
// up every step, and spinning threads keep it off the cores; so whoever has spun this long
// without news blocks on the flag (a futex) until it changes, freeing its core.
constexpr int32_t cWorkerPollsBeforeBlocking = 1 << 14;
constexpr int32_t cCallerPausesBeforeBlocking = 64;
constexpr int32_t cSpinLimitNoSMT = 4000;
constexpr int32_t cSpinLimitSMT = 100;
constexpr int32_t cSmallBlock = 4;

bool IsAligned(const void* p, uintptr_t bytes) {
    return (reinterpret_cast<uintptr_t>(p) & (bytes - 1)) == 0;
}

// The first row (or column) and the count of participant t's share of n items: n div count
// each, at least 1, the last participant taking the rest; 0 when the share starts outside.
int32_t Share(const TSpinMultTask& t, int32_t n, int32_t& first) {
    const int32_t per = std::max(1, n / t.count);
    first = per * t.index;
    if (first >= n) return 0;
    return t.index == t.count - 1 ? n - first : std::min(per, n - first);
}

void MultiplyStep(TSpinMultTask& t) {
    int32_t r0;
    const int32_t rows = Share(t, t.rowSize, r0);
    if (rows == 0) return;
    const int32_t lw = t.blockLineWidth;
    double* prod = RowAt(t.blockProduct, lw, r0);
    double* acc = RowAt(t.accumulator, lw, r0);
    const double* a = RowAt(t.a, t.LineWidth1, r0);
    if (t.transposedProduct && (t.colSize < cSmallBlock || t.rowSize < cSmallBlock)) {
        GenericMatrixMultT2Direct(prod, lw, a, t.b, t.innerSize, rows, t.innerSize, t.colSize,
                                  t.LineWidth1, t.LineWidth2);
        GenericMatrixAdd(acc, lw, acc, prod, t.colSize, rows, lw, lw);
        return;
    }
    int32_t aLineWidth = t.LineWidth1;
    if (!t.destAligned || t.LineWidth1 % 32 != 0) {
        double* copy = RowAt(t.copiedA, lw, r0);
        MatrixCopy(copy, lw, a, t.LineWidth1, t.innerSize, rows);
        a = copy;
        aLineWidth = lw;
    }
    const double* b = t.transposedProduct ? t.b : t.transposedB;
    const int32_t bLineWidth = t.transposedProduct ? t.LineWidth2 : lw;
    MatrixMultT2(prod, lw, a, b, t.innerSize, rows, t.innerSize, t.colSize, aLineWidth, bLineWidth);
    MatrixAdd(acc, lw, acc, prod, t.colSize, rows, lw, lw);
}

// A*B: this participant's columns of the B block become rows of the transposed block.
void TransposeStep(TSpinMultTask& t) {
    int32_t c0;
    const int32_t cols = Share(t, t.colSize, c0);
    if (cols == 0) return;
    double* dest = RowAt(t.transposedB, t.blockLineWidth, c0);
    if (cols < cSmallBlock || t.innerSize < cSmallBlock)
        GenericMatrixTranspose(dest, t.blockLineWidth, t.b + c0, t.LineWidth2, cols, t.innerSize);
    else
        MatrixTranspose(dest, t.blockLineWidth, t.b + c0, t.LineWidth2, cols, t.innerSize);
}

void StoreStep(TSpinMultTask& t) {
    int32_t r0;
    const int32_t rows = Share(t, t.rowSize, r0);
    if (rows == 0) return;
    const double* acc = RowAt(t.accumulator, t.blockLineWidth, r0);
    double* d = RowAt(t.destBlock, t.destLineWidth, r0);
    switch (t.op) {
    case doNone:
        MatrixCopy(d, t.destLineWidth, acc, t.blockLineWidth, t.colSize, rows);
        break;
    case doAdd:
        MatrixAdd(d, t.destLineWidth, d, acc, t.colSize, rows, t.destLineWidth, t.blockLineWidth);
        break;
    case doSub:
        MatrixSub(d, t.destLineWidth, d, acc, t.colSize, rows, t.destLineWidth, t.blockLineWidth);
        break;
    }
}

} // namespace

void RunSpinStep(TSpinMultTask& t) {
    switch (t.step) {
    case skMultiply:
        MultiplyStep(t);
        break;
    case skStore:
        StoreStep(t);
        break;
    case skTranspose:
        TransposeStep(t);
        break;
    }
}

void SpinWorker(void* rec) {
    TSpinMultTask& t = *static_cast<TSpinMultTask*>(rec);
    if (std::this_thread::get_id() == t.adder) {
        // No idle worker: the pool ran this share on the caller, which would wait for it forever.
        t.declined = true;
        return;
    }
    int32_t polls = 0;
    while (t.stop.load(std::memory_order_acquire) == 0) {
        const int32_t go = t.go.load(std::memory_order_acquire);
        if (go != 0) {
            if (++polls == cWorkerPollsBeforeBlocking) {
                polls = 0;
                t.go.wait(go, std::memory_order_acquire);
            }
            continue;
        }
        polls = 0;
        try {
            RunSpinStep(t);
        } catch (...) {
            if (!t.error) t.error = std::current_exception();
        }
        t.go.store(cGoDone, std::memory_order_release);
        t.go.notify_all(); // a caller that stopped polling waits on the flag
    }
}

TSpinTeam::TSpinTeam(const TSpinMultStep& proto, int32_t wanted) {
    static_cast<TSpinMultStep&>(fTasks[0]) = proto;
    if (wanted <= 1) return;
    fGroup = CreateTaskGroup();
    try {
        for (int32_t i = 1; i < std::min(wanted, cMaxCPUCores); ++i) {
            TSpinMultTask& t = fTasks[static_cast<size_t>(i)];
            static_cast<TSpinMultStep&>(t) = proto;
            t.adder = std::this_thread::get_id();
            fGroup->AddTaskRec(&SpinWorker, &t);
            if (t.declined) break; // no idle worker now; the pool will not have one sooner
            fCount = i + 1;
        }
    } catch (...) {
        Stop(); // no destructor runs for a constructor that fails: release the started workers
        throw;
    }
    // Workers read these only after the first step is released to them.
    for (int32_t i = 0; i < fCount; ++i) {
        fTasks[static_cast<size_t>(i)].index = i;
        fTasks[static_cast<size_t>(i)].count = fCount;
    }
}

TSpinTeam::~TSpinTeam() {
    Stop();
}

void TSpinTeam::Stop() noexcept {
    for (int32_t i = 1; i < fCount; ++i) {
        TSpinMultTask& t = fTasks[static_cast<size_t>(i)];
        t.stop.store(-1, std::memory_order_release);
        // Wakes a worker blocked on its go flag, which then sees the stop flag.
        t.go.store(cGoLeave, std::memory_order_release);
        t.go.notify_all();
    }
    // The worker tasks catch everything, so waiting for them raises nothing.
    if (fGroup) fGroup = nullptr;
}

void TSpinTeam::Finish() {
    Stop();
    for (int32_t i = 1; i < fCount; ++i)
        if (fTasks[static_cast<size_t>(i)].error)
            std::rethrow_exception(fTasks[static_cast<size_t>(i)].error);
}

namespace {

template <bool kTransposedB>
void SpinningMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                  int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                  TMatrixMultDestOperation op, double* mem) {
    const int32_t cols = kTransposedB ? height2 : width2;
    const int32_t n = ThreadedMultTaskCount(width1, height1, cols, blockSize);
    if (productargs::AnyZero(width1, height1, width2, height2)) return;
    productargs::Check(kTransposedB ? width1 == width2 : width1 == height2, width1, width2,
                       destLineWidth, cols, LineWidth1, LineWidth2);
    VORALIN_ASSERT(blockSize >= 2, "Error blocksize must be at least 2");
    int32_t bs = blockSize;
    if (width1 < bs && !mem) bs = BlockedMultInnerBlockSize(width1, bs);

    // Own scratch, when the caller gives none, is declared before the team and so freed only
    // after the team has stopped its workers.
    TMtxScratch own;
    double* scratch = mem ? mem : own.Align(BlockMultMemSize(bs));
    if (!scratch) throw std::bad_alloc();
    const int64_t blockDoubles = int64_t(bs) * bs;
    TSpinMultStep proto;
    proto.op = op;
    proto.accumulator = scratch;
    proto.blockProduct = scratch + blockDoubles;
    proto.transposedB = scratch + 2 * blockDoubles;
    proto.copiedA = scratch + 3 * blockDoubles;
    proto.destLineWidth = destLineWidth;
    proto.blockLineWidth = CheckedMul(bs, 8);
    proto.LineWidth1 = LineWidth1;
    proto.LineWidth2 = LineWidth2;
    proto.destAligned = IsAligned(dest, kTransposedB ? 16 : 32);
    proto.transposedProduct = kTransposedB;

    TSpinTeam team(proto, n);
    const int32_t lw = proto.blockLineWidth;
    for (int32_t r = 0; r < height1;) {
        const int32_t rh = std::min(bs, height1 - r);
        const double* aRows = RowAt(mt1, LineWidth1, r);
        for (int32_t c = 0; c < cols;) {
            const int32_t cw = std::min(bs, cols - c);
            double* destBlock = RowAt(dest, destLineWidth, r) + c;
            for (int32_t y = 0; y < rh; ++y)
                std::fill_n(RowAt(proto.accumulator, lw, y), cw, 0.0);
            for (int32_t i = 0; i < width1;) {
                const int32_t iw = std::min(bs, width1 - i);
                const double* a = aRows + i;
                // A*B: B rows i.., columns c..; A*Bt: B rows c.., columns i...
                const double* b =
                    kTransposedB ? RowAt(mt2, LineWidth2, c) + i : RowAt(mt2, LineWidth2, i) + c;
                const auto setBlock = [&](TSpinMultTask& t, TSpinStepKind kind) {
                    t.innerSize = iw;
                    t.rowSize = rh;
                    t.colSize = cw;
                    t.a = a;
                    t.b = b;
                    t.step = kind;
                };
                if constexpr (!kTransposedB)
                    team.RunStep([&](TSpinMultTask& t) { setBlock(t, skTranspose); });
                team.RunStep([&](TSpinMultTask& t) { setBlock(t, skMultiply); });
                i += iw;
            }
            team.RunStep([&](TSpinMultTask& t) {
                t.rowSize = rh;
                t.colSize = cw;
                t.destBlock = destBlock;
                t.step = skStore;
            });
            c += cw;
        }
        r += rh;
    }
    team.Finish();
}

} // namespace

// The acquire loads of the go flags order everything the workers wrote before their release;
// no separate barrier is needed.
void WaitForSpinWorkers(const TSpinMultTask* tasks, int32_t n) {
    const int32_t spinLimit = numCPUCores <= numPhysCores ? cSpinLimitNoSMT : cSpinLimitSMT;
    for (int32_t i = 1; i < n; ++i) {
        int32_t pauses = 0;
        while (tasks[i].go.load(std::memory_order_acquire) == cGoPublished) {
            for (int32_t k = 0; k < spinLimit; ++k)
                if (tasks[i].go.load(std::memory_order_acquire) != cGoPublished) break;
            if (tasks[i].go.load(std::memory_order_acquire) != cGoPublished) break;
            _mm_pause();
            if (++pauses == cCallerPausesBeforeBlocking) {
                pauses = 0;
                tasks[i].go.wait(cGoPublished, std::memory_order_acquire);
            }
        }
    }
}

void SpinningMatrixMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                        int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                        int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                        TMatrixMultDestOperation op, double* mem) {
    SpinningMult<false>(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1,
                        LineWidth2, blockSize, op, mem);
}

void SpinningMatrixMultT2(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                          int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                          TMatrixMultDestOperation op, double* mem) {
    SpinningMult<true>(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1,
                       LineWidth2, blockSize, op, mem);
}

} // namespace voralin
