// The chunked element-wise routines against their kernels on the same input: shapes on both
// sides of the stay-on-caller sizes, widths that are no multiple of 4 and line widths with
// padding; how the chunks are cut; callback exceptions; what needs the pool.
#include "voralin/parallel/ThreadedMatrixOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ExpectAssertion.h"
#include "support/PoolFixture.h"
#include "support/ProcessorCounts.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/winCPUInfo.h"

namespace voralin {
namespace {

using voralin::testing::ExpectAssertion;
using voralin::testing::TProcessorCounts;

// A block whose rows are padded by 3 doubles (so that a line width is no multiple of 32 bytes),
// filled with values that differ from element to element, NaN in the padding.
struct TBlock {
    int32_t w, h, stride;
    std::vector<double> v;

    TBlock(int32_t width, int32_t height, uint32_t seed, double lo = -2.0, double hi = 2.0)
        : w(width), h(height), stride(width + 3),
          v(size_t(stride) * size_t(std::max(height, 1)), std::nan("")) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> dist(lo, hi);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                (*this)(x, y) = dist(gen);
    }
    double& operator()(int32_t x, int32_t y) { return v[size_t(y) * stride + x]; }
    double* Data() { return v.data(); }
    int32_t LineWidth() const { return stride * 8; }
    // The elements and the padding, NaN compared as equal.
    bool SameAs(const TBlock& o) const {
        return std::equal(v.begin(), v.end(), o.v.begin(), o.v.end(), [](double a, double b) {
            return a == b || (std::isnan(a) && std::isnan(b));
        });
    }
};

// Runs one routine and its kernel on equal copies of the inputs; dest / its copy are compared.
struct TOp {
    const char* name;
    // (threaded?, dest, A, B, C): both forms get fresh copies of the same blocks.
    std::function<void(bool, TBlock&, TBlock&, TBlock&, TBlock&)> run;
    // The result's shape for a w x h input: {w, h} unless the routine reduces.
    std::function<std::pair<int32_t, int32_t>(int32_t, int32_t)> destShape;
};

std::pair<int32_t, int32_t> SameShape(int32_t w, int32_t h) {
    return {w, h};
}

void Square(double& x) {
    x = x * x;
}

const TOp kOps[] = {
    {"Add",
     [](bool thr, TBlock& d, TBlock& a, TBlock& b, TBlock&) {
         (thr ? ThreadedMatrixAdd : MatrixAdd)(d.Data(), d.LineWidth(), a.Data(), b.Data(), a.w,
                                               a.h, a.LineWidth(), b.LineWidth());
     },
     SameShape},
    {"Sub",
     [](bool thr, TBlock& d, TBlock& a, TBlock& b, TBlock&) {
         (thr ? ThreadedMatrixSub : MatrixSub)(d.Data(), d.LineWidth(), a.Data(), b.Data(), a.w,
                                               a.h, a.LineWidth(), b.LineWidth());
     },
     SameShape},
    {"AddAndScale",
     [](bool thr, TBlock&, TBlock& a, TBlock&, TBlock&) {
         (thr ? ThreadedMatrixAddAndScale : MatrixAddAndScale)(a.Data(), a.LineWidth(), a.w, a.h,
                                                               0.25, -3.0);
     },
     SameShape},
    {"Reciprocal",
     [](bool thr, TBlock&, TBlock& a, TBlock&, TBlock&) {
         (thr ? ThreadedMatrixReciprocal : MatrixReciprocal)(a.Data(), a.LineWidth(), a.w, a.h);
     },
     SameShape},
    {"ScaledDiffMult",
     [](bool thr, TBlock& d, TBlock& a, TBlock& b, TBlock& c) {
         (thr ? ThreadedMatrixScaledDiffMult
              : MatrixScaledDiffMult)(d.Data(), d.LineWidth(), a.Data(), b.Data(), c.Data(), a.w,
                                      a.h, a.LineWidth(), b.LineWidth(), c.LineWidth(), 0.7);
     },
     SameShape},
    {"Func",
     [](bool thr, TBlock&, TBlock& a, TBlock&, TBlock&) {
         if (thr)
             ThreadedMatrixFunc(a.Data(), a.LineWidth(), a.w, a.h, TMatrixFunc(&Square));
         else
             MatrixFunc(a.Data(), a.LineWidth(), a.w, a.h, TMatrixFunc(&Square));
     },
     SameShape},
    {"SortRows",
     [](bool thr, TBlock&, TBlock& a, TBlock&, TBlock&) {
         if (thr)
             ThreadedMatrixSort(a.Data(), a.LineWidth(), a.w, a.h, true);
         else
             MatrixSort(a.Data(), a.LineWidth(), a.w, a.h, true, nullptr);
     },
     SameShape},
    {"SortColumns",
     [](bool thr, TBlock&, TBlock& a, TBlock&, TBlock&) {
         if (thr)
             ThreadedMatrixSort(a.Data(), a.LineWidth(), a.w, a.h, false);
         else
             MatrixSort(a.Data(), a.LineWidth(), a.w, a.h, false, nullptr);
     },
     SameShape},
    {"MedianRows",
     [](bool thr, TBlock& d, TBlock& a, TBlock&, TBlock&) {
         if (thr)
             ThreadedMatrixMedian(d.Data(), d.LineWidth(), a.Data(), a.LineWidth(), a.w, a.h, true);
         else
             MatrixMedian(d.Data(), d.LineWidth(), a.Data(), a.LineWidth(), a.w, a.h, true,
                          nullptr);
     },
     [](int32_t, int32_t h) {
         return std::pair<int32_t, int32_t>{1, h};
     }},
    {"MedianColumns",
     [](bool thr, TBlock& d, TBlock& a, TBlock&, TBlock&) {
         if (thr)
             ThreadedMatrixMedian(d.Data(), d.LineWidth(), a.Data(), a.LineWidth(), a.w, a.h,
                                  false);
         else
             MatrixMedian(d.Data(), d.LineWidth(), a.Data(), a.LineWidth(), a.w, a.h, false,
                          nullptr);
     },
     [](int32_t w, int32_t) {
         return std::pair<int32_t, int32_t>{w, 1};
     }},
};

struct TShape {
    int32_t w, h;
};

// Around 128 (arithmetic) and around the processor count (callbacks, sorts, medians), with
// chunk counts that do not divide the split length.
const TShape kShapes[] = {{127, 127}, {129, 2},  {2, 129}, {1, 300}, {300, 1},  {7, 9},
                          {9, 3},     {17, 16},  {15, 15}, {16, 17}, {33, 200}, {200, 33},
                          {131, 130}, {3, 1000}, {14, 14}, {1, 1}};

struct TChunkCase {
    const TOp* op;
    TShape shape;
    int32_t logical;
};

std::string CaseName(const ::testing::TestParamInfo<TChunkCase>& info) {
    const TChunkCase& c = info.param;
    return std::string(c.op->name) + "_" + std::to_string(c.shape.w) + "x" +
           std::to_string(c.shape.h) + "_L" + std::to_string(c.logical);
}

std::vector<TChunkCase> AllCases() {
    std::vector<TChunkCase> cases;
    for (const TOp& op : kOps)
        for (const TShape& s : kShapes)
            for (int32_t L : {8, 15})
                cases.push_back({&op, s, L});
    return cases;
}

class ThreadedChunks : public voralin::testing::TWithPool,
                       public ::testing::WithParamInterface<TChunkCase> {};

// Element-wise work splits into whole rows or columns, so the threaded result is the kernel's to
// the bit, padding untouched.
TEST_P(ThreadedChunks, EqualTheKernelOnTheWholeBlock) {
    const TChunkCase& c = GetParam();
    const TProcessorCounts counts(c.logical, c.logical, 3);
    const auto [dw, dh] = c.op->destShape(c.shape.w, c.shape.h);
    TBlock a(c.shape.w, c.shape.h, 1), b(c.shape.w, c.shape.h, 2), k(c.shape.w, c.shape.h, 3);
    TBlock d(dw, dh, 4);
    TBlock a2 = a, b2 = b, k2 = k, d2 = d;
    c.op->run(false, d, a, b, k);
    c.op->run(true, d2, a2, b2, k2);
    EXPECT_TRUE(d.SameAs(d2));
    EXPECT_TRUE(a.SameAs(a2));
}

INSTANTIATE_TEST_SUITE_P(Table, ThreadedChunks, ::testing::ValuesIn(AllCases()), CaseName);

struct TDirectCase {
    const char* name;
    bool t2;
    int32_t inner, rows, cols;
};

const TDirectCase kDirectCases[] = {
    {"AB_Thin", false, 4, 1000, 3},       {"AB_TooFewRows", false, 300, 29, 300},
    {"AB_Ragged", false, 33, 301, 65},    {"ABt_Band", true, 4, 65, 1000},
    {"ABt_TooSmall", true, 4, 40, 40},    {"ABt_Ragged", true, 17, 257, 129},
    {"ABt_OneColumn", true, 300, 300, 1},
};

class ThreadedDirectProducts : public voralin::testing::TWithPool,
                               public ::testing::WithParamInterface<TDirectCase> {};

// Row ranges of a direct product compute every element as the whole product does.
TEST_P(ThreadedDirectProducts, EqualTheWholeProduct) {
    const TDirectCase& c = GetParam();
    TBlock a(c.inner, c.rows, 5);
    TBlock b = c.t2 ? TBlock(c.inner, c.cols, 6) : TBlock(c.cols, c.inner, 6);
    TBlock d(c.cols, c.rows, 7), d2 = d;
    const auto plain = c.t2 ? MatrixMultT2 : MatrixMult;
    const auto threaded = c.t2 ? ThreadedMatrixMultT2Direct : ThreadedMatrixMultDirect;
    plain(d.Data(), d.LineWidth(), a.Data(), b.Data(), a.w, a.h, b.w, b.h, a.LineWidth(),
          b.LineWidth());
    threaded(d2.Data(), d2.LineWidth(), a.Data(), b.Data(), a.w, a.h, b.w, b.h, a.LineWidth(),
             b.LineWidth());
    for (int32_t y = 0; y < c.rows; ++y)
        for (int32_t x = 0; x < c.cols; ++x)
            ASSERT_NEAR(d(x, y), d2(x, y), 1e-13 * c.inner) << x << ", " << y;
    EXPECT_TRUE(std::isnan(d2.v[size_t(c.cols)])); // the padding after row 0
}

INSTANTIATE_TEST_SUITE_P(Table, ThreadedDirectProducts, ::testing::ValuesIn(kDirectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- how the chunks are cut ----

class ChunkedWithPool : public voralin::testing::TWithPool {};

// Each element once, and each chunk seen as a matrix of its own: data is the chunk's corner, x
// and y count from there, chunks are ceil(N / L) rows (columns) of the longer side.
TEST_F(ChunkedWithPool, MatrixReferenceCallbacksSeeEveryElementOnceFromTheirChunk) {
    struct TCase {
        int32_t w, h, L;
    } cases[] = {{9, 3, 8}, {3, 9, 8}, {129, 2, 8}, {5, 40, 15}, {40, 5, 15}};
    for (const TCase& c : cases) {
        const TProcessorCounts counts(c.L, c.L, 3);
        TBlock a(c.w, c.h, 8);
        std::vector<std::atomic<int>> seen(a.v.size());
        std::mutex lock;
        std::set<const double*> corners;
        const double* base = a.Data();
        const int32_t stride = a.stride;
        auto fn = TMatrixMtxRefFuncRef::Make(
            [&](double& value, const PDouble data, int32_t lw, int32_t x, int32_t y) {
                EXPECT_EQ(&value, data + size_t(y) * (lw / 8) + x);
                seen[size_t(&value - base)].fetch_add(1);
                std::lock_guard<std::mutex> hold(lock);
                corners.insert(data);
            });
        ThreadedMatrixFunc(a.Data(), a.LineWidth(), a.w, a.h, fn);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x)
                EXPECT_EQ(seen[size_t(y) * stride + x].load(), 1) << x << ", " << y;
        const bool rows = c.h >= c.w;
        const int32_t N = rows ? c.h : c.w;
        const int32_t per = (N + c.L - 1) / c.L;
        EXPECT_EQ(int32_t(corners.size()), (N + per - 1) / per) << c.w << " x " << c.h;
        for (const double* corner : corners) {
            const auto offset = corner - base;
            EXPECT_EQ(rows ? offset % stride : offset / stride, 0);
            EXPECT_EQ((rows ? offset / stride : offset % stride) % per, 0);
        }
    }
}

// A callback's exception, from whichever chunk, reaches the caller once all chunks have ended;
// the other chunks' elements are done.
TEST_F(ChunkedWithPool, CallbackExceptionsReachTheCaller) {
    for (const int32_t badRow : {0, 100, 299}) {
        TBlock a(4, 300, 9, 1.0, 2.0);
        const double* bad = &a(2, badRow);
        auto fn = TMatrixFuncRef::Make([bad](double& v) {
            if (&v == bad) throw std::runtime_error("bad element");
            v = -v;
        });
        try {
            ThreadedMatrixFunc(a.Data(), a.LineWidth(), a.w, a.h, fn);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "bad element");
        }
        EXPECT_LT(a(0, (badRow + 150) % 300), 0.0); // a row of another chunk was processed
    }
}

// With no physical core count, scaling and medians still complete, in one task.
TEST_F(ChunkedWithPool, ScalingAndMediansCompleteWithoutAPhysicalCoreCount) {
    const TProcessorCounts counts(8, 8, 0);
    TBlock a(200, 300, 10), a2 = a;
    ThreadedMatrixAddAndScale(a.Data(), a.LineWidth(), a.w, a.h, 1.0, 2.0);
    MatrixAddAndScale(a2.Data(), a2.LineWidth(), a2.w, a2.h, 1.0, 2.0);
    EXPECT_TRUE(a.SameAs(a2));
    TBlock m(1, 300, 11), m2 = m;
    ThreadedMatrixMedian(m.Data(), m.LineWidth(), a.Data(), a.LineWidth(), a.w, a.h, true);
    MatrixMedian(m2.Data(), m2.LineWidth(), a.Data(), a.LineWidth(), a.w, a.h, true, nullptr);
    EXPECT_TRUE(m.SameAs(m2));
}

// ---- without the pool ----

TEST(ThreadedChunksWithoutPool, SmallBlocksStayOnTheCallerLargerOnesNeedThePool) {
    const TProcessorCounts counts(8, 8, 3);
    TBlock a(100, 100, 12), b(100, 100, 13), d(100, 100, 14), d2 = d;
    ThreadedMatrixAdd(d.Data(), d.LineWidth(), a.Data(), b.Data(), 100, 100, a.LineWidth(),
                      b.LineWidth());
    MatrixAdd(d2.Data(), d2.LineWidth(), a.Data(), b.Data(), 100, 100, a.LineWidth(),
              b.LineWidth());
    EXPECT_TRUE(d.SameAs(d2));
    ThreadedMatrixFunc(a.Data(), a.LineWidth(), 7, 7, TMatrixFunc(&Square));

    TBlock big(129, 2, 15);
    ExpectAssertion(
        [&] {
            ThreadedMatrixAdd(big.Data(), big.LineWidth(), big.Data(), big.Data(), 129, 2,
                              big.LineWidth(), big.LineWidth());
        },
        "Error thread pool not initialized. Call InitMtxThreadPool first");
    ExpectAssertion([&] { ThreadedMatrixSort(big.Data(), big.LineWidth(), 129, 2, false); },
                    "Error thread pool not initialized. Call InitMtxThreadPool first");
}

} // namespace
} // namespace voralin
