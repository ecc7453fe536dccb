// A SIMD family against the generic kernels on the same inputs, entry by entry: every shape of a
// table of widths and heights, aligned starts, starts 8 bytes past alignment, blocks inside
// padded rows and contiguous columns. Entries that keep the generic summation order must agree
// bit for bit; the others within n * eps of the magnitude of their terms, and bit for bit with a
// reference that sums in the family's own order. The suite is parameterised by the family, so
// another family joins it with one more instantiation.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/GuardedBlock.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/SimpleMatrixOperations.h"

using namespace voralin;

namespace {

using voralin::testing::TGuardedBlock;
using voralin::testing::TGuardedLayout;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kGuard = 7.25e77;

constexpr int32_t kWidths[] = {1, 2, 3, 15, 16, 17, 33};
constexpr int32_t kHeights[] = {1, 2, 3, 16, 17, 33};
// Inner sizes of the products: both sides of the 16-element step and of two of them.
constexpr int32_t kProductSizes[] = {1, 2, 3, 15, 16, 17, 32, 33, 64, 65};

struct TLayoutCase {
    const char* name;
    bool aligned;
    int32_t pad;      // doubles after each row
    int32_t misalign; // bytes past a 32-byte boundary
};

const TLayoutCase kLayouts[] = {
    {"aligned", true, 0, 0},
    {"8 bytes past, padded rows", false, 3, 8},
    {"8 bytes past, packed rows", false, 0, 8},
    {"16 bytes past, packed rows", false, 0, 16},
};

struct TShape {
    int32_t width, height;
    const TLayoutCase* layout;
    std::string Name() const {
        return std::to_string(width) + "x" + std::to_string(height) + " " + layout->name;
    }
};

std::vector<TShape> Shapes() {
    std::vector<TShape> shapes;
    for (const TLayoutCase& l : kLayouts)
        for (int32_t h : kHeights)
            for (int32_t w : kWidths)
                shapes.push_back({w, h, &l});
    return shapes;
}

using TBlockPtr = std::unique_ptr<TGuardedBlock>;

TBlockPtr Block(int32_t width, int32_t height, const TLayoutCase& l, uint64_t seed,
                double lo = -1.0, double hi = 1.0) {
    TGuardedLayout g{kGuard};
    g.aligned = l.aligned;
    g.pad = l.pad;
    g.misalign = l.misalign;
    auto b = std::make_unique<TGuardedBlock>(width, height, g);
    std::mt19937_64 rng(seed);
    b->Randomize(rng, lo, hi);
    return b;
}

// What one run leaves behind: the blocks' values (and scalar results) and whether every guard
// around the blocks survived.
struct TOutcome {
    std::vector<double> values;
    bool guardsIntact = true;

    void Add(TGuardedBlock& b) {
        const std::vector<double> v = b.Values();
        values.insert(values.end(), v.begin(), v.end());
        guardsIntact = guardsIntact && b.GuardsIntact();
    }
    void Add(double v) { values.push_back(v); }
};

// The family's outcome against the generic one: bit for bit when tol is empty, otherwise value k
// within tol[k].
void ExpectSame(const TOutcome& generic, const TOutcome& family, const std::string& where,
                const std::vector<double>& tol = {}) {
    ASSERT_EQ(generic.values.size(), family.values.size()) << where;
    EXPECT_TRUE(family.guardsIntact) << where << ": wrote outside its blocks";
    for (size_t k = 0; k < generic.values.size(); ++k) {
        const double g = generic.values[k];
        const double f = family.values[k];
        if (tol.empty())
            ASSERT_EQ(std::bit_cast<uint64_t>(g), std::bit_cast<uint64_t>(f))
                << where << ", value " << k << ": generic " << g << ", family " << f;
        else
            ASSERT_NEAR(g, f, tol[k]) << where << ", value " << k;
    }
}

// Sum of p[k] * q[k] in the pair-accumulator order of the A*Bt kernel: lane 0 the even k, lane 1
// the odd k, lane 0 + lane 1, then an odd last term.
double PairLaneDot(const double* p, const double* q, int32_t n) {
    double lane0 = 0.0, lane1 = 0.0;
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        lane0 = lane0 + p[k] * q[k];
        lane1 = lane1 + p[k + 1] * q[k + 1];
    }
    double s = lane0 + lane1;
    if (k < n) s = s + p[k] * q[k];
    return s;
}

// Row sum in the SSE order: four pair accumulators take the eight pairs of each 16-element step
// in rotation, leftover pairs go to the first, ((a0 + a1) + (a2 + a3)), low + high, odd last.
double RotatedPairSum(const double* p, int32_t n) {
    double a[4][2] = {};
    const int32_t even = n & ~1;
    int32_t x = 0;
    for (; x + 16 <= even; x += 16)
        for (int32_t piece = 0; piece < 8; ++piece)
            for (int32_t lane = 0; lane < 2; ++lane)
                a[piece % 4][lane] = a[piece % 4][lane] + p[x + 2 * piece + lane];
    for (; x < even; x += 2)
        for (int32_t lane = 0; lane < 2; ++lane)
            a[0][lane] = a[0][lane] + p[x + lane];
    double t[2];
    for (int32_t lane = 0; lane < 2; ++lane)
        t[lane] = (a[0][lane] + a[1][lane]) + (a[2][lane] + a[3][lane]);
    double s = t[0] + t[1];
    if (even < n) s = s + p[even];
    return s;
}

