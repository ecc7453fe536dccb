// What the SSE family does beyond the entry-by-entry comparison of KernelFamilyTest.cpp: its
// registration, in-place use of the element-wise members (as the Strassen steps use them), fills
// that start off alignment, NaN in the searches, a strided rank-1 update, the unbiased variance
// of one element and the matrix-vector identity update.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/GuardedBlock.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/SimpleMatrixOperations.h"

using namespace voralin;

namespace {

using voralin::testing::TGuardedBlock;
using voralin::testing::TGuardedLayout;

constexpr double kGuard = 7.25e77;
constexpr int32_t kWidths[] = {1, 2, 3, 15, 16, 17, 33};

std::unique_ptr<TGuardedBlock> Block(int32_t width, int32_t height, bool aligned, uint64_t seed,
                                     double lo = -1.0, double hi = 1.0) {
    TGuardedLayout g{kGuard};
    g.aligned = aligned;
    auto b = std::make_unique<TGuardedBlock>(width, height, g);
    std::mt19937_64 rng(seed);
    b->Randomize(rng, lo, hi);
    return b;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::bit_cast<uint64_t>(a[k]) != std::bit_cast<uint64_t>(b[k])) return false;
    return true;
}

class SSEFamily : public ::testing::Test {
protected:
    void SetUp() override {
        InitMathFunctions(isSSE, false);
        if (CurrentInstrSet() != isSSE) GTEST_SKIP() << "the processor does not run SSE3";
        F = MathFunctions();
    }
    void TearDown() override { InitMathFunctions(BestInstrSet(), false); }

    TMathFunctionTable F{};
};

TEST_F(SSEFamily, RegistrationBindsItsMembersAndProducts) {
    EXPECT_NE(F.MatrixAdd, &GenericMatrixAdd);
    EXPECT_NE(F.MatrixMultT2Direct, &GenericMatrixMultT2Direct);
    EXPECT_NE(F.MatrixMultDirect, &GenericMatrixMultDirect);
    EXPECT_NE(F.BlockedMatrixMult, &GenericBlockedMatrixMult);
    EXPECT_NE(F.RotateColumnPairsForward, &GenericRotateColumnPairsForward);
    // Entries the family leaves generic: no SSE member, or a purely scalar one.
    EXPECT_EQ(F.MatrixSubT, &GenericMatrixSubT);
    EXPECT_EQ(F.MatrixTransposeInplace, &GenericMatrixTransposeInplace);
    EXPECT_EQ(F.MultInPlaceUpperTriaT2, &GenericMultInPlaceUpperTriaT2);
    EXPECT_EQ(F.MatrixMedian, &GenericMatrixMedian);
    EXPECT_EQ(F.MatrixSort, &GenericMatrixSort);
    // Strassen takes MatrixMultDirect, with the family's own kernels.
    InitMathFunctions(isSSE, true);
    EXPECT_EQ(CurrentInstrSet(), isSSE);
    EXPECT_NE(MathFunctions().MatrixMultDirect, F.MatrixMultDirect);
    EXPECT_NE(MathFunctions().MatrixMultDirect, &GenericStrassenMatrixMult);
}

// dest is the first or the second operand: every pair is read before it is written.
TEST_F(SSEFamily, ElementWiseMembersRunInPlace) {
    const TMatrixAddSubFunc generic[] = {&GenericMatrixAdd, &GenericMatrixSub,
                                         &GenericMatrixElemMult, &GenericMatrixElemDiv};
    const TMatrixAddSubFunc family[] = {F.MatrixAdd, F.MatrixSub, F.MatrixElemMult,
                                        F.MatrixElemDiv};
    for (size_t op = 0; op < std::size(generic); ++op)
        for (int32_t w : kWidths)
            for (bool aligned : {true, false})
                for (bool intoSecond : {false, true}) {
                    std::vector<double> result[2];
                    for (int run = 0; run < 2; ++run) {
                        auto a = Block(w, 5, aligned, 1, 0.5, 2.0);
                        auto b = Block(w, 5, aligned, 2, 0.5, 2.0);
                        TGuardedBlock& d = intoSecond ? *b : *a;
                        (run ? family : generic)[op](d.Start(), d.LineWidth(), a->Start(),
                                                     b->Start(), w, 5, a->LineWidth(),
                                                     b->LineWidth());
                        EXPECT_TRUE(d.GuardsIntact());
                        result[run] = d.Values();
                    }
                    EXPECT_TRUE(SameBits(result[0], result[1]))
                        << "operation " << op << ", width " << w << (aligned ? " aligned" : "")
                        << (intoSecond ? ", into the second operand" : ", into the first");
                }
}

