/*
 * Exercises the dense matrix class: row storage and padding, the movable window, reshaping and
 * copying, error reports, reference counting and class descriptors. Many tests fill a small matrix
 * with 1, 2, 3, ... row by row and compare the window's elements with a literal list, so an
 * expected number tells which source element landed there. Line widths are in bytes, and element
 * indices are (x, y), counted from the window's corner. TCountingMatrix adds to the global
 * gDestroyed in its destructor; the lifetime tests reset that counter and read it to notice
 * objects freed too early or not at all.
 */
#include "voralin/matrix/Matrix.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "support/MatrixElements.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin {
namespace {

using Values = std::vector<double>;
using voralin::testing::ElementsOf;

// w x h matrix holding 1, 2, 3, ... row by row.
IMatrix Seq(int32_t w, int32_t h) {
    // Element (x, y) becomes y * w + x + 1, so (1, 1) of Seq(4, 4) is 6. SetVecItem counts
    // elements rather than doubles in memory, which keeps the padding at the row ends out of the
    // numbering. The handle owns the new matrix.
    IMatrix m(new TDoubleMatrix(w, h, 0.0));
    for (int32_t i = 0; i < w * h; ++i)
        m->SetVecItem(i, i + 1);
    return m;
}

// Runs the action and returns the message of the matrix exception it throws. The marker text for
// "nothing thrown" lets a caller compare strings only: a missing exception shows up as a mismatch.
// Other exception types are not caught here and fail the calling test.
template <typename F>
std::string MatrixErrorOf(F&& action) {
    try {
        action();
    } catch (const EBaseMatrixException& e) {
        return e.what();
    }
    return "<no EBaseMatrixException>";
}

// A derived matrix class with its own descriptor; counts its destructions.
int gDestroyed = 0;

// Inherits the base constructors, so its descriptor can build it in the same ways as the base
// class. ResultClass is only declared here because its body needs CountingMatrixClass, and that
// descriptor in turn names this class.
class TCountingMatrix : public TDoubleMatrix {
public:
    using TDoubleMatrix::TDoubleMatrix;
    ~TCountingMatrix() override { ++gDestroyed; }
    TDoubleMatrixClass ResultClass() const override;
};

// constinit makes the compiler reject the definition if it needed run-time initialisation, so the
// descriptor is ready before any dynamic initialiser could use its address.
constinit const TMatrixClassDescFor<TCountingMatrix> CountingMatrixClass("TCountingMatrix");

TDoubleMatrixClass TCountingMatrix::ResultClass() const {
    return &CountingMatrixClass;
}

// Judges by the object's run-time type, since the handle type is the same for both matrix classes.
// A class derived from TCountingMatrix would also pass.
bool IsCounting(const IMatrix& m) {
    return dynamic_cast<TCountingMatrix*>(m.get()) != nullptr;
}

// ---- storage ----

struct LineWidthCase {
    int32_t width;
    int32_t height;
    // Distance between the starts of two rows in bytes; divided by 8 it gives doubles.
    int32_t lineWidth;
};

TEST(MatrixStorage, LineWidthAlignmentAndZeroedPadding) {
    // A single column is packed at 8 bytes per row. Wider rows are rounded up to a multiple of 32
    // bytes: 5 elements take 40 bytes and get 64, 9 take 72 and get 96, 17 take 136 and get 160.
    const LineWidthCase cases[] = {{1, 1, 8},  {1, 7, 8},  {2, 1, 32}, {3, 2, 32},  {4, 5, 32},
                                   {5, 1, 64}, {8, 3, 64}, {9, 2, 96}, {17, 1, 160}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        TDoubleMatrix m(c.width, c.height);
        EXPECT_EQ(m.LineWidth(), c.lineWidth);
        EXPECT_EQ(m.Width(), c.width);
        EXPECT_EQ(m.Height(), c.height);
        EXPECT_EQ(m.VecLen(), c.width * c.height);
        EXPECT_EQ(m.FullWidth(), c.width);
        EXPECT_EQ(m.FullHeight(), c.height);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m.StartElement()) % 32, 0u);
        // Every byte of every row, padding included, starts as zero.
        const double* p = m.StartElement();
        // Walks the raw block instead of the elements. For 5 x 1 that is 64 / 8 = 8 doubles, three
        // of which are padding that GetItems could not reach.
        for (int32_t i = 0; i < c.height * c.lineWidth / 8; ++i)
            EXPECT_EQ(p[i], 0.0) << i;
    }
}

TEST(MatrixStorage, ConstructorsSetSizeAndValues) {
    // The default constructor gives a usable 1 x 1 zero matrix, not the empty state that Clear
    // leaves.
    TDoubleMatrix one;
    EXPECT_EQ(one.Width(), 1);
    EXPECT_EQ(one.Height(), 1);
    EXPECT_EQ(one.GetItems(0, 0), 0.0);

    TDoubleMatrix filled(3, 2, 2.5);
    EXPECT_EQ(ElementsOf(filled), Values(6, 2.5));

    // Lists are read row by row, so with width 3 the fourth value starts the second row at (0, 1).
    TDoubleMatrix fromList({1, 2, 3, 4, 5, 6}, 3, 2);
    EXPECT_EQ(fromList.GetItems(2, 0), 3.0);
    EXPECT_EQ(fromList.GetItems(0, 1), 4.0);

    const Values data = {9, 8, 7, 6};
    TDoubleMatrix fromVector(data, 1, 4);
    EXPECT_EQ(ElementsOf(fromVector), data);
}

TEST(MatrixStorage, ExternalBlockKeepsLineWidthAndIsFreedByTheMatrix) {
    // Rows of 5 elements, 6 apart, in a raw block of the library's allocator.
    auto* data = static_cast<double*>(MtxAlloc(2 * 48));
    // Numbers the padding too: data[5] and data[11] lie behind the five elements of their rows, so
    // 5 and 11 must be absent from the element list below.
    for (int i = 0; i < 12; ++i)
        data[i] = i;
    IMatrix m(new TDoubleMatrix(data, 48, 5, 2));
    EXPECT_EQ(m->LineWidth(), 48);
    EXPECT_EQ(m->StartElement(), data);
    EXPECT_EQ(ElementsOf(*m), (Values{0, 1, 2, 3, 4, 6, 7, 8, 9, 10}));
    // The block goes with the last handle (a leak or double free shows under ASan).
}