class FamilyAgainstGeneric : public ::testing::TestWithParam<TCPUInstrSet> {
protected:
    void SetUp() override {
        InitMathFunctions(GetParam(), false);
        if (CurrentInstrSet() != GetParam())
            GTEST_SKIP() << "the processor does not run family " << int(GetParam());
        F = MathFunctions();
    }
    void TearDown() override { InitMathFunctions(isFMA, false); }

    TMathFunctionTable F{}; // the family's bindings
};

// ---- binding ----

TEST_P(FamilyAgainstGeneric, RegistrationBindsTheFamilyAndKeepsSortingGeneric) {
    EXPECT_NE(F.MatrixAdd, &GenericMatrixAdd);
    EXPECT_NE(F.MatrixMultT2Direct, &GenericMatrixMultT2Direct);
    EXPECT_NE(F.MatrixMultDirect, &GenericMatrixMultDirect);
    EXPECT_NE(F.BlockedMatrixMult, &GenericBlockedMatrixMult);
    EXPECT_EQ(F.MatrixMedian, &GenericMatrixMedian);
    EXPECT_EQ(F.MatrixSort, &GenericMatrixSort);
    const TMatrixMultFunc direct = F.MatrixMultDirect;
    InitMathFunctions(GetParam(), true);
    EXPECT_EQ(CurrentInstrSet(), GetParam());
    EXPECT_NE(MathFunctions().MatrixMultDirect, direct) << "Strassen takes MatrixMultDirect";
    EXPECT_NE(MathFunctions().MatrixMultDirect, &GenericStrassenMatrixMult);
}

// ---- element-wise ----

struct TBinaryCase {
    const char* name;
    TMatrixAddSubFunc generic;
    TMatrixAddSubFunc TMathFunctionTable::*entry;
    double lo2, hi2; // range of the second operand (away from 0 for the quotient)
};

const TBinaryCase kBinaryCases[] = {
    {"MatrixAdd", &GenericMatrixAdd, &TMathFunctionTable::MatrixAdd, -1.0, 1.0},
    {"MatrixSub", &GenericMatrixSub, &TMathFunctionTable::MatrixSub, -1.0, 1.0},
    {"MatrixElemMult", &GenericMatrixElemMult, &TMathFunctionTable::MatrixElemMult, -1.0, 1.0},
    {"MatrixElemDiv", &GenericMatrixElemDiv, &TMathFunctionTable::MatrixElemDiv, 0.5, 2.0},
};

TEST_P(FamilyAgainstGeneric, TwoOperandElementWiseIsExact) {
    for (const TBinaryCase& c : kBinaryCases)
        for (const TShape& s : Shapes()) {
            // inPlace: dest is the first operand, as the Strassen steps use it.
            for (bool inPlace : {false, true}) {
                auto run = [&](bool family) {
                    TBlockPtr a = Block(s.width, s.height, *s.layout, 1);
                    TBlockPtr b = Block(s.width, s.height, *s.layout, 2, c.lo2, c.hi2);
                    TBlockPtr d = Block(s.width, s.height, *s.layout, 3);
                    TGuardedBlock& dest = inPlace ? *a : *d;
                    (family ? F.*c.entry : c.generic)(dest.Start(), dest.LineWidth(), a->Start(),
                                                      b->Start(), s.width, s.height, a->LineWidth(),
                                                      b->LineWidth());
                    TOutcome o;
                    o.Add(dest);
                    o.Add(*b);
                    return o;
                };
                ExpectSame(run(false), run(true),
                           std::string(c.name) + " " + s.Name() + (inPlace ? " in place" : ""));
            }
        }
}

struct TUnaryCase {
    const char* name;
    std::function<void(const TMathFunctionTable*, double*, int32_t, int32_t, int32_t)> call;
    double lo, hi;
};

// nullptr selects the generic body.
const TUnaryCase kUnaryCases[] = {
    {"MatrixAddAndScale",
     [](const TMathFunctionTable* t, double* d, int32_t lw, int32_t w, int32_t h) {
         (t ? t->MatrixAddAndScale : &GenericMatrixAddAndScale)(d, lw, w, h, 0.3, -1.7);
     },
     -1.0, 1.0},
    {"MatrixScaleAndAdd",
     [](const TMathFunctionTable* t, double* d, int32_t lw, int32_t w, int32_t h) {
         (t ? t->MatrixScaleAndAdd : &GenericMatrixScaleAndAdd)(d, lw, w, h, 0.3, -1.7);
     },
     -1.0, 1.0},
    {"MatrixSQRT",
     [](const TMathFunctionTable* t, double* d, int32_t lw, int32_t w, int32_t h) {
         (t ? t->MatrixSQRT : &GenericMatrixSQRT)(d, lw, w, h);
     },
     0.0, 4.0},
    {"MatrixAbs",
     [](const TMathFunctionTable* t, double* d, int32_t lw, int32_t w, int32_t h) {
         (t ? t->MatrixAbs : &GenericMatrixAbs)(d, lw, w, h);
     },
     -1.0, 1.0},
};

