#include "voralin/kernels/BlockedMult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/GuardedBlock.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/SimpleMatrixOperations.h"
#include "voralin/kernels/StrassenMult.h"

using namespace voralin;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kGuard = -27182.818;

// The blocks of these tests: misaligned ones start 8 bytes past a 32-byte boundary with 3 doubles
// of padding per row; aligned ones start on a 32-byte boundary with a line width that is a
// multiple of 32. Everything outside the block holds kGuard.
class TBlock : public voralin::testing::TGuardedBlock {
public:
    TBlock(int32_t width, int32_t height, bool misaligned = true)
        : TGuardedBlock(width, height, {.guard = kGuard, .aligned = !misaligned}) {}
};

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

enum TOrient { oAB, oT1, oT2 };

// Operand shapes of a rows x cols result with inner length k.
struct TShape {
    int32_t rows, cols, inner;
};

int32_t AWidth(TOrient o, TShape s) {
    return o == oT1 ? s.rows : s.inner;
}
int32_t AHeight(TOrient o, TShape s) {
    return o == oT1 ? s.inner : s.rows;
}
int32_t BWidth(TOrient o, TShape s) {
    return o == oT2 ? s.inner : s.cols;
}
int32_t BHeight(TOrient o, TShape s) {
    return o == oT2 ? s.cols : s.inner;
}

// Naive triple loop in long double with the bound sum |a||b| for each element.
struct TReference {
    std::vector<long double> value;
    std::vector<double> bound;
};

TReference Naive(TOrient o, TShape s, TBlock& A, TBlock& B) {
    TReference r{std::vector<long double>(size_t(s.rows) * s.cols),
                 std::vector<double>(size_t(s.rows) * s.cols)};
    for (int32_t i = 0; i < s.rows; ++i)
        for (int32_t j = 0; j < s.cols; ++j) {
            long double sum = 0;
            double bound = 0;
            for (int32_t k = 0; k < s.inner; ++k) {
                const double a = o == oT1 ? A(i, k) : A(k, i);
                const double b = o == oT2 ? B(k, j) : B(j, k);
                sum += (long double)a * b;
                bound += std::fabs(a * b);
            }
            r.value[size_t(i) * s.cols + j] = sum;
            r.bound[size_t(i) * s.cols + j] = bound;
        }
    return r;
}

// dest == base + sign * product, element by element within k * eps of the product's size.
void ExpectProduct(TBlock& C, const TReference& ref, TShape s, const std::vector<double>& base,
                   int sign, const std::string& where) {
    int bad = 0;
    for (int32_t i = 0; i < s.rows && bad < 5; ++i)
        for (int32_t j = 0; j < s.cols && bad < 5; ++j) {
            const size_t n = size_t(i) * s.cols + j;
            const double b = base.empty() ? 0.0 : base[n];
            const long double want = b + sign * ref.value[n];
            const double tol = 4 * (s.inner + 1) * kEps * (ref.bound[n] + std::fabs(b)) + 1e-300;
            if (!(std::fabs((long double)C(j, i) - want) <= tol)) {
                ++bad;
                ADD_FAILURE() << where << " at row " << i << " col " << j << ": " << C(j, i)
                              << " want " << (double)want;
            }
        }
    EXPECT_TRUE(C.GuardsIntact()) << where << ": wrote outside the result block";
}

// The blocked products over a kernel set as table routines: over the generic kernel set, and
// the table's entries of every SIMD family this machine binds whose blocked entries are these
// products (AVX-512 binds its packed products instead: PackedMultTest.cpp).
template <void (*Product)(const TMatrixMultKernels&, double*, int32_t, const double*, const double*,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          TMatrixMultDestOperation, double*)>
void OnGenericKernels(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                      int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                      int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                      TMatrixMultDestOperation op, double* mem) {
    Product(GenericMatrixMultKernels, dest, destLineWidth, mt1, mt2, width1, height1, width2,
            height2, LineWidth1, LineWidth2, blockSize, op, mem);
}

struct TKernelSetProducts {
    std::string name;
    TMatrixBlockedMultfunc byOrient[3]; // oAB, oT1, oT2
};

