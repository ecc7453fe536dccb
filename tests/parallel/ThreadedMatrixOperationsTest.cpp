/*
 * Checks the threaded matrix products and the threaded matrix times vector routine in two ways:
 * how the work is cut into records, and whether the results equal those of a single-threaded
 * reference. The cutting tests call the grid functions directly with made-up operand addresses and
 * read the offsets back, so no product runs there. The result tests choose between the spinning
 * and the task split design through the processor counts in force, which TProcessorCounts sets for
 * a scope. The rest covers refused arguments that must leave dest as it was, a missing pool, and
 * products that run inside pool tasks or from several threads at once.
 */
#include "voralin/parallel/ThreadedMatrixOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/BusyWorkers.h"
#include "support/GuardedBlock.h"
#include "support/PoolFixture.h"
#include "support/ProcessorCounts.h"
#include "support/ProductOperands.h"
#include "support/TimeoutGuard.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/parallel/MtxThreadPool.h"
#include "voralin/parallel/SpinningMatrixMult.h"

namespace voralin {
namespace {

using namespace std::chrono_literals;
using voralin::testing::KindName;
using voralin::testing::RunWithTimeout;
using voralin::testing::TBusyWorkers;
using voralin::testing::ThreadedProductOf;
using voralin::testing::TProcessorCounts;
using voralin::testing::TProductOperands;
using voralin::testing::TProductShape;

// Tests that need a running pool derive from this or use it directly. The grid and error tests use
// plain TEST instead, and the one for the missing pool depends on that.
class PoolFixture : public voralin::testing::TWithPool {};

// ---- how the work is cut ----

TEST(ThreadedMultTaskCount, GrowsWithWholeBlocksUpToTheProcessorCount) {
    // The cap is the logical count, not the physical one: 2048 / 128 is 16 for the rows and 16 for
    // the columns, and the 32 comes out as 8, not 4.
    const TProcessorCounts counts(8, 4);
    struct TCase {
        int32_t inner, rows, cols, bs, want;
    } cases[] = {
        {100, 100, 100, 128, 1},    // everything within one block
        {300, 300, 300, 128, 4},    // 2 + 2 whole blocks
        {2048, 2048, 2048, 128, 8}, // capped at L
        {200, 10, 10, 128, 1},      // no whole block: raised to 1
        {50, 300, 100, 128, 3},     // only the rows exceed a block: rows/bs + 1
        {10, 1000, 10, 128, 8},     // ... capped at L
        {50, 128, 100, 128, 1},     // rows fit in one block
        {129, 100, 100, 128, 1},    // a longer inner length alone: 0 whole blocks, raised to 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThreadedMultTaskCount(c.inner, c.rows, c.cols, c.bs), c.want)
            << c.inner << " " << c.rows << " " << c.cols;
}

// The rule depends on the bound kernels as well as on the processor counts, so the test first
// binds the FMA family and at its end rebinds the best set for the tests that follow.
TEST(PreferSpinningMult, WithoutSMTAlwaysOtherwiseBetween512And1024) {
    // The rule of the families whose products run block by block.
    InitMathFunctions(isFMA, false);
    {
        // The same logical and physical count means no SMT, and then the size plays no part: both
        // a tiny and a long thin result prefer spinning. The braces end this setting before the
        // SMT one is made.
        const TProcessorCounts noSMT(8, 8);
        EXPECT_TRUE(PreferSpinningMult(10, 10));
        EXPECT_TRUE(PreferSpinningMult(4000, 3));
    }
    const TProcessorCounts smt(8, 4);
    // With SMT both sizes must lie strictly between the limits. 513 x 1023 is the widest spread
    // that passes; 512 x 600 fails by its width alone and 600 x 1024 by its height alone.
    struct TCase {
        int32_t w, h;
        bool want;
    } cases[] = {{600, 600, true},  {513, 1023, true},   {512, 600, false}, {600, 1024, false},
                 {300, 300, false}, {2048, 2048, false}, {600, 2000, false}};
    for (const auto& c : cases)
        EXPECT_EQ(PreferSpinningMult(c.w, c.h), c.want) << c.w << " x " << c.h;
    InitMathFunctions(BestInstrSet(), false);
}

// The packed products of AVX-512 take whole chunks: the task split, with or without SMT.
TEST(PreferSpinningMult, NeverWithTheAVX512Kernels) {
    InitMathFunctions(isAVX512, false);
    // Asking for AVX-512 does not guarantee it gets bound, so the set in force is read back; with
    // other kernels the expectations below would not hold.
    if (CurrentInstrSet() != isAVX512) GTEST_SKIP() << "AVX-512 kernels are not bound here";
    for (const auto& [logical, physical] : {std::pair{8, 8}, std::pair{8, 4}}) {
        const TProcessorCounts counts(logical, physical);
        // 600 x 600 is a size that spins with SMT under the FMA kernels, and 10 x 10 one that
        // spins without SMT. Both must be refused here for either pair of counts.
        EXPECT_FALSE(PreferSpinningMult(600, 600));
        EXPECT_FALSE(PreferSpinningMult(10, 10));
    }
    InitMathFunctions(BestInstrSet(), false);
}

// One expected cut of a product. The shape is given as inner length, result rows and result
// columns, whatever way the kind stores its operands.
struct TGridCase {
    const char* name;
    TThreadedMultKind kind;
    TProductShape shape;
    int32_t count, rowChunk, colChunk; // records, and the first record's result rows / columns
};

// An odd size shows the rounding: 301 rows are cut 151 + 150 for A*B but 152 + 149 for the other
// two kinds, and 301 columns 152 + 149 for all three. In EmptyRowChunksSkipped the task count is
// 8, cut as 4 row by 2 column chunks; 5 rows in chunks of 2 give 2, 2, 1 and 0, so the empty
// fourth is dropped and 3 * 2 = 6 records remain.
const TGridCase kGridCases[] = {
    {"TwoByTwo", tmAB, {300, 300, 300}, 4, 150, 150},
    {"RaggedABRowsNotEven", tmAB, {301, 301, 301}, 4, 151, 152},
    {"RaggedABtRowsEven", tmABt, {301, 301, 301}, 4, 152, 152},
    {"RaggedAtBRowsEven", tmAtB, {301, 301, 301}, 4, 152, 152},
    {"ThreeRowChunks", tmAB, {50, 300, 100}, 3, 100, 100},
    {"EmptyRowChunksSkipped", tmABt, {10, 5, 2000}, 6, 2, 1000},
    {"SingleChunk", tmAtB, {100, 100, 100}, 1, 100, 100},
};

class ThreadedMultGridTest : public ::testing::TestWithParam<TGridCase> {};

// The chunks tile the result exactly, and each chunk's operands are the matching rows and
// columns of A and B.
TEST_P(ThreadedMultGridTest, ChunksTileTheResult) {
    const TGridCase& c = GetParam();
    const TProcessorCounts counts(8, 4);
    TProductOperands ops(c.kind, c.shape, 1);
    auto& dest = ops.Dest();
    std::array<TThreadedMultTask, 64> recs;
    // Fake operand bases let the test read row and column offsets off the pointers.
    const int32_t lw1 = 8 * 4096, lw2 = 8 * 8192;
    // Only dest is real memory. The grid may calculate with these three addresses but must not
    // read or write through them. Different line widths for A and B make a mix-up of the two
    // strides show in the offsets.
    const double* a = reinterpret_cast<const double*>(uintptr_t(1) << 40);
    const double* b = reinterpret_cast<const double*>(uintptr_t(1) << 41);
    double* mem = reinterpret_cast<double*>(uintptr_t(1) << 42);
    const int32_t n =
        ThreadedMultGrid(c.kind, recs.data(), dest.Start(), dest.LineWidth(), a, b, ops.AWidth(),
                         ops.AHeight(), ops.BWidth(), ops.BHeight(), lw1, lw2, 128, doSub, mem);
    ASSERT_EQ(n, c.count);
    // Skipped empty chunks can only lower the number of records, so scratch sized by the task
    // count is enough for the grid.
    EXPECT_LE(n, ThreadedMultTaskCount(c.shape.inner, c.shape.rows, c.shape.cols, 128));
    std::vector<int> covered(size_t(c.shape.rows) * c.shape.cols, 0);
    for (int32_t i = 0; i < n; ++i) {
        const TThreadedMultTask& t = recs[size_t(i)];
        const auto off =
            (reinterpret_cast<const char*>(t.dest) - reinterpret_cast<const char*>(dest.Start()));
        // The byte offset of a chunk splits into whole lines and a rest within the line. With a
        // line width of 2432 bytes, for example, offset 366000 is row 150 with 1200 bytes left,
        // which is column 150.
        const int32_t row0 = int32_t(off / dest.LineWidth());
        const int32_t col0 = int32_t(off % dest.LineWidth() / 8);
        // Result rows are A's rows, except for At*B, where they are A's stored columns. Likewise
        // the result columns are B's stored rows for A*Bt.
        const int32_t rows = c.kind == tmAtB ? t.width1 : t.height1;
        const int32_t cols = c.kind == tmABt ? t.height2 : t.width2;
        if (i == 0) {
            EXPECT_EQ(rows, c.rowChunk);
            EXPECT_EQ(cols, c.colChunk);
        }
        const auto aOff = reinterpret_cast<const char*>(t.mt1) - reinterpret_cast<const char*>(a);
        const auto bOff = reinterpret_cast<const char*>(t.mt2) - reinterpret_cast<const char*>(b);
        // Moving down one result row moves A by a whole line, but by a single element of 8 bytes
        // for At*B. B follows the result column the same way: by one element, or by a line for
        // A*Bt, where column 1000 is 65536 * 1000 bytes into B.
        EXPECT_EQ(aOff, c.kind == tmAtB ? 8 * row0 : int64_t(lw1) * row0) << "record " << i;
        EXPECT_EQ(bOff, c.kind == tmABt ? int64_t(lw2) * col0 : 8 * col0) << "record " << i;
        EXPECT_EQ(t.op, doSub);
        EXPECT_EQ(t.blockSize, 128);
        // Each record owns its own slice of the scratch, found by its index, so that tasks running
        // at the same time do not write into each other's blocks.
        EXPECT_EQ(t.mem, mem + i * ThreadedMultTaskMemDoubles(128));
        for (int32_t y = row0; y < row0 + rows; ++y)
            for (int32_t x = col0; x < col0 + cols; ++x)
                ++covered[size_t(y) * c.shape.cols + x];
    }
    // A gap between chunks leaves a 0 and an overlap a 2 or more, so a count of exactly 1
    // everywhere proves the tiling.
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), int64_t(covered.size()));
}

INSTANTIATE_TEST_SUITE_P(Shapes, ThreadedMultGridTest, ::testing::ValuesIn(kGridCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- results ----

struct TProductCase {
    TProductShape shape;
    int32_t bs;
    TMatrixMultDestOperation op;
    // Whether the case hands in its own scratch; otherwise the product is called with a null
    // pointer.
    bool callerMem;
    bool aligned;
};

const TProductCase kProductCases[] = {
    {{300, 300, 300}, 128, doNone, false, false},
    {{130, 257, 131}, 128, doAdd, false, true},
    {{257, 37, 513}, 128, doSub, false, false},
    {{3, 400, 260}, 128, doNone, false, true}, // inner shorter than a block: power-of-two size
    {{200, 700, 3}, 128, doAdd, false, false}, // result narrower than 4 columns
    {{129, 129, 129}, 48, doSub, true, false},
    {{301, 203, 250}, 64, doNone, true, true},
    {{64, 100, 100}, 128, doAdd, false, false}, // one chunk only
    {{130, 60, 131}, 48, doAdd, true, false},   // few rows: spinning scratch fits caller mem
    {{20, 1100, 9}, 128, doSub, false, true},   // tall: several row steps
};

// The design is not passed to the product. It stands for the processor counts a test sets up:
// equal logical and physical counts for spinning, fewer physical ones for the task split.
enum TDesign { dsSpinning, dsTaskSplit };

struct TProductParam {
    TDesign design;
    TThreadedMultKind kind;
    TProductCase c;
};

// Crosses 2 designs, 3 kinds and 10 cases into 60 parameters, the case changing fastest. Index 42
// is therefore 30 spinning ones, then 10 of the first kind, then the third case: task split, At*B,
// shape 257, 37, 513.
std::vector<TProductParam> ProductParams() {
    std::vector<TProductParam> params;
    for (TDesign d : {dsSpinning, dsTaskSplit})
        for (TThreadedMultKind k : {tmAB, tmAtB, tmABt})
            for (const auto& c : kProductCases)
                params.push_back({d, k, c});
    return params;
}

// Caller scratch large enough for either design.
std::vector<double> CallerMem(const TProductCase& c) {
    // The task split needs one slice for each task, and there are at most as many tasks as logical
    // processors. The spinning need comes in bytes, hence the division by 8 before the larger of
    // the two is taken.
    const int64_t chunks = std::max(numCPUCores, 1) * ThreadedMultTaskMemDoubles(c.bs);
    return std::vector<double>(size_t(std::max<int64_t>(chunks, BlockMultMemSize(c.bs) / 8)));
}

class ThreadedProductTest : public PoolFixture,
                            public ::testing::WithParamInterface<TProductParam> {
protected:
    // Spinning: no two logical processors share a core. Task split: they do (the cases stay
    // outside 512 ... 1024).
    void RunCase() {
        const TProductParam& p = GetParam();
        // The logical count stays that of the machine, so the shares match the workers the pool
        // really has. The lower bound of 1 keeps the halved count from becoming 0 on a single
        // processor.
        const TProcessorCounts counts(
            numCPUCores, p.design == dsSpinning ? numCPUCores : std::max(1, numCPUCores / 2));
        TProductOperands ops(p.kind, p.c.shape, 7, p.c.aligned);
        std::vector<double> mem = p.c.callerMem ? CallerMem(p.c) : std::vector<double>();
        ops.Run(ThreadedProductOf(p.kind), p.c.bs, p.c.op, p.c.callerMem ? mem.data() : nullptr);
        // The reference gets the same block size and store mode as the threaded product, so that
        // the two differ only in how the work is shared out.
        ops.RunReference(p.c.bs, p.c.op);
        EXPECT_TRUE(ops.MatchesReference());
    }
};

TEST_P(ThreadedProductTest, EqualsTheBlockedProduct) {
    // A share that waits for a worker that never comes would hang the whole test program; the time
    // limit turns that into a failure.
    RunWithTimeout(120s, [this] { RunCase(); });
}

TEST_P(ThreadedProductTest, EqualsTheBlockedProductWithEveryWorkerBusy) {
    RunWithTimeout(120s, [this] {
        // The workers stay occupied until the end of this lambda, so the product has to finish on
        // the calling thread. The assertion makes sure that this state was reached before the case
        // runs.
        TBusyWorkers busy;
        ASSERT_TRUE(busy.AllBusy());
        RunCase();
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadedProductTest, ::testing::ValuesIn(ProductParams()),
                         [](const auto& info) {
                             // The index keeps the names unique, as several cases share the same
                             // design and kind.
                             const TProductParam& p = info.param;
                             return std::string(p.design == dsSpinning ? "Spin" : "Split") +
                                    KindName(p.kind) + "_" + std::to_string(info.index);
                         });

// A short form called through the Ex parameter list (block size and scratch are its own).
template <auto kShortForm>
void ShortFormAsEx(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                   int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                   int32_t LineWidth1, int32_t LineWidth2, int32_t, TMatrixMultDestOperation op,
                   double*) {
    // The two unnamed parameters, block size and scratch, are dropped here. The wrapper exists so
    // that a short form fits the function type that TProductOperands::Run takes.
    kShortForm(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1,
               LineWidth2, op);
}

TEST_F(PoolFixture, ShortFormsPassTheStoreMode) {
    for (TThreadedMultKind kind : {tmAB, tmAtB, tmABt})
        for (TMatrixMultDestOperation op : {doNone, doAdd, doSub}) {
            TProductOperands ops(kind, {150, 260, 270}, 3);
            // Each instantiation is an ordinary function with the Ex parameter list, so one
            // pointer type serves all three kinds.
            const TMatrixBlockedMultfunc shortForm =
                kind == tmAB    ? &ShortFormAsEx<&ThreadedMatrixMult>
                : kind == tmAtB ? &ShortFormAsEx<&ThreadedMatrixMultT1>
                                : &ShortFormAsEx<&ThreadedMatrixMultT2>;
            // The 0 never reaches the product, because the wrapper drops it; passed to the full
            // form, it would raise the block size assertion. The reference uses BlockedMultSize,
            // the setting the short form has to follow.
            ops.Run(shortForm, 0, op, nullptr);
            ops.RunReference(BlockedMultSize, op);
            EXPECT_TRUE(ops.MatchesReference()) << KindName(kind) << " op " << int(op);
        }
}

// ---- failures ----

TEST(ThreadedProductErrors, NeedThePoolOnceMoreThanOneChunk) {
    for (TDesign design : {dsSpinning, dsTaskSplit})
        for (TThreadedMultKind kind : {tmAB, tmAtB, tmABt}) {
            // With 8 logical processors this shape splits into 300 / 128 + 300 / 128 = 4 tasks, so
            // either design has to ask for workers. The small shape further down stays within one
            // block of 128 in every direction.
            const TProcessorCounts counts(8, design == dsSpinning ? 8 : 4);
            TProductOperands ops(kind, {300, 300, 300}, 5);
            try {
                ops.Run(ThreadedProductOf(kind), 128, doNone, nullptr);
                ADD_FAILURE() << KindName(kind) << " ran without a pool";
            } catch (const EAssertionFailed& e) {
                EXPECT_EQ(e.Message(),
                          "Error thread pool not initialized. Call InitMtxThreadPool first");
            }
            // A product of one chunk needs no pool.
            TProductOperands small(kind, {60, 70, 80}, 5);
            small.Run(ThreadedProductOf(kind), 128, doNone, nullptr);
            small.RunReference(128, doNone);
            EXPECT_TRUE(small.MatchesReference());
        }
}

TEST_F(PoolFixture, BadArgumentsRaiseTheBlockedMessagesAndWriteNothing) {
    for (TDesign design : {dsSpinning, dsTaskSplit})
        for (TThreadedMultKind kind : {tmAB, tmAtB, tmABt}) {
            const TProcessorCounts counts(8, design == dsSpinning ? 8 : 4);
            const std::string name =
                std::string(design == dsSpinning ? "spin " : "split ") + KindName(kind);
            TProductOperands ops(kind, {300, 300, 300}, 5);
            auto& d = ops.Dest();
            // One snapshot serves all the refused calls below and is compared once at the end, so
            // a write by a single one of them shows.
            const std::vector<double> before = d.Raw();
            const TMatrixBlockedMultfunc fn = ThreadedProductOf(kind);
            // The operands share memory with dest, which is harmless only because each call has to
            // be refused before it reads or writes elements.
            const double* a = d.Start(); // any readable block of the right size will do
            // A call that raises nothing yields an empty text, which differs from each expected
            // message and so fails the comparison.
            const auto message = [&](const std::function<void()>& call) -> std::string {
                try {
                    call();
                } catch (const EAssertionFailed& e) {
                    return e.Message();
                }
                return "";
            };
            // Inner lengths differ.
            const int32_t w2 = kind == tmABt ? 299 : 300, h2 = kind == tmABt ? 300 : 299;
            EXPECT_EQ(message([&] {
                          fn(d.Start(), d.LineWidth(), a, a, 300, 300, w2, h2, d.LineWidth(),
                             d.LineWidth(), 128, doNone, nullptr);
                      }),
                      "Dimension error")
                << name;
            // A negative size (the others consistent with it) is a dimension error as in the
            // blocked products, not a failed allocation, an empty grid or a silent return.
            for (int32_t which = 0; which < 3; ++which) {
                // The sizes of B are derived from the negative one so that the inner lengths still
                // agree. For A*B with w1 = -300, h2 becomes -300 as well, and only a test of the
                // sign itself can refuse the call.
                int32_t w1 = 300, h1 = 300, o = 300;
                (which == 0 ? w1 : which == 1 ? h1 : o) = -300;
                // B: inner x o for A*B, h1 x o for At*B (both stored o wide), o x w1 for A*Bt.
                const int32_t w2 = kind == tmABt ? w1 : o;
                const int32_t h2 = kind == tmABt ? o : kind == tmAtB ? h1 : w1;
                EXPECT_EQ(message([&] {
                              fn(d.Start(), d.LineWidth(), a, a, w1, h1, w2, h2, d.LineWidth(),
                                 d.LineWidth(), 128, doNone, nullptr);
                          }),
                          "Dimension error")
                    << name << " negative size " << which;
            }
            // A dest line width too short for the whole result but long enough for a chunk.
            EXPECT_EQ(message([&] {
                          // 1600 bytes hold 200 elements: enough for a chunk of 150 columns, too
                          // few for the 300 of the result. A check made for each chunk alone would
                          // let this pass, so it has to be made on the whole product.
                          fn(d.Start(), 8 * 200, a, a, 300, 300, 300, 300, d.LineWidth(),
                             d.LineWidth(), 128, doNone, nullptr);
                      }),
                      "Line widths do not match")
                << name;
            // Block size 1 is refused in every form, also where a plain chunk would otherwise
            // run with the block size setting in its place.
            for (const TMatrixMultDestOperation op : {doNone, doAdd})
                EXPECT_EQ(message([&] {
                              fn(d.Start(), d.LineWidth(), a, a, 300, 300, 300, 300, d.LineWidth(),
                                 d.LineWidth(), 1, op, nullptr);
                          }),
                          "Error blocksize must be at least 2")
                    << name << " op " << int(op);
            // No block at all: the assertion, not a division by the block size in the task count.
            EXPECT_EQ(message([&] {
                          fn(d.Start(), d.LineWidth(), a, a, 300, 300, 300, 300, d.LineWidth(),
                             d.LineWidth(), 0, doNone, nullptr);
                      }),
                      "Error blocksize must be at least 2")
                << name;
            EXPECT_EQ(d.Raw(), before) << name;
        }
}

TEST_F(PoolFixture, MatrixVecMultRefusesNegativeSizesAndWritesNothing) {
    const TProcessorCounts counts(4, 4);
    testing::TGuardedBlock a(8, 40, {.guard = 5.0}), v(1, 8, {.guard = 5.0}),
        d(1, 40, {.guard = 5.0});
    // The known fill goes in before the snapshot, so an untouched dest is all 3.0 within the block
    // and any result written would stand out.
    d.Fill(3.0);
    const std::vector<double> before = d.Raw();
    // Each pair makes one size negative and keeps the other valid, so both checks are needed to
    // pass.
    for (const auto& [width, height] : {std::pair{8, -40}, std::pair{-8, 40}}) {
        try {
            ThreadedMatrixVecMult(d.Start(), d.LineWidth(), a.Start(), v.Start(), width, height,
                                  a.LineWidth(), v.LineWidth(), 1.0, 0.0);
            ADD_FAILURE() << width << " x " << height << ": no assertion";
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), "Dimension error");
        }
    }
    EXPECT_EQ(d.Raw(), before);
}

TEST_F(PoolFixture, ZeroDimensionLeavesDestUntouched) {
    for (TDesign design : {dsSpinning, dsTaskSplit})
        for (TThreadedMultKind kind : {tmAB, tmAtB, tmABt}) {
            const TProcessorCounts counts(8, design == dsSpinning ? 8 : 4);
            TProductOperands ops(kind, {300, 300, 300}, 5);
            auto& d = ops.Dest();
            const std::vector<double> before = d.Raw();
            // A is 0 wide and 300 high, B 300 wide and 0 high. The inner lengths agree only for
            // A*B; for the other two kinds they are 300 and 0. The return on a zero size must
            // therefore come before the check that raises a dimension error.
            ThreadedProductOf(kind)(d.Start(), d.LineWidth(), d.Start(), d.Start(), 0, 300, 300, 0,
                                    d.LineWidth(), d.LineWidth(), 128, doNone, nullptr);
            EXPECT_EQ(d.Raw(), before);
        }
}

// ---- concurrency ----

struct TNestedProductRec {
    TThreadedMultKind kind;
    uint64_t seed;
    // Starts as false, so a product that never ran counts as failed.
    bool ok = false;
};

// Has the signature of a pool task but is also called directly. Each call builds its own operands
// and writes only to its own record, so calls on different records need no lock. The outcome is
// left in ok for the waiting thread to check.
void NestedProduct(void* r) {
    auto* rec = static_cast<TNestedProductRec*>(r);
    TProductOperands ops(rec->kind, {260, 270, 280}, rec->seed);
    ops.Run(ThreadedProductOf(rec->kind), 128, doAdd, nullptr);
    ops.RunReference(128, doAdd);
    rec->ok = ops.MatchesReference();
}

TEST_F(PoolFixture, ProductsNestedInPoolTasksFinish) {
    for (TDesign design : {dsSpinning, dsTaskSplit}) {
        // Half the processors plus one stays below the logical count from 3 processors up, for
        // example 5 of 8, which reads as SMT.
        const TProcessorCounts counts(numCPUCores,
                                      design == dsSpinning ? numCPUCores : numCPUCores / 2 + 1);
        RunWithTimeout(120s, [] {
            std::vector<TNestedProductRec> recs;
            // All records are added before the first task gets a pointer to one; a later push_back
            // could move the vector's storage and leave that pointer dangling.
            for (int i = 0; i < 6; ++i)
                recs.push_back({TThreadedMultKind(i % 3), uint64_t(i)});
            TRef<IAsyncCallGroup> group = CreateTaskGroup();
            // Stops one short: five records go to the pool and the calling thread computes the
            // sixth meanwhile, so products from a task and from outside compete for the same
            // workers.
            for (size_t i = 0; i + 1 < recs.size(); ++i)
                group->AddTaskRec(&NestedProduct, &recs[i]);
            NestedProduct(&recs.back());
            // The results may be read, and recs may go out of scope, only after all tasks have
            // ended.
            group->SyncAll();
            for (const auto& rec : recs)
                EXPECT_TRUE(rec.ok) << KindName(rec.kind) << " seed " << rec.seed;
        });
    }
}

TEST_F(PoolFixture, ConcurrentProductsFromSeveralThreadsFinish) {
    RunWithTimeout(120s, [] {
        std::vector<TNestedProductRec> recs;
        for (int i = 0; i < 4; ++i)
            recs.push_back({i % 2 ? tmABt : tmAB, uint64_t(10 + i)});
        std::vector<std::thread> threads;
        // The threads hold references into recs, which is no longer resized from here on.
        for (auto& rec : recs)
            threads.emplace_back([&rec] {
                // The first round must run although ok is still false. After that a failed round
                // ends the loop, since a later success would overwrite the failure.
                for (int round = 0; round < 3 && (round == 0 || rec.ok); ++round)
                    NestedProduct(&rec);
            });
        for (auto& t : threads)
            t.join();
        for (const auto& rec : recs)
            EXPECT_TRUE(rec.ok) << KindName(rec.kind) << " seed " << rec.seed;
    });
}

// ---- matrix times vector ----

TEST(ThreadedVecMultGrid, RowRangesOfAtLeastEightUpToTheProcessorCount) {
    // A range has the height divided by L, rounded up, but at least 8 rows, and the last one takes
    // what is left. Height 101 with L = 4 gives 26, 26, 26 and 23; height 10 would give 3 and is
    // raised to 8, leaving 2.
    struct TCase {
        int32_t L, height;
        std::vector<int32_t> rows; // per record
    } cases[] = {
        {4, 10, {8, 2}},
        {4, 8, {8}},
        {4, 16, {8, 8}},
        {4, 100, {25, 25, 25, 25}},
        {4, 101, {26, 26, 26, 23}},
        {8, 1, {1}},
        {3, 1000, {334, 334, 332}},
    };
    std::array<TThreadedVecMultTask, 64> recs;
    for (const auto& c : cases) {
        const TProcessorCounts counts(c.L, c.L);
        // Made-up addresses again: the grid only calculates with them. The line widths 16, 48 and
        // 24 differ so that each one can be told apart in the records.
        double* dest = reinterpret_cast<double*>(uintptr_t(1) << 40);
        const double* a = reinterpret_cast<const double*>(uintptr_t(1) << 41);
        const double* v = reinterpret_cast<const double*>(uintptr_t(1) << 42);
        const int32_t n =
            ThreadedVecMultGrid(recs.data(), dest, 16, a, v, 5, c.height, 48, 24, 2.0, 3.0);
        ASSERT_EQ(n, int32_t(c.rows.size())) << "L " << c.L << " height " << c.height;
        int32_t row0 = 0;
        for (int32_t i = 0; i < n; ++i) {
            const TThreadedVecMultTask& t = recs[size_t(i)];
            EXPECT_EQ(t.height, c.rows[size_t(i)]);
            // Offsets follow the rows handed out so far. For height 10 the second record starts at
            // row 8, which is 128 bytes into dest and 384 into the matrix.
            EXPECT_EQ(reinterpret_cast<char*>(t.dest) - reinterpret_cast<char*>(dest), 16 * row0);
            EXPECT_EQ(reinterpret_cast<const char*>(t.mt1) - reinterpret_cast<const char*>(a),
                      48 * row0);
            // Every result row needs the whole vector, so the records share it from its start.
            EXPECT_EQ(t.v, v);
            EXPECT_EQ(t.width, 5);
            EXPECT_EQ(t.LineWidthMT, 48);
            EXPECT_EQ(t.LineWidthV, 24);
            EXPECT_EQ(t.alpha, 2.0);
            EXPECT_EQ(t.beta, 3.0);
            row0 += t.height;
        }
        EXPECT_EQ(row0, c.height);
    }
}

TEST_F(PoolFixture, VecMultEqualsTheSingleThreadedProduct) {
    using voralin::testing::TGuardedBlock;
    // The fixed 4 gives the same cut on every machine, and numCPUCores the real one. Heights 7 to
    // 9 lie around the smallest range of 8 rows, where a second record first appears.
    for (int32_t L : {4, numCPUCores})
        for (int32_t height : {1, 7, 8, 9, 10, 64, 333, 1000}) {
            const TProcessorCounts counts(L, L);
            const int32_t width = 37;
            std::mt19937_64 rng(static_cast<uint64_t>(height));
            TGuardedBlock a(width, height, {.guard = 5.0});
            TGuardedBlock v(1, width, {.guard = 5.0, .pad = 2}); // a strided column
            TGuardedBlock dest(1, height, {.guard = 5.0, .pad = 4});
            TGuardedBlock ref(1, height, {.guard = 5.0, .pad = 4});
            a.Randomize(rng);
            v.Randomize(rng);
            dest.Randomize(rng);
            // The old contents of dest enter the result through the factor -2.0, so both runs must
            // start from the same values.
            for (int32_t y = 0; y < height; ++y)
                ref(0, y) = dest(0, y);
            ThreadedMatrixVecMult(dest.Start(), dest.LineWidth(), a.Start(), v.Start(), width,
                                  height, a.LineWidth(), v.LineWidth(), 0.5, -2.0);
            // The kernel takes the two line widths before width and height, the threaded form
            // after them. All four are integers, so the compiler would not notice a swap.
            MatrixMtxVecMult(ref.Start(), ref.LineWidth(), a.Start(), v.Start(), a.LineWidth(),
                             v.LineWidth(), width, height, 0.5, -2.0);
            // Compared within a tolerance, 64 * 37 * 1e-16 or about 2.4e-13, and not to the bit.
            for (int32_t y = 0; y < height; ++y)
                ASSERT_NEAR(dest(0, y), ref(0, y), 64 * width * 1e-16)
                    << "L " << L << " height " << height << " row " << y;
            EXPECT_TRUE(dest.GuardsIntact());
        }
}

} // namespace
} // namespace voralin