TEST_P(FamilyAgainstGeneric, InPlaceElementWiseIsExact) {
    for (const TUnaryCase& c : kUnaryCases)
        for (const TShape& s : Shapes()) {
            auto run = [&](bool family) {
                TBlockPtr d = Block(s.width, s.height, *s.layout, 4, c.lo, c.hi);
                c.call(family ? &F : nullptr, d->Start(), d->LineWidth(), s.width, s.height);
                TOutcome o;
                o.Add(*d);
                return o;
            };
            ExpectSame(run(false), run(true), std::string(c.name) + " " + s.Name());
        }
}

TEST_P(FamilyAgainstGeneric, VectorToRowsAndColumnsIsExact) {
    struct TVecCase {
        const char* name;
        TMatrixAddVecFunc generic;
        TMatrixAddVecFunc TMathFunctionTable::*entry;
    };
    const TVecCase cases[] = {
        {"MatrixAddVec", &GenericMatrixAddVec, &TMathFunctionTable::MatrixAddVec},
        {"MatrixSubVec", &GenericMatrixSubVec, &TMathFunctionTable::MatrixSubVec},
    };
    for (const TVecCase& c : cases)
        for (const TShape& s : Shapes())
            for (bool rowWise : {true, false})
                for (int32_t stride : {1, 3}) { // vector elements 8 or 24 bytes apart
                    auto run = [&](bool family) {
                        TBlockPtr a = Block(s.width, s.height, *s.layout, 5);
                        const int32_t n = rowWise ? s.width : s.height;
                        // One element of every stride-th row of a packed column.
                        TBlockPtr packed = Block(n * stride, 1, *s.layout, 6);
                        (family ? F.*c.entry : c.generic)(a->Start(), a->LineWidth(),
                                                          packed->Start(), 8 * stride, s.width,
                                                          s.height, rowWise);
                        TOutcome o;
                        o.Add(*a);
                        o.Add(*packed);
                        return o;
                    };
                    ExpectSame(run(false), run(true),
                               std::string(c.name) + " " + s.Name() +
                                   (rowWise ? " row-wise" : " column-wise") + " increment " +
                                   std::to_string(8 * stride));
                }
}

TEST_P(FamilyAgainstGeneric, CopyRowSwapAndTransposeAreExact) {
    for (const TShape& s : Shapes()) {
        auto copy = [&](bool family) {
            TBlockPtr src = Block(s.width, s.height, *s.layout, 7);
            TBlockPtr dst = Block(s.width, s.height, *s.layout, 8);
            (family ? F.MatrixCopy : &GenericMatrixCopy)(
                dst->Start(), dst->LineWidth(), src->Start(), src->LineWidth(), s.width, s.height);
            TOutcome o;
            o.Add(*dst);
            return o;
        };
        ExpectSame(copy(false), copy(true), "MatrixCopy " + s.Name());

        auto transpose = [&](bool family) {
            TBlockPtr src = Block(s.width, s.height, *s.layout, 9);
            TBlockPtr dst = Block(s.height, s.width, *s.layout, 10);
            (family ? F.MatrixTranspose : &GenericMatrixTranspose)(
                dst->Start(), dst->LineWidth(), src->Start(), src->LineWidth(), s.width, s.height);
            TOutcome o;
            o.Add(*dst);
            return o;
        };
        ExpectSame(transpose(false), transpose(true), "MatrixTranspose " + s.Name());

        auto swap = [&](bool family) {
            TBlockPtr a = Block(s.width, 1, *s.layout, 11);
            TBlockPtr b = Block(s.width, 1, *s.layout, 12);
            (family ? F.MatrixRowSwap : &GenericMatrixRowSwap)(a->Start(), b->Start(), s.width);
            TOutcome o;
            o.Add(*a);
            o.Add(*b);
            return o;
        };
        ExpectSame(swap(false), swap(true), "MatrixRowSwap " + s.Name());
    }
}

TEST_P(FamilyAgainstGeneric, FillDoublesWritesExactlyItsCount) {
    for (const TLayoutCase& l : kLayouts)
        for (int32_t n : {1, 2, 3, 15, 16, 17, 33, 64, 65}) {
            auto run = [&](bool family) {
                TBlockPtr d = Block(n, 1, l, 13);
                (family ? F.FillDoubles : &GenericFillDoubles)(d->Start(), int64_t(n) * 8, -2.5);
                TOutcome o;
                o.Add(*d);
                return o;
            };
            ExpectSame(run(false), run(true), "FillDoubles " + std::to_string(n) + " " + l.name);
        }
}

// ---- reductions ----

TEST_P(FamilyAgainstGeneric, MaxMinAreExactAndNorm2WithinRounding) {
    for (const TShape& s : Shapes()) {
        auto run = [&](bool family) {
            TBlockPtr m = Block(s.width, s.height, *s.layout, 14, -3.0, 2.0);
            TOutcome o;
            o.Add((family ? F.MatrixMax : &GenericMatrixMax)(m->Start(), s.width, s.height,
                                                             m->LineWidth()));
            o.Add((family ? F.MatrixMin : &GenericMatrixMin)(m->Start(), s.width, s.height,
                                                             m->LineWidth()));
            o.Add(*m);
            return o;
        };
        ExpectSame(run(false), run(true), "MatrixMax / MatrixMin " + s.Name());

        for (bool doSqrt : {false, true}) {
            auto norm = [&](bool family) {
                TBlockPtr m = Block(s.width, s.height, *s.layout, 15);
                TOutcome o;
                o.Add((family ? F.MatrixElementwiseNorm2 : &GenericMatrixElementwiseNorm2)(
                    m->Start(), m->LineWidth(), s.width, s.height, doSqrt));
                return o;
            };
            const TOutcome g = norm(false);
            const double n = double(s.width) * s.height;
            ExpectSame(g, norm(true), "MatrixElementwiseNorm2 " + s.Name(),
                       {2 * n * kEps * g.values[0]});
        }
    }
}