TEST(MatrixStorage, SetWidthHeightKeepsTheBlockOnlyForTheSameSize) {
    IMatrix m = Seq(3, 2);
    const double* block = m->StartElement();
    m->SetSubMatrix(1, 1, 2, 1);
    // The same full size as before: block and elements stay, and only the window is reset to the
    // whole matrix.
    m->SetWidthHeight(3, 2);
    EXPECT_EQ(m->StartElement(), block);
    EXPECT_EQ(m->Width(), 3);
    EXPECT_EQ(m->Height(), 2);
    EXPECT_EQ(m->OffsetX(), 0);
    EXPECT_EQ(m->OffsetY(), 0);
    EXPECT_EQ(ElementsOf(*m), (Values{1, 2, 3, 4, 5, 6}));

    m->SetSubMatrix(1, 1, 2, 1);
    // Also six elements, but another shape. The old values are not reinterpreted as they would be
    // by a reshape; the matrix starts again with zeros and without the window.
    m->SetWidthHeight(2, 3);
    EXPECT_EQ(m->Width(), 2);
    EXPECT_EQ(m->Height(), 3);
    EXPECT_EQ(m->OffsetX(), 0);
    EXPECT_EQ(ElementsOf(*m), Values(6, 0.0));

    // The setters keep the other full size, not the window's.
    m->SetSubMatrix(0, 0, 1, 1);
    // The full size is 2 x 3 and the window 1 x 1 at this point, so the result is 5 x 3 and not 5
    // x 1. Five elements take 40 bytes, rounded up to a line width of 64.
    m->SetWidth(5);
    EXPECT_EQ(m->Width(), 5);
    EXPECT_EQ(m->Height(), 3);
    EXPECT_EQ(m->LineWidth(), 64);
    m->SetSubMatrix(1, 1, 2, 2);
    m->SetHeight(1);
    EXPECT_EQ(m->Width(), 5);
    EXPECT_EQ(m->Height(), 1);
}

TEST(MatrixStorage, ClearLeavesTheEmptyState) {
    IMatrix m = Seq(3, 3);
    // A window away from the origin is set first, so that the zero offset checked below can only
    // come from Clear.
    m->SetSubMatrix(1, 1, 1, 1);
    m->Clear();
    EXPECT_EQ(m->Width(), 0);
    EXPECT_EQ(m->Height(), 0);
    EXPECT_EQ(m->FullWidth(), 0);
    EXPECT_EQ(m->FullHeight(), 0);
    EXPECT_EQ(m->OffsetX(), 0);
    EXPECT_EQ(m->LineWidth(), 0);
    EXPECT_EQ(m->StartElement(), nullptr);
    EXPECT_TRUE(m->SubMatrix().empty());
}

TEST(MatrixStorage, ResizeKeepsTheTopLeftOfTheWindow) {
    IMatrix m = Seq(3, 3);
    m->Resize(2, 2);
    EXPECT_EQ(ElementsOf(*m), (Values{1, 2, 4, 5}));
    // The smaller matrix is laid out afresh: two elements take 16 bytes, rounded up to 32.
    EXPECT_EQ(m->LineWidth(), 32);

    IMatrix g = Seq(3, 3);
    g->Resize(4, 4);
    // The added right column and bottom row are zero, and the old rows keep their positions
    // although the width changed from 3 to 4.
    EXPECT_EQ(ElementsOf(*g), (Values{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 0}));

    // From a window: its content moves to the origin of the new matrix.
    IMatrix w = Seq(4, 4);
    w->SetSubMatrix(1, 1, 2, 2);
    // The window holds [6, 7; 10, 11]. Its first row is kept and the third cell is a new zero; the
    // 8 that stood right of the window in the full matrix is not pulled in.
    w->Resize(3, 1);
    EXPECT_EQ(w->OffsetX(), 0);
    EXPECT_EQ(ElementsOf(*w), (Values{6, 7, 0}));
}

// ---- window and elements ----

TEST(MatrixWindow, SubMatrixWindowAddressesItsOwnElements) {
    IMatrix m = Seq(4, 4); // full element (x, y) = 4y + x + 1
    double* fullStart = m->StartElement();
    m->SetSubMatrix(1, 1, 2, 2);
    EXPECT_EQ(m->Width(), 2);
    EXPECT_EQ(m->Height(), 2);
    EXPECT_EQ(m->VecLen(), 4);
    EXPECT_EQ(m->FullWidth(), 4);
    // A row of four doubles fills its 32 bytes without padding, so one row down is 4 doubles and
    // one column right is 1 more.
    EXPECT_EQ(m->StartElement(), fullStart + 4 + 1);
    EXPECT_EQ(m->GetItems(0, 0), 6.0); // full (1, 1)
    EXPECT_EQ(m->GetVecItem(3), 11.0); // full (2, 2)
    EXPECT_EQ(m->GetVecItem(1), 7.0);  // full (2, 1)
    EXPECT_EQ(m->GetVecItem(2), 10.0); // full (1, 2)
    EXPECT_EQ(m->SubMatrix(), (Values{6, 7, 10, 11}));

    // The clone takes only the window: its full size is 2 x 2, and the elements around the window
    // are not carried along.
    IMatrix c(m->Clone());
    EXPECT_EQ(c->Width(), 2);
    EXPECT_EQ(c->Height(), 2);
    EXPECT_EQ(c->FullWidth(), 2);
    EXPECT_EQ(ElementsOf(*c), (Values{6, 7, 10, 11}));

    (*m)(1, 0) = -1;
    m->SetItems(0, 1, -2);
    m->SetVecItem(3, -3);
    // Going back to the full matrix copies nothing: the start pointer is the old one, and the
    // three writes made through the window appear shifted by its offset, (1, 0) at (2, 1) for
    // example.
    m->UseFullMatrix();
    EXPECT_EQ(m->Width(), 4);
    EXPECT_EQ(m->StartElement(), fullStart);
    EXPECT_EQ(m->GetItems(2, 1), -1.0);
    EXPECT_EQ(m->GetItems(1, 2), -2.0);
    EXPECT_EQ(m->GetItems(2, 2), -3.0);
}

TEST(MatrixWindow, SetValueAndMaskTouchOnlyTheWindow) {
    IMatrix m(new TDoubleMatrix(3, 3));
    m->SetSubMatrix(1, 0, 2, 2);
    m->SetValue(7);
    // A false entry writes the value and a true entry keeps the element. Entries 0 and 3 are
    // false, so window elements (0, 0) and (1, 1) become -1, which are (1, 0) and (2, 1) of the
    // full matrix.
    m->MaskedSetValue({false, true, true, false}, -1);
    m->UseFullMatrix();
    EXPECT_EQ(ElementsOf(*m), (Values{0, -1, 7, 0, 7, -1, 0, 0, 0}));

    TDoubleMatrix square({1, 2, 3, 4}, 2, 2);
    // This mask is not symmetric, so it also fixes the order: entries run row by row. Read column
    // by column, entries 1 and 3 would have hit (0, 1) and (1, 1) instead.
    square.MaskedSetValue({true, false, true, false}, 9);
    EXPECT_EQ(ElementsOf(square), (Values{1, 9, 3, 9})); // (1, 0) and (1, 1)
}