std::vector<TKernelSetProducts> KernelSetProducts() {
    std::vector<TKernelSetProducts> sets{
        {"generic kernels",
         {&OnGenericKernels<&BlockedMatrixMult>, &OnGenericKernels<&BlockedMatrixMultT1>,
          &OnGenericKernels<&BlockedMatrixMultT2>}}};
    for (TCPUInstrSet set : {isSSE, isAVX, isFMA}) {
        InitMathFunctions(set, false);
        if (CurrentInstrSet() != set) continue;
        const TMathFunctionTable& t = MathFunctions();
        sets.push_back({"family " + std::to_string(int(set)),
                        {t.BlockedMatrixMult, t.BlockedMatrixMultT1, t.BlockedMatrixMultT2}});
    }
    InitMathFunctions(BestInstrSet(), false);
    return sets;
}

struct TVariant {
    const char* name;
    TMatrixBlockedMultfunc fn; // null: the products over every kernel set
    TOrient orient;
    bool checkBs; // asserts blockSize >= 2
};

const TVariant kVariants[] = {
    {"BlockedAB", nullptr, oAB, true},
    {"BlockedT1", nullptr, oT1, true},
    {"BlockedT2", nullptr, oT2, true},
    {"GenericAB", &GenericBlockedMatrixMult, oAB, false},
    {"GenericT1", &GenericBlockedMatrixMultT1, oT1, true},
    {"GenericT2", &GenericBlockedMatrixMultT2, oT2, true},
};

class BlockedProduct : public ::testing::TestWithParam<TVariant> {
protected:
    // Products over a kernel set run once per set; generic ones once.
    void ForEachFamily(const std::function<void(const std::string&)>& body) {
        if (GetParam().fn) {
            fFn = GetParam().fn;
            body(GetParam().name);
            return;
        }
        for (const TKernelSetProducts& set : KernelSetProducts()) {
            fFn = set.byOrient[GetParam().orient];
            body(std::string(GetParam().name) + " " + set.name);
        }
    }

    void Call(TBlock& C, TBlock& A, TBlock& B, int32_t bs, TMatrixMultDestOperation op,
              double* mem = nullptr) {
        fFn(C.Start(), C.LineWidth(), A.Start(), B.Start(), A.Width(), A.Height(), B.Width(),
            B.Height(), A.LineWidth(), B.LineWidth(), bs, op, mem);
    }

    TMatrixBlockedMultfunc fFn = nullptr;
};

struct TSizeCase {
    TShape shape;
    int32_t blockSize;
};

// Ragged sizes around the block size, blocks below 4, a narrow inner dimension that shrinks the
// block size (3 -> 4), exact multiples, and a 1 x 1 product.
const TSizeCase kSizes[] = {
    {{130, 131, 257}, 128}, {{5, 7, 3}, 128}, {{64, 64, 64}, 16},
    {{70, 90, 50}, 32},     {{33, 2, 17}, 8}, {{2, 33, 17}, 8},
    {{9, 11, 13}, 2},       {{1, 1, 1}, 2},   {{40, 41, 40}, 48},
};

TEST_P(BlockedProduct, RaggedSizesMatchNaiveProduct) {
    const TOrient o = GetParam().orient;
    std::mt19937_64 rng(7);
    ForEachFamily([&](const std::string& name) {
        for (const TSizeCase& c : kSizes)
            for (bool misaligned : {true, false}) {
                const TShape s = c.shape;
                TBlock A(AWidth(o, s), AHeight(o, s), misaligned);
                TBlock B(BWidth(o, s), BHeight(o, s), misaligned);
                TBlock C(s.cols, s.rows, misaligned);
                A.Randomize(rng);
                B.Randomize(rng);
                C.Fill(kNaN); // doNone ignores what dest held
                Call(C, A, B, c.blockSize, doNone);
                ExpectProduct(C, Naive(o, s, A, B), s, {}, 1,
                              name + " " + std::to_string(s.rows) + "x" + std::to_string(s.cols) +
                                  "x" + std::to_string(s.inner) + " bs " +
                                  std::to_string(c.blockSize) + (misaligned ? " misaligned" : ""));
            }
    });
}

TEST_P(BlockedProduct, AddAndSubAccumulateIntoDest) {
    const TOrient o = GetParam().orient;
    const TShape s{37, 21, 45};
    std::mt19937_64 rng(11);
    ForEachFamily([&](const std::string& name) {
        for (TMatrixMultDestOperation op : {doAdd, doSub}) {
            TBlock A(AWidth(o, s), AHeight(o, s));
            TBlock B(BWidth(o, s), BHeight(o, s));
            TBlock C(s.cols, s.rows);
            A.Randomize(rng);
            B.Randomize(rng);
            C.Randomize(rng);
            std::vector<double> base;
            for (int32_t i = 0; i < s.rows; ++i)
                for (int32_t j = 0; j < s.cols; ++j)
                    base.push_back(C(j, i));
            Call(C, A, B, 16, op);
            ExpectProduct(C, Naive(o, s, A, B), s, base, op == doAdd ? 1 : -1,
                          name + (op == doAdd ? " doAdd" : " doSub"));
        }
    });
}

