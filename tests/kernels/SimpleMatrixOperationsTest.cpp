/*
 * Checks the matrix kernels by running them on small blocks and comparing the output with plain
 * loops, hand-worked numbers or a long double reference. Most tests build guarded blocks with
 * differing row padding, take a snapshot of the values, call a kernel through raw pointers with
 * line widths in bytes, compare element by element, and ask the block whether its guards survived.
 * Where a kernel promises a fixed order of operations the comparison is exact; products with a
 * free order get a tolerance scaled by the sum of absolute terms. The random generators have fixed
 * seeds, so a failing shape fails again on the next run. The only state shared between tests is
 * the guard counter and the list of recorded callback visits.
 */
#include "voralin/kernels/SimpleMatrixOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/GuardedBlock.h"
#include "voralin/core/MatrixExceptions.h"

using namespace voralin;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = std::numeric_limits<double>::epsilon();
// Base value for the guards. Plain vectors use it directly to mark slots a kernel must leave
// alone, while a TBlock subtracts its own counter from it, so the two kinds of marker stay apart.
constexpr double kGuard = -31415.926;

// The blocks of these tests start 8 bytes past a 32-byte boundary with pad doubles after each
// row. Each block has a guard value of its own, so that copying one block's padding into another
// is caught too.
class TBlock : public voralin::testing::TGuardedBlock {
public:
    // The counter is raised before it is used, so the first block gets kGuard - 1 and the second
    // kGuard - 2; none of them equals kGuard itself. The lead of 5 doubles is 40 bytes, which is
    // 32 + 8 and gives the offset named above. The order of construction decides the guard value,
    // so no test should rely on a particular one.
    TBlock(int32_t width, int32_t height, int32_t pad = 3)
        : TGuardedBlock(width, height,
                        {.guard = kGuard - ++sCount, .pad = pad, .lead = 5, .tail = 5}) {}

private:
    // Counts up across all tests in the process and is not reset. It is a plain int, so blocks
    // have to be built from one thread at a time.
    static inline int sCount = 0;
};

// Widths just below, at and just above 16, plus tiny ones. A width of 33 leaves exactly one
// element over after groups of 2, 4, 8, 16 or 32, and 15 leaves the largest possible remainder for
// each group size up to 16, so leftover loops are exercised at both extremes.
const int32_t kWidths[] = {1, 2, 3, 15, 16, 17, 33};
const int32_t kHeights[] = {1, 2, 5};

// Values where the order of additions shows: in order, 0 + 1e16 + 1 - 1e16 + 1 is exactly 1;
// any regrouping loses a 1 (or both) to rounding.
const std::vector<double> kOrderSensitive = {1e16, 1, -1e16, 1};

// NaN compares unequal to itself, so a plain EXPECT_EQ would reject a correct NaN result. For
// other values the comparison is exact, but 0.0 and -0.0 count as equal; a test that cares about
// the sign of a zero has to use std::signbit as well.
void ExpectSameOrNaN(double got, double want, const std::string& where) {
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << where;
    else
        EXPECT_EQ(got, want) << where;
}

// ---------------------------------------------------------------------------------------------
// Assertion messages: each failed check names its own text and changes nothing.

void NoopFunc(double&) {}
// Same signature as the callbacks that also get the block's start, line width and indices. It does
// nothing, so the buffers in the argument checks could only change through the kernel itself.
void NoopMtxRefFunc(double&, const PDouble, int32_t, int32_t, int32_t) {}
struct TNoop {
    void Value(double&) {}
    void MtxRef(double&, const PDouble, int32_t, int32_t, int32_t) {}
};

// One bad call and the exact text it must raise. The message is compared character by character,
// so "Dimension error" and "Dimension Error" are different expectations, and changing the capital
// in a kernel breaks its cases here.
struct TAssertCase {
    const char* name;
    // Receives three separate buffers of 32 doubles: the destination and up to two operands.
    // Kernels that work in place use only d, and those that return a value read only a.
    std::function<void(double* d, double* a, double* b)> call;
    const char* message;
};