TEST(MatrixWindow, SetRowAndSetColumnCopyFromWindowsAndLists) {
    IMatrix m(new TDoubleMatrix(3, 3));
    IMatrix rows = Seq(3, 2);
    // The last argument picks the source row and the first the target row. Without it, as in the
    // next call, the source row is 0.
    m->SetRow(1, *rows, 1);
    m->SetRow(0, rows);
    m->SetRow(2, {7, 8, 9});
    EXPECT_EQ(ElementsOf(*m), (Values{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    IMatrix cols = Seq(2, 3); // columns [1, 3, 5] and [2, 4, 6]
    m->SetColumn(2, *cols, 1);
    m->SetColumn(0, cols);
    m->SetColumn(1, Values{-1, -2, -3});
    EXPECT_EQ(ElementsOf(*m), (Values{1, -1, 2, 3, -2, 4, 5, -3, 6}));

    // Inside a window and from the matrix itself.
    m->SetSubMatrix(1, 1, 2, 2);
    // Both row numbers count from the window, which holds [-2, 4; -3, 6]. Its row 1 replaces its
    // row 0, so the full matrix changes in the middle row at columns 1 and 2 only, and column 0
    // keeps its 3.
    m->SetRow(0, *m, 1);
    m->UseFullMatrix();
    EXPECT_EQ(ElementsOf(*m), (Values{1, -1, 2, 3, -3, 6, 5, -3, 6}));
}

// ---- shape ----

struct ReshapeCase {
    int32_t newWidth;
    int32_t newHeight;
    bool colMajor;
    Values expected;
};

TEST(MatrixShape, ReshapeWalksRowsOrColumns) {
    IMatrix m(new TDoubleMatrix({1, 2, 3, 4, 5, 6}, 3, 2));
    // With colMajor set, the source is read and the target filled by columns. From [1, 2, 3; 4, 5,
    // 6] the walk gives 1, 4, 2, 5, 3, 6; in a 2 x 3 target the first column becomes 1, 4, 2 and
    // the second 5, 3, 6, which the row-wise list shows as 1, 5, 4, 3, 2, 6.
    const ReshapeCase cases[] = {{6, 1, false, {1, 2, 3, 4, 5, 6}},
                                 {6, 1, true, {1, 4, 2, 5, 3, 6}},
                                 {2, 3, false, {1, 2, 3, 4, 5, 6}},
                                 {2, 3, true, {1, 5, 4, 3, 2, 6}},
                                 {1, 6, true, {1, 4, 2, 5, 3, 6}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.newWidth << " x " << c.newHeight << " " << c.colMajor);
        IMatrix r(m->Reshape(c.newWidth, c.newHeight, c.colMajor));
        EXPECT_EQ(r->Width(), c.newWidth);
        EXPECT_EQ(r->Height(), c.newHeight);
        EXPECT_EQ(ElementsOf(*r), c.expected);

        // The in-place form runs on a clone because m serves as the source for each case and must
        // still be unchanged after the loop.
        IMatrix inPlace(m->Clone());
        inPlace->ReshapeInPlace(c.newWidth, c.newHeight, c.colMajor);
        EXPECT_EQ(inPlace->Width(), c.newWidth);
        EXPECT_EQ(ElementsOf(*inPlace), c.expected);
    }
    EXPECT_EQ(ElementsOf(*m), (Values{1, 2, 3, 4, 5, 6}));

    IMatrix w = Seq(4, 4);
    w->SetSubMatrix(1, 1, 2, 2);
    // Only the window [6, 7; 10, 11] takes part, read by columns: 6, 10, then 7, 11.
    IMatrix fromWindow(w->Reshape(4, 1, true));
    EXPECT_EQ(ElementsOf(*fromWindow), (Values{6, 10, 7, 11}));
}

TEST(MatrixShape, ReshapeInPlaceOfPackedRowsMovesNothing) {
    IMatrix m = Seq(4, 2);
    const double* block = m->StartElement();
    // Four doubles fill the 32-byte line exactly, so the elements already lie back to back and a
    // new width only changes how they are counted.
    m->ReshapeInPlace(2, 4);
    EXPECT_EQ(m->StartElement(), block);
    // Two packed doubles, not the 32 bytes a newly built 2-wide matrix gets. Code that works on
    // rows must therefore take the line width from the matrix and not derive it from the width.
    EXPECT_EQ(m->LineWidth(), 16);
    EXPECT_EQ(m->Width(), 2);
    EXPECT_EQ(m->Height(), 4);
    EXPECT_EQ(ElementsOf(*m), (Values{1, 2, 3, 4, 5, 6, 7, 8}));

    IMatrix column = Seq(1, 6);
    block = column->StartElement();
    // A single column has 8-byte rows and is packed as well, so it turns into rows of three
    // doubles, 24 bytes each, in the same block.
    column->ReshapeInPlace(3, 2);
    EXPECT_EQ(column->StartElement(), block);
    EXPECT_EQ(column->LineWidth(), 24);
    EXPECT_EQ(ElementsOf(*column), (Values{1, 2, 3, 4, 5, 6}));

    // Padded rows need a new block with the rule's line width.
    IMatrix padded = Seq(3, 2);
    padded->SetName("kept");
    // Each row of three has 8 bytes of padding, which would end up in the middle of a row of six
    // if the block were kept. The name has to survive the change of block.
    padded->ReshapeInPlace(6, 1);
    EXPECT_EQ(padded->LineWidth(), 64);
    EXPECT_EQ(padded->Name(), "kept");
    EXPECT_EQ(ElementsOf(*padded), (Values{1, 2, 3, 4, 5, 6}));

    // Column-major order moves the elements even when the rows are packed.
    IMatrix byColumns = Seq(1, 6);
    // Filling by columns puts 1, 2 in the first column, 3, 4 in the second and 5, 6 in the third.
    // That differs from the order in memory, hence the new 32-byte lines.
    byColumns->ReshapeInPlace(3, 2, true);
    EXPECT_EQ(byColumns->LineWidth(), 32);
    EXPECT_EQ(ElementsOf(*byColumns), (Values{1, 3, 5, 2, 4, 6}));
}

TEST(MatrixShape, AsVectorGivesARowVector) {
    IMatrix m = Seq(2, 2);
    IMatrix rows(m->AsVector());
    IMatrix cols(m->AsVector(true));
    EXPECT_EQ(rows->Height(), 1);
    EXPECT_EQ(ElementsOf(*rows), (Values{1, 2, 3, 4}));
    EXPECT_EQ(ElementsOf(*cols), (Values{1, 3, 2, 4}));

    IMatrix w = Seq(4, 3);
    w->SetSubMatrix(1, 2, 3, 1);
    // A window of one row gives the same sequence by rows and by columns, so the flag makes no
    // difference here. The values 10, 11, 12 come from the last row of the full matrix, starting
    // at column 1.
    IMatrix row(w->AsVector(true));
    EXPECT_EQ(row->Height(), 1);
    EXPECT_EQ(ElementsOf(*row), (Values{10, 11, 12}));
}

TEST(MatrixShape, TransposeOfTheWindow) {
    IMatrix m = Seq(4, 4);
    m->SetSubMatrix(1, 0, 2, 3);
    IMatrix t(m->Transpose());
    ASSERT_EQ(t->Width(), 3);
    ASSERT_EQ(t->Height(), 2);
    // The expected values are read through the window of m, so this checks swapped indices as well
    // as the window offset.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(t->GetItems(x, y), m->GetItems(y, x));

    IMatrix square = Seq(3, 2);
    square->TransposeInPlace();
    EXPECT_EQ(square->Width(), 2);
    EXPECT_EQ(square->Height(), 3);
    EXPECT_EQ(ElementsOf(*square), (Values{1, 4, 2, 5, 3, 6}));
}

TEST(MatrixShape, TransposeInPlaceOfVectorsMovesNoMemory) {
    IMatrix column = Seq(1, 5);
    const double* block = column->StartElement();
    // The elements of a packed column are already in row order, so only sizes and line width
    // change. The new line width is 5 * 8 = 40 bytes, without rounding up to 64, and the second
    // call turns the row back into an 8-byte column.
    column->TransposeInPlace();
    EXPECT_EQ(column->StartElement(), block);
    EXPECT_EQ(column->Width(), 5);
    EXPECT_EQ(column->Height(), 1);
    EXPECT_EQ(column->LineWidth(), 40);
    EXPECT_EQ(ElementsOf(*column), (Values{1, 2, 3, 4, 5}));

    column->TransposeInPlace();
    EXPECT_EQ(column->StartElement(), block);
    EXPECT_EQ(column->Width(), 1);
    EXPECT_EQ(column->Height(), 5);
    EXPECT_EQ(column->LineWidth(), 8);
    EXPECT_EQ(ElementsOf(*column), (Values{1, 2, 3, 4, 5}));

    IMatrix row = Seq(6, 1); // padded row: line width 64 becomes 8
    block = row->StartElement();
    // The elements of one row are adjacent whatever padding follows them, so the padding behind
    // the sixth element does not prevent reuse of the block.
    row->TransposeInPlace();
    EXPECT_EQ(row->StartElement(), block);
    EXPECT_EQ(row->LineWidth(), 8);
    EXPECT_EQ(ElementsOf(*row), (Values{1, 2, 3, 4, 5, 6}));

    // A column whose elements are 16 bytes apart is not packed: it is transposed by a copy.
    auto* data = static_cast<double*>(MtxAlloc(3 * 16));
    // Gives 1, -1, 2, -1, 3, -1: the real elements sit at every second double and -1 marks the
    // gaps. Taking the block as a packed row would yield 1, -1, 2.
    for (int i = 0; i < 6; ++i)
        data[i] = i % 2 == 0 ? i / 2 + 1 : -1;
    IMatrix strided(new TDoubleMatrix(data, 16, 1, 3));
    strided->TransposeInPlace();
    EXPECT_EQ(strided->Width(), 3);
    EXPECT_EQ(strided->Height(), 1);
    // A line width of 32 is the rule for three elements in a newly laid out matrix, which shows
    // that the elements were copied.
    EXPECT_EQ(strided->LineWidth(), 32);
    EXPECT_EQ(ElementsOf(*strided), (Values{1, 2, 3}));
}

// ---- named constructors ----

TEST(MatrixCreate, LinSpaceAccumulatesAndEndsExactly) {
    IMatrix a(TDoubleMatrix::CreateLinSpace(5, 0, 1));
    EXPECT_EQ(a->Width(), 1);
    EXPECT_EQ(ElementsOf(*a), (Values{0, 0.25, 0.5, 0.75, 1}));

    // One element leaves no interval to divide, as the step would be (7 - 3) / 0. The start value
    // wins and the end value does not appear.
    IMatrix one(TDoubleMatrix::CreateLinSpace(1, 3, 7));
    EXPECT_EQ(ElementsOf(*one), Values{3});

    // Repeated addition of the step, then the exact end value. With these values the running
    // sum differs from StartVal + k * step at some k and misses EndVal at the end.
    IMatrix b(TDoubleMatrix::CreateLinSpace(11, 0, 1));
    const double step = 1.0 / 10;
    double expected = 0;
    int32_t differFromProduct = 0;
    // expected repeats the additions in the same order as the code under test, so the values can
    // be compared exactly. It leaves the loop after ten additions, one step past the last element
    // compared here.
    for (int32_t k = 0; k < 10; ++k, expected += step) {
        EXPECT_EQ(b->GetItems(0, k), expected) << k;
        // The comparison adds 1 for a mismatch and 0 otherwise. The check that the sum is above
        // zero guards the test itself: without a mismatch it could not tell repeated addition from
        // multiplication.
        differFromProduct += expected != k * step;
    }
    EXPECT_GT(differFromProduct, 0);
    // Ten additions of 0.1 give slightly less than 1, so the exact 1.0 in the last element cannot
    // come from the running sum.
    EXPECT_NE(expected, 1.0);
    EXPECT_EQ(b->GetItems(0, 10), 1.0);
}

TEST(MatrixCreate, LinSpaceRejectsNegativeLengthByAssertion) {
    try {
        // A negative length is reported through EAssertionFailed, which carries the source file
        // name. A length of zero takes the other path and raises the matrix exception, as the
        // error table further down shows.
        IMatrix m(TDoubleMatrix::CreateLinSpace(-1, 0, 1));
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Error: initialized by negative len");
        EXPECT_NE(e.UnitName().find("Matrix.cpp"), std::string::npos);
    }
}

TEST(MatrixCreate, EyeAndDyn) {
    IMatrix eye(TDoubleMatrix::CreateEye(3));
    EXPECT_EQ(ElementsOf(*eye), (Values{1, 0, 0, 0, 1, 0, 0, 0, 1}));

    const Values data = {1, 2, 3, 4, 5, 6, 7};
    // The source may be longer than needed: six of the seven values are used and the last is
    // ignored.
    IMatrix first(TDoubleMatrix::CreateDyn(data, 3, 2));
    EXPECT_EQ(ElementsOf(*first), (Values{1, 2, 3, 4, 5, 6}));
    // With three numbers the first is the offset into the data, followed by width and height:
    // skipping 3 values leaves 4, 5, 6, 7 for a 2 x 2 matrix.
    IMatrix shifted(TDoubleMatrix::CreateDyn(data, 3, 2, 2));
    EXPECT_EQ(ElementsOf(*shifted), (Values{4, 5, 6, 7}));
}

// ---- copying between matrices ----

TEST(MatrixCopying, AssignFullCopiesTheWholeMatrixAndTheWindowSize) {
    IMatrix src = Seq(4, 4);
    src->SetName("src");
    src->SetSubMatrix(1, 1, 2, 3);
    TDoubleMatrix dst(1, 7);
    // The window's size is taken over but its offset is not. The window of src starts at 6,
    // whereas the 2 x 3 window of dst sits at the origin and shows 1, 2, 5, 6, 9, 10. The old 1 x
    // 7 size of dst is dropped.
    dst.Assign(src);
    EXPECT_EQ(dst.Name(), "src");
    EXPECT_EQ(dst.FullWidth(), 4);
    EXPECT_EQ(dst.FullHeight(), 4);
    EXPECT_EQ(dst.Width(), 2);
    EXPECT_EQ(dst.Height(), 3);
    EXPECT_EQ(dst.OffsetX(), 0);
    EXPECT_EQ(dst.OffsetY(), 0);
    EXPECT_EQ(ElementsOf(dst), (Values{1, 2, 5, 6, 9, 10}));
    dst.UseFullMatrix();
    src->UseFullMatrix();
    EXPECT_EQ(ElementsOf(dst), ElementsOf(*src));
}

TEST(MatrixCopying, AssignOnlySubElementsPacksTheWindow) {
    IMatrix src = Seq(4, 4);
    src->SetName("win");
    src->SetSubMatrix(1, 1, 3, 2);
    TDoubleMatrix dst;
    // With true, only the window is copied and becomes the whole of dst, so no hidden elements
    // remain around it.
    dst.Assign(*src, true);
    EXPECT_EQ(dst.Name(), "win");
    EXPECT_EQ(dst.FullWidth(), 3);
    EXPECT_EQ(dst.FullHeight(), 2);
    EXPECT_EQ(ElementsOf(dst), (Values{6, 7, 8, 10, 11, 12}));

    dst.Assign({1, 2, 3, 4}, 2, 2);
    EXPECT_EQ(dst.Width(), 2);
    EXPECT_EQ(ElementsOf(dst), (Values{1, 2, 3, 4}));
}

TEST(MatrixCopying, AssignFromItself) {
    IMatrix m = Seq(4, 4);
    m->SetSubMatrix(1, 1, 2, 2);
    // Source and target are one object, so the window has to be read before its storage is
    // replaced.
    m->Assign(*m, true);
    EXPECT_EQ(m->FullWidth(), 2);
    EXPECT_EQ(ElementsOf(*m), (Values{6, 7, 10, 11}));

    IMatrix f = Seq(4, 4);
    f->SetSubMatrix(1, 1, 2, 2);
    // A full assignment to itself keeps the elements and still moves the window to the origin, so
    // the visible content changes from 6, 7, 10, 11 to 1, 2, 5, 6.
    f->Assign(*f);
    EXPECT_EQ(f->OffsetX(), 0);
    EXPECT_EQ(f->Width(), 2);
    EXPECT_EQ(ElementsOf(*f), (Values{1, 2, 5, 6}));
}

TEST(MatrixCopying, AssignSubMatrixPlacesTheValueWindow) {
    IMatrix m(new TDoubleMatrix(4, 3));
    m->AssignSubMatrix(TDoubleMatrix({1, 2, 3, 4}, 2, 2), 2, 1);
    EXPECT_EQ(ElementsOf(*m), (Values{0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4}));

    // Into a window, from a window; an empty source copies nothing.
    IMatrix src = Seq(3, 3);
    src->SetSubMatrix(2, 0, 1, 2);
    m->SetSubMatrix(0, 0, 2, 3);
    // The source window is the column [3; 6]. Target position (1, 1) counts from the target's
    // window, which starts at the origin, so 3 and 6 land in column 1 of the last two rows.
    m->AssignSubMatrix(src, 1, 1);
    src->SetSubMatrix(0, 0, 0, 0);
    // Position (2, 3) is just past the last column and row of the 2 x 3 window. It is accepted for
    // a 0 x 0 source, because the block still ends within the window and nothing is written.
    m->AssignSubMatrix(src, 2, 3);
    m->UseFullMatrix();
    EXPECT_EQ(ElementsOf(*m), (Values{0, 0, 0, 0, 0, 3, 1, 2, 0, 6, 3, 4}));
}

TEST(MatrixCopying, AppendGrowsByTheValueWindow) {
    IMatrix m = Seq(2, 3);
    m->SetName("m");
    IMatrix right = Seq(3, 3);
    // true puts the argument to the right and needs equal heights; false puts it below and needs
    // equal widths.
    m->Append(right, true);
    EXPECT_EQ(m->Width(), 5);
    EXPECT_EQ(m->Height(), 3);
    EXPECT_EQ(m->Name(), "m");
    EXPECT_EQ(ElementsOf(*m), (Values{1, 2, 1, 2, 3, 3, 4, 4, 5, 6, 5, 6, 7, 8, 9}));

    IMatrix below = Seq(2, 1);
    IMatrix n = Seq(2, 2);
    n->Append(*below, false);
    EXPECT_EQ(ElementsOf(*n), (Values{1, 2, 3, 4, 1, 2}));

    // The argument is the matrix being enlarged, so its old elements must still be readable while
    // the new, wider rows are filled.
    n->Append(*n, true);
    EXPECT_EQ(ElementsOf(*n), (Values{1, 2, 1, 2, 3, 4, 3, 4, 1, 2, 1, 2}));

    // Windows on both sides: the sizes checked and kept are the windows'.
    IMatrix left = Seq(3, 3);
    left->SetSubMatrix(1, 1, 2, 2); // [5, 6; 8, 9]
    IMatrix column = Seq(3, 4);
    column->SetSubMatrix(0, 1, 1, 2); // [4; 7]
    // What lay outside the window of left is gone afterwards: the full size is the 2 x 2 window
    // plus one column, not the old 3 x 3 plus one.
    left->Append(column, true);
    EXPECT_EQ(left->FullWidth(), 3);
    EXPECT_EQ(left->FullHeight(), 2);
    EXPECT_EQ(ElementsOf(*left), (Values{5, 6, 4, 8, 9, 7}));

    IMatrix top = Seq(3, 3);
    top->SetSubMatrix(0, 1, 2, 2); // [4, 5; 7, 8]
    IMatrix bottom = Seq(4, 2);
    bottom->SetSubMatrix(2, 1, 2, 1); // [7, 8]
    top->Append(*bottom, false);
    EXPECT_EQ(top->FullWidth(), 2);
    EXPECT_EQ(top->FullHeight(), 3);
    EXPECT_EQ(ElementsOf(*top), (Values{4, 5, 7, 8, 7, 8}));
}

TEST(MatrixCopying, TakeOverMovesTheStorageButNotTheName) {
    IMatrix src = Seq(4, 3);
    src->SetName("src");
    src->SetSubMatrix(1, 1, 2, 2);
    const double* window = src->StartElement();
    IMatrix dst = Seq(2, 2);
    dst->SetName("dst");
    // Moves the block together with window and full size, so dst points at the very element that
    // src pointed at. src stays a valid object in the same empty state that Clear leaves, and the
    // names stay with their objects.
    dst->TakeOver(src);
    EXPECT_EQ(dst->Name(), "dst");
    EXPECT_EQ(src->Name(), "src");
    EXPECT_EQ(dst->StartElement(), window);
    EXPECT_EQ(dst->OffsetX(), 1);
    EXPECT_EQ(dst->FullWidth(), 4);
    EXPECT_EQ(ElementsOf(*dst), (Values{6, 7, 10, 11}));
    EXPECT_EQ(src->Width(), 0);
    EXPECT_EQ(src->Height(), 0);
    EXPECT_EQ(src->FullWidth(), 0);
    EXPECT_EQ(src->LineWidth(), 0);
    EXPECT_EQ(src->StartElement(), nullptr);
}

TEST(MatrixCopying, RepeatTilesTheWindow) {
    IMatrix m = Seq(3, 3);
    m->SetSubMatrix(1, 1, 2, 2); // [5, 6; 8, 9]
    // Two copies across and three down: the 2 x 2 window becomes 4 x 6, and element (x, y) repeats
    // the source at (x % 2, y % 2).
    IMatrix r(m->RepeatMatrix(2, 3));
    ASSERT_EQ(r->Width(), 4);
    ASSERT_EQ(r->Height(), 6);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(r->GetItems(x, y), m->GetItems(x % 2, y % 2));
    EXPECT_EQ(m->FullWidth(), 3);

    // The in-place form replaces the whole matrix by the tiled window, so the elements outside the
    // window are lost.
    m->RepeatMatrixInPlace(1, 2);
    EXPECT_EQ(ElementsOf(*m), (Values{5, 6, 8, 9, 5, 6, 8, 9}));
}

// ---- failures ----

struct ErrorCase {
    const char* what;
    // Runs before the snapshot is taken, so changes made here are not blamed on the action.
    std::function<void(TDoubleMatrix&)> setup;
    std::function<void(TDoubleMatrix&)> action;
    const char* message;
};

// Everything a caller can observe about a matrix in these tests. The elements are those of the
// current window.
struct Snapshot {
    int32_t fullWidth, fullHeight, width, height, offsetX, offsetY, lineWidth;
    // Compared as an address, not by content: replacing the block with an equal copy also counts
    // as a change.
    const double* start;
    Values elements;
    std::string name;
    bool operator==(const Snapshot&) const = default;
};

// The values are positional and have to follow the order of the fields in Snapshot. Most are
// int32_t, so swapping two of them would still compile.
Snapshot SnapshotOf(const TDoubleMatrix& m) {
    return {m.FullWidth(), m.FullHeight(), m.Width(),        m.Height(),    m.OffsetX(),
            m.OffsetY(),   m.LineWidth(),  m.StartElement(), ElementsOf(m), m.Name()};
}

void NoSetup(TDoubleMatrix&) {}
// Shows [2, 3; 5, 6] of the 3 x 2 matrix. An x of 2 is valid for the full matrix but out of range
// here, so these cases prove that bounds are checked against the window.
void Window(TDoubleMatrix& m) {
    m.SetSubMatrix(1, 0, 2, 2);
}
// Selects nothing but keeps the storage and the full size, unlike Cleared, which also drops the
// block.
void EmptyWindow(TDoubleMatrix& m) {
    m.SetSubMatrix(1, 1, 0, 0);
}
void Cleared(TDoubleMatrix& m) {
    m.Clear();
}

// Each action runs on a fresh 3 x 2 matrix [1 2 3; 4 5 6] named "m", after its setup.
TEST(MatrixErrors, BadInputRaisesTheMessageAndChangesNothing) {
    // Messages are compared letter by letter, including the differing spellings "Dimension error"
    // and "Dimension Error". Some inputs would pass a weaker check: -3 * -2 equals the six
    // elements of the matrix, and a window at x = 2 with width -1 ends inside it, so signs must be
    // checked separately. Returned matrices are put into handles so that an unexpected success
    // does not leak.
    const ErrorCase cases[] = {
        {"ctor sizes", NoSetup, [](TDoubleMatrix&) { TDoubleMatrix(0, 2); }, "Dimension error"},
        {"ctor list length", NoSetup,
         [](TDoubleMatrix&) {
             // Three values for a matrix that needs 2 * 2 = 4.
             TDoubleMatrix({1, 2, 3}, 2, 2);
         },
         "Dimension error"},
        {"ctor empty list", NoSetup, [](TDoubleMatrix&) { TDoubleMatrix(Values{}, 0, 0); },
         "Dimension error"},
        {"ctor external line width", NoSetup,
         [](TDoubleMatrix&) { TDoubleMatrix(static_cast<double*>(MtxAlloc(64)), 32, 5, 1); },
         "Dimension error"},
        {"ctor external odd line width", NoSetup,
         [](TDoubleMatrix&) { TDoubleMatrix(static_cast<double*>(MtxAlloc(64)), 20, 2, 1); },
         "Dimension error"},
        {"CreateEye", NoSetup, [](TDoubleMatrix&) { IMatrix e(TDoubleMatrix::CreateEye(0)); },
         "Dimension error"},
        {"CreateDyn short", NoSetup,
         [](TDoubleMatrix&) { IMatrix e(TDoubleMatrix::CreateDyn(Values(5), 3, 2)); },
         "Dimension error"},
        {"CreateDyn offset", NoSetup,
         [](TDoubleMatrix&) { IMatrix e(TDoubleMatrix::CreateDyn(Values(6), 1, 3, 2)); },
         "Dimension error"},
        {"CreateDyn negative offset", NoSetup,
         [](TDoubleMatrix&) { IMatrix e(TDoubleMatrix::CreateDyn(Values(6), -1, 1, 1)); },
         "Dimension error"},
        {"CreateLinSpace zero", NoSetup,
         [](TDoubleMatrix&) { IMatrix e(TDoubleMatrix::CreateLinSpace(0, 0, 1)); },
         "Dimension error"},
        {"SetWidthHeight", NoSetup, [](TDoubleMatrix& m) { m.SetWidthHeight(0, 2); },
         "Dimension error"},
        {"SetHeight", NoSetup, [](TDoubleMatrix& m) { m.SetHeight(-1); }, "Dimension error"},
        {"GetItems x", NoSetup, [](TDoubleMatrix& m) { (void)m.GetItems(3, 0); },
         "Dimension error"},
        {"GetItems window", Window, [](TDoubleMatrix& m) { (void)m.GetItems(2, 0); },
         "Dimension error"},
        {"SetItems y", NoSetup, [](TDoubleMatrix& m) { m.SetItems(0, -1, 1); }, "Dimension error"},
        {"operator()", NoSetup, [](TDoubleMatrix& m) { m(0, 2) = 1; }, "Dimension error"},
        {"GetVecItem", NoSetup, [](TDoubleMatrix& m) { (void)m.GetVecItem(6); }, "Dimension error"},
        {"SetVecItem", Window, [](TDoubleMatrix& m) { m.SetVecItem(4, 1); }, "Dimension error"},
        {"SetSubMatrix x", NoSetup, [](TDoubleMatrix& m) { m.SetSubMatrix(0, 0, 4, 1); },
         "Dimension x error"},
        {"SetSubMatrix x negative", NoSetup, [](TDoubleMatrix& m) { m.SetSubMatrix(-1, 0, 1, 1); },
         "Dimension x error"},
        {"SetSubMatrix width negative", NoSetup,
         [](TDoubleMatrix& m) { m.SetSubMatrix(2, 0, -1, 1); }, "Dimension x error"},
        {"SetSubMatrix y", NoSetup, [](TDoubleMatrix& m) { m.SetSubMatrix(0, 1, 1, 2); },
         "Dimension y error"},
        {"SetSubMatrix height negative", NoSetup,
         [](TDoubleMatrix& m) { m.SetSubMatrix(0, 1, 1, -1); }, "Dimension y error"},
        {"SetRow width", NoSetup,
         [](TDoubleMatrix& m) {
             // The source row has two elements, while a row of the target has three.
             m.SetRow(0, TDoubleMatrix({1, 2}, 2, 1));
         },
         "Dimension Error"},
        {"SetRow list", NoSetup,
         [](TDoubleMatrix& m) {
             m.SetRow(0, {1, 2});
         },
         "Dimension Error"},
        {"SetRow index", NoSetup,
         [](TDoubleMatrix& m) {
             // The list has the right length of 3, so only the row number is wrong: height 2
             // allows 0 and 1.
             m.SetRow(2, {1, 2, 3});
         },
         "Error index out of bounds"},
        {"SetRow negative", NoSetup,
         [](TDoubleMatrix& m) {
             m.SetRow(-1, {1, 2, 3});
         },
         "Error index out of bounds"},
        {"SetRow source row", NoSetup,
         [](TDoubleMatrix& m) { m.SetRow(0, TDoubleMatrix(3, 1), 1); },
         "Error index out of bounds"},
        {"SetColumn height", NoSetup, [](TDoubleMatrix& m) { m.SetColumn(0, TDoubleMatrix(1, 3)); },
         "Dimension error"},
        {"SetColumn list", NoSetup,
         [](TDoubleMatrix& m) {
             // A column of this matrix has two elements; three is the length of a row.
             m.SetColumn(0, {1, 2, 3});
         },
         "Dimension error"},
        {"SetColumn index", Window,
         [](TDoubleMatrix& m) {
             // Two values fit the window's height, so the message must come from the column
             // number, where the 2-wide window allows 0 and 1.
             m.SetColumn(2, {1, 2});
         },
         "Error index out of bounds"},
        {"SetColumn source column", NoSetup,
         [](TDoubleMatrix& m) { m.SetColumn(0, TDoubleMatrix(2, 2), 2); },
         "Error index out of bounds"},
        {"MaskedSetValue", NoSetup,
         [](TDoubleMatrix& m) { m.MaskedSetValue(TBooleanDynArray(5, false), 0); },
         "Error number of mask elements must be the same as the matrix dimension"},
        {"MaskedSetValue window", Window,
         [](TDoubleMatrix& m) { m.MaskedSetValue(TBooleanDynArray(6, false), 0); },
         "Error number of mask elements must be the same as the matrix dimension"},
        {"Resize width", NoSetup, [](TDoubleMatrix& m) { m.Resize(0, 2); },
         "Width and height need to be greater than 0"},
        {"Resize height", NoSetup, [](TDoubleMatrix& m) { m.Resize(2, -1); },
         "Width and height need to be greater than 0"},
        {"Reshape size", NoSetup, [](TDoubleMatrix& m) { IMatrix r(m.Reshape(4, 2)); },
         "Error new dimension does not fit into the old one"},
        {"Reshape empty", EmptyWindow, [](TDoubleMatrix& m) { IMatrix r(m.Reshape(0, 0)); },
         "Error operation not allowed on empty matrices"},
        {"Reshape negative", NoSetup, [](TDoubleMatrix& m) { IMatrix r(m.Reshape(-3, -2)); },
         "Dimension error"},
        {"ReshapeInPlace size", NoSetup, [](TDoubleMatrix& m) { m.ReshapeInPlace(5, 1); },
         "Error new dimension does not fit into the old one"},
        {"ReshapeInPlace empty", Cleared, [](TDoubleMatrix& m) { m.ReshapeInPlace(1, 1); },
         "Error operation not allowed on empty matrices"},
        {"ReshapeInPlace window", Window, [](TDoubleMatrix& m) { m.ReshapeInPlace(4, 1); },
         "Operation only allowed on full matrices"},
        {"ReshapeInPlace negative", NoSetup, [](TDoubleMatrix& m) { m.ReshapeInPlace(-2, -3); },
         "Dimension error"},
        {"Transpose empty", EmptyWindow, [](TDoubleMatrix& m) { IMatrix t(m.Transpose()); },
         "No data assigned"},
        {"TransposeInPlace empty", Cleared, [](TDoubleMatrix& m) { m.TransposeInPlace(); },
         "No data assigned"},
        {"TransposeInPlace window", Window, [](TDoubleMatrix& m) { m.TransposeInPlace(); },
         "Operation only allowed on full matrices"},
        {"Assign list length", NoSetup,
         [](TDoubleMatrix& m) {
             m.Assign({1, 2, 3}, 2, 2);
         },
         "Dimension error"},
        {"Assign list sizes", NoSetup, [](TDoubleMatrix& m) { m.Assign(Values{}, 0, 0); },
         "Dimension error"},
        {"Assign empty matrix", NoSetup,
         [](TDoubleMatrix& m) {
             TDoubleMatrix e;
             // A default matrix is 1 x 1 and could be assigned, so it has to be cleared first to
             // be empty.
             e.Clear();
             m.Assign(e);
         },
         "Dimension error"},
        {"Assign empty window", NoSetup,
         [](TDoubleMatrix& m) {
             TDoubleMatrix e(2, 2);
             // This source still owns 2 x 2 elements. It is refused because the call asks for the
             // window only, and the window is empty.
             e.SetSubMatrix(0, 0, 0, 0);
             m.Assign(e, true);
         },
         "Dimension error"},
        {"AssignSubMatrix right", NoSetup,
         [](TDoubleMatrix& m) { m.AssignSubMatrix(TDoubleMatrix(2, 2), 2, 0); }, "Dimension error"},
        {"AssignSubMatrix negative", NoSetup,
         [](TDoubleMatrix& m) { m.AssignSubMatrix(TDoubleMatrix(1, 1), 0, -1); },
         "Dimension error"},
        {"AssignSubMatrix window", Window,
         [](TDoubleMatrix& m) { m.AssignSubMatrix(TDoubleMatrix(3, 1), 0, 0); }, "Dimension error"},
        {"Append columns", NoSetup, [](TDoubleMatrix& m) { m.Append(TDoubleMatrix(3, 3), true); },
         "Dimension error, number of rows are not equal"},
        {"Append rows", NoSetup, [](TDoubleMatrix& m) { m.Append(TDoubleMatrix(2, 2), false); },
         "Dimension error, number of columns are not equal"},
        {"RepeatMatrixInPlace", NoSetup, [](TDoubleMatrix& m) { m.RepeatMatrixInPlace(0, 1); },
         "Dimension error"},
        {"RepeatMatrix", NoSetup, [](TDoubleMatrix& m) { IMatrix r(m.RepeatMatrix(2, -1)); },
         "Dimension error"},
        {"Clone empty window", EmptyWindow, [](TDoubleMatrix& m) { IMatrix c(m.Clone()); },
         "Dimension error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so no case depends on what an earlier one left behind.
        TDoubleMatrix m({1, 2, 3, 4, 5, 6}, 3, 2);
        m.SetName("m");
        c.setup(m);
        // Taken after the setup and before the action: the action must leave the window and the
        // name as the setup left them, too.
        const Snapshot before = SnapshotOf(m);
        EXPECT_EQ(MatrixErrorOf([&] { c.action(m); }), c.message);
        EXPECT_TRUE(SnapshotOf(m) == before);
    }
}

TEST(MatrixErrors, SizeOverflowRaisesIntOverflowAndKeepsTheMatrix) {
    // 2^20 elements take 2^23 bytes per row; times 2^12 rows that is 2^35 bytes, far beyond a
    // 32-bit size.
    EXPECT_THROW(TDoubleMatrix(1 << 20, 1 << 12), EIntOverflow);
    // The limit applies to bytes as well as elements: 2^28 elements fit an int32_t, but at 8 bytes
    // each they take 2^31 bytes, one more than its maximum.
    EXPECT_THROW(TDoubleMatrix(1, 1 << 28), EIntOverflow);
    IMatrix m = Seq(3, 2);
    const Snapshot before = SnapshotOf(*m);
    EXPECT_THROW(m->SetWidthHeight(1 << 20, 1 << 12), EIntOverflow);
    EXPECT_THROW(m->Resize(1 << 20, 1 << 12), EIntOverflow);
    // The new width would be 3 * 2^30, which already exceeds an int32_t before any size in bytes
    // is computed.
    EXPECT_THROW(m->RepeatMatrixInPlace(1 << 30, 1), EIntOverflow);
    EXPECT_TRUE(SnapshotOf(*m) == before);
}

// ---- handles and lifetime ----

class MatrixLifetime : public ::testing::Test {
protected:
    // The counter is global and other tests destroy counting matrices too, so each test of this
    // fixture starts it at zero.
    void SetUp() override { gDestroyed = 0; }
};

TEST_F(MatrixLifetime, LastHandleDestroysTheObject) {
    IMatrix a(new TCountingMatrix(2, 2));
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(a.GetObjRef(), a->GetObjRef());
    {
        // Copying the handle shares the object and adds one reference; leaving the block takes it
        // away without destroying the matrix.
        IMatrix b = a;
        EXPECT_EQ(a->RefCount(), 2);
    }
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(gDestroyed, 0);
    // Drops the last reference, and the object is destroyed at once, not at the end of the test.
    a = nullptr;
    EXPECT_EQ(gDestroyed, 1);
}

TEST_F(MatrixLifetime, HandleArgumentsAreBorrowed) {
    IMatrix src(new TCountingMatrix(2, 2, 1.0));
    TDoubleMatrix m(2, 2);
    m.Assign(src);
    m.Assign(src, true);
    m.AssignSubMatrix(src);
    m.SetRow(0, src);
    m.SetColumn(0, src);
    m.Append(src, false);
    // None of the calls above may keep a reference to its argument. A count of 2 here would mean
    // that src outlives its last visible handle.
    EXPECT_EQ(src->RefCount(), 1);
    // Takes the storage out of src, not the object: the handle still refers to a live, now empty
    // matrix, hence no destruction.
    m.TakeOver(src);
    EXPECT_EQ(src->RefCount(), 1);
    EXPECT_EQ(gDestroyed, 0);
}

TEST_F(MatrixLifetime, ObjectWithoutHandleLivesUntilItsOwnerFreesIt) {
    // No handle refers to this object, so the unique_ptr alone decides when it is destroyed.
    // Cloning it must not start reference counting on it; otherwise it could be freed while the
    // unique_ptr still points to it.
    auto owned = std::make_unique<TCountingMatrix>(3, 3, 2.0);
    { IMatrix copy(owned->Clone()); }
    EXPECT_EQ(gDestroyed, 1); // the clone only
    EXPECT_EQ(owned->GetItems(2, 2), 2.0);
    owned.reset();
    EXPECT_EQ(gDestroyed, 2);
}

TEST_F(MatrixLifetime, InPlaceMethodsFreeTheirTemporaries) {
    // Each step needs a new block and obtains it through one temporary matrix of the same class.
    // That is why the destructor of TCountingMatrix can count the temporaries.
    const std::pair<const char*, std::function<void(TDoubleMatrix&)>> steps[] = {
        {"ReshapeInPlace", [](TDoubleMatrix& m) { m.ReshapeInPlace(2, 3, true); }},
        {"TransposeInPlace", [](TDoubleMatrix& m) { m.TransposeInPlace(); }},
        {"RepeatMatrixInPlace", [](TDoubleMatrix& m) { m.RepeatMatrixInPlace(2, 2); }},
        {"Append to itself", [](TDoubleMatrix& m) { m.Append(m, false); }},
        {"Assign window to itself",
         [](TDoubleMatrix& m) {
             m.SetSubMatrix(1, 0, 2, 2);
             m.Assign(m, true);
         }},
    };
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        // Has to be reset in each pass, because m from the previous pass was destroyed at the end
        // of the loop body and counted as well.
        gDestroyed = 0;
        TCountingMatrix m({1, 2, 3, 4, 5, 6}, 3, 2);
        step(m);
        // m itself is still alive here, so the one destruction is the temporary. Zero would mean a
        // leaked temporary.
        EXPECT_EQ(gDestroyed, 1);
    }
}

// ---- class references ----

TEST(MatrixClassRef, NewMatricesHaveTheClassOfTheSource) {
    TCountingMatrix m({1, 2, 3, 4, 5, 6}, 3, 2);
    EXPECT_EQ(m.ResultClass(), &CountingMatrixClass);
    // These methods return a raw pointer; the temporary handle takes it over and destroys the new
    // matrix at the end of the statement.
    EXPECT_TRUE(IsCounting(IMatrix(m.Clone())));
    EXPECT_TRUE(IsCounting(IMatrix(m.Transpose())));
    EXPECT_TRUE(IsCounting(IMatrix(m.Reshape(6, 1))));
    EXPECT_TRUE(IsCounting(IMatrix(m.AsVector())));
    EXPECT_TRUE(IsCounting(IMatrix(m.RepeatMatrix(2, 1))));

    TDoubleMatrix plain(2, 2);
    IMatrix plainClone(plain.Clone());
    // typeid demands exactly TDoubleMatrix, whereas a dynamic_cast would also accept a derived
    // class.
    EXPECT_EQ(typeid(*plainClone), typeid(TDoubleMatrix));
}

TEST(MatrixClassRef, DescriptorsConstructTheirClass) {
    // The variable has the general descriptor type, so the calls below choose the class at run
    // time, just as library code does when it creates results.
    TDoubleMatrixClass cls = &CountingMatrixClass;
    EXPECT_STREQ(cls->ClassName(), "TCountingMatrix");
    IMatrix a(cls->Create());
    IMatrix b(cls->Create(2, 3, 4.0));
    IMatrix c(cls->Create({1, 2, 3, 4}, 2, 2));
    // Two rows of 16 bytes, packed without padding. The test writes nothing into the block, so
    // only the class of d is checked and not its elements.
    IMatrix d(cls->Create(static_cast<double*>(MtxAlloc(32)), 16, 2, 2));
    IMatrix e(cls->CreateDyn(Values{1, 2, 3}, 3, 1));
    IMatrix f(cls->CreateEye(2));
    IMatrix g(cls->CreateLinSpace(3, 0, 1));
    for (const IMatrix* h : {&a, &b, &c, &d, &e, &f, &g})
        EXPECT_TRUE(IsCounting(*h));
    EXPECT_EQ(ElementsOf(*b), Values(6, 4.0));
    EXPECT_EQ(ElementsOf(*c), (Values{1, 2, 3, 4}));
    EXPECT_EQ(ElementsOf(*f), (Values{1, 0, 0, 1}));
    EXPECT_EQ(ElementsOf(*g), (Values{0, 0.5, 1}));
}

TEST(MatrixClassRef, DefaultClassAndAlgorithmObjects) {
    EXPECT_EQ(DefaultMatrixClass, TDoubleMatrix::ClassType());
    EXPECT_STREQ(DefaultMatrixClass->ClassName(), "TDoubleMatrix");

    // Without a class of its own, the object answers with DefaultMatrixClass.
    TMatrixClass algo;
    EXPECT_EQ(algo.MatrixClass(), DefaultMatrixClass);
    algo.SetMatrixClass(&CountingMatrixClass);
    EXPECT_TRUE(IsCounting(IMatrix(algo.MatrixClass()->Create(2, 2))));
    // Removes the object's own class again, which the fallback check below depends on.
    algo.SetMatrixClass(nullptr);

    // The fallback follows the process-wide setting.
    const TDoubleMatrixClass saved = DefaultMatrixClass;
    DefaultMatrixClass = &CountingMatrixClass;
    // The default is looked up at each call and not stored when algo is built. EXPECT matters
    // here: an ASSERT that failed would return before the next line restores the global, and later
    // tests would run with the wrong default class.
    EXPECT_EQ(algo.MatrixClass(), &CountingMatrixClass);
    DefaultMatrixClass = saved;
}

} // namespace
} // namespace voralin