// The fill expects a 32-byte aligned start; one 8 bytes past still fills exactly its count.
TEST_F(SSEFamily, FillDoublesFromAStartPastAlignment) {
    for (int32_t n : {1, 2, 3, 16, 17, 33}) {
        auto d = Block(n, 1, false, 3);
        F.FillDoubles(d->Start(), int64_t(n) * 8, -2.5);
        EXPECT_EQ(d->Values(), std::vector<double>(size_t(n), -2.5)) << n;
        EXPECT_TRUE(d->GuardsIntact()) << n;
    }
}

// A NaN never replaces the running value, as in the generic searches, whichever lane it is in.
TEST_F(SSEFamily, SearchesSkipNaNAsTheGenericOnesDo) {
    for (int32_t w : {2, 3, 16, 17})
        for (int32_t x = 0; x < w; ++x) {
            auto m = Block(w, 3, true, 4);
            (*m)(x, 1) = std::numeric_limits<double>::quiet_NaN();
            EXPECT_EQ(F.MatrixMax(m->Start(), w, 3, m->LineWidth()),
                      GenericMatrixMax(m->Start(), w, 3, m->LineWidth()))
                << w << " wide, NaN at " << x;
            EXPECT_EQ(F.MatrixMin(m->Start(), w, 3, m->LineWidth()),
                      GenericMatrixMin(m->Start(), w, 3, m->LineWidth()))
                << w << " wide, NaN at " << x;
        }
}

TEST_F(SSEFamily, UnbiasedVarianceOfOneElementIsZero) {
    const double x[2] = {5.0, 0.0};
    double d[2] = {-1.0, -1.0};
    F.MatrixVar(d, 16, x, 16, 1, 1, true, true);
    EXPECT_EQ(d[0], 0.0);
    F.MatrixMeanVar(d, 16, x, 16, 1, 1, true, true);
    EXPECT_EQ(d[0], 5.0);
    EXPECT_EQ(d[1], 0.0);
}

// Y elements 16 bytes apart are gathered in pairs; every element is one multiply and one add.
TEST_F(SSEFamily, Rank1UpdateWithAStridedYIsExact) {
    for (int32_t w : kWidths)
        for (bool aligned : {true, false}) {
            std::vector<double> result[2];
            for (int run = 0; run < 2; ++run) {
                auto a = Block(w, 4, aligned, 5);
                auto x = Block(1, 4, aligned, 6);
                auto y = Block(2 * w, 1, aligned, 7);
                (run ? F.MatrixRank1Update
                     : &GenericMatrixRank1Update)(a->Start(), a->LineWidth(), w, 4, x->Start(),
                                                  y->Start(), x->LineWidth(), 16, -0.5);
                EXPECT_TRUE(a->GuardsIntact());
                result[run] = a->Values();
            }
            EXPECT_TRUE(SameBits(result[0], result[1])) << w << (aligned ? " aligned" : "");
        }
}

// alpha = 0 and beta = 1 leave dest as it is, even where A * v is not finite.
TEST_F(SSEFamily, MatrixVectorProductSkipsTheIdentityUpdate) {
    const double a[4] = {1, 2, 3, 4};
    const double v[2] = {std::numeric_limits<double>::infinity(), 1};
    double d[2] = {5, 6};
    F.MatrixMtxVecMult(d, 8, a, v, 16, 8, 2, 2, 0.0, 1.0);
    EXPECT_EQ(d[0], 5.0);
    EXPECT_EQ(d[1], 6.0);
}

} // namespace