// Each case passes one argument set that breaks a rule and expects EAssertionFailed with the given
// text, before anything is written. The short line widths are 8 bytes where a row of two doubles
// needs 16. Cases with a zero size keep their line widths valid, so that only the size can be the
// cause.
TEST(GenericKernelChecks, MessagesAndNothingWritten) {
    static TNoop noop;
    // The bound forms and the function references are made once here and captured by reference in
    // the cases below. This works because the cases run inside this function, while these objects
    // are still alive.
    const TMatrixObjFunc objFunc = TMatrixObjFunc::Bind<&TNoop::Value>(&noop);
    const TMatrixMtxRefObjFunc objRefFunc = TMatrixMtxRefObjFunc::Bind<&TNoop::MtxRef>(&noop);
    const TMatrixFuncRef funcRef = TMatrixFuncRef::Make([](double&) {});
    const TMatrixMtxRefFuncRef mtxRefFuncRef =
        TMatrixMtxRefFuncRef::Make([](double&, const PDouble, int32_t, int32_t, int32_t) {});
    // Buffers of 4 x 8 doubles (line width 32 bytes); blocks are 2 x 2 unless the case says.
    const std::vector<TAssertCase> cases = {
        {"Copy width 0",
         [](double* d, double* a, double*) { GenericMatrixCopy(d, 32, a, 32, 0, 2); },
         "Dimension error"},
        {"Copy height 0",
         [](double* d, double* a, double*) { GenericMatrixCopy(d, 32, a, 32, 2, 0); },
         "Dimension error"},
        {"Copy dest line",
         [](double* d, double* a, double*) { GenericMatrixCopy(d, 8, a, 32, 2, 2); },
         "Dimension error"},
        {"Copy src line",
         [](double* d, double* a, double*) { GenericMatrixCopy(d, 32, a, 8, 2, 2); },
         "Dimension error"},
        {"Add width 0",
         [](double* d, double* a, double* b) { GenericMatrixAdd(d, 32, a, b, 0, 2, 32, 32); },
         "Dimension error"},
        {"Sub height 0",
         [](double* d, double* a, double* b) { GenericMatrixSub(d, 32, a, b, 2, 0, 32, 32); },
         "Dimension error"},
        {"ElemMult height 0",
         [](double* d, double* a, double* b) { GenericMatrixElemMult(d, 32, a, b, 2, 0, 32, 32); },
         "Dimension error"},
        {"ElemMult line 1",
         [](double* d, double* a, double* b) { GenericMatrixElemMult(d, 32, a, b, 2, 2, 8, 32); },
         "Dimension error"},
        {"ElemMult line 2",
         [](double* d, double* a, double* b) { GenericMatrixElemMult(d, 32, a, b, 2, 2, 32, 8); },
         "Dimension error"},
        {"ElemMult dest line",
         [](double* d, double* a, double* b) { GenericMatrixElemMult(d, 8, a, b, 2, 2, 32, 32); },
         "Dimension error"},
        {"ElemDiv width 0",
         [](double* d, double* a, double* b) { GenericMatrixElemDiv(d, 32, a, b, 0, 2, 32, 32); },
         "Dimension error"},
        {"ElemDiv line 1",
         [](double* d, double* a, double* b) { GenericMatrixElemDiv(d, 32, a, b, 2, 2, 8, 32); },
         "Dimension error"},
        {"ElemDiv dest line",
         [](double* d, double* a, double* b) { GenericMatrixElemDiv(d, 8, a, b, 2, 2, 32, 32); },
         "Dimension error"},
        {"AddVec width 0",
         [](double* d, double* a, double*) { GenericMatrixAddVec(d, 32, a, 8, 0, 2, true); },
         "Dimension Error"},
        {"SubVec height 0",
         [](double* d, double* a, double*) { GenericMatrixSubVec(d, 32, a, 8, 2, 0, false); },
         "Dimension Error"},
        {"AddAndScale width 0",
         [](double* d, double*, double*) { GenericMatrixAddAndScale(d, 32, 0, 2, 1, 2); },
         "Dimension error"},
        {"AddAndScale line",
         [](double* d, double*, double*) { GenericMatrixAddAndScale(d, 8, 2, 2, 1, 2); },
         "Dimension error"},
        {"ScaleAndAdd height 0",
         [](double* d, double*, double*) { GenericMatrixScaleAndAdd(d, 32, 2, 0, 1, 2); },
         "Dimension error"},
        {"ScaleAndAdd line",
         [](double* d, double*, double*) { GenericMatrixScaleAndAdd(d, 8, 2, 2, 1, 2); },
         "Dimension error"},
        {"SQRT width 0", [](double* d, double*, double*) { GenericMatrixSQRT(d, 32, 0, 2); },
         "Dimension Error"},
        {"SQRT line", [](double* d, double*, double*) { GenericMatrixSQRT(d, 8, 2, 2); },
         "Dimension Error"},
        {"Abs height 0", [](double* d, double*, double*) { GenericMatrixAbs(d, 32, 2, 0); },
         "Dimension Error"},
        {"Abs line", [](double* d, double*, double*) { GenericMatrixAbs(d, 8, 2, 2); },
         "Dimension Error"},
        {"Reciprocal height 0",
         [](double* d, double*, double*) { GenericMatrixReciprocal(d, 32, 2, 0); },
         "Dimension Error"},
        {"Transpose width 0",
         [](double* d, double* a, double*) { GenericMatrixTranspose(d, 32, a, 32, 0, 2); },
         "Dimension Error"},
        {"Transpose height 0",
         [](double* d, double* a, double*) { GenericMatrixTranspose(d, 32, a, 32, 2, 0); },
         "Dimension Error"},
        {"Transpose dest line",
         [](double* d, double* a, double*) { GenericMatrixTranspose(d, 8, a, 32, 3, 2); },
         "Line width does not match"},
        {"TransposeInplace N 0",
         [](double* d, double*, double*) { GenericMatrixTransposeInplace(d, 32, 0); },
         "Dimension Error"},
        {"Func width 0",
         [](double* d, double*, double*) { GenericMatrixFunc(d, 32, 0, 2, &NoopFunc); },
         "Dimension Error"},
        {"Func line", [](double* d, double*, double*) { GenericMatrixFunc(d, 8, 2, 2, &NoopFunc); },
         "Dimension Error"},
        {"ObjFunc height 0",
         [&](double* d, double*, double*) { GenericMatrixFunc(d, 32, 2, 0, objFunc); },
         "Dimension Error"},
        {"MtxRefFunc line",
         [](double* d, double*, double*) { GenericMatrixFunc(d, 8, 2, 2, &NoopMtxRefFunc); },
         "Dimension Error"},
        {"MtxRefObjFunc width 0",
         [&](double* d, double*, double*) { GenericMatrixFunc(d, 32, 0, 2, objRefFunc); },
         "Dimension Error"},
        {"FuncRef line",
         [&](double* d, double*, double*) { GenericMatrixFunc(d, 8, 2, 2, funcRef); },
         "Dimension Error"},
        {"MtxRefFuncRef height 0",
         [&](double* d, double*, double*) { GenericMatrixFunc(d, 32, 2, 0, mtxRefFuncRef); },
         "Dimension Error"},
        {"Max width 0", [](double*, double* a, double*) { (void)GenericMatrixMax(a, 0, 2, 32); },
         "Dimension error"},
        {"Max line", [](double*, double* a, double*) { (void)GenericMatrixMax(a, 2, 2, 8); },
         "Dimension error"},
        {"Min height 0", [](double*, double* a, double*) { (void)GenericMatrixMin(a, 2, 0, 32); },
         "Dimension error"},
        {"Min line", [](double*, double* a, double*) { (void)GenericMatrixMin(a, 2, 2, 8); },
         "Dimension error"},
        {"Norm2 width 0",
         [](double*, double* a, double*) {
             (void)GenericMatrixElementwiseNorm2(a, 32, 0, 2, true);
         },
         "Dimension error"},
        {"Norm2 line",
         [](double*, double* a, double*) {
             (void)GenericMatrixElementwiseNorm2(a, 8, 2, 2, false);
         },
         "Dimension error"},
        {"Sum width 0",
         [](double* d, double* a, double*) { GenericMatrixSum(d, 32, a, 32, 0, 2, true); },
         "No data assigned"},
        {"Mean height 0",
         [](double* d, double* a, double*) { GenericMatrixMean(d, 32, a, 32, 2, 0, false); },
         "No data assigned"},
        {"Var width 0",
         [](double* d, double* a, double*) { GenericMatrixVar(d, 32, a, 32, 0, 2, true, true); },
         "No data assigned"},
        {"MeanVar height 0",
         [](double* d, double* a, double*) {
             // The arguments after the line widths are width, height, row-wise and unbiased. Here
             // the height is 0, so there is no data to average, and the message is the one for
             // missing data, not the one for a bad dimension.
             GenericMatrixMeanVar(d, 32, a, 32, 2, 0, false, true);
         },
         "No data assigned"},
        {"MeanVar row-wise dest line",
         [](double* d, double* a, double*) { GenericMatrixMeanVar(d, 8, a, 32, 2, 2, true, true); },
         "Results linewidth is too short"},
        {"Median width 0",
         [](double* d, double* a, double*) {
             GenericMatrixMedian(d, 32, a, 32, 0, 2, true, nullptr);
         },
         "No data assigned"},
        {"Sort height 0",
         [](double* d, double*, double*) { GenericMatrixSort(d, 32, 2, 0, false, nullptr); },
         "No data assigned"},
        {"Normalize width 0",
         [](double* d, double* a, double*) { GenericMatrixNormalize(d, 32, a, 32, 0, 2, true); },
         "Dimension error"},
        {"Normalize dest line",
         [](double* d, double* a, double*) { GenericMatrixNormalize(d, 8, a, 32, 2, 2, true); },
         "Dimension error"},
        {"Normalize src line",
         [](double* d, double* a, double*) { GenericMatrixNormalize(d, 32, a, 8, 2, 2, false); },
         "Dimension error"},
        {"CumulativeSum height 0",
         [](double* d, double* a, double*) {
             GenericMatrixCumulativeSum(d, 32, a, 32, 2, 0, true);
         },
         "No data assigned"},
        {"Diff width 0",
         [](double* d, double* a, double*) { GenericMatrixDiff(d, 32, a, 32, 0, 2, false); },
         "No data assigned"},
        {"MultDirect height2",
         [](double* d, double* a, double* b) {
             // The sizes are passed as width1, height1, width2, height2. A product needs height2
             // equal to width1; here it is 3 against 2.
             GenericMatrixMultDirect(d, 32, a, b, 2, 2, 2, 3, 32, 32);
         },
         "Dimension error"},
        {"MultDirect dest line",
         [](double* d, double* a, double* b) {
             // The destination is width2 = 2 doubles wide, so its rows need 16 bytes and 8 is too
             // short. The two cases after this one shorten the line width of the first and then
             // the second operand in the same way, so that all three are seen to be checked.
             GenericMatrixMultDirect(d, 8, a, b, 2, 2, 2, 2, 32, 32);
         },
         "Line widths do not match"},
        {"MultDirect line 1",
         [](double* d, double* a, double* b) {
             GenericMatrixMultDirect(d, 32, a, b, 2, 2, 2, 2, 8, 32);
         },
         "Line widths do not match"},
        {"MultDirect line 2",
         [](double* d, double* a, double* b) {
             GenericMatrixMultDirect(d, 32, a, b, 2, 2, 2, 2, 32, 8);
         },
         "Line widths do not match"},
        {"MultT2Direct width2",
         [](double* d, double* a, double* b) {
             // With the second operand taken as transposed, its rows are paired with the rows of
             // the first, so width2 must equal width1. Here it is 3 against 2, while height2 may
             // be chosen freely.
             GenericMatrixMultT2Direct(d, 32, a, b, 2, 2, 3, 2, 32, 32);
         },
         "Dimension error"},
        {"MultT2Direct dest line",
         [](double* d, double* a, double* b) {
             GenericMatrixMultT2Direct(d, 8, a, b, 2, 2, 2, 2, 32, 32);
         },
         "Line widths do not match"},
        {"MultDirect negative width2",
         [](double* d, double* a, double* b) {
             // A negative size has to be caught as a dimension. A line width test alone would let
             // it through, since -1 * 8 bytes is -8 and 32 is not less than that.
             GenericMatrixMultDirect(d, 32, a, b, 2, 2, -1, 2, 32, 32);
         },
         "Dimension error"},
        {"MultT1UnitLowerTria height2",
         [](double* d, double* a, double* b) {
             // The first operand is transposed, so the two heights have to agree; 2 against 3 does
             // not. The next case keeps the heights equal and makes width1 zero instead.
             GenericMultT1UnitLowerTria(d, 32, a, 32, b, 32, 2, 2, 2, 3);
         },
         "Dimension error"},
        {"MultT1UnitLowerTria width1 0",
         [](double* d, double* a, double* b) {
             GenericMultT1UnitLowerTria(d, 32, a, 32, b, 32, 0, 2, 2, 2);
         },
         "Dimension error"},
        {"MultUnitUpperTriaT2 width2",
         [](double* d, double* a, double* b) {
             GenericMultUnitUpperTriaT2(d, 32, a, 32, b, 32, 2, 2, 3, 2);
         },
         "Dimension error"},
        {"MultUnitUpperTriaT2 height2",
         [](double* d, double* a, double* b) {
             // Only height2 is off here (3 where the triangle must be 2 x 2). It has its own text,
             // unlike the wrong width2 in the case before, so the kernel has to test the two sizes
             // separately.
             GenericMultUnitUpperTriaT2(d, 32, a, 32, b, 32, 2, 2, 2, 3);
         },
         "Width1 <> height1"},
        {"MultUnitUpperTriaT2 both wrong",
         [](double* d, double* a, double* b) {
             // Breaks both rules at once: width1 is 0 and differs from width2, and height2 is 3.
             // The expected text fixes the order of the checks: the dimension test comes first,
             // then the test for a square triangle.
             GenericMultUnitUpperTriaT2(d, 32, a, 32, b, 32, 0, 2, 2, 3);
         },
         "Dimension error"},
        {"MultInPlaceUpperTriaT2 width2",
         [](double* d, double*, double* b) {
             GenericMultInPlaceUpperTriaT2(d, 32, b, 32, 2, 2, 3, 2);
         },
         "Dimension error"},
        {"MultInPlaceUpperTriaT2 height2",
         [](double* d, double*, double* b) {
             GenericMultInPlaceUpperTriaT2(d, 32, b, 32, 2, 2, 2, 3);
         },
         "width1 <> height2"},
        {"MultInPlaceUnitLowerTriaT2 height2",
         [](double* d, double*, double* b) {
             // Which size leads to which text differs between the in-place kernels. Here a wrong
             // height2 gives the general dimension message and a wrong width2 the one about
             // widths, while GenericMultInPlaceUpperTriaT2 above uses the general message for
             // width2 and a special one for height2.
             GenericMultInPlaceUnitLowerTriaT2(d, 32, b, 32, 2, 2, 2, 3);
         },
         "Dimension error"},
        {"MultInPlaceUnitLowerTriaT2 width2",
         [](double* d, double*, double* b) {
             GenericMultInPlaceUnitLowerTriaT2(d, 32, b, 32, 2, 2, 3, 2);
         },
         "Widths need to be the same"},
        {"MultInPlaceUpperTria height1 0",
         [](double* d, double*, double* b) {
             GenericMultInPlaceUpperTria(d, 32, b, 32, 2, 0, 2, 2);
         },
         "Dimension error"},
        {"MultInPlaceUpperTria width2",
         [](double* d, double*, double* b) {
             GenericMultInPlaceUpperTria(d, 32, b, 32, 2, 2, 3, 2);
         },
         "Widths need to be the same"},
        {"MultInPlaceUnitUpperTria height2",
         [](double* d, double*, double* b) {
             GenericMultInPlaceUnitUpperTria(d, 32, b, 32, 2, 2, 2, 3);
         },
         "Dimension error"},
        {"MultInPlaceUnitUpperTria width2",
         [](double* d, double*, double* b) {
             GenericMultInPlaceUnitUpperTria(d, 32, b, 32, 2, 2, 3, 2);
         },
         "Widths need to be the same"},
    };

    // Every case starts from fresh buffers, so a kernel that wrote something in one case cannot
    // disturb the next one.
    for (const TAssertCase& c : cases) {
        std::vector<double> d(32), a(32), b(32);
        // Gives each slot of a buffer a different value, so even a swap or copy inside one buffer
        // would show up. With d from 100 upward and a and b at most 16.5, a value copied from an
        // operand into the destination is also visible.
        for (int i = 0; i < 32; ++i) {
            d[i] = 100 + i;
            a[i] = 1 + i * 0.5;
            b[i] = 2 - i * 0.25;
        }
        const std::vector<double> d0 = d, a0 = a, b0 = b;
        try {
            c.call(d.data(), a.data(), b.data());
            // Reached only when the call returns normally. The handler below takes just
            // EAssertionFailed; another exception type would leave the loop, and GoogleTest would
            // then report it as a failure of the whole test, with the remaining cases not run.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), c.message) << c.name;
            // The body's own checks, or the contracts every family shares.
            const std::string unit = e.UnitName();
            // Searches for the file name as a part of the unit name, so a directory in front of it
            // does not matter. The check may come from either of two source files; moving checks
            // to a third one means extending this condition.
            EXPECT_TRUE(unit.find("SimpleMatrixOperations.cpp") != std::string::npos ||
                        unit.find("KernelContracts.cpp") != std::string::npos)
                << c.name << ": " << unit;
            EXPECT_GT(e.Line(), 0) << c.name;
        }
        // The operands are compared too, not only the destination, because a rejected call must
        // leave its inputs as they were.
        EXPECT_EQ(d, d0) << c.name;
        EXPECT_EQ(a, a0) << c.name;
        EXPECT_EQ(b, b0) << c.name;
    }
}

TEST(GenericKernelChecks, MeanVarColumnWiseAcceptsOneElementLineWidth) {
    // The 16-byte minimum holds for the row-wise layout only; column-wise writes two rows.
    std::vector<double> src = {1, 3};
    std::vector<double> dest(2, 0.0);
    // The source is one column holding 1 and 3. The mean is 2, and the unbiased variance is (1 +
    // 1) / (2 - 1) = 2; the biased one would be 1. With a line width of 8 bytes the second result
    // row starts at dest[1].
    GenericMatrixMeanVar(dest.data(), 8, src.data(), 8, 1, 2, false, true);
    EXPECT_EQ(dest[0], 2.0);
    EXPECT_EQ(dest[1], 2.0);
}

// ---------------------------------------------------------------------------------------------
// Copy, fill and element-wise bodies over widths on both sides of the vector widths.

TEST(GenericFillDoubles, WritesNumBytesDivEight) {
    // The size is given in bytes and rounded down to whole doubles: 7 writes nothing, 15 writes
    // one value, 23 writes two because 23 / 8 is 2, and 80 fills all ten. The sizes that are not
    // multiples of 8 check that no partial double is written.
    for (int64_t numBytes : {0, 1, 7, 8, 15, 23, 80}) {
        TBlock blk(10, 1, 2);
        blk.Fill(0.0);
        GenericFillDoubles(blk.Start(), numBytes, 2.5);
        for (int32_t x = 0; x < 10; ++x)
            EXPECT_EQ(blk(x, 0), x < numBytes / 8 ? 2.5 : 0.0) << numBytes << " at " << x;
        EXPECT_TRUE(blk.GuardsIntact()) << numBytes;
    }
}

TEST(GenericMatrixCopy, StridedBlocks) {
    std::mt19937_64 rng(1);
    for (int32_t w : kWidths)
        for (int32_t h : kHeights) {
            // Source and destination have different padding, 5 and 1, so their line widths differ.
            // A copy that stepped both blocks by the same line width would go wrong from the
            // second row on, which is why heights above 1 are needed.
            TBlock src(w, h, 5), dest(w, h, 1);
            src.Randomize(rng);
            GenericMatrixCopy(dest.Start(), dest.LineWidth(), src.Start(), src.LineWidth(), w, h);
            EXPECT_EQ(dest.Values(), src.Values()) << w << "x" << h;
            EXPECT_TRUE(dest.GuardsIntact()) << w << "x" << h;
        }
}

