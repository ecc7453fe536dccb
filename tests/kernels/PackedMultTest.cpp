// The packed products of the AVX-512 family: every result element is the fused multiply-add
// chain over each slice of 256 inner indices, in order, and the slices are stored, added or
// subtracted one after the other. Checked bit for bit against that order, in all three
// orientations and store modes, over sizes on both sides of the tile (8 x 24), the slice (256),
// the packed row block (192) and the packed column block (3072 is too large to test in full; the
// column loop is the same as the row loop). Skipped without AVX-512.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>

#include "support/GuardedBlock.h"
#include "voralin/kernels/CPUFeatures.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin::testing {
namespace {

constexpr int32_t kSlice = 256;

class PackedProducts : public ::testing::Test {
protected:
    void SetUp() override {
        InitMathFunctions(isAVX512, false);
        if (CurrentInstrSet() != isAVX512)
            GTEST_SKIP() << "AVX-512 kernels are not bound on this machine";
    }
    void TearDown() override { InitMathFunctions(BestInstrSet(), false); }
};

bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

enum TKind { kAB, kAtB, kABt };

TEST_F(PackedProducts, EveryElementFollowsTheSliceOrderBitForBit) {
    const TMathFunctionTable& t = MathFunctions();
    std::mt19937_64 rng(2024);
    // (rows of the result, columns, inner length)
    const std::tuple<int32_t, int32_t, int32_t> shapes[] = {
        {1, 1, 1},   {7, 23, 5},    {8, 24, 16},   {9, 25, 3},   {17, 49, 255},
        {3, 5, 257}, {16, 48, 513}, {193, 30, 20}, {200, 7, 300}};
    for (const auto& [m, n, k] : shapes)
        for (TKind kind : {kAB, kAtB, kABt})
            for (TMatrixMultDestOperation op : {doNone, doAdd, doSub}) {
                const std::string where = std::to_string(m) + "x" + std::to_string(n) + "x" +
                                          std::to_string(k) + " kind " + std::to_string(kind) +
                                          " op " + std::to_string(op);
                // A is m x k (k x m stored for At*B), B is k x n (n x k stored for A*Bt).
                TGuardedBlock a(kind == kAtB ? m : k, kind == kAtB ? k : m, {.guard = 7.0});
                TGuardedBlock b(kind == kABt ? k : n, kind == kABt ? n : k, {.guard = 7.0});
                TGuardedBlock c(n, m, {.guard = 7.0, .aligned = (m + n) % 2 == 0});
                a.Randomize(rng);
                b.Randomize(rng);
                c.Randomize(rng);
                const auto A = [&](int32_t i, int32_t p) {
                    return kind == kAtB ? a(i, p) : a(p, i);
                };
                const auto B = [&](int32_t p, int32_t j) {
                    return kind == kABt ? b(p, j) : b(j, p);
                };
                TGuardedBlock want(n, m, {.guard = 7.0});
                for (int32_t i = 0; i < m; ++i)
                    for (int32_t j = 0; j < n; ++j) {
                        double v = c(j, i);
                        for (int32_t p0 = 0; p0 < k; p0 += kSlice) {
                            double s = 0.0;
                            for (int32_t p = p0; p < std::min(k, p0 + kSlice); ++p)
                                s = std::fma(A(i, p), B(p, j), s);
                            const TMatrixMultDestOperation store =
                                p0 == 0 ? op : (op == doSub ? doSub : doAdd);
                            v = store == doNone ? s : store == doAdd ? v + s : v - s;
                        }
                        want(j, i) = v;
                    }
                const TMatrixBlockedMultfunc f = kind == kAB    ? t.BlockedMatrixMult
                                                 : kind == kAtB ? t.BlockedMatrixMultT1
                                                                : t.BlockedMatrixMultT2;
                const int32_t w1 = kind == kAtB ? m : k, h1 = kind == kAtB ? k : m;
                const int32_t w2 = kind == kABt ? k : n, h2 = kind == kABt ? n : k;
                f(c.Start(), c.LineWidth(), a.Start(), b.Start(), w1, h1, w2, h2, a.LineWidth(),
                  b.LineWidth(), 64, op, nullptr);
                ASSERT_TRUE(c.GuardsIntact()) << where;
                for (int32_t i = 0; i < m; ++i)
                    for (int32_t j = 0; j < n; ++j)
                        ASSERT_TRUE(SameBits(c(j, i), want(j, i)))
                            << where << " at (" << j << ", " << i << "): " << c(j, i) << " want "
                            << want(j, i);
            }
}

// The direct entries (A*B and A*Bt) store the same sums.
TEST_F(PackedProducts, DirectEntriesStoreTheBlockedResult) {
    const TMathFunctionTable& t = MathFunctions();
    std::mt19937_64 rng(7);
    for (const auto& [m, n, k] : {std::tuple{33, 65, 300}, std::tuple{2, 3, 2}}) {
        TGuardedBlock a(k, m, {.guard = 1.0}), b(n, k, {.guard = 1.0}), bt(k, n, {.guard = 1.0});
        a.Randomize(rng);
        b.Randomize(rng);
        for (int32_t p = 0; p < k; ++p)
            for (int32_t j = 0; j < n; ++j)
                bt(p, j) = b(j, p);
        TGuardedBlock direct(n, m, {.guard = 1.0}), t2(n, m, {.guard = 1.0}),
            blocked(n, m, {.guard = 1.0});
        t.MatrixMultDirect(direct.Start(), direct.LineWidth(), a.Start(), b.Start(), k, m, n, k,
                           a.LineWidth(), b.LineWidth());
        t.MatrixMultT2Direct(t2.Start(), t2.LineWidth(), a.Start(), bt.Start(), k, m, k, n,
                             a.LineWidth(), bt.LineWidth());
        t.BlockedMatrixMult(blocked.Start(), blocked.LineWidth(), a.Start(), b.Start(), k, m, n, k,
                            a.LineWidth(), b.LineWidth(), 128, doNone, nullptr);
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j < n; ++j) {
                EXPECT_TRUE(SameBits(direct(j, i), blocked(j, i))) << j << ", " << i;
                EXPECT_TRUE(SameBits(t2(j, i), blocked(j, i))) << j << ", " << i;
            }
        EXPECT_TRUE(direct.GuardsIntact() && t2.GuardsIntact() && blocked.GuardsIntact());
    }
}

} // namespace
} // namespace voralin::testing