TEST_P(FamilyAgainstGeneric, SearchStartValuesBoundTheResult) {
    // Every element below the maximum's start value: the start value is the answer.
    TBlockPtr low = Block(5, 3, kLayouts[1], 16);
    low->Fill(-1.75e308);
    EXPECT_EQ(F.MatrixMax(low->Start(), 5, 3, low->LineWidth()), -1.7e308);
    low->Fill(1.75e308);
    EXPECT_EQ(F.MatrixMin(low->Start(), 5, 3, low->LineWidth()), 1.7e308);
    // An empty block gives the start values and reads nothing.
    EXPECT_EQ(F.MatrixMax(nullptr, 0, 3, 8), -1.7e308);
    EXPECT_EQ(F.MatrixMin(nullptr, 4, 0, 32), 1.7e308);
    EXPECT_EQ(F.MatrixElementwiseNorm2(nullptr, 32, 0, 0, true), 0.0);
    // A NaN never replaces the running value, as in the generic search.
    TBlockPtr m = Block(4, 2, kLayouts[0], 17);
    (*m)(1, 1) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(F.MatrixMax(m->Start(), 4, 2, m->LineWidth()),
              GenericMatrixMax(m->Start(), 4, 2, m->LineWidth()));
    EXPECT_EQ(F.MatrixMin(m->Start(), 4, 2, m->LineWidth()),
              GenericMatrixMin(m->Start(), 4, 2, m->LineWidth()));
}

struct TStatCase {
    const char* name;
    // Runs the statistic of `t` (null: generic) into dest.
    std::function<void(const TMathFunctionTable*, double*, int32_t, const double*, int32_t, int32_t,
                       int32_t, bool)>
        call;
    int32_t perLine; // results per row or column (2 for (mean, variance))
    bool variance;   // results scale with the second moment
};

const TStatCase kStatCases[] = {
    {"MatrixSum",
     [](const TMathFunctionTable* t, double* d, int32_t dl, const double* s, int32_t sl, int32_t w,
        int32_t h, bool rw) { (t ? t->MatrixSum : &GenericMatrixSum)(d, dl, s, sl, w, h, rw); },
     1, false},
    {"MatrixMean",
     [](const TMathFunctionTable* t, double* d, int32_t dl, const double* s, int32_t sl, int32_t w,
        int32_t h, bool rw) { (t ? t->MatrixMean : &GenericMatrixMean)(d, dl, s, sl, w, h, rw); },
     1, false},
    {"MatrixVar unbiased",
     [](const TMathFunctionTable* t, double* d, int32_t dl, const double* s, int32_t sl, int32_t w,
        int32_t h,
        bool rw) { (t ? t->MatrixVar : &GenericMatrixVar)(d, dl, s, sl, w, h, rw, true); },
     1, true},
    {"MatrixVar biased",
     [](const TMathFunctionTable* t, double* d, int32_t dl, const double* s, int32_t sl, int32_t w,
        int32_t h,
        bool rw) { (t ? t->MatrixVar : &GenericMatrixVar)(d, dl, s, sl, w, h, rw, false); },
     1, true},
    {"MatrixMeanVar",
     [](const TMathFunctionTable* t, double* d, int32_t dl, const double* s, int32_t sl, int32_t w,
        int32_t h,
        bool rw) { (t ? t->MatrixMeanVar : &GenericMatrixMeanVar)(d, dl, s, sl, w, h, rw, true); },
     2, true},
};

// A single contiguous column, which the families reduce as one row.
bool IsContiguousColumn(const TShape& s) {
    return s.width == 1 && s.layout->pad == 0 && !s.layout->aligned;
}

// Column-wise statistics keep the generic top-to-bottom sums and must agree bit for bit;
// row-wise ones (and a contiguous column, reduced as one row) sum in the family's order, within
// n * eps of the magnitudes (sum of |x| for sums and means, sum of x^2 for variances).
TEST_P(FamilyAgainstGeneric, StatisticsPerRowAndColumn) {
    for (const TStatCase& c : kStatCases)
        for (const TShape& s : Shapes())
            for (bool rowWise : {true, false}) {
                // Row-wise: one result (or pair) per row, down a column; column-wise: one row
                // (two for the pairs) of results.
                const int32_t dw = rowWise ? c.perLine : s.width;
                const int32_t dh = rowWise ? s.height : c.perLine;
                auto run = [&](bool family) {
                    TBlockPtr src = Block(s.width, s.height, *s.layout, 18, 1.0, 3.0);
                    TBlockPtr dst = Block(dw, dh, *s.layout, 19);
                    c.call(family ? &F : nullptr, dst->Start(), dst->LineWidth(), src->Start(),
                           src->LineWidth(), s.width, s.height, rowWise);
                    TOutcome o;
                    o.Add(*dst);
                    return o;
                };
                const std::string where =
                    std::string(c.name) + " " + s.Name() + (rowWise ? " row-wise" : " column-wise");
                if (!rowWise && !IsContiguousColumn(s)) {
                    ExpectSame(run(false), run(true), where);
                    continue;
                }
                // Data in [1, 3): the magnitude of a line's terms is at most 9 * its length.
                const double n = rowWise ? s.width : s.height;
                std::vector<double> tol(size_t(dw) * dh,
                                        2 * n * kEps * (c.variance ? 9.0 : 3.0) * n);
                ExpectSame(run(false), run(true), where, tol);
            }
}