// Pairs a kernel with the scalar operation it must reproduce. The four kernels share one function
// type, so a single test body can run them all; op is a plain function pointer, which the lambdas
// convert to because they capture nothing.
struct TElemCase {
    const char* name;
    TMatrixAddSubFunc kernel;
    double (*op)(double, double);
};

TEST(GenericElementWise, AddSubMultDivOverShapes) {
    const TElemCase cases[] = {
        {"Add", &GenericMatrixAdd, [](double a, double b) { return a + b; }},
        {"Sub", &GenericMatrixSub, [](double a, double b) { return a - b; }},
        {"ElemMult", &GenericMatrixElemMult, [](double a, double b) { return a * b; }},
        {"ElemDiv", &GenericMatrixElemDiv, [](double a, double b) { return a / b; }},
    };
    std::mt19937_64 rng(2);
    for (const TElemCase& c : cases)
        for (int32_t w : kWidths)
            for (int32_t h : kHeights) {
                // Padding of 0, 3 and 1 gives the three blocks three different line widths, so
                // mixing up the line width arguments changes the result as soon as there is more
                // than one row.
                TBlock a(w, h, 0), b(w, h, 3), d(w, h, 1);
                a.Randomize(rng);
                // The second operand stays between 0.5 and 2, away from zero. Division then gives
                // ordinary numbers, and the exact comparison below is never asked to compare a NaN
                // with a NaN.
                b.Randomize(rng, 0.5, 2.0);
                c.kernel(d.Start(), d.LineWidth(), a.Start(), b.Start(), w, h, a.LineWidth(),
                         b.LineWidth());
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        ASSERT_EQ(d(x, y), c.op(a(x, y), b(x, y)))
                            << c.name << " " << w << "x" << h << " at " << x << "," << y;
                EXPECT_TRUE(d.GuardsIntact()) << c.name << " " << w << "x" << h;
            }
}

TEST(GenericElementWise, InPlaceDestinationEqualToSource) {
    TBlock a(5, 3), b(5, 3);
    std::mt19937_64 rng(3);
    a.Randomize(rng);
    b.Randomize(rng);
    // The kernel overwrites a, so the expected sums need the values from before the call. The
    // result must be the same as with a separate destination.
    const std::vector<double> va = a.Values(), vb = b.Values();
    GenericMatrixAdd(a.Start(), a.LineWidth(), a.Start(), b.Start(), 5, 3, a.LineWidth(),
                     b.LineWidth());
    const std::vector<double> got = a.Values();
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], va[i] + vb[i]);
}

TEST(GenericElementWise, DivisionByZeroGivesInfAndNaNWithoutStopping) {
    TBlock a(4, 1), b(4, 1), d(4, 1);
    // Column by column the quotients are 1 / 0 = inf, -1 / 0 = -inf, 0 / 0 = NaN and 6 / 3 = 2. A
    // zero divisor is ordinary input for this kernel and raises no exception.
    a.Set({{1, -1, 0, 6}});
    b.Set({{0, 0, 0, 3}});
    GenericMatrixElemDiv(d.Start(), d.LineWidth(), a.Start(), b.Start(), 4, 1, a.LineWidth(),
                         b.LineWidth());
    EXPECT_EQ(d(0, 0), kInf);
    EXPECT_EQ(d(1, 0), -kInf);
    EXPECT_TRUE(std::isnan(d(2, 0)));
    EXPECT_EQ(d(3, 0), 2.0); // elements after the zero divisors are still computed
}

TEST(GenericMatrixSubT, SubtractsTheTransposeOfStridedB) {
    std::mt19937_64 rng(4);
    for (int32_t w : {1, 3, 17})
        for (int32_t h : {1, 2, 5}) {
            // B has the sides of A swapped: it is h wide and w high, so that B(y, x) exists for
            // each A(x, y). The kernel works in place on A, hence the snapshot that follows.
            TBlock A(w, h, 2), B(h, w, 5);
            A.Randomize(rng);
            B.Randomize(rng);
            const std::vector<double> a0 = A.Values();
            GenericMatrixSubT(A.Start(), A.LineWidth(), B.Start(), B.LineWidth(), w, h);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    EXPECT_EQ(A(x, y), a0[y * w + x] - B(y, x)) << w << "x" << h;
            EXPECT_TRUE(A.GuardsIntact());
        }
}

TEST(GenericMatrixAddSubVec, AllFourLoops) {
    // The vector runs along a row (one entry per column, w of them) when rowWise is set, and along
    // a column (h entries) otherwise. Each orientation is run with contiguous and with spaced
    // entries, which gives the four combinations.
    struct Case {
        bool rowWise;
        int32_t inc; // bytes
    } cases[] = {{true, 8}, {true, 24}, {false, 8}, {false, 16}};
    std::mt19937_64 rng(5);
    for (const Case& c : cases)
        for (bool add : {true, false})
            for (int32_t w : {1, 4, 17}) {
                const int32_t h = 3;
                TBlock A(w, h);
                A.Randomize(rng);
                const std::vector<double> a0 = A.Values();
                const int32_t n = c.rowWise ? w : h;
                const int32_t step = c.inc / 8;
                // An increment of 24 bytes is a step of 3, so the entries 10, 20, 30 and so on sit
                // at 0, 3, 6 and onward. The gaps keep the guard value; a kernel that ignored the
                // increment would add about -31416 and the comparison would show it.
                std::vector<double> vec(static_cast<size_t>(n) * step, kGuard);
                for (int32_t k = 0; k < n; ++k)
                    vec[k * step] = 10.0 * (k + 1);
                (add ? GenericMatrixAddVec : GenericMatrixSubVec)(
                    A.Start(), A.LineWidth(), vec.data(), c.inc, w, h, c.rowWise);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        const double v = vec[(c.rowWise ? x : y) * step];
                        const double old = a0[y * w + x];
                        EXPECT_EQ(A(x, y), add ? old + v : old - v)
                            << "rowWise=" << c.rowWise << " inc=" << c.inc << " w=" << w;
                    }
                EXPECT_TRUE(A.GuardsIntact());
            }
}

TEST(GenericAffine, AddThenScaleAndScaleThenAdd) {
    // Both kernels take the offset first and the scale second, whatever order they apply them in.
    // From 3 with offset 1 and scale 2 the first gives (3 + 1) * 2 = 8 and the second 3 * 2 + 1 =
    // 7, so swapping them is visible.
    TBlock a(1, 1), b(1, 1);
    a(0, 0) = 3;
    b(0, 0) = 3;
    GenericMatrixAddAndScale(a.Start(), a.LineWidth(), 1, 1, 1, 2);
    GenericMatrixScaleAndAdd(b.Start(), b.LineWidth(), 1, 1, 1, 2);
    EXPECT_EQ(a(0, 0), 8.0);
    EXPECT_EQ(b(0, 0), 7.0);

    std::mt19937_64 rng(6);
    for (int32_t w : kWidths) {
        TBlock m(w, 3), n(w, 3);
        m.Randomize(rng);
        const std::vector<double> v0 = m.Values();
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < w; ++x)
                n(x, y) = m(x, y);
        // Neither 0.1 nor 3.3 has an exact binary form, so the two roundings leave their mark. The
        // expected values round after each step; a kernel that fused the multiplication and the
        // addition would round once and could differ in the last bit.
        const double off = 0.1, scale = 3.3;
        GenericMatrixAddAndScale(m.Start(), m.LineWidth(), w, 3, off, scale);
        GenericMatrixScaleAndAdd(n.Start(), n.LineWidth(), w, 3, off, scale);
        const std::vector<double> vm = m.Values(), vn = n.Values();
        for (size_t i = 0; i < v0.size(); ++i) {
            EXPECT_EQ(vm[i], (v0[i] + off) * scale);
            EXPECT_EQ(vn[i], v0[i] * scale + off);
        }
        EXPECT_TRUE(m.GuardsIntact());
        EXPECT_TRUE(n.GuardsIntact());
    }
}

TEST(GenericUnary, SqrtAndAbsIncludingSpecialValues) {
    TBlock s(6, 2), a(6, 2);
    // The set covers both zeros, both infinities, a negative number and magnitudes near the ends
    // of the range. The same rows go to the square root and the absolute value, each on its own
    // block because both kernels overwrite their input.
    const std::vector<std::vector<double>> rows = {{4, 2, 0, -0.0, kInf, -1},
                                                   {1e-300, 9, -kInf, 0.25, 1e300, 16}};
    s.Set(rows);
    a.Set(rows);
    GenericMatrixSQRT(s.Start(), s.LineWidth(), 6, 2);
    GenericMatrixAbs(a.Start(), a.LineWidth(), 6, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const double v = rows[y][x];
            ExpectSameOrNaN(s(x, y), std::sqrt(v), "sqrt " + std::to_string(v));
            EXPECT_EQ(a(x, y), std::fabs(v));
            // EXPECT_EQ treats -0.0 as equal to 0.0, so it would accept an absolute value that
            // kept the sign of a zero. This check demands that the sign bit is really cleared.
            EXPECT_FALSE(std::signbit(a(x, y)));
        }
    EXPECT_TRUE(std::isnan(s(5, 0))); // sqrt(-1)
    EXPECT_TRUE(std::isnan(s(2, 1))); // sqrt(-inf)
    EXPECT_TRUE(s.GuardsIntact());
    EXPECT_TRUE(a.GuardsIntact());
}

// IEEE division throughout: the signed zeros give signed infinities and back.
TEST(GenericUnary, ReciprocalIncludingSpecialValues) {
    TBlock r(6, 2);
    const std::vector<std::vector<double>> rows = {{4, -2, 0, -0.0, kInf, -kInf},
                                                   {1e-300, 3, 1e300, 0.1, -7, 1}};
    r.Set(rows);
    GenericMatrixReciprocal(r.Start(), r.LineWidth(), 6, 2);
    // Division is rounded correctly under IEEE rules, so the kernel must match 1.0 / x to the last
    // bit. An approximate reciprocal instruction without enough refinement would fail here. None
    // of the inputs is NaN, so plain equality is enough.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(r(x, y), 1.0 / rows[y][x]) << rows[y][x];
    EXPECT_EQ(r(2, 0), kInf);
    EXPECT_EQ(r(3, 0), -kInf);
    // 1 / -inf is -0.0, and the equality above cannot tell that from 0.0. Only the sign bit shows
    // that the sign was carried over.
    EXPECT_TRUE(std::signbit(r(5, 0)));
    EXPECT_TRUE(r.GuardsIntact());
}

TEST(GenericMatrixRowSwap, ExchangesWidthElements) {
    std::vector<double> a = {1, 2, 3, 4}, b = {5, 6, 7, 8};
    // The count is in elements, not in bytes. The fourth element of each row stays where it was,
    // which shows that the swap stops at the given width.
    GenericMatrixRowSwap(a.data(), b.data(), 3);
    EXPECT_EQ(a, (std::vector<double>{5, 6, 7, 4}));
    EXPECT_EQ(b, (std::vector<double>{1, 2, 3, 8}));
}

TEST(GenericTranspose, RectangularStrided) {
    std::mt19937_64 rng(7);
    for (int32_t w : kWidths)
        for (int32_t h : {1, 2, 5, 17}) {
            // The destination is h wide and w high, and its padding differs from that of the
            // source. Height 17 is added to the usual small ones so that both sides can go past
            // 16.
            TBlock src(w, h, 2), dest(h, w, 3);
            src.Randomize(rng);
            GenericMatrixTranspose(dest.Start(), dest.LineWidth(), src.Start(), src.LineWidth(), w,
                                   h);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_EQ(dest(y, x), src(x, y));
            EXPECT_TRUE(dest.GuardsIntact()) << w << "x" << h;
        }
}