TEST_P(BlockedProduct, ZeroDimensionLeavesDestUntouched) {
    TBlock A(6, 6), B(6, 6), C(6, 6);
    std::mt19937_64 rng(3);
    A.Randomize(rng);
    B.Randomize(rng);
    C.Randomize(rng);
    const std::vector<double> before = C.Raw();
    const int32_t lw = A.LineWidth();
    // Each dimension zero in turn; the others would otherwise not even fit (blockSize 1 too).
    const int32_t dims[4][4] = {{0, 6, 6, 6}, {6, 0, 6, 6}, {6, 6, 0, 6}, {6, 6, 6, 0}};
    for (const auto& d : dims) {
        ForEachFamily([&](const std::string& name) {
            EXPECT_NO_THROW(fFn(C.Start(), lw, A.Start(), B.Start(), d[0], d[1], d[2], d[3], lw, lw,
                                1, doNone, nullptr))
                << name;
            EXPECT_TRUE(SameBits(C.Raw(), before)) << name;
        });
    }
}

TEST_P(BlockedProduct, BadArgumentsRaiseTheirMessageAndWriteNothing) {
    const TVariant& v = GetParam();
    const TOrient o = v.orient;
    const TShape s{6, 5, 7};
    TBlock A(AWidth(o, s), AHeight(o, s)), B(BWidth(o, s), BHeight(o, s)), C(s.cols, s.rows);
    std::mt19937_64 rng(5);
    A.Randomize(rng);
    B.Randomize(rng);
    C.Randomize(rng);
    const std::vector<double> before = C.Raw();
    const int32_t aw = A.Width(), ah = A.Height(), bw = B.Width(), bh = B.Height();
    const int32_t resultWidth = s.cols;

    struct TCase {
        std::string what;
        int32_t w1, h1, w2, h2, dlw, lw1, lw2, bs;
        const char* message;
    };
    std::vector<TCase> cases = {
        // A*B and At*B compare height2 with the inner size, A*Bt compares width2.
        {"inner mismatch", aw, ah, o == oT2 ? bw + 1 : bw, o == oT2 ? bh : bh + 1, C.LineWidth(),
         A.LineWidth(), B.LineWidth(), 16, "Dimension error"},
        {"negative size", aw, -ah, bw, bh, C.LineWidth(), A.LineWidth(), B.LineWidth(), 16,
         "Dimension error"},
        {"dest line width", aw, ah, bw, bh, 8 * resultWidth - 8, A.LineWidth(), B.LineWidth(), 16,
         "Line widths do not match"},
        {"first line width", aw, ah, bw, bh, C.LineWidth(), 8 * aw - 8, B.LineWidth(), 16,
         "Line widths do not match"},
        {"second line width", aw, ah, bw, bh, C.LineWidth(), A.LineWidth(), 8 * bw - 8, 16,
         "Line widths do not match"},
    };
    if (v.checkBs)
        cases.push_back({"block size 1", aw, ah, bw, bh, C.LineWidth(), A.LineWidth(),
                         B.LineWidth(), 1, "Error blocksize must be at least 2"});

    ForEachFamily([&](const std::string& name) {
        for (const TCase& c : cases) {
            try {
                fFn(C.Start(), c.dlw, A.Start(), B.Start(), c.w1, c.h1, c.w2, c.h2, c.lw1, c.lw2,
                    c.bs, doNone, nullptr);
                ADD_FAILURE() << name << " " << c.what << ": no assertion";
            } catch (const EAssertionFailed& e) {
                EXPECT_EQ(e.Message(), c.message) << name << " " << c.what;
            }
            EXPECT_TRUE(SameBits(C.Raw(), before)) << name << " " << c.what;
        }
    });
}