TEST_P(FamilyAgainstGeneric, RowSumsFollowTheRotatedPairOrder) {
    for (const TShape& s : Shapes()) {
        TBlockPtr src = Block(s.width, s.height, *s.layout, 20, -1e3, 1e3);
        TBlockPtr dst = Block(1, s.height, *s.layout, 21);
        F.MatrixSum(dst->Start(), dst->LineWidth(), src->Start(), src->LineWidth(), s.width,
                    s.height, true);
        for (int32_t y = 0; y < s.height; ++y)
            ASSERT_EQ((*dst)(0, y), RotatedPairSum(&(*src)(0, y), s.width))
                << s.Name() << " row " << y;
    }
}

TEST_P(FamilyAgainstGeneric, SingleElementVarianceIsZero) {
    const double x[2] = {5.0, 0.0};
    double d[2] = {-1.0, -1.0};
    F.MatrixVar(d, 16, x, 16, 1, 1, true, true);
    EXPECT_EQ(d[0], 0.0);
    F.MatrixMeanVar(d, 16, x, 16, 1, 1, true, false);
    EXPECT_EQ(d[0], 5.0);
    EXPECT_EQ(d[1], 0.0);
}

// A contiguous column asked for column-wise is reshaped into one row: its (mean, variance) pair
// still lands in dest's first and second rows.
TEST_P(FamilyAgainstGeneric, ContiguousColumnMeanVarKeepsTheColumnLayout) {
    TBlockPtr src = Block(1, 17, kLayouts[2], 22);
    TBlockPtr dst = Block(1, 2, kLayouts[1], 23);
    TBlockPtr ref = Block(1, 2, kLayouts[1], 23);
    F.MatrixMeanVar(dst->Start(), dst->LineWidth(), src->Start(), 8, 1, 17, false, true);
    GenericMatrixMeanVar(ref->Start(), ref->LineWidth(), src->Start(), 8, 1, 17, false, true);
    EXPECT_NEAR((*dst)(0, 0), (*ref)(0, 0), 1e-15);
    EXPECT_NEAR((*dst)(0, 1), (*ref)(0, 1), 1e-15);
    EXPECT_TRUE(dst->GuardsIntact());
}

TEST_P(FamilyAgainstGeneric, NormalizeCumulativeSumAndDiff) {
    for (const TShape& s : Shapes())
        for (bool rowWise : {true, false}) {
            const std::string dir = rowWise ? " row-wise" : " column-wise";
            auto normalize = [&](bool family) {
                TBlockPtr src = Block(s.width, s.height, *s.layout, 24, 0.5, 2.0);
                TBlockPtr dst = Block(s.width, s.height, *s.layout, 25);
                (family ? F.MatrixNormalize
                        : &GenericMatrixNormalize)(dst->Start(), dst->LineWidth(), src->Start(),
                                                   src->LineWidth(), s.width, s.height, rowWise);
                TOutcome o;
                o.Add(*dst);
                return o;
            };
            // Row norms are sums of squares in the family's order; each result is within a few
            // n * eps of its (at most 1) magnitude.
            if (rowWise || IsContiguousColumn(s))
                ExpectSame(normalize(false), normalize(true), "MatrixNormalize " + s.Name() + dir,
                           std::vector<double>(size_t(s.width) * s.height,
                                               4 * std::max(s.width, s.height) * kEps));
            else
                ExpectSame(normalize(false), normalize(true), "MatrixNormalize " + s.Name() + dir);

            for (bool diff : {false, true}) {
                auto running = [&](bool family) {
                    TBlockPtr src = Block(s.width, s.height, *s.layout, 26);
                    TBlockPtr dst = Block(s.width, s.height, *s.layout, 27);
                    TMatrixReduceFunc fn =
                        diff ? (family ? F.MatrixDiff : &GenericMatrixDiff)
                             : (family ? F.MatrixCumulativeSum : &GenericMatrixCumulativeSum);
                    fn(dst->Start(), dst->LineWidth(), src->Start(), src->LineWidth(), s.width,
                       s.height, rowWise);
                    TOutcome o;
                    o.Add(*dst);
                    return o;
                };
                ExpectSame(running(false), running(true),
                           std::string(diff ? "MatrixDiff " : "MatrixCumulativeSum ") + s.Name() +
                               dir);
            }
        }
}

// ---- products ----