TEST(GenericTranspose, InPlaceSquare) {
    std::mt19937_64 rng(8);
    for (int32_t n : {1, 2, 3, 5, 16, 17}) {
        TBlock m(n, n, 3);
        m.Randomize(rng);
        const std::vector<double> v0 = m.Values();
        GenericMatrixTransposeInplace(m.Start(), m.LineWidth(), n);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                ASSERT_EQ(m(x, y), v0[x * n + y]) << n;
        EXPECT_TRUE(m.GuardsIntact()) << n;
    }
}

// ---------------------------------------------------------------------------------------------
// Element callbacks: every form visits rows in order, columns in order, with the block's start,
// line width and indices.

struct TVisit {
    // The value as the callback received it, before the callback changed it.
    double value;
    // Start of the block as passed to the callback. The forms that receive only the value store
    // null here, a line width of 0 and indices of -1.
    const double* data;
    int32_t lineWidth;
    int32_t x;
    int32_t y;
};
// The callbacks include plain function pointers, which carry no state of their own, so the visits
// go into a global list. It has to be cleared before each form runs, or the count of six would
// include the visits of the form before.
std::vector<TVisit> gVisits;

void RecordValue(double& v) {
    // The value is recorded before it is changed. Writing v * 2 + 1 through the reference then
    // shows that the kernel passes the element itself and not a copy.
    gVisits.push_back({v, nullptr, 0, -1, -1});
    v = v * 2 + 1;
}
void RecordMtxRef(double& v, const PDouble data, int32_t lw, int32_t x, int32_t y) {
    gVisits.push_back({v, data, lw, x, y});
    v = v * 2 + 1;
}
// Member functions for the bound forms. They forward to the free functions above, so the forms do
// the same work and can be judged by the same expectations.
struct TRecorder {
    void Value(double& v) { RecordValue(v); }
    void MtxRef(double& v, const PDouble data, int32_t lw, int32_t x, int32_t y) {
        RecordMtxRef(v, data, lw, x, y);
    }
};

TEST(GenericMatrixFunc, AllSixFormsVisitInOrderAndWriteBack) {
    static TRecorder rec;
    const std::vector<std::pair<const char*, std::function<void(double*, int32_t)>>> forms = {
        {"TMatrixFunc",
         [](double* d, int32_t lw) { GenericMatrixFunc(d, lw, 3, 2, &RecordValue); }},
        {"TMatrixObjFunc",
         [](double* d, int32_t lw) {
             GenericMatrixFunc(d, lw, 3, 2, TMatrixObjFunc::Bind<&TRecorder::Value>(&rec));
         }},
        {"TMatrixMtxRefFunc",
         [](double* d, int32_t lw) { GenericMatrixFunc(d, lw, 3, 2, &RecordMtxRef); }},
        {"TMatrixMtxRefObjFunc",
         [](double* d, int32_t lw) {
             GenericMatrixFunc(d, lw, 3, 2, TMatrixMtxRefObjFunc::Bind<&TRecorder::MtxRef>(&rec));
         }},
        {"TMatrixFuncRef",
         [](double* d, int32_t lw) {
             GenericMatrixFunc(d, lw, 3, 2,
                               TMatrixFuncRef::Make([](double& v) { RecordValue(v); }));
         }},
        {"TMatrixMtxRefFuncRef",
         [](double* d, int32_t lw) {
             GenericMatrixFunc(
                 d, lw, 3, 2,
                 TMatrixMtxRefFuncRef::Make([](double& v, const PDouble data, int32_t l, int32_t x,
                                               int32_t y) { RecordMtxRef(v, data, l, x, y); }));
         }},
    };
    for (size_t f = 0; f < forms.size(); ++f) {
        // Forms 2, 3 and 5 of the list above are those that pass the block and the indices. The
        // numbers refer to positions in that list, so adding or moving an entry means updating
        // this line.
        const bool withRef = f == 2 || f == 3 || f == 5;
        TBlock m(3, 2, 4);
        // Each element equals 10 * y + x, so its value tells where it came from. Visit 4, for
        // example, must be x = 1, y = 1 with the value 11, and the element must hold 23
        // afterwards.
        m.Set({{0, 1, 2}, {10, 11, 12}});
        gVisits.clear();
        forms[f].second(m.Start(), m.LineWidth());
        ASSERT_EQ(gVisits.size(), 6u) << forms[f].first;
        for (int32_t i = 0; i < 6; ++i) {
            const int32_t x = i % 3, y = i / 3;
            EXPECT_EQ(gVisits[i].value, 10.0 * y + x) << forms[f].first << " visit " << i;
            if (withRef) {
                EXPECT_EQ(gVisits[i].data, m.Start()) << forms[f].first;
                EXPECT_EQ(gVisits[i].lineWidth, m.LineWidth()) << forms[f].first;
                EXPECT_EQ(gVisits[i].x, x) << forms[f].first;
                EXPECT_EQ(gVisits[i].y, y) << forms[f].first;
            }
            EXPECT_EQ(m(x, y), (10.0 * y + x) * 2 + 1) << forms[f].first;
        }
        EXPECT_TRUE(m.GuardsIntact()) << forms[f].first;
    }
}

// ---------------------------------------------------------------------------------------------
// Reductions.

TEST(GenericMaxMin, StridedRandomBlocks) {
    std::mt19937_64 rng(9);
    for (int32_t w : kWidths)
        for (int32_t h : kHeights) {
            TBlock m(w, h);
            m.Randomize(rng, -5, 5);
            const std::vector<double> v = m.Values();
            // The extreme value is one of the elements and involves no arithmetic, so exact
            // equality is right. The guards lie far below the range from -5 to 5, so a minimum
            // that read the padding would return a guard.
            EXPECT_EQ(GenericMatrixMax(m.Start(), w, h, m.LineWidth()),
                      *std::max_element(v.begin(), v.end()));
            EXPECT_EQ(GenericMatrixMin(m.Start(), w, h, m.LineWidth()),
                      *std::min_element(v.begin(), v.end()));
        }
}

TEST(GenericMaxMin, StartValuesAndTieRules) {
    TBlock negInf(1, 3), posInf(1, 3);
    negInf.Fill(-kInf);
    posInf.Fill(kInf);
    // The searches begin from -1.7e308 and 1.7e308, not from infinities. An element of -inf is not
    // greater than the start, and inf is not smaller than it, so a block holding nothing else
    // returns the start value itself.
    EXPECT_EQ(GenericMatrixMax(negInf.Start(), 1, 3, negInf.LineWidth()), -1.7e308);
    EXPECT_EQ(GenericMatrixMin(posInf.Start(), 1, 3, posInf.LineWidth()), 1.7e308);

    // Max replaces only on greater, Min also on equal: visible with signed zeros.
    std::vector<double> zeroFirst = {0.0, -0.0}, negZeroFirst = {-0.0, 0.0};
    // For {0.0, -0.0} the maximum keeps the first zero, because -0.0 > 0.0 is false, while the
    // minimum moves on to the second, because -0.0 <= 0.0 is true. Rewriting a comparison or
    // reordering the scan would change these signs though the numeric results stay equal.
    EXPECT_FALSE(std::signbit(GenericMatrixMax(zeroFirst.data(), 2, 1, 16)));
    EXPECT_TRUE(std::signbit(GenericMatrixMax(negZeroFirst.data(), 2, 1, 16)));
    EXPECT_TRUE(std::signbit(GenericMatrixMin(zeroFirst.data(), 2, 1, 16)));
    EXPECT_FALSE(std::signbit(GenericMatrixMin(negZeroFirst.data(), 2, 1, 16)));
}

TEST(GenericMaxMin, NaNElementsNeverWin) {
    // A comparison with NaN is false, so a NaN never replaces the current best. It stands first,
    // in the middle and last here; a kernel that began with the first element instead of the fixed
    // start would get stuck on the leading NaN.
    std::vector<double> v = {kNaN, 3, kNaN, -2, kNaN};
    EXPECT_EQ(GenericMatrixMax(v.data(), 5, 1, 40), 3.0);
    EXPECT_EQ(GenericMatrixMin(v.data(), 5, 1, 40), -2.0);
    std::vector<double> allNaN = {kNaN, kNaN};
    // With only NaN elements nothing replaces the start values, so they are what comes back. A
    // caller sees a finite number in this case and no NaN.
    EXPECT_EQ(GenericMatrixMax(allNaN.data(), 1, 2, 8), -1.7e308);
    EXPECT_EQ(GenericMatrixMin(allNaN.data(), 1, 2, 8), 1.7e308);
}

TEST(GenericMatrixElementwiseNorm2, KnownValueAndStridedRandom) {
    TBlock m(2, 1);
    m.Set({{3, 4}});
    EXPECT_EQ(GenericMatrixElementwiseNorm2(m.Start(), m.LineWidth(), 2, 1, false), 25.0);
    EXPECT_EQ(GenericMatrixElementwiseNorm2(m.Start(), m.LineWidth(), 2, 1, true), 5.0);

    std::mt19937_64 rng(10);
    for (int32_t w : kWidths)
        for (int32_t h : kHeights) {
            TBlock b(w, h, 3);
            b.Randomize(rng);
            // The reference is summed in long double, which is wider than double on many platforms
            // but the same on some. The tolerance grows with the number of elements, since each
            // addition may add its own rounding error.
            long double ref = 0;
            for (double x : b.Values())
                ref += static_cast<long double>(x) * x;
            const double tol = w * h * kEps * static_cast<double>(ref);
            EXPECT_NEAR(GenericMatrixElementwiseNorm2(b.Start(), b.LineWidth(), w, h, false),
                        static_cast<double>(ref), tol);
            EXPECT_NEAR(GenericMatrixElementwiseNorm2(b.Start(), b.LineWidth(), w, h, true),
                        std::sqrt(static_cast<double>(ref)), tol);
        }
}

// Sums start at 0.0 and add in row (or column) order: compared exactly against that loop.
TEST(GenericSumMean, RowAndColumnWiseInOrder) {
    std::mt19937_64 rng(11);
    for (int32_t w : kWidths)
        for (int32_t h : kHeights) {
            TBlock src(w, h, 2);
            src.Randomize(rng, -1e3, 1e3);
            // Row sums form a column: one value per row, placed a destination line width apart.
            // The padding of 2 in that one-column block makes this step 24 bytes, so a kernel that
            // packed the results tightly would hit guards.
            TBlock rowDest(1, h, 2), colDest(w, 1);
            TBlock rowMean(1, h, 2), colMean(w, 1);
            GenericMatrixSum(rowDest.Start(), rowDest.LineWidth(), src.Start(), src.LineWidth(), w,
                             h, true);
            GenericMatrixSum(colDest.Start(), colDest.LineWidth(), src.Start(), src.LineWidth(), w,
                             h, false);
            GenericMatrixMean(rowMean.Start(), rowMean.LineWidth(), src.Start(), src.LineWidth(), w,
                              h, true);
            GenericMatrixMean(colMean.Start(), colMean.LineWidth(), src.Start(), src.LineWidth(), w,
                              h, false);
            for (int32_t y = 0; y < h; ++y) {
                double s = 0.0;
                for (int32_t x = 0; x < w; ++x)
                    s += src(x, y);
                EXPECT_EQ(rowDest(0, y), s);
                // The mean is the finished sum divided once. Dividing each term first, or
                // multiplying by 1 / w, could round differently and would fail this exact
                // comparison.
                EXPECT_EQ(rowMean(0, y), s / w);
            }
            for (int32_t x = 0; x < w; ++x) {
                double s = 0.0;
                for (int32_t y = 0; y < h; ++y)
                    s += src(x, y);
                EXPECT_EQ(colDest(x, 0), s);
                EXPECT_EQ(colMean(x, 0), s / h);
            }
            EXPECT_TRUE(rowDest.GuardsIntact() && colDest.GuardsIntact());
            EXPECT_TRUE(rowMean.GuardsIntact() && colMean.GuardsIntact());
        }
}