// Caller scratch is used as given: exactly BlockMultMemSize(bs) bytes, not one more, and the
// block size stays what the caller said even when the inner dimension is short.
TEST_P(BlockedProduct, CallerScratchKeepsBlockSizeAndStaysInBounds) {
    const TOrient o = GetParam().orient;
    const int32_t bs = 128;
    const TShape s{5, 6, 3}; // inner 3 < bs: no shrinking with caller scratch
    const size_t blockDoubles = size_t(bs) * bs;
    std::mt19937_64 rng(13);
    ForEachFamily([&](const std::string& name) {
        std::vector<double> scratch(BlockMultMemSize(bs) / 8 + 8, kGuard);
        // Start 8 bytes past alignment: the product must not rely on aligned caller scratch.
        size_t off = 0;
        while (reinterpret_cast<uintptr_t>(scratch.data() + off) % 32 != 8)
            ++off;
        double* mem = scratch.data() + off;
        const size_t used = size_t(BlockMultMemSize(bs) / 8);
        TBlock A(AWidth(o, s), AHeight(o, s)), B(BWidth(o, s), BHeight(o, s)), C(s.cols, s.rows);
        A.Randomize(rng);
        B.Randomize(rng);
        Call(C, A, B, bs, doNone, mem);
        ExpectProduct(C, Naive(o, s, A, B), s, {}, 1, name + " caller scratch");
        // With block size 128 the block product lands at 128 * 128 doubles into the scratch.
        EXPECT_NE(mem[blockDoubles], kGuard) << name << ": block 1 not at bs * bs";
        for (size_t i = 0; i < off; ++i)
            EXPECT_EQ(scratch[i], kGuard) << name << " before scratch";
        for (size_t i = off + used; i < scratch.size(); ++i)
            EXPECT_EQ(scratch[i], kGuard) << name << " past scratch";
    });
}

INSTANTIATE_TEST_SUITE_P(AllVariants, BlockedProduct, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockedMultBlockSize, ScratchIsFourSquareBlocks) {
    EXPECT_EQ(BlockMultMemSize(128), 4 * 128 * 128 * 8);
    EXPECT_EQ(BlockMultMemSize(2), 128);
    EXPECT_THROW((void)BlockMultMemSize(std::numeric_limits<int32_t>::max()), EIntOverflow);
}

TEST(BlockedMultBlockSize, ShortInnerDimensionShrinksToAPowerOfTwo) {
    struct TCase {
        int32_t n, bs, want;
    };
    const TCase cases[] = {{3, 128, 4},   {1, 128, 1},    {4, 128, 4},  {5, 128, 8},
                           {64, 128, 64}, {65, 128, 128}, {40, 48, 64}, {127, 128, 128}};
    for (const TCase& c : cases)
        EXPECT_EQ(BlockedMultInnerBlockSize(c.n, c.bs), c.want) << c.n << " / " << c.bs;
}

// Generic A*B with blockSize <= 0 picks its own: the larger of width1 and width2, halved while
// above 256 (so 10 x 10 runs as one 10 x 10 block). Observed through caller scratch sized for the
// expected block: the block product lands at bs * bs doubles (a smaller block would leave that
// untouched) and nothing past 4 * bs * bs is written (a larger block would).
TEST(GenericBlockedMatrixMult, AutomaticBlockSize) {
    struct TCase {
        TShape shape;
        int32_t blockSize, expected;
    };
    const TCase cases[] = {{{10, 10, 10}, 0, 10}, {{10, 10, 10}, -5, 10}, {{5, 7, 300}, 0, 150},
                           {{5, 600, 7}, 0, 150}, {{3, 4, 513}, 0, 256},  {{40, 100, 20}, 0, 100},
                           {{9, 9, 9}, 4, 4}};
    std::mt19937_64 rng(17);
    for (const TCase& c : cases) {
        const TShape s = c.shape;
        TBlock A(s.inner, s.rows), B(s.cols, s.inner), C(s.cols, s.rows);
        A.Randomize(rng);
        B.Randomize(rng);
        const size_t used = size_t(BlockMultMemSize(c.expected) / 8);
        // Room for the largest block size the rule could wrongly pick, so an overrun is seen.
        std::vector<double> scratch(used + size_t(BlockMultMemSize(256) / 8), kGuard);
        GenericBlockedMatrixMult(C.Start(), C.LineWidth(), A.Start(), B.Start(), s.inner, s.rows,
                                 s.cols, s.inner, A.LineWidth(), B.LineWidth(), c.blockSize, doNone,
                                 scratch.data());
        const std::string where = std::to_string(s.rows) + "x" + std::to_string(s.cols) + "x" +
                                  std::to_string(s.inner) + " bs " + std::to_string(c.blockSize);
        ExpectProduct(C, Naive(oAB, s, A, B), s, {}, 1, where);
        EXPECT_NE(scratch[size_t(c.expected) * c.expected], kGuard)
            << where << ": block product not at the expected block size";
        for (size_t i = used; i < scratch.size(); ++i)
            ASSERT_EQ(scratch[i], kGuard) << where << " past scratch";
    }
}