struct TProductShape {
    int32_t inner, rows, cols;
    const TLayoutCase* layout;
    std::string Name() const {
        return "inner " + std::to_string(inner) + ", " + std::to_string(rows) + " x " +
               std::to_string(cols) + " " + layout->name;
    }
};

std::vector<TProductShape> ProductShapes() {
    std::vector<TProductShape> shapes;
    for (const TLayoutCase& l : kLayouts)
        for (int32_t inner : kProductSizes)
            for (int32_t rows : {1, 3, 4, 5, 16, 17})
                for (int32_t cols : {1, 2, 7, 16, 33})
                    shapes.push_back({inner, rows, cols, &l});
    return shapes;
}

// A * B^T against the generic sum within inner * eps * sum |a b|, and bit for bit against the
// pair-lane order, whatever the register tile does with the rows.
TEST_P(FamilyAgainstGeneric, MultT2DirectSumsInPairLanes) {
    for (const TProductShape& s : ProductShapes()) {
        TBlockPtr a = Block(s.inner, s.rows, *s.layout, 28);
        TBlockPtr b = Block(s.inner, s.cols, *s.layout, 29);
        TBlockPtr d = Block(s.cols, s.rows, *s.layout, 30);
        TBlockPtr g = Block(s.cols, s.rows, *s.layout, 30);
        F.MatrixMultT2Direct(d->Start(), d->LineWidth(), a->Start(), b->Start(), s.inner, s.rows,
                             s.inner, s.cols, a->LineWidth(), b->LineWidth());
        GenericMatrixMultT2Direct(g->Start(), g->LineWidth(), a->Start(), b->Start(), s.inner,
                                  s.rows, s.inner, s.cols, a->LineWidth(), b->LineWidth());
        ASSERT_TRUE(d->GuardsIntact()) << s.Name();
        for (int32_t i = 0; i < s.rows; ++i)
            for (int32_t j = 0; j < s.cols; ++j) {
                const double* ai = &(*a)(0, i);
                const double* bj = &(*b)(0, j);
                double mag = 0.0;
                for (int32_t k = 0; k < s.inner; ++k)
                    mag += std::fabs(ai[k] * bj[k]);
                ASSERT_NEAR((*d)(j, i), (*g)(j, i), s.inner * kEps * mag) << s.Name();
                // Rows too short for a pair accumulator run the generic sum.
                const double expected = s.inner < 3 ? (*g)(j, i) : PairLaneDot(ai, bj, s.inner);
                ASSERT_EQ((*d)(j, i), expected) << s.Name() << " element " << j << ", " << i;
            }
    }
}

TEST_P(FamilyAgainstGeneric, MultT2DirectChecksItsArguments) {
    double d[4] = {};
    const double a[4] = {1, 2, 3, 4};
    try {
        F.MatrixMultT2Direct(d, 16, a, a, 2, 2, 1, 2, 16, 16);
        FAIL() << "width1 <> width2 accepted";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Dimension error");
    }
    try {
        F.MatrixMultT2Direct(d, 8, a, a, 2, 2, 2, 2, 16, 16);
        FAIL() << "a destination line below height2 * 8 accepted";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Line widths do not match");
    }
    // A zero dimension writes nothing.
    F.MatrixMultT2Direct(d, 16, a, a, 0, 2, 0, 2, 16, 16);
    EXPECT_EQ(d[0], 0.0);
}

TEST_P(FamilyAgainstGeneric, DirectAndStrassenProductsMatchTheGenericProduct) {
    for (bool strassen : {false, true}) {
        InitMathFunctions(GetParam(), strassen);
        const TMatrixMultFunc mult = MathFunctions().MatrixMultDirect;
        for (const TLayoutCase& l : kLayouts)
            for (int32_t n : kProductSizes)
                for (int32_t m : {1, 2, 17, 33, 65}) {
                    // (m x n) * (n x m+1) through the bound direct entry.
                    TBlockPtr a = Block(n, m, l, 31);
                    TBlockPtr b = Block(m + 1, n, l, 32);
                    TBlockPtr d = Block(m + 1, m, l, 33);
                    TBlockPtr g = Block(m + 1, m, l, 33);
                    mult(d->Start(), d->LineWidth(), a->Start(), b->Start(), n, m, m + 1, n,
                         a->LineWidth(), b->LineWidth());
                    GenericMatrixMultDirect(g->Start(), g->LineWidth(), a->Start(), b->Start(), n,
                                            m, m + 1, n, a->LineWidth(), b->LineWidth());
                    ASSERT_TRUE(d->GuardsIntact());
                    // Strassen-Winograd's error grows with its additions: a few levels at most.
                    const double tol = (strassen ? 16.0 : 1.0) * n * kEps * n;
                    const std::vector<double> dv = d->Values(), gv = g->Values();
                    for (size_t k = 0; k < dv.size(); ++k)
                        ASSERT_NEAR(dv[k], gv[k], tol)
                            << (strassen ? "Strassen " : "direct ") << n << " inner, " << m
                            << " rows, " << l.name << ", element " << k;
                }
    }
}