TEST(GenericSumMean, OrderSensitiveValues) {
    TBlock row(4, 1), col(1, 4, 2);
    row.Set({kOrderSensitive});
    for (int32_t y = 0; y < 4; ++y)
        col(0, y) = kOrderSensitive[y];
    double d = 0;
    // In order, 1e16 + 1 rounds back to 1e16, taking away 1e16 leaves 0, and the last 1 gives 1.
    // Two running sums over alternate elements would give 0 and 2, so 2 in total, and adding in
    // pairs would give 0. This test therefore rules out both ways of speeding up the loop.
    GenericMatrixSum(&d, 8, row.Start(), row.LineWidth(), 4, 1, true);
    EXPECT_EQ(d, 1.0);
    GenericMatrixSum(&d, 8, col.Start(), col.LineWidth(), 1, 4, false);
    EXPECT_EQ(d, 1.0);
    GenericMatrixMean(&d, 8, row.Start(), row.LineWidth(), 4, 1, true);
    EXPECT_EQ(d, 0.25);
}

TEST(GenericVar, KnownValuesBothOrientations) {
    // For 1, 2, 3, 4 the mean is 2.5 and the squared deviations add up to 5, so the unbiased
    // variance is 5 / 3 and the biased one 5 / 4 = 1.25. A single value would make the unbiased
    // divisor n - 1 zero; the kernel must return 0 there, not NaN.
    struct Case {
        std::vector<double> values;
        double unbiased;
        double biased;
    } cases[] = {{{5}, 0.0, 0.0}, {{1, 2, 3, 4}, 5.0 / 3.0, 1.25}, {{2, 2, 2}, 0.0, 0.0}};
    for (const Case& c : cases) {
        const int32_t n = static_cast<int32_t>(c.values.size());
        TBlock row(n, 1), col(1, n, 3);
        row.Set({c.values});
        for (int32_t y = 0; y < n; ++y)
            col(0, y) = c.values[y];
        for (bool unbiased : {true, false}) {
            const double want = unbiased ? c.unbiased : c.biased;
            // A variance cannot be negative, so -1 left in place means the kernel wrote nothing.
            // It is set again before the column run, or the result of the row run could hide a
            // missing write.
            double d = -1;
            GenericMatrixVar(&d, 8, row.Start(), row.LineWidth(), n, 1, true, unbiased);
            EXPECT_NEAR(d, want, 4 * kEps) << "row n=" << n << " unbiased=" << unbiased;
            d = -1;
            GenericMatrixVar(&d, 8, col.Start(), col.LineWidth(), 1, n, false, unbiased);
            EXPECT_NEAR(d, want, 4 * kEps) << "column n=" << n << " unbiased=" << unbiased;
        }
    }
}

TEST(GenericVar, RandomAgainstTwoPassReference) {
    std::mt19937_64 rng(12);
    // The widths start at 2 because the row reference divides by w - 1. Rows are checked with the
    // unbiased divisor and columns with the biased one, so both orientations and both divisors
    // occur.
    for (int32_t w : {2, 3, 17, 33}) {
        const int32_t h = 4;
        TBlock src(w, h);
        src.Randomize(rng, 10, 20);
        TBlock rowVar(1, h, 1), colVar(w, 1);
        GenericMatrixVar(rowVar.Start(), rowVar.LineWidth(), src.Start(), src.LineWidth(), w, h,
                         true, true);
        GenericMatrixVar(colVar.Start(), colVar.LineWidth(), src.Start(), src.LineWidth(), w, h,
                         false, false);
        for (int32_t y = 0; y < h; ++y) {
            // The reference makes two passes, first for the mean and then for the squared
            // deviations from it. The kernel may get there another way, so the comparison has a
            // tolerance that scales with the length of the line.
            long double m = 0, q = 0;
            for (int32_t x = 0; x < w; ++x)
                m += src(x, y);
            m /= w;
            for (int32_t x = 0; x < w; ++x)
                q += (src(x, y) - m) * (src(x, y) - m);
            EXPECT_NEAR(rowVar(0, y), static_cast<double>(q / (w - 1)), 400 * w * kEps);
        }
        for (int32_t x = 0; x < w; ++x) {
            long double m = 0, q = 0;
            for (int32_t y = 0; y < h; ++y)
                m += src(x, y);
            m /= h;
            for (int32_t y = 0; y < h; ++y)
                q += (src(x, y) - m) * (src(x, y) - m);
            EXPECT_NEAR(colVar(x, 0), static_cast<double>(q / h), 400 * h * kEps);
        }
    }
}

TEST(GenericMeanVar, LayoutsMatchMeanAndVar) {
    std::mt19937_64 rng(13);
    for (int32_t w : {1, 2, 5, 17})
        for (int32_t h : {1, 3}) {
            TBlock src(w, h, 2);
            src.Randomize(rng);
            // Row-wise, each result row holds the mean in column 0 and the variance in column 1.
            // Column-wise, the means fill row 0 and the variances row 1. That is why one block is
            // 2 wide and the other 2 high.
            TBlock rowMV(2, h, 3), colMV(w, 2, 1);
            TBlock mean(1, h), var(1, h), cmean(w, 1), cvar(w, 1);
            GenericMatrixMeanVar(rowMV.Start(), rowMV.LineWidth(), src.Start(), src.LineWidth(), w,
                                 h, true, true);
            GenericMatrixMeanVar(colMV.Start(), colMV.LineWidth(), src.Start(), src.LineWidth(), w,
                                 h, false, false);
            GenericMatrixMean(mean.Start(), mean.LineWidth(), src.Start(), src.LineWidth(), w, h,
                              true);
            GenericMatrixVar(var.Start(), var.LineWidth(), src.Start(), src.LineWidth(), w, h, true,
                             true);
            GenericMatrixMean(cmean.Start(), cmean.LineWidth(), src.Start(), src.LineWidth(), w, h,
                              false);
            GenericMatrixVar(cvar.Start(), cvar.LineWidth(), src.Start(), src.LineWidth(), w, h,
                             false, false);
            for (int32_t y = 0; y < h; ++y) {
                // Exact equality ties the combined kernel to the separate ones. If the way of
                // summing changes in one of them, it has to change in the others too, or the last
                // bits will drift apart.
                EXPECT_EQ(rowMV(0, y), mean(0, y));
                EXPECT_EQ(rowMV(1, y), var(0, y));
            }
            for (int32_t x = 0; x < w; ++x) {
                EXPECT_EQ(colMV(x, 0), cmean(x, 0));
                EXPECT_EQ(colMV(x, 1), cvar(x, 0));
            }
            EXPECT_TRUE(rowMV.GuardsIntact() && colMV.GuardsIntact());
        }
}

TEST(GenericMatrixNormalize, RowsAndColumnsMultiplyByTheReciprocalNorm) {
    std::mt19937_64 rng(14);
    for (int32_t w : kWidths)
        for (int32_t h : kHeights)
            for (bool rowWise : {true, false}) {
                TBlock src(w, h, 1), dest(w, h, 4);
                src.Randomize(rng);
                GenericMatrixNormalize(dest.Start(), dest.LineWidth(), src.Start(), src.LineWidth(),
                                       w, h, rowWise);
                const int32_t lines = rowWise ? h : w, len = rowWise ? w : h;
                for (int32_t l = 0; l < lines; ++l) {
                    // Lets one loop serve both orientations: k runs along the line being
                    // normalized and l picks the line. It returns a reference into the block, so
                    // nothing is copied.
                    auto at = [&](TBlock& b, int32_t k) -> double& {
                        return rowWise ? b(k, l) : b(l, k);
                    };
                    double s = 0.0;
                    for (int32_t k = 0; k < len; ++k)
                        s += at(src, k) * at(src, k);
                    // The reciprocal of the norm is computed once and then multiplied in. Dividing
                    // each element by the norm can give a different last bit, and the check below
                    // is exact, so both the order of the sum and this step belong to what the
                    // kernel must keep.
                    const double f = 1.0 / std::sqrt(s);
                    double norm = 0.0;
                    for (int32_t k = 0; k < len; ++k) {
                        EXPECT_EQ(at(dest, k), at(src, k) * f);
                        norm += at(dest, k) * at(dest, k);
                    }
                    EXPECT_NEAR(norm, 1.0, 4 * len * kEps);
                }
                EXPECT_TRUE(dest.GuardsIntact());
            }
}

TEST(GenericMatrixNormalize, ZeroRowGivesNaNOtherRowsUnaffected) {
    TBlock src(3, 2), dest(3, 2);
    // The first row has norm 0, so its factor is infinite and each 0 * inf gives NaN. The second
    // has norm 5 and gives 3 / 5 and 4 / 5; since the factor 0.2 is itself rounded, those two are
    // compared within a few units in the last place.
    src.Set({{0, 0, 0}, {3, 0, 4}});
    GenericMatrixNormalize(dest.Start(), dest.LineWidth(), src.Start(), src.LineWidth(), 3, 2,
                           true);
    for (int32_t x = 0; x < 3; ++x)
        EXPECT_TRUE(std::isnan(dest(x, 0))); // 0 * (1 / 0)
    EXPECT_DOUBLE_EQ(dest(0, 1), 0.6);
    EXPECT_EQ(dest(1, 1), 0.0);
    EXPECT_DOUBLE_EQ(dest(2, 1), 0.8);
}

TEST(GenericMatrixCumulativeSum, KnownAndOrderSensitive) {
    TBlock src(2, 2), dest(2, 2, 5);
    // Running down the columns, the second row becomes 1 + 3 = 4 and 2 + 4 = 6. Running along the
    // rows, each row restarts: 1, 1 + 2 = 3, then 3, 3 + 4 = 7. The second call overwrites the
    // first result, which also shows that it does not add to the old contents.
    src.Set({{1, 2}, {3, 4}});
    GenericMatrixCumulativeSum(dest.Start(), dest.LineWidth(), src.Start(), src.LineWidth(), 2, 2,
                               false);
    EXPECT_EQ(dest.Values(), (std::vector<double>{1, 2, 4, 6}));
    GenericMatrixCumulativeSum(dest.Start(), dest.LineWidth(), src.Start(), src.LineWidth(), 2, 2,
                               true);
    EXPECT_EQ(dest.Values(), (std::vector<double>{1, 3, 3, 7}));
    EXPECT_TRUE(dest.GuardsIntact());

    TBlock row(4, 1), rdest(4, 1);
    row.Set({kOrderSensitive});
    GenericMatrixCumulativeSum(rdest.Start(), rdest.LineWidth(), row.Start(), row.LineWidth(), 4, 1,
                               true);
    // Shows the running sum after each step: 1 is lost next to 1e16, the third term brings the sum
    // to 0, and the last gives 1. A parallel prefix scheme that groups terms differently would not
    // reproduce this sequence.
    EXPECT_EQ(rdest.Values(), (std::vector<double>{1e16, 1e16, 0, 1}));
}

TEST(GenericMatrixCumulativeSum, InPlaceAndStrided) {
    std::mt19937_64 rng(15);
    for (bool rowWise : {true, false}) {
        TBlock m(17, 5);
        m.Randomize(rng);
        const std::vector<double> v0 = m.Values();
        // Source and destination are the same block. Each element must be read before its place is
        // overwritten, so the expected values come from the snapshot. They are summed afresh from
        // the start of the line, in the same order as a running sum, and so match exactly.
        GenericMatrixCumulativeSum(m.Start(), m.LineWidth(), m.Start(), m.LineWidth(), 17, 5,
                                   rowWise);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 17; ++x) {
                double s = 0.0;
                if (rowWise)
                    for (int32_t k = 0; k <= x; ++k)
                        s += v0[y * 17 + k];
                else
                    for (int32_t k = 0; k <= y; ++k)
                        s += v0[k * 17 + x];
                EXPECT_EQ(m(x, y), s) << rowWise;
            }
        EXPECT_TRUE(m.GuardsIntact());
    }
}