// Block size 1 is no error for the generic A*B (it never asserts on the block size).
TEST(GenericBlockedMatrixMult, BlockSizeOneStillMultiplies) {
    const TShape s{4, 3, 5};
    std::mt19937_64 rng(19);
    TBlock A(5, 4), B(3, 5), C(3, 4);
    A.Randomize(rng);
    B.Randomize(rng);
    GenericBlockedMatrixMult(C.Start(), C.LineWidth(), A.Start(), B.Start(), 5, 4, 3, 5,
                             A.LineWidth(), B.LineWidth(), 1, doNone, nullptr);
    ExpectProduct(C, Naive(oAB, s, A, B), s, {}, 1, "bs 1");
}

// The blocked A*B equals the direct product of the bound table on the same ragged inputs.
TEST(BlockedMatrixMult, AgreesWithDirectProduct) {
    std::mt19937_64 rng(23);
    TBlock A(257, 130), B(131, 257), C(131, 130), D(131, 130);
    A.Randomize(rng);
    B.Randomize(rng);
    std::vector<TMatrixBlockedMultfunc> products{&GenericBlockedMatrixMult};
    for (const TKernelSetProducts& set : KernelSetProducts())
        products.push_back(set.byOrient[oAB]);
    for (TMatrixBlockedMultfunc fn : products) {
        fn(C.Start(), C.LineWidth(), A.Start(), B.Start(), 257, 130, 131, 257, A.LineWidth(),
           B.LineWidth(), 128, doNone, nullptr);
        MathFunctions().MatrixMultDirect(D.Start(), D.LineWidth(), A.Start(), B.Start(), 257, 130,
                                         131, 257, A.LineWidth(), B.LineWidth());
        double worst = 0;
        for (int32_t y = 0; y < 130; ++y)
            for (int32_t x = 0; x < 131; ++x)
                worst = std::max(worst, std::fabs(C(x, y) - D(x, y)));
        EXPECT_LE(worst, 4 * 257 * kEps * 257);
    }
}