// A * v: each row's dot in pair lanes, combined as alpha * dot + beta * dest.
TEST_P(FamilyAgainstGeneric, MatrixVectorProducts) {
    const double alpha = 0.75, beta = -1.25;
    for (const TShape& s : Shapes())
        for (int32_t stride : {1, 2}) {
            TBlockPtr a = Block(s.width, s.height, *s.layout, 34);
            // v's elements stride doubles apart in one packed row.
            TBlockPtr vp = Block(std::max(s.width, s.height) * stride, 1, *s.layout, 35);
            const int32_t incV = 8 * stride;
            for (bool transposed : {false, true}) {
                const int32_t n = transposed ? s.width : s.height;
                TBlockPtr d = Block(1, n, *s.layout, 36);
                TBlockPtr g = Block(1, n, *s.layout, 36);
                (transposed ? F.MatrixMtxVecMultT : F.MatrixMtxVecMult)(
                    d->Start(), d->LineWidth(), a->Start(), vp->Start(), a->LineWidth(), incV,
                    s.width, s.height, alpha, beta);
                (transposed ? &GenericMatrixMtxVecMultT : &GenericMatrixMtxVecMult)(
                    g->Start(), g->LineWidth(), a->Start(), vp->Start(), a->LineWidth(), incV,
                    s.width, s.height, alpha, beta);
                ASSERT_TRUE(d->GuardsIntact());
                const std::string where =
                    std::string(transposed ? "MatrixMtxVecMultT " : "MatrixMtxVecMult ") +
                    s.Name() + " increment " + std::to_string(incV);
                if (transposed) {
                    // Column sums run down the rows as in the generic body.
                    ExpectSame(
                        [&] {
                            TOutcome o;
                            o.Add(*g);
                            return o;
                        }(),
                        [&] {
                            TOutcome o;
                            o.Add(*d);
                            return o;
                        }(),
                        where);
                    continue;
                }
                TBlockPtr old = Block(1, n, *s.layout, 36);
                for (int32_t y = 0; y < s.height; ++y) {
                    std::vector<double> vx(size_t(s.width));
                    for (int32_t x = 0; x < s.width; ++x)
                        vx[size_t(x)] = (*vp)(x * stride, 0);
                    const double dot = PairLaneDot(&(*a)(0, y), vx.data(), s.width);
                    ASSERT_EQ((*d)(0, y), alpha * dot + beta * (*old)(0, y))
                        << where << " row " << y;
                    ASSERT_NEAR((*d)(0, y), (*g)(0, y), 4 * s.width * kEps) << where;
                }
            }
        }
}

TEST_P(FamilyAgainstGeneric, MatrixVectorProductSkipsTheIdentityUpdate) {
    const double a[4] = {1, 2, 3, 4};
    const double v[2] = {std::numeric_limits<double>::infinity(), 1};
    double d[2] = {5, 6};
    F.MatrixMtxVecMult(d, 8, a, v, 16, 8, 2, 2, 0.0, 1.0);
    EXPECT_EQ(d[0], 5.0);
    EXPECT_EQ(d[1], 6.0);
}

TEST_P(FamilyAgainstGeneric, Rank1UpdateIsExact) {
    for (const TShape& s : Shapes())
        for (int32_t incY : {8, 16}) {
            auto run = [&](bool family) {
                TBlockPtr a = Block(s.width, s.height, *s.layout, 37);
                TBlockPtr x = Block(1, s.height, *s.layout, 38);
                TBlockPtr y = Block(s.width * incY / 8, 1, *s.layout, 39);
                (family ? F.MatrixRank1Update : &GenericMatrixRank1Update)(
                    a->Start(), a->LineWidth(), s.width, s.height, x->Start(), y->Start(),
                    x->LineWidth(), incY, -0.5);
                TOutcome o;
                o.Add(*a);
                return o;
            };
            ExpectSame(run(false), run(true),
                       "MatrixRank1Update " + s.Name() + " incY " + std::to_string(incY));
        }
}

// ---- triangular products ----

TEST_P(FamilyAgainstGeneric, TriangularProducts) {
    for (const TLayoutCase& l : kLayouts)
        for (int32_t n : kWidths)
            for (int32_t rows : {1, 2, 3, 16, 17}) {
                const std::string where =
                    std::to_string(n) + " triangle, " + std::to_string(rows) + " rows " + l.name;
                // dest (n x cols) := mt1^T * L: mt1 is n wide and rows high, L rows x cols.
                for (int32_t cols : {1, rows, rows + 2}) {
                    auto t1 = [&](bool family) {
                        TBlockPtr a = Block(n, rows, l, 40);
                        TBlockPtr b = Block(cols, rows, l, 41);
                        TBlockPtr d = Block(cols, n, l, 42);
                        (family ? F.MultT1UnitLowerTria : &GenericMultT1UnitLowerTria)(
                            d->Start(), d->LineWidth(), a->Start(), a->LineWidth(), b->Start(),
                            b->LineWidth(), n, rows, cols, rows);
                        TOutcome o;
                        o.Add(*d);
                        return o;
                    };
                    ExpectSame(t1(false), t1(true),
                               "MultT1UnitLowerTria " + where + ", " + std::to_string(cols) +
                                   " columns");
                }
                // Inner products along the rows in pair lanes: n * eps of magnitudes below n.
                const std::vector<double> tol(size_t(n) * rows, 2 * n * kEps * n);
                auto t2 = [&](bool family) {
                    TBlockPtr a = Block(n, rows, l, 43);
                    TBlockPtr u = Block(n, n, l, 44);
                    TBlockPtr d = Block(n, rows, l, 45);
                    (family ? F.MultUnitUpperTriaT2 : &GenericMultUnitUpperTriaT2)(
                        d->Start(), d->LineWidth(), a->Start(), a->LineWidth(), u->Start(),
                        u->LineWidth(), n, rows, n, n);
                    TOutcome o;
                    o.Add(*d);
                    return o;
                };
                ExpectSame(t2(false), t2(true), "MultUnitUpperTriaT2 " + where, tol);
                auto lower = [&](bool family) {
                    TBlockPtr a = Block(n, rows, l, 46);
                    TBlockPtr b = Block(n, n, l, 47);
                    (family ? F.MultInPlaceUnitLowerTriaT2 : &GenericMultInPlaceUnitLowerTriaT2)(
                        a->Start(), a->LineWidth(), b->Start(), b->LineWidth(), n, rows, n, n);
                    TOutcome o;
                    o.Add(*a);
                    return o;
                };
                // Each result is an old element plus a pair-lane inner product of old elements.
                const TOutcome lg = lower(false);
                std::vector<double> ltol;
                for (double v : lg.values)
                    ltol.push_back(4 * n * kEps * (1.0 + std::fabs(v)) * n);
                ExpectSame(lg, lower(true), "MultInPlaceUnitLowerTriaT2 " + where, ltol);
            }
}