TEST(GenericMatrixDiff, WritesOneFewerColumnOrRow) {
    TBlock src(3, 1), dest(3, 1);
    src.Set({{1, 4, 9}});
    // The fill marks what the kernel leaves alone. Three inputs give two differences, 4 - 1 = 3
    // and 9 - 4 = 5, and the third slot keeps -7. In the column case below it is the last row that
    // stays untouched.
    dest.Fill(-7);
    GenericMatrixDiff(dest.Start(), dest.LineWidth(), src.Start(), src.LineWidth(), 3, 1, true);
    EXPECT_EQ(dest.Values(), (std::vector<double>{3, 5, -7}));

    TBlock csrc(2, 3), cdest(2, 3, 1);
    csrc.Set({{1, 10}, {4, 20}, {9, 40}});
    cdest.Fill(-7);
    GenericMatrixDiff(cdest.Start(), cdest.LineWidth(), csrc.Start(), csrc.LineWidth(), 2, 3,
                      false);
    EXPECT_EQ(cdest.Values(), (std::vector<double>{3, 10, 5, 20, -7, -7}));

    // A single column (row-wise) or single row (column-wise) has no differences at all.
    TBlock one(1, 2), oneDest(1, 2);
    one.Set({{1}, {2}});
    oneDest.Fill(-7);
    GenericMatrixDiff(oneDest.Start(), oneDest.LineWidth(), one.Start(), one.LineWidth(), 1, 2,
                      true);
    EXPECT_EQ(oneDest.Values(), (std::vector<double>{-7, -7}));
    EXPECT_TRUE(dest.GuardsIntact() && cdest.GuardsIntact() && oneDest.GuardsIntact());
}

// ---------------------------------------------------------------------------------------------
// Median and sort.