// Which operand copies a table-based product makes shows in caller scratch: blocks 2 and 3 are
// written only when the variant copies into them. A*B copies the A block into block 3 unless dest
// is 32-byte aligned and LineWidth1 a multiple of 32; A*Bt copies it into block 2 unless dest is
// 16-byte aligned and LineWidth1 a multiple of 32; At*B transposes both operand blocks. A block
// lower or narrower than 4 takes the generic path, which copies nothing but At*B's A block.
TEST(BlockedMatrixMultScratch, OperandCopiesFollowTheAlignmentAndSmallBlockRules) {
    constexpr int32_t bs = 8;
    constexpr size_t blockDoubles = size_t(bs) * bs;
    struct TCase {
        const char* what;
        TOrient orient;
        TShape shape;
        int32_t destOffset; // doubles past a 32-byte boundary
        bool alignedA;      // A's line width a multiple of 32 bytes (else 3 doubles of padding)
        bool block2, block3;
    };
    const TCase cases[] = {
        {"AB aligned", oAB, {8, 8, 8}, 0, true, true, false},
        {"AB dest 8 bytes past", oAB, {8, 8, 8}, 1, true, true, true},
        {"AB dest 16 bytes past", oAB, {8, 8, 8}, 2, true, true, true},
        {"AB LineWidth1 88", oAB, {8, 8, 8}, 0, false, true, true},
        {"AB 3 columns", oAB, {8, 3, 8}, 1, false, false, false},
        {"AB 3 rows", oAB, {3, 8, 8}, 1, false, false, false},
        {"T2 aligned", oT2, {8, 8, 8}, 0, true, false, false},
        {"T2 dest 16 bytes past", oT2, {8, 8, 8}, 2, true, false, false},
        {"T2 dest 8 bytes past", oT2, {8, 8, 8}, 1, true, true, false},
        {"T2 LineWidth1 88", oT2, {8, 8, 8}, 0, false, true, false},
        {"T2 3 columns", oT2, {8, 3, 8}, 1, false, false, false},
        {"T2 3 rows", oT2, {3, 8, 8}, 1, false, false, false},
        {"T1 aligned", oT1, {8, 8, 8}, 0, true, true, true},
        {"T1 3 rows", oT1, {3, 8, 8}, 1, false, true, false},
        {"T1 3 columns", oT1, {8, 3, 8}, 1, false, true, false},
    };
    std::mt19937_64 rng(71);
    for (const TKernelSetProducts& set : KernelSetProducts()) {
        for (const TCase& c : cases) {
            const TOrient o = c.orient;
            const TShape s = c.shape;
            const std::string where = std::string(c.what) + " " + set.name;
            TBlock A(AWidth(o, s), AHeight(o, s), !c.alignedA), B(BWidth(o, s), BHeight(o, s));
            // dest lies destOffset doubles into an aligned block whose line width is 32-aligned.
            TBlock C(s.cols + c.destOffset, s.rows, false);
            ASSERT_EQ(A.LineWidth() % 32 == 0, c.alignedA) << where;
            A.Randomize(rng);
            B.Randomize(rng);
            std::vector<double> scratch(4 * blockDoubles, kGuard);
            set.byOrient[o](C.Start() + c.destOffset, C.LineWidth(), A.Start(), B.Start(),
                            A.Width(), A.Height(), B.Width(), B.Height(), A.LineWidth(),
                            B.LineWidth(), bs, doNone, scratch.data());
            const auto written = [&](int k) {
                return std::any_of(scratch.begin() + k * blockDoubles,
                                   scratch.begin() + (k + 1) * blockDoubles,
                                   [](double v) { return v != kGuard; });
            };
            EXPECT_EQ(written(2), c.block2) << where << ": block 2";
            EXPECT_EQ(written(3), c.block3) << where << ": block 3";
            const TReference ref = Naive(o, s, A, B);
            for (int32_t i = 0; i < s.rows; ++i)
                for (int32_t j = 0; j < s.cols; ++j) {
                    const size_t n = size_t(i) * s.cols + j;
                    EXPECT_NEAR(C(j + c.destOffset, i), double(ref.value[n]),
                                4 * (s.inner + 1) * kEps * ref.bound[n] + 1e-300)
                        << where << " at row " << i << " col " << j;
                }
        }
    }
}

// Without caller scratch At*B shortens its block size when width1 is below it, to the power of
// two for height1, its inner dimension; the inner blocking fixes the summation order, so the
// result equals bit for bit the one computed with caller scratch at that block size, and differs
// from the ones at the sizes a wrong rule would pick (the given one, or the power of two for
// width1).
TEST(BlockedMatrixMultT1, OwnScratchBlockSizeFollowsHeight1) {
    struct TCase {
        int32_t width1, height1, blockSize, expected, wrong;
    };
    const TCase cases[] = {
        {3, 100, 48, 64, 48},  // width1 < bs: p(100) bounded by 48 is 64
        {3, 100, 128, 128, 4}, // p(100) = 128, where p(width1) would be 4
        {50, 100, 48, 48, 64}, // width1 >= bs: kept, no power of two for height1
    };
    constexpr int32_t width2 = 5;
    std::mt19937_64 rng(73);
    for (const TKernelSetProducts& set : KernelSetProducts()) {
        for (const TCase& c : cases) {
            const std::string where = std::to_string(c.width1) + "x" + std::to_string(c.height1) +
                                      " bs " + std::to_string(c.blockSize) + " " + set.name;
            TBlock A(c.width1, c.height1), B(width2, c.height1);
            A.Randomize(rng);
            B.Randomize(rng);
            const auto run = [&](int32_t bs, bool ownScratch) {
                TBlock C(width2, c.width1);
                std::vector<double> scratch(ownScratch ? 0 : size_t(BlockMultMemSize(bs) / 8));
                set.byOrient[oT1](C.Start(), C.LineWidth(), A.Start(), B.Start(), c.width1,
                                  c.height1, width2, c.height1, A.LineWidth(), B.LineWidth(), bs,
                                  doNone, ownScratch ? nullptr : scratch.data());
                return C.Values();
            };
            const std::vector<double> own = run(c.blockSize, true);
            ASSERT_FALSE(SameBits(run(c.expected, false), run(c.wrong, false)))
                << where << ": the two block sizes sum alike, the case shows nothing";
            EXPECT_TRUE(SameBits(own, run(c.expected, false))) << where;
        }
    }
}

} // namespace