// ---- rotations ----

TEST_P(FamilyAgainstGeneric, RotationsAreExactAndSkipIdentityPairs) {
    using TRotate = TMatrixRotatePairsFunc;
    struct TRotCase {
        const char* name;
        TRotate generic;
        TRotate TMathFunctionTable::*entry;
        bool rows; // rotates row pairs (C, S per row) or column pairs
    };
    const TRotCase cases[] = {
        {"RotateRowPairsForward", &GenericRotateRowPairsForward,
         &TMathFunctionTable::RotateRowPairsForward, true},
        {"RotateRowPairsBackward", &GenericRotateRowPairsBackward,
         &TMathFunctionTable::RotateRowPairsBackward, true},
        {"RotateColumnPairsForward", &GenericRotateColumnPairsForward,
         &TMathFunctionTable::RotateColumnPairsForward, false},
        {"RotateColumnPairsBackward", &GenericRotateColumnPairsBackward,
         &TMathFunctionTable::RotateColumnPairsBackward, false},
    };
    for (const TRotCase& c : cases)
        for (const TShape& s : Shapes()) {
            const int32_t n = c.rows ? s.height : s.width;
            std::vector<double> C(static_cast<size_t>(n)), S(static_cast<size_t>(n));
            std::mt19937_64 rng(48);
            std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
            for (int32_t i = 0; i < n; ++i) {
                const double t = angle(rng);
                // Every third pair is the identity rotation.
                C[size_t(i)] = i % 3 == 1 ? 1.0 : std::cos(t);
                S[size_t(i)] = i % 3 == 1 ? 0.0 : std::sin(t);
            }
            auto run = [&](bool family) {
                TBlockPtr a = Block(s.width, s.height, *s.layout, 49);
                (family ? F.*c.entry : c.generic)(s.width, s.height, a->Start(), a->LineWidth(),
                                                  C.data(), S.data());
                TOutcome o;
                o.Add(*a);
                return o;
            };
            ExpectSame(run(false), run(true), std::string(c.name) + " " + s.Name());
        }
}

TEST_P(FamilyAgainstGeneric, IdentityRotationLeavesRowsUntouched) {
    TBlockPtr a = Block(17, 4, kLayouts[1], 50);
    (*a)(3, 1) = std::numeric_limits<double>::infinity();
    (*a)(4, 2) = -0.0;
    const std::vector<double> before = a->Values();
    const double C[3] = {1.0, 1.0, 1.0};
    const double S[3] = {0.0, 0.0, 0.0};
    F.RotateRowPairsForward(17, 4, a->Start(), a->LineWidth(), C, S);
    F.RotateRowPairsBackward(17, 4, a->Start(), a->LineWidth(), C, S);
    const std::vector<double> after = a->Values();
    for (size_t k = 0; k < before.size(); ++k)
        EXPECT_EQ(std::bit_cast<uint64_t>(before[k]), std::bit_cast<uint64_t>(after[k])) << k;
}

TEST_P(FamilyAgainstGeneric, RotateVectorPairIsExact) {
    for (int32_t n : kProductSizes)
        for (int32_t inc : {8, 24}) {
            auto run = [&](bool family) {
                TBlockPtr x = Block(n * inc / 8, 1, kLayouts[1], 51);
                TBlockPtr y = Block(n * inc / 8, 1, kLayouts[0], 52);
                (family ? F.RotateVectorPair
                        : &GenericRotateVectorPair)(n, x->Start(), inc, y->Start(), inc, 0.8, -0.6);
                TOutcome o;
                o.Add(*x);
                o.Add(*y);
                return o;
            };
            ExpectSame(run(false), run(true),
                       "RotateVectorPair " + std::to_string(n) + " inc " + std::to_string(inc));
        }
}

INSTANTIATE_TEST_SUITE_P(SSE, FamilyAgainstGeneric, ::testing::Values(isSSE));

} // namespace
