#include "voralin/parallel/SpinningMatrixMult.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <new>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/core/detail/StridedBlock.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/SimpleMatrixOperations.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/parallel/MtxThreadPool.h"
#include "voralin/parallel/ThreadedMatrixOperations.h"
#include "voralin/parallel/detail/ProductArgs.h"
#include "voralin/parallel/detail/SpinTeam.h"

namespace voralin {

namespace {

using productargs::CeilDiv;

// A spinning product may share the machine with other work, and spinning threads keep the ones
// they wait for off the cores; so whoever has spun this long without news blocks on the shared
// counter (a futex) until it changes, freeing its core.
constexpr int32_t cWorkerPollsBeforeBlocking = 1 << 14;
constexpr int32_t cCallerPausesBeforeBlocking = 64;
constexpr int32_t cSpinLimitNoSMT = 4000;
constexpr int32_t cSpinLimitSMT = 100;
constexpr int32_t cSmallBlock = 4;
// Pieces: at least 4 rows, about four per participant and step, so that the participants that
// do run can take over the share of one that does not.
constexpr int32_t cMinPieceSize = 4;
constexpr int32_t cPiecesPerParticipant = 2;
// Rows of a piece multiplied against one inner block of B: enough that each B block, read from
// the shared cache, serves many rows.
constexpr int32_t cMaxPieceRows = 32;
// Result rows per multiply step, so that the per-row scratch stays bounded for tall products.
constexpr int32_t cMaxStepRows = 1024;
constexpr int32_t cMaxPieces = 0xffff;

constexpr uint64_t PackClaim(uint32_t epoch, int32_t pieces, int32_t next) {
    return (uint64_t(epoch) << 32) | (uint64_t(pieces) << 16) | uint64_t(next);
}
constexpr int32_t ClaimPieces(uint64_t v) {
    return int32_t((v >> 16) & 0xffff);
}
constexpr int32_t ClaimNext(uint64_t v) {
    return int32_t(v & 0xffff);
}

bool IsAligned(const void* p, uintptr_t bytes) {
    return (reinterpret_cast<uintptr_t>(p) & (bytes - 1)) == 0;
}

void StoreRows(const TSpinMultStep& t, const double* acc, int32_t r0, int32_t rows) {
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

// Rows r0 .. r0+rows-1 of the current step's column block: the accumulator rows collect the
// products of the inner blocks in order, as in the blocked product, and are then stored.
void MultiplyRows(const TSpinMultStep& t, int32_t r0, int32_t rows) {
    const int32_t lw = t.blockLineWidth;
    double* prod = RowAt(t.blockProduct, lw, r0);
    double* acc = RowAt(t.accumulator, lw, r0);
    for (int32_t y = 0; y < rows; ++y)
        std::fill_n(RowAt(acc, lw, y), t.colSize, 0.0);
    const bool small = t.colSize < cSmallBlock || rows < cSmallBlock;
    const bool copyA = !t.destAligned || t.LineWidth1 % 32 != 0;
    const double* aRows = RowAt(t.a, t.LineWidth1, r0);
    for (int32_t i = 0; i < t.innerSize; i += t.blockSize) {
        const int32_t iw = std::min(t.blockSize, t.innerSize - i);
        const double* a = aRows + i;
        // A*Bt: the B rows of the block in place; A*B: the transposed B panel.
        const double* b = t.transposedProduct ? t.b + i : t.transposedB + i;
        const int32_t bLineWidth = t.transposedProduct ? t.LineWidth2 : t.panelLineWidth;
        if (t.transposedProduct && small) {
            GenericMatrixMultT2Direct(prod, lw, a, b, iw, rows, iw, t.colSize, t.LineWidth1,
                                      bLineWidth);
            GenericMatrixAdd(acc, lw, acc, prod, t.colSize, rows, lw, lw);
            continue;
        }
        int32_t aLineWidth = t.LineWidth1;
        if (copyA) {
            double* copy = RowAt(t.copiedA, lw, r0);
            MatrixCopy(copy, lw, a, t.LineWidth1, iw, rows);
            a = copy;
            aLineWidth = lw;
        }
        MatrixMultT2(prod, lw, a, b, iw, rows, iw, t.colSize, aLineWidth, bLineWidth);
        MatrixAdd(acc, lw, acc, prod, t.colSize, rows, lw, lw);
    }
    StoreRows(t, acc, r0, rows);
}

// A*B: B rows i0 .. i0+count-1 of the current column block become columns of the transposed
// panel, whose rows are the block's result columns.
void TransposeRows(const TSpinMultStep& t, int32_t i0, int32_t count) {
    double* dest = t.transposedB + i0;
    const double* src = RowAt(t.b, t.LineWidth2, i0);
    if (t.colSize < cSmallBlock || count < cSmallBlock)
        GenericMatrixTranspose(dest, t.panelLineWidth, src, t.LineWidth2, t.colSize, count);
    else
        MatrixTranspose(dest, t.panelLineWidth, src, t.LineWidth2, t.colSize, count);
}

int32_t StepLength(const TSpinMultStep& t) {
    return t.step == skTranspose ? t.innerSize : t.rowSize;
}

void RunPiece(const TSpinMultStep& t, int32_t piece) {
    const int32_t first = piece * t.pieceSize;
    const int32_t count = std::min(t.pieceSize, StepLength(t) - first);
    if (t.step == skTranspose)
        TransposeRows(t, first, count);
    else
        MultiplyRows(t, first, count);
}

} // namespace

bool RunSpinPieces(TSpinShared& s) {
    bool ran = false;
    uint64_t v = s.claim.load(std::memory_order_acquire);
    for (;;) {
        const int32_t pieces = ClaimPieces(v), next = ClaimNext(v);
        if (next >= pieces) return ran;
        // Claiming acquires the step fields the caller released with the claim word.
        if (!s.claim.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel,
                                           std::memory_order_acquire))
            continue;
        try {
            RunPiece(s.step, next);
        } catch (...) {
            std::lock_guard<std::mutex> lock(s.errorLock);
            if (!s.error) s.error = std::current_exception();
        }
        ran = true;
        if (s.done.fetch_add(1, std::memory_order_acq_rel) + 1 == pieces) s.done.notify_all();
        v = s.claim.load(std::memory_order_acquire);
    }
}

void SpinWorker(void* rec) {
    TSpinWorkerRec& w = *static_cast<TSpinWorkerRec*>(rec);
    if (std::this_thread::get_id() == w.adder) {
        // No idle worker: the pool ran this share on the caller, which would wait for it forever.
        w.declined = true;
        return;
    }
    TSpinShared& s = *w.shared;
    int32_t polls = 0;
    for (;;) {
        const uint32_t seen = s.seq.load(std::memory_order_acquire);
        if (s.stop.load(std::memory_order_acquire) != 0) return;
        if (RunSpinPieces(s)) {
            polls = 0;
            continue;
        }
        if (++polls < cWorkerPollsBeforeBlocking) continue;
        polls = 0;
        s.seq.wait(seen, std::memory_order_acquire);
    }
}

void WaitForSpinWorkers(TSpinShared& s, int32_t pieces) {
    const int32_t spinLimit = numCPUCores <= numPhysCores ? cSpinLimitNoSMT : cSpinLimitSMT;
    int32_t pauses = 0;
    for (;;) {
        const int32_t done = s.done.load(std::memory_order_acquire);
        if (done == pieces) return;
        for (int32_t k = 0; k < spinLimit; ++k)
            if (s.done.load(std::memory_order_acquire) == pieces) return;
        _mm_pause();
        if (++pauses == cCallerPausesBeforeBlocking) {
            pauses = 0;
            s.done.wait(done, std::memory_order_acquire); // the last piece notifies
        }
    }
}

TSpinTeam::TSpinTeam(const TSpinMultStep& proto, int32_t wanted) {
    fShared.step = proto;
    if (wanted <= 1) return;
    fGroup = CreateTaskGroup();
    try {
        for (int32_t i = 1; i < std::min(wanted, cMaxCPUCores); ++i) {
            TSpinWorkerRec& w = fWorkers[static_cast<size_t>(i)];
            w.shared = &fShared;
            w.adder = std::this_thread::get_id();
            fGroup->AddTaskRec(&SpinWorker, &w);
            if (w.declined) break; // no idle worker now; the pool will not have one sooner
            fCount = i + 1;
        }
    } catch (...) {
        Stop(); // no destructor runs for a constructor that fails: release the started workers
        throw;
    }
}

TSpinTeam::~TSpinTeam() {
    Stop();
}

void TSpinTeam::RunStep() {
    TSpinMultStep& t = fShared.step;
    const int32_t n = StepLength(t);
    int32_t per = n;
    if (fCount > 1) {
        per = std::max(cMinPieceSize, CeilDiv(n, cPiecesPerParticipant * fCount));
        if (t.step == skMultiply) per = std::min(per, cMaxPieceRows);
        per = std::min(std::max(per, CeilDiv(n, cMaxPieces)), n);
    }
    t.pieceSize = std::max(per, 1);
    const int32_t pieces = n > 0 ? CeilDiv(n, t.pieceSize) : 0;
    // Every piece of the last step is finished, so nobody reads the step or counts pieces now.
    fShared.done.store(0, std::memory_order_relaxed);
    fShared.claim.store(PackClaim(++fEpoch, pieces, 0), std::memory_order_release);
    if (fCount > 1) {
        fShared.seq.fetch_add(1, std::memory_order_release);
        fShared.seq.notify_all();
    }
    RunSpinPieces(fShared);
    WaitForSpinWorkers(fShared, pieces);
}

void TSpinTeam::Stop() noexcept {
    if (!fGroup) return;
    fShared.stop.store(-1, std::memory_order_release);
    fShared.seq.fetch_add(1, std::memory_order_release); // wakes workers asleep on it
    fShared.seq.notify_all();
    fGroup = nullptr; // waits for the worker tasks, which catch everything
}

void TSpinTeam::Finish() {
    Stop();
    if (fShared.error) std::rethrow_exception(fShared.error);
}

namespace {

template <bool kTransposedB>
void SpinningMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                  int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                  TMatrixMultDestOperation op, double* mem) {
    const int32_t cols = kTransposedB ? height2 : width2;
    const int32_t n = ThreadedMultTaskCount(width1, height1, cols, blockSize);
    if (!CheckMultArgs(kTransposedB ? msABt : msAB, destLineWidth, width1, height1, width2, height2,
                       LineWidth1, LineWidth2))
        return;
    CheckMultBlockSize(blockSize);
    int32_t bs = blockSize;
    if (width1 < bs && !mem) bs = BlockedMultInnerBlockSize(width1, bs);

    // Own scratch, when the caller gives none, and the transposed panel are declared before
    // the team and so freed only after the team has stopped its workers.
    // Accumulator, block product and copied A rows for every row of a step: the caller's mem
    // when it holds them, own scratch otherwise.
    const int32_t stepRows = std::min(height1, cMaxStepRows);
    const int64_t blockDoubles = int64_t(stepRows) * bs;
    TMtxScratch own, panelOwn;
    double* scratch =
        mem && 3 * blockDoubles * 8 <= BlockMultMemSize(bs) ? mem : own.Align(3 * blockDoubles * 8);
    if (!scratch) throw std::bad_alloc();
    TSpinMultStep proto;
    proto.op = op;
    proto.accumulator = scratch;
    proto.blockProduct = scratch + blockDoubles;
    proto.copiedA = scratch + 2 * blockDoubles;
    proto.destLineWidth = destLineWidth;
    proto.blockSize = bs;
    proto.blockLineWidth = CheckedMul(bs, 8);
    proto.innerSize = width1;
    proto.LineWidth1 = LineWidth1;
    proto.LineWidth2 = LineWidth2;
    proto.destAligned = IsAligned(dest, kTransposedB ? 16 : 32);
    proto.transposedProduct = kTransposedB;
    if constexpr (!kTransposedB) {
        // A*B reads B through a transposed copy of one column block: bs rows of width1.
        proto.panelLineWidth = CheckedMul(CheckedAdd(width1, 3) / 4 * 4, 8);
        proto.transposedB = panelOwn.Align(int64_t(std::min(bs, cols)) * proto.panelLineWidth);
        if (!proto.transposedB) throw std::bad_alloc();
    }

    TSpinTeam team(proto, n);
    TSpinMultStep& step = team.Step();
    for (int32_t c = 0; c < cols;) {
        const int32_t cw = std::min(bs, cols - c);
        step.colSize = cw;
        if constexpr (!kTransposedB) {
            step.b = mt2 + c;
            step.step = skTranspose;
            team.RunStep();
        } else {
            step.b = RowAt(mt2, LineWidth2, c);
        }
        step.step = skMultiply;
        for (int32_t r = 0; r < height1;) {
            const int32_t rh = std::min(stepRows, height1 - r);
            step.rowSize = rh;
            step.a = RowAt(mt1, LineWidth1, r);
            step.destBlock = RowAt(dest, destLineWidth, r) + c;
            team.RunStep();
            r += rh;
        }
        c += cw;
    }
    team.Finish();
}

} // namespace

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