double ReferenceMedian(std::vector<double> v) {
    // Sorts its own copy, so the caller's values keep their order. The input must not be empty,
    // and it must be free of NaN, since std::sort needs a consistent order. For 4, 1, 3, 2 the
    // middle pair is 2 and 3, giving 2.5.
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

TEST(GenericMatrixMedian, KnownCases) {
    struct Case {
        std::vector<std::vector<double>> rows;
        bool rowWise;
        std::vector<double> want;
    } cases[] = {
        {{{3, 1, 2}}, true, {2}},
        {{{4, 1, 3, 2}}, true, {2.5}},
        {{{1, 5}, {3, 7}}, false, {2, 6}},
        {{{1, 5}, {3, 7}}, true, {3, 5}},
        {{{-1}}, true, {-1}},
    };
    for (const Case& c : cases)
        for (bool callerScratch : {false, true}) {
            const int32_t h = static_cast<int32_t>(c.rows.size());
            const int32_t w = static_cast<int32_t>(c.rows[0].size());
            TBlock src(w, h);
            src.Set(c.rows);
            const std::vector<double> before = src.Values();
            // Three slots per expected result, all marked. Row-wise results use every third slot
            // because the destination rows are 24 bytes apart; column-wise results lie side by
            // side at the start. The rest must keep the mark.
            std::vector<double> dest(c.want.size() * 3, kGuard);
            // Scratch space long enough for a full row or a full column, whichever is longer. The
            // same results are expected when nullptr is passed instead.
            std::vector<double> tmp(std::max(w, h));
            // Row-wise results go down a column of a 3-wide destination.
            const int32_t destLW = c.rowWise ? 24 : 8;
            GenericMatrixMedian(dest.data(), destLW, src.Start(), src.LineWidth(), w, h, c.rowWise,
                                callerScratch ? tmp.data() : nullptr);
            for (size_t i = 0; i < dest.size(); ++i) {
                const bool written = c.rowWise ? i % 3 == 0 : i < c.want.size();
                // Maps a slot back to its result: row-wise, slot 3 holds result 1, since 3 / 3 is
                // 1. For the rows {1, 5} and {3, 7} the row medians are 3 and 5 and the column
                // medians 2 and 6.
                EXPECT_EQ(dest[i], written ? c.want[c.rowWise ? i / 3 : i] : kGuard) << i;
            }
            EXPECT_EQ(src.Values(), before); // the source is only read
        }
}

TEST(GenericMatrixMedian, RandomAgainstSortedReference) {
    std::mt19937_64 rng(16);
    for (int32_t w : kWidths)
        for (int32_t h : {1, 2, 5, 6}) {
            TBlock src(w, h, 2);
            src.Randomize(rng);
            TBlock rowMed(1, h, 2), colMed(w, 1);
            GenericMatrixMedian(rowMed.Start(), rowMed.LineWidth(), src.Start(), src.LineWidth(), w,
                                h, true, nullptr);
            GenericMatrixMedian(colMed.Start(), colMed.LineWidth(), src.Start(), src.LineWidth(), w,
                                h, false, nullptr);
            for (int32_t y = 0; y < h; ++y) {
                std::vector<double> v;
                for (int32_t x = 0; x < w; ++x)
                    v.push_back(src(x, y));
                // Exact, because the median is either an element or half the sum of the two middle
                // ones, and the reference rounds that in the same way.
                EXPECT_EQ(rowMed(0, y), ReferenceMedian(v)) << w << "x" << h;
            }
            for (int32_t x = 0; x < w; ++x) {
                std::vector<double> v;
                for (int32_t y = 0; y < h; ++y)
                    v.push_back(src(x, y));
                EXPECT_EQ(colMed(x, 0), ReferenceMedian(v)) << w << "x" << h;
            }
            EXPECT_TRUE(rowMed.GuardsIntact() && colMed.GuardsIntact());
        }
}

TEST(GenericMatrixMedian, NaNsCountAsLargerThanEveryNumber) {
    // Odd row: sorted NaN-last order is [1, 3, NaN], so the middle is 3. Even row of two NaNs
    // and two numbers: [2, 8, NaN, NaN], middle pair 8 and NaN.
    TBlock src(4, 3);
    src.Set({{3, kNaN, 1, 0}, {kNaN, 8, kNaN, 2}, {kNaN, kNaN, kNaN, kNaN}});
    double dest[3] = {0, 0, 0};
    // The first call looks at only three columns of the first row. The second call takes all four
    // columns and all three rows, so the same row now has an even count, and dest[0] is
    // overwritten with the new median.
    GenericMatrixMedian(dest, 8, src.Start(), src.LineWidth(), 3, 1, true, nullptr);
    EXPECT_EQ(dest[0], 3.0);
    GenericMatrixMedian(dest, 8, src.Start(), src.LineWidth(), 4, 3, true, nullptr);
    EXPECT_EQ(dest[0], 2.0); // [0, 1, 3, NaN]: mean of 1 and 3
    EXPECT_TRUE(std::isnan(dest[1]));
    EXPECT_TRUE(std::isnan(dest[2]));
}

TEST(GenericMatrixSort, RowsAndColumnsStrided) {
    std::mt19937_64 rng(17);
    // Integers from 0 to 4 repeat often, so sorting meets many equal keys. Purely random doubles
    // would almost never contain a duplicate.
    std::uniform_int_distribution<int> small(0, 4);
    for (int32_t w : kWidths)
        for (int32_t h : {1, 2, 5, 17})
            for (bool rowWise : {true, false})
                for (bool callerScratch : {false, true}) {
                    TBlock m(w, h, 3);
                    m.Randomize(rng);
                    if (w % 2) // duplicates in every other shape
                        for (int32_t y = 0; y < h; ++y)
                            for (int32_t x = 0; x < w; ++x)
                                m(x, y) = small(rng);
                    const std::vector<double> v0 = m.Values();
                    // The scratch buffer holds h values, enough for one column. It is also passed
                    // for the row-wise runs, where w may be much larger than h, so a row sort must
                    // not rely on it having room for a whole row.
                    std::vector<double> tmp(h);
                    GenericMatrixSort(m.Start(), m.LineWidth(), w, h, rowWise,
                                      callerScratch ? tmp.data() : nullptr);
                    const int32_t lines = rowWise ? h : w, len = rowWise ? w : h;
                    for (int32_t l = 0; l < lines; ++l) {
                        std::vector<double> want, got;
                        for (int32_t k = 0; k < len; ++k) {
                            // The expected line comes from the snapshot and is sorted on its own,
                            // so the test also notices a value that was lost, doubled or moved
                            // into a neighbouring line.
                            want.push_back(rowWise ? v0[l * w + k] : v0[k * w + l]);
                            got.push_back(rowWise ? m(k, l) : m(l, k));
                        }
                        std::sort(want.begin(), want.end());
                        EXPECT_EQ(got, want) << w << "x" << h << " rowWise=" << rowWise;
                    }
                    EXPECT_TRUE(m.GuardsIntact());
                }
}

TEST(GenericMatrixSort, NaNsEndUpLast) {
    TBlock m(3, 4);
    // Each column is sorted by itself. The first holds NaN, 5, -1, NaN and becomes -1, 5, NaN,
    // NaN; the second and third have one NaN each, which sinks to the bottom row. The NaNs start
    // at the top, in the middle and at the end.
    m.Set({{kNaN, 2, 1}, {5, kNaN, kNaN}, {-1, 4, 0}, {kNaN, 3, 2}});
    GenericMatrixSort(m.Start(), m.LineWidth(), 3, 4, false, nullptr);
    const std::vector<double> want = {-1, 2, 0, 5, 3, 1, kNaN, 4, 2, kNaN, kNaN, kNaN};
    const std::vector<double> got = m.Values();
    for (size_t i = 0; i < want.size(); ++i)
        ExpectSameOrNaN(got[i], want[i], std::to_string(i));
    EXPECT_TRUE(m.GuardsIntact());
}

// ---------------------------------------------------------------------------------------------
// Products against naive references.

// |got - want| within (n + 2) eps times the sum of the absolute terms.
void ExpectProductNear(double got, long double want, long double absSum, int32_t n,
                       const std::string& where) {
    // The bound uses the sum of absolute terms, not the result, because terms that cancel leave a
    // small result with a comparatively large rounding error. The tiny constant keeps the bound
    // above zero when all terms are zero. With n = 3 and an absolute sum of 1 it allows about
    // 1.1e-15.
    EXPECT_NEAR(got, static_cast<double>(want),
                static_cast<double>((n + 2) * kEps * absSum) + 1e-300)
        << where;
}

// Sizes of a product: the first operand is width1 x height1, the second is width2 wide, and its
// other side follows from width1.
struct TShape {
    int32_t width1, height1, width2;
};
const TShape kShapes[] = {{1, 1, 1}, {3, 2, 5}, {17, 15, 16}, {33, 3, 2}, {4, 33, 17}, {16, 1, 33}};

TEST(GenericMatrixMultDirect, RectangularAgainstNaive) {
    std::mt19937_64 rng(18);
    for (const TShape& s : kShapes) {
        // The second operand must be width1 rows high, and the result takes its width from the
        // second operand and its height from the first. Three different paddings keep the three
        // line widths apart.
        TBlock a(s.width1, s.height1, 1), b(s.width2, s.width1, 2), d(s.width2, s.height1, 3);
        a.Randomize(rng);
        b.Randomize(rng);
        d.Fill(kNaN); // the product overwrites, it does not accumulate
        GenericMatrixMultDirect(d.Start(), d.LineWidth(), a.Start(), b.Start(), s.width1, s.height1,
                                s.width2, s.width1, a.LineWidth(), b.LineWidth());
        for (int32_t i = 0; i < s.height1; ++i)
            for (int32_t j = 0; j < s.width2; ++j) {
                long double ref = 0, abs = 0;
                for (int32_t k = 0; k < s.width1; ++k) {
                    // Blocks are addressed column first, so a(k, i) walks along row i of the first
                    // operand while b(j, k) walks down column j of the second. The transposed
                    // variant below uses b(k, j) and so walks along rows in both.
                    ref += static_cast<long double>(a(k, i)) * b(j, k);
                    abs += std::fabs(static_cast<long double>(a(k, i)) * b(j, k));
                }
                ExpectProductNear(d(j, i), ref, abs, s.width1,
                                  std::to_string(s.width1) + "x" + std::to_string(s.height1));
            }
        EXPECT_TRUE(d.GuardsIntact());
    }
}

TEST(GenericMatrixMultT2Direct, RectangularAgainstNaive) {
    std::mt19937_64 rng(19);
    for (const TShape& s : kShapes) {
        // mt2 is width1 wide and width2 high; the result is height1 x width2... stored width2 wide.
        TBlock a(s.width1, s.height1, 2), b(s.width1, s.width2, 1), d(s.width2, s.height1, 1);
        a.Randomize(rng);
        b.Randomize(rng);
        d.Fill(kNaN);
        GenericMatrixMultT2Direct(d.Start(), d.LineWidth(), a.Start(), b.Start(), s.width1,
                                  s.height1, s.width1, s.width2, a.LineWidth(), b.LineWidth());
        for (int32_t i = 0; i < s.height1; ++i)
            for (int32_t j = 0; j < s.width2; ++j) {
                long double ref = 0, abs = 0;
                for (int32_t k = 0; k < s.width1; ++k) {
                    ref += static_cast<long double>(a(k, i)) * b(k, j);
                    abs += std::fabs(static_cast<long double>(a(k, i)) * b(k, j));
                }
                ExpectProductNear(d(j, i), ref, abs, s.width1, "T2");
            }
        EXPECT_TRUE(d.GuardsIntact());
    }
}

TEST(GenericProducts, DotProductsAddInIndexOrder) {
    // Row of mt1 = the order-sensitive values, the other factor all ones: only the in-order sum
    // 0 + 1e16 + 1 - 1e16 + 1 gives exactly 1.
    TBlock a(4, 1), colOnes(1, 4, 2), rowOnes(4, 1);
    a.Set({kOrderSensitive});
    colOnes.Fill(1.0);
    rowOnes.Fill(1.0);
    double d = 0;
    // Here the ones form a column with padding, so the kernel has to step by the second line width
    // to collect them. The transposed call after it takes the ones from a contiguous row. Both
    // must add in index order to reach exactly 1.
    GenericMatrixMultDirect(&d, 8, a.Start(), colOnes.Start(), 4, 1, 1, 4, a.LineWidth(),
                            colOnes.LineWidth());
    EXPECT_EQ(d, 1.0);
    d = 0;
    GenericMatrixMultT2Direct(&d, 8, a.Start(), rowOnes.Start(), 4, 1, 4, 1, a.LineWidth(),
                              rowOnes.LineWidth());
    EXPECT_EQ(d, 1.0);
    d = 0;
    // Computes beta * d + alpha * (matrix times vector), with alpha = 1 and beta = 0 here so that
    // only the sum remains. The two 8s are the distances in bytes between elements of the
    // destination and of the vector.
    GenericMatrixMtxVecMult(&d, 8, a.Start(), rowOnes.Start(), a.LineWidth(), 8, 4, 1, 1.0, 0.0);
    EXPECT_EQ(d, 1.0);
    TBlock col(1, 4);
    for (int32_t y = 0; y < 4; ++y)
        col(0, y) = kOrderSensitive[y];
    d = 0;
    GenericMatrixMtxVecMultT(&d, 8, col.Start(), rowOnes.Start(), col.LineWidth(), 8, 1, 4, 1.0,
                             0.0);
    EXPECT_EQ(d, 1.0);
}

// The four-row and sixteen-column passes keep each element's own summation order, so the
// results equal the plain loops exactly.
TEST(GenericMatrixMtxVecMult, FourRowPassesMatchPlainLoop) {
    std::mt19937_64 rng(20);
    // Pairs of alpha and beta. {0, 3} matters in particular: alpha is 0 but beta is not 1, so the
    // kernel may not return early and still has to scale the destination.
    const double params[][2] = {{1.0, 0.0}, {2.5, -0.5}, {0.0, 3.0}, {-1.0, 1.0}};
    // Heights 1 to 9 reach each possible remainder after passes of four rows, with zero, one or
    // two full passes before it. Nine rows, for example, are two passes and one single row.
    for (int32_t h = 1; h <= 9; ++h)
        for (int32_t w : {1, 3, 16, 17})
            for (const auto& p : params) {
                const double alpha = p[0], beta = p[1];
                // One-column blocks stand in for spaced vectors: with a padding of 2 the entries
                // of v are 24 bytes apart, and with 1 those of d are 16 bytes apart.
                TBlock m(w, h, 2), v(1, w, 2), d(1, h, 1); // v and dest strided
                m.Randomize(rng);
                v.Randomize(rng);
                d.Randomize(rng);
                const std::vector<double> d0 = d.Values();
                GenericMatrixMtxVecMult(d.Start(), d.LineWidth(), m.Start(), v.Start(),
                                        m.LineWidth(), v.LineWidth(), w, h, alpha, beta);
                for (int32_t y = 0; y < h; ++y) {
                    double s = 0.0;
                    for (int32_t x = 0; x < w; ++x)
                        s = s + v(0, x) * m(x, y);
                    EXPECT_EQ(d(0, y), beta * d0[y] + alpha * s) << "h=" << h << " w=" << w;
                }
                EXPECT_TRUE(d.GuardsIntact());
            }
}

TEST(GenericMatrixMtxVecMultT, SixteenColumnPassesMatchPlainLoop) {
    std::mt19937_64 rng(21);
    // Widths up to 40 give passes of sixteen columns with each possible remainder, and up to two
    // full passes: 40 is 16 + 16 + 8.
    for (int32_t w = 1; w <= 40; ++w)
        for (int32_t h : {1, 5}) {
            const double alpha = 1.5, beta = -2.0;
            TBlock m(w, h, 3), v(1, h, 1), d(1, w, 2);
            m.Randomize(rng);
            v.Randomize(rng);
            d.Randomize(rng);
            const std::vector<double> d0 = d.Values();
            GenericMatrixMtxVecMultT(d.Start(), d.LineWidth(), m.Start(), v.Start(), m.LineWidth(),
                                     v.LineWidth(), w, h, alpha, beta);
            for (int32_t x = 0; x < w; ++x) {
                double s = 0.0;
                for (int32_t y = 0; y < h; ++y)
                    s = s + v(0, y) * m(x, y);
                EXPECT_EQ(d(0, x), beta * d0[x] + alpha * s) << "w=" << w << " h=" << h;
            }
            EXPECT_TRUE(d.GuardsIntact());
        }
}

TEST(GenericMtxVecProducts, EarlyReturnLeavesDestinationUntouched) {
    // alpha 0 and beta 1 return before reading anything: a NaN matrix cannot reach dest.
    TBlock m(3, 5), v(1, 5), d(1, 5);
    m.Fill(kNaN);
    v.Fill(kNaN);
    d.Set({{1}, {2}, {3}, {4}, {5}});
    GenericMatrixMtxVecMult(d.Start(), d.LineWidth(), m.Start(), v.Start(), m.LineWidth(),
                            v.LineWidth(), 3, 5, 0.0, 1.0);
    GenericMatrixMtxVecMultT(d.Start(), d.LineWidth(), m.Start(), v.Start(), m.LineWidth(),
                             v.LineWidth(), 3, 5, 0.0, 1.0);
    // With beta = 2 these last two calls could be expected to double the destination even though
    // there is nothing to multiply. The kernels return without scaling it when a width or a height
    // is 0, and the values 1 to 5 stay as they are.
    GenericMatrixMtxVecMult(d.Start(), d.LineWidth(), m.Start(), v.Start(), m.LineWidth(),
                            v.LineWidth(), 0, 5, 2.0, 2.0);
    GenericMatrixMtxVecMultT(d.Start(), d.LineWidth(), m.Start(), v.Start(), m.LineWidth(),
                             v.LineWidth(), 3, 0, 2.0, 2.0);
    EXPECT_EQ(d.Values(), (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(GenericMatrixRank1Update, StridedVectors) {
    std::mt19937_64 rng(22);
    for (int32_t w : {1, 4, 17})
        for (int32_t h : {1, 3}) {
            // X has one entry per row and Y one per column, both stored as padded one-column
            // blocks. Their line widths serve as the byte increments of the two vectors.
            TBlock A(w, h, 2), X(1, h, 1), Y(1, w, 2);
            A.Randomize(rng);
            X.Randomize(rng);
            Y.Randomize(rng);
            const std::vector<double> a0 = A.Values();
            const double alpha = -0.75;
            GenericMatrixRank1Update(A.Start(), A.LineWidth(), w, h, X.Start(), Y.Start(),
                                     X.LineWidth(), Y.LineWidth(), alpha);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    EXPECT_EQ(A(x, y), (alpha * X(0, y)) * Y(0, x) + a0[y * w + x]);
            EXPECT_TRUE(A.GuardsIntact());
        }
}

// ---------------------------------------------------------------------------------------------
// Triangular products against naive products with explicitly built triangles. The parts of the
// triangle operand that the kernel must ignore hold NaN, so reading them shows up.

enum TTriangle { ttUnitLower, ttUnitUpper, ttUpper };

// The n x m triangle taken from b (element (col, row) = b(col, row)) as dense values.
std::vector<std::vector<long double>> Triangle(TBlock& b, TTriangle kind) {
    // Builds the full matrix that the kernel only implies: 1 on the diagonal for the unit kinds
    // and 0 outside the triangle. It reads just those elements that PoisonIgnored leaves in place.
    // The block need not be square; the rule by row and column index still holds.
    std::vector<std::vector<long double>> t(b.Height(), std::vector<long double>(b.Width(), 0));
    for (int32_t r = 0; r < b.Height(); ++r)
        for (int32_t c = 0; c < b.Width(); ++c) {
            if (kind == ttUnitLower) t[r][c] = r == c ? 1 : r > c ? b(c, r) : 0;
            if (kind == ttUnitUpper) t[r][c] = r == c ? 1 : c > r ? b(c, r) : 0;
            if (kind == ttUpper) t[r][c] = c >= r ? b(c, r) : 0;
        }
    return t;
}

void PoisonIgnored(TBlock& b, TTriangle kind) {
    for (int32_t r = 0; r < b.Height(); ++r)
        for (int32_t c = 0; c < b.Width(); ++c) {
            // For the unit kinds the stored diagonal counts as ignored too, because the kernel
            // must take it as 1. In a 3 x 3 unit lower triangle only the three elements below the
            // diagonal survive and the other six become NaN.
            const bool used = kind == ttUnitLower ? r > c : kind == ttUnitUpper ? c > r : c >= r;
            if (!used) b(c, r) = kNaN;
        }
}

using TDense = std::vector<std::vector<long double>>;

// Copies a block into rows of long double, turning the column-first addressing of the block into
// the usual [row][column] used by the helpers below.
TDense Dense(TBlock& b) {
    TDense m(b.Height(), std::vector<long double>(b.Width()));
    for (int32_t r = 0; r < b.Height(); ++r)
        for (int32_t c = 0; c < b.Width(); ++c)
            m[r][c] = b(c, r);
    return m;
}

TDense Transposed(const TDense& m) {
    // Takes the number of columns from the first row, so the matrix must have at least one row.
    TDense t(m[0].size(), std::vector<long double>(m.size()));
    for (size_t r = 0; r < m.size(); ++r)
        for (size_t c = 0; c < m[0].size(); ++c)
            t[c][r] = m[r][c];
    return t;
}

// Product and the sum of absolute terms per element.
void NaiveProduct(const TDense& a, const TDense& b, TDense& p, TDense& abs) {
    // Both outputs are reset to the shape of the result, so the caller can pass empty matrices.
    // The width of a must equal the height of b; the inner loop runs over the rows of b and does
    // not check this.
    p.assign(a.size(), std::vector<long double>(b[0].size(), 0));
    abs = p;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b[0].size(); ++j)
            for (size_t k = 0; k < b.size(); ++k) {
                p[i][j] += a[i][k] * b[k][j];
                abs[i][j] += std::fabs(a[i][k] * b[k][j]);
            }
}

void ExpectMatches(TBlock& got, const TDense& want, const TDense& abs, int32_t n,
                   const std::string& where) {
    // ASSERT leaves only this helper when it fails, not the test that called it. It stops the
    // loops below from indexing rows that want does not have.
    ASSERT_EQ(static_cast<size_t>(got.Height()), want.size()) << where;
    for (int32_t r = 0; r < got.Height(); ++r)
        for (int32_t c = 0; c < got.Width(); ++c)
            ExpectProductNear(got(c, r), want[r][c], abs[r][c], n,
                              where + " at " + std::to_string(c) + "," + std::to_string(r));
}

TEST(GenericTriangular, MultT1UnitLowerTria) {
    std::mt19937_64 rng(23);
    // mt2 is height1 high; width2 up to height1 (the Householder panels) and one wider.
    const int32_t shapes[][3] = {{1, 1, 1},    {3, 5, 2}, {4, 4, 4},
                                 {17, 20, 16}, {2, 7, 7}, {3, 3, 5}};
    for (const auto& s : shapes) {
        // The result is the transpose of the first operand times the triangle, so it is w2 wide
        // and w1 high. For the shape {3, 3, 5} the last two columns lie entirely above the
        // diagonal; their expected value is 0, and since the destination starts as NaN the kernel
        // has to write those zeros.
        const int32_t w1 = s[0], h1 = s[1], w2 = s[2];
        TBlock a(w1, h1, 1), b(w2, h1, 2), d(w2, w1, 3);
        a.Randomize(rng);
        b.Randomize(rng);
        const TDense L = Triangle(b, ttUnitLower);
        PoisonIgnored(b, ttUnitLower);
        d.Fill(kNaN);
        GenericMultT1UnitLowerTria(d.Start(), d.LineWidth(), a.Start(), a.LineWidth(), b.Start(),
                                   b.LineWidth(), w1, h1, w2, h1);
        TDense p, abs;
        NaiveProduct(Transposed(Dense(a)), L, p, abs);
        ExpectMatches(d, p, abs, h1,
                      "T1UnitLower " + std::to_string(w1) + "," + std::to_string(h1) + "," +
                          std::to_string(w2));
        EXPECT_TRUE(d.GuardsIntact());
    }
}

TEST(GenericTriangular, MultUnitUpperTriaT2) {
    std::mt19937_64 rng(24);
    for (int32_t w1 : {1, 2, 5, 16, 17})
        for (int32_t h1 : {1, 4, 7}) {
            TBlock a(w1, h1, 2), b(w1, w1, 1), d(w1, h1, 3);
            a.Randomize(rng);
            b.Randomize(rng);
            const TDense U = Triangle(b, ttUnitUpper);
            PoisonIgnored(b, ttUnitUpper);
            d.Fill(kNaN);
            GenericMultUnitUpperTriaT2(d.Start(), d.LineWidth(), a.Start(), a.LineWidth(),
                                       b.Start(), b.LineWidth(), w1, h1, w1, w1);
            TDense p, abs;
            // The expected product is the first operand times the transposed unit upper triangle.
            // Since the ignored part of b and the destination both hold NaN, a stray read or a
            // skipped write turns up as a NaN that no tolerance accepts.
            NaiveProduct(Dense(a), Transposed(U), p, abs);
            ExpectMatches(d, p, abs, w1, "UnitUpperT2");
            EXPECT_TRUE(d.GuardsIntact());
        }
}

// Describes one in-place kernel: which triangle it reads and whether it multiplies by the triangle
// or by its transpose. Both fields must fit the kernel, because the reference product is built
// from them.
struct TInPlaceCase {
    const char* name;
    TMatrixTriaMultInPlaceFunc kernel;
    TTriangle kind;
    bool transposed; // A := A * T^T instead of A * T
};

TEST(GenericTriangular, InPlaceProducts) {
    const TInPlaceCase cases[] = {
        {"UpperTriaT2", &GenericMultInPlaceUpperTriaT2, ttUpper, true},
        {"UnitLowerTriaT2", &GenericMultInPlaceUnitLowerTriaT2, ttUnitLower, true},
        {"UpperTria", &GenericMultInPlaceUpperTria, ttUpper, false},
        {"UnitUpperTria", &GenericMultInPlaceUnitUpperTria, ttUnitUpper, false},
    };
    std::mt19937_64 rng(25);
    for (const TInPlaceCase& c : cases)
        for (int32_t w1 : {1, 2, 3, 5, 16, 17})
            for (int32_t h1 : {1, 4, 7}) {
                TBlock A(w1, h1, 3), B(w1, w1, 2);
                A.Randomize(rng);
                B.Randomize(rng);
                const TDense T = Triangle(B, c.kind);
                PoisonIgnored(B, c.kind);
                TDense p, abs;
                // The reference has to be computed before the kernel runs, because the kernel
                // replaces A with the product. Inside the kernel the same hazard exists within
                // each row: an old element must not be overwritten while a later result still
                // needs it.
                NaiveProduct(Dense(A), c.transposed ? Transposed(T) : T, p, abs);
                c.kernel(A.Start(), A.LineWidth(), B.Start(), B.LineWidth(), w1, h1, w1, w1);
                ExpectMatches(A, p, abs, w1,
                              std::string(c.name) + " " + std::to_string(w1) + "x" +
                                  std::to_string(h1));
                EXPECT_TRUE(A.GuardsIntact()) << c.name;
            }
}

// ---------------------------------------------------------------------------------------------
// Plane rotations against the rotation formula.

void RotateRef(double& a, double& b, double c, double s) {
    // Both old values are saved first, since each new value depends on both. With c = 0 and s = 1
    // the pair (1, 0) becomes (0, -1). The tests compare exactly, so these expressions also fix
    // how the terms are rounded.
    const double oa = a, ob = b;
    b = c * ob - s * oa;
    a = s * ob + c * oa;
}

TEST(GenericRotations, RowAndColumnPairsInBothDirections) {
    std::mt19937_64 rng(26);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    for (int32_t w : {1, 2, 3, 16, 17})
        for (int32_t h : {1, 2, 5})
            for (int form = 0; form < 4; ++form) {
                // Forms 0 and 1 rotate neighbouring rows, forms 2 and 3 neighbouring columns; the
                // even ones go forward and the odd ones backward.
                const bool rows = form < 2, forward = form % 2 == 0;
                const int32_t pairs = std::max(0, (rows ? h : w) - 1);
                // There is one angle per neighbouring pair, so a block with a single row or column
                // has none. The extra element keeps the vectors from being empty in that case.
                std::vector<double> C(pairs + 1), S(pairs + 1);
                for (int32_t i = 0; i < pairs; ++i) {
                    const double t = angle(rng);
                    C[i] = std::cos(t);
                    S[i] = std::sin(t);
                }
                TBlock A(w, h, 2);
                A.Randomize(rng);
                std::vector<std::vector<double>> ref(h, std::vector<double>(w));
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        ref[y][x] = A(x, y);
                const double norm0 =
                    GenericMatrixElementwiseNorm2(A.Start(), A.LineWidth(), w, h, false);

                for (int32_t n = 0; n < pairs; ++n) {
                    const int32_t i = forward ? n : pairs - 1 - n;
                    if (rows)
                        for (int32_t x = 0; x < w; ++x)
                            RotateRef(ref[i][x], ref[i + 1][x], C[i], S[i]);
                    else
                        for (int32_t y = 0; y < h; ++y)
                            RotateRef(ref[y][i], ref[y][i + 1], C[i], S[i]);
                }
                const TMatrixRotatePairsFunc kernel =
                    rows
                        ? (forward ? &GenericRotateRowPairsForward : &GenericRotateRowPairsBackward)
                        : (forward ? &GenericRotateColumnPairsForward
                                   : &GenericRotateColumnPairsBackward);
                kernel(w, h, A.Start(), A.LineWidth(), C.data(), S.data());
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        ASSERT_EQ(A(x, y), ref[y][x]) << "form " << form << " " << w << "x" << h;
                // Rotations keep the Frobenius norm.
                EXPECT_NEAR(GenericMatrixElementwiseNorm2(A.Start(), A.LineWidth(), w, h, false),
                            norm0, 8 * (w + h) * kEps * norm0);
                EXPECT_TRUE(A.GuardsIntact());
            }
}

TEST(GenericRotations, RowFormsSkipIdentityPairsColumnFormsDoNot) {
    // Rotating by (1, 0) would turn 0 * inf into NaN; the row forms skip such pairs.
    const double C[] = {1.0, 1.0}, S[] = {0.0, 0.0};
    // Three rows make two pairs, both with c = 1 and s = 0. The comparison of the values accepts
    // -0.0 as 0.0, so the sign bit is tested separately to prove that the element was left alone
    // and not recomputed.
    for (auto kernel : {&GenericRotateRowPairsForward, &GenericRotateRowPairsBackward}) {
        TBlock A(2, 3);
        A.Set({{1, -0.0}, {kInf, 2}, {3, -kInf}});
        kernel(2, 3, A.Start(), A.LineWidth(), C, S);
        // Unchanged, -0.0 included (0 * 2 + 1 * -0.0 would give +0.0).
        const std::vector<double> got = A.Values();
        EXPECT_EQ(got, (std::vector<double>{1, -0.0, kInf, 2, 3, -kInf}));
        EXPECT_TRUE(std::signbit(got[1]));
    }
    // Going forward, the first pair gives NaN at once. Going backward, the pair (inf, 2) comes
    // first and leaves inf in column 1, so the last step again computes 0 * inf for column 0.
    // Adding a skip for identity pairs to the column kernels would break this expectation.
    for (auto kernel : {&GenericRotateColumnPairsForward, &GenericRotateColumnPairsBackward}) {
        TBlock A(3, 1);
        A.Set({{1, kInf, 2}});
        kernel(3, 1, A.Start(), A.LineWidth(), C, S);
        EXPECT_TRUE(std::isnan(A(0, 0))); // 0 * inf + 1 * 1
    }
}

TEST(GenericRotateVectorPair, ContiguousAndStrided) {
    // Increments in bytes, for X and Y separately: 32 means that only every fourth double belongs
    // to the vector. Only the first pair is contiguous on both sides.
    const int32_t incs[][2] = {{8, 8}, {16, 8}, {8, 24}, {32, 16}};
    std::mt19937_64 rng(27);
    std::uniform_real_distribution<double> dist(-1, 1);
    for (const auto& inc : incs)
        for (int32_t n : {0, 1, 4, 17}) {
            const int32_t sx = inc[0] / 8, sy = inc[1] / 8;
            // One slot more than the steps need, so a guard always follows the last element. For n
            // = 0 that slot is the whole buffer, and it must stay untouched.
            std::vector<double> X(static_cast<size_t>(n) * sx + 1, kGuard),
                Y(static_cast<size_t>(n) * sy + 1, kGuard);
            for (int32_t k = 0; k < n; ++k) {
                X[k * sx] = dist(rng);
                Y[k * sy] = dist(rng);
            }
            const std::vector<double> X0 = X, Y0 = Y;
            const double c = std::cos(0.7), s = std::sin(0.7);
            GenericRotateVectorPair(n, X.data(), inc[0], Y.data(), inc[1], c, s);
            for (size_t i = 0; i < X.size(); ++i) {
                // A slot belongs to the vector if its index is a multiple of the step and the
                // element number is below n. With a step of 2 and n = 4 the elements are at 0, 2,
                // 4 and 6; slot 8 is a multiple too, but 8 / 2 = 4 is not below 4, so it must
                // still hold the guard.
                if (i % sx == 0 && static_cast<int32_t>(i / sx) < n) {
                    const size_t k = i / sx;
                    EXPECT_EQ(X[i], c * X0[i] + s * Y0[k * sy]);
                } else {
                    EXPECT_EQ(X[i], kGuard);
                }
            }
            for (size_t i = 0; i < Y.size(); ++i) {
                if (i % sy == 0 && static_cast<int32_t>(i / sy) < n) {
                    const size_t k = i / sy;
                    // Uses the old X, not the rotated one. A kernel that stored the new X before
                    // computing Y would pass the check on X above and fail here.
                    EXPECT_EQ(Y[i], c * Y0[i] - s * X0[k * sx]);
                } else {
                    EXPECT_EQ(Y[i], kGuard);
                }
            }
        }
}

} // namespace
