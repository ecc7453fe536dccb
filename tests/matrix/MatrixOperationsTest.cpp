/*
 * Checks the arithmetic, products, reductions and element-wise callbacks of TDoubleMatrix, first
 * on small examples worked by hand, then on seeded noise of several shapes against plain reference
 * loops. Further tests cover error messages, windows inside larger matrices, the class of results
 * and the virtual calls between methods. Matrices come from Make or Noise, and ExpectElements
 * compares their windows row by row. Methods that return a raw pointer hand over a new object, so
 * the tests put it into an IMatrix or pass it to Drop. The dispatch and callback tests record into
 * globals, which have to be reset before each recorded run.
 */
#include "voralin/matrix/Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/MatrixElements.h"
#include "support/TaggedMatrix.h"
#include "voralin/core/MatrixConst.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/matrix/BinaryPersistence.h"

namespace voralin {
namespace {

using Values = std::vector<double>;
using voralin::testing::ElementsOf;
using voralin::testing::TTaggedMatrix;
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Takes the elements row by row, with the width before the height, so Make({1, 2, 3, 4, 5, 6}, 3,
// 2) has the rows (1, 2, 3) and (4, 5, 6).
IMatrix Make(std::initializer_list<double> values, int32_t w, int32_t h) {
    return IMatrix(new TDoubleMatrix(values, w, h));
}

// w x h with irregular values in [-2, 2), reproducible per seed.
IMatrix Noise(int32_t w, int32_t h, uint32_t seed) {
    IMatrix m(new TDoubleMatrix(w, h, 0.0));
    // A linear congruential generator: each state follows from the one before by a multiplication
    // and an addition modulo 2^32. Unsigned arithmetic wraps by definition, so a seed gives the
    // same matrix on every platform.
    uint32_t s = seed * 2654435761u + 1u;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            // The shift drops the 8 low bits and leaves 24, the division maps them to [0, 1), and
            // the rest stretches this to [-2, 2). A shifted state of 2^23 gives 0.5 * 4 - 2 = 0.
            // The values are multiples of 2^-22, so a double holds them exactly.
            m->SetItems(x, y, (s >> 8) / double(1u << 24) * 4.0 - 2.0);
        }
    return m;
}

// Compares the window only, not the block around it. A failed ASSERT ends this helper and not the
// calling test, so a test goes on after a size mismatch; the size checks are there to keep the
// loop inside both vectors.
void ExpectElements(const TDoubleMatrix& m, int32_t w, int32_t h, const Values& expected,
                    double tol = 0.0) {
    ASSERT_EQ(m.Width(), w);
    ASSERT_EQ(m.Height(), h);
    const Values actual = ElementsOf(m);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        // A tolerance of 0 asks for equal values. NaN equals nothing and fails here, so tests that
        // expect NaN use std::isnan; 0.0 and -0.0 count as equal.
        if (tol == 0.0)
            EXPECT_EQ(actual[i], expected[i]) << "element " << i;
        else
            EXPECT_NEAR(actual[i], expected[i], tol) << "element " << i;
    }
}

// Everything an operation could change: sizes, window, block and every element of it.
struct TState {
    // The sizes and offsets describe the view, lineWidth and start the storage. Comparing start as
    // well means that an operation which moves equal values into a new block still counts as a
    // change.
    int32_t width, height, fullWidth, fullHeight, offsetX, offsetY, lineWidth;
    const double* start;
    Values full;

    explicit TState(const TDoubleMatrix& m)
        : width(m.Width()), height(m.Height()), fullWidth(m.FullWidth()),
          fullHeight(m.FullHeight()), offsetX(m.OffsetX()), offsetY(m.OffsetY()),
          lineWidth(m.LineWidth()), start(m.StartElement()) {
        // A cleared matrix has no block, so there is nothing to walk through. full stays empty,
        // and two such states are equal if their sizes and offsets are.
        if (start == nullptr) return;
        // StartElement points at the window, so the block begins offsetY lines and offsetX doubles
        // of 8 bytes before it. With a window at (1, 1) and lines of 32 bytes that is 32 + 8 = 40
        // bytes back. The line width is in bytes, hence the char pointer, and the 64-bit factors
        // keep the product from overflowing.
        const char* base = reinterpret_cast<const char*>(start) - int64_t{offsetY} * lineWidth -
                           int64_t{offsetX} * 8;
        for (int32_t y = 0; y < fullHeight; ++y) {
            // Rows are copied one at a time, because a line may be longer than its elements. The
            // filler at its end is not recorded.
            const auto* row = reinterpret_cast<const double*>(base + int64_t{y} * lineWidth);
            full.insert(full.end(), row, row + fullWidth);
        }
    }
    // memcmp compares bits and not values: a NaN equals itself, and a change from 0.0 to -0.0 is
    // noticed. The sizes are compared first, so both buffers have the length that is read, and the
    // test for empty keeps null pointers away from memcmp.
    bool operator==(const TState& o) const {
        return width == o.width && height == o.height && fullWidth == o.fullWidth &&
               fullHeight == o.fullHeight && offsetX == o.offsetX && offsetY == o.offsetY &&
               lineWidth == o.lineWidth && start == o.start && full.size() == o.full.size() &&
               (full.empty() ||
                std::memcmp(full.data(), o.full.data(), full.size() * sizeof(double)) == 0);
    }
};

// ---- the examples ----

TEST(MatrixOperationsExamples, AffineFormsDifferInOrder) {
    // The name gives the order of the steps. AddAndScale(1, 2) turns 3 into (3 + 1) * 2 = 8,
    // ScaleAndAdd(1, 2) into 3 * 2 + 1 = 7. In both the offset is the first argument and the
    // factor the second.
    IMatrix a = Make({3}, 1, 1);
    IMatrix addScaled(a->AddAndScale(1, 2));
    IMatrix scaledAdd(a->ScaleAndAdd(1, 2));
    EXPECT_EQ(addScaled->GetItems(0, 0), 8.0);
    EXPECT_EQ(scaledAdd->GetItems(0, 0), 7.0);
    EXPECT_EQ(a->GetItems(0, 0), 3.0);

    a->AddAndScaleInPlace(1, 2);
    EXPECT_EQ(a->GetItems(0, 0), 8.0);
    // Works on the 8 left by the call before it: 8 * 2 + 1 = 17.
    a->ScaleAndAddInPlace(1, 2);
    EXPECT_EQ(a->GetItems(0, 0), 17.0);
}

TEST(MatrixOperationsExamples, Statistics) {
    // By rows, each result row is (mean, variance): (1, 2, 3) gives 2 and (1 + 0 + 1) / 2 = 1, the
    // constant row gives 4 and 0. By columns the means fill the first result row and the variances
    // the second.
    IMatrix m = Make({1, 2, 3, 4, 4, 4}, 3, 2);
    IMatrix mv(m->MeanVariance(true, true));
    ExpectElements(*mv, 2, 2, {2, 1, 4, 0});
    // The second argument chooses the divisor, false for n and true for n - 1. Column (1, 4) has
    // the mean 2.5 and 2 * 1.5^2 = 4.5 as its sum of squares, so the variance is 4.5 / 2 = 2.25.
    IMatrix mvCols(m->MeanVariance(false, false));
    ExpectElements(*mvCols, 3, 2, {2.5, 3, 3.5, 2.25, 1, 0.25});

    // The mean is 2 and the squared distances sum to 2, so the deviation is sqrt(2 / 2) = 1 with n
    // as the divisor and sqrt(2 / 1) with n - 1.
    IMatrix col = Make({1, 3}, 1, 2);
    IMatrix biased(col->Std(false, false));
    ExpectElements(*biased, 1, 1, {1});
    IMatrix unbiased(col->Std(false, true));
    ExpectElements(*unbiased, 1, 1, {std::sqrt(2.0)});

    // An even count has two middle elements, here 2 and 3 of the sorted row, and the median is
    // their mean.
    IMatrix row = Make({4, 1, 3, 2}, 4, 1);
    IMatrix median(row->Median(true));
    ExpectElements(*median, 1, 1, {2.5});
    ExpectElements(*row, 4, 1, {4, 1, 3, 2}); // the source is not reordered
}

TEST(MatrixOperationsExamples, Diff) {
    // One column has no neighbour to its right, so differences along the row would be a result of
    // width 0, which is an error.
    IMatrix col = Make({1, 2}, 1, 2);
    try {
        IMatrix d(col->Diff(true));
        FAIL() << "no exception";
    } catch (const EBaseMatrixException& e) {
        EXPECT_STREQ(e.what(), "Dimension error");
    }

    IMatrix row = Make({1, 4, 9}, 3, 1);
    // Each element is replaced by its successor minus itself: 4 - 1 = 3 and 9 - 4 = 5. The width
    // drops by one, and so does the full width.
    row->DiffInPlace(true);
    ExpectElements(*row, 2, 1, {3, 5});
    EXPECT_EQ(row->FullWidth(), 2);

    IMatrix m = Make({1, 4, 9, 2, 2, 5}, 3, 2);
    IMatrix rows(m->Diff(true));
    ExpectElements(*rows, 2, 2, {3, 5, 0, 3});
    // Differences between rows take the upper row from the lower one: (2 - 1, 2 - 4, 5 - 9) = (1,
    // -2, -4).
    IMatrix cols(m->Diff(false));
    ExpectElements(*cols, 3, 1, {1, -2, -4});
    m->DiffInPlace(false);
    ExpectElements(*m, 3, 1, {1, -2, -4});
    EXPECT_EQ(m->FullHeight(), 1);

    // A matrix without data is no error for the differences, unlike the single row or column: Diff
    // returns null and DiffInPlace does nothing. A caller of Diff has to be ready for the null.
    TDoubleMatrix empty;
    empty.Clear();
    EXPECT_EQ(empty.Diff(true), nullptr);
    empty.DiffInPlace(false);
    EXPECT_EQ(empty.Width(), 0);
}

// The differences replace the window's elements; the full size ends where the shrunken window
// ends, so the window stays inside the matrix and what lies before it is kept.
TEST(MatrixOperationsExamples, DiffInPlaceKeepsAWindowInsideTheMatrix) {
    // The window x, y, w, h is set on m before the call. window and full are the elements expected
    // after it, fullWidth and fullHeight the sizes of the whole matrix. In the first case the
    // window (4, 7, 11) becomes (3, 4) at columns 2 and 3, so the full width is 2 + 2 = 4 and the
    // 11 is gone.
    struct TCase {
        const char* what;
        IMatrix m;
        int32_t x, y, w, h;
        bool rowWise;
        int32_t fullWidth, fullHeight;
        Values window, full;
    };
    const TCase cases[] = {
        {"row at offset 2",
         Make({1, 2, 4, 7, 11}, 5, 1),
         2,
         0,
         3,
         1,
         true,
         4,
         1,
         {3, 4},
         {1, 2, 3, 4}},
        {"column at offset 2",
         Make({1, 2, 4, 7, 11}, 1, 5),
         0,
         2,
         1,
         3,
         false,
         1,
         4,
         {3, 4},
         {1, 2, 3, 4}},
        {"4 x 3 window (1, 1, 2 x 2) by rows",
         Make({0, 1, 2, 3, 10, 11, 13, 16, 20, 22, 25, 29}, 4, 3),
         1,
         1,
         2,
         2,
         true,
         2,
         3,
         {2, 3},
         {0, 1, 10, 2, 20, 3}},
        {"4 x 3 window (1, 0, 3 x 2) by columns",
         Make({0, 1, 2, 3, 10, 11, 13, 16, 20, 22, 25, 29}, 4, 3),
         1,
         0,
         3,
         2,
         false,
         4,
         1,
         {10, 11, 13},
         {0, 10, 11, 13}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.m->SetSubMatrix(c.x, c.y, c.w, c.h);
        c.m->DiffInPlace(c.rowWise);
        // The offsets must not move, although the matrix around the window got smaller.
        EXPECT_EQ(c.m->OffsetX(), c.x);
        EXPECT_EQ(c.m->OffsetY(), c.y);
        EXPECT_EQ(c.m->FullWidth(), c.fullWidth);
        EXPECT_EQ(c.m->FullHeight(), c.fullHeight);
        EXPECT_EQ(ElementsOf(*c.m), c.window);
        // What the matrix writes, its reader takes back.
        std::stringstream stored;
        // Storing and loading again shows that sizes, offsets and elements still fit together
        // after the shrinking. The loaded matrix has to give the same window and, once widened,
        // the same full matrix.
        c.m->SaveToStream(stored, TBinaryWriter::ClassType());
        TBinaryReader reader;
        // back holds the reference to the loaded object and loaded merely points into it, so back
        // has to live until the last check. The cast yields null if the stored class was another
        // one, and the ASSERT stops there.
        const TRef<TBaseMathPersistence> back(reader.LoadFromStream(stored));
        auto* loaded = dynamic_cast<TDoubleMatrix*>(back.get());
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(ElementsOf(*loaded), c.window);
        loaded->UseFullMatrix();
        EXPECT_EQ(ElementsOf(*loaded), c.full);
    }
}

// With keepMemory the sums go into the old block and the window shrinks to show them, while full
// size and line width stay. Without it the matrix gets storage that fits the sums: one column of
// doubles has a line width of 8 bytes instead of 32.
TEST(MatrixOperationsExamples, SumInPlaceKeepsOrReplacesTheBlock) {
    IMatrix kept = Make({1, 2, 3, 4}, 2, 2);
    const double* block = kept->StartElement();
    kept->SumInPlace(true, true);
    ExpectElements(*kept, 1, 2, {3, 7});
    EXPECT_EQ(kept->StartElement(), block);
    EXPECT_EQ(kept->FullWidth(), 2);
    EXPECT_EQ(kept->FullHeight(), 2);
    EXPECT_EQ(kept->LineWidth(), 32);

    IMatrix colSums = Make({1, 2, 3, 4}, 2, 2);
    colSums->SumInPlace(false, true);
    ExpectElements(*colSums, 2, 1, {4, 6});
    EXPECT_EQ(colSums->FullHeight(), 2);

    IMatrix replaced = Make({1, 2, 3, 4}, 2, 2);
    // Leaving out the second argument has the effect of false: the storage is replaced.
    replaced->SumInPlace(true);
    ExpectElements(*replaced, 1, 2, {3, 7});
    EXPECT_EQ(replaced->FullWidth(), 1);
    EXPECT_EQ(replaced->LineWidth(), 8);

    IMatrix notKept = Make({1, 2, 3, 4}, 2, 2);
    notKept->SumInPlace(false, false);
    ExpectElements(*notKept, 2, 1, {4, 6});
    EXPECT_EQ(notKept->FullHeight(), 1);
}

TEST(MatrixOperationsExamples, SumInPlaceKeepMemoryResetsTheSummedDirectionOffset) {
    // Row sums of a window starting in column 1 land in column 0, which the window then shows.
    IMatrix m = Make({9, 1, 2, 9, 3, 4}, 3, 2);
    // The window holds the rows (1, 2) and (3, 4) next to a column of 9. The offset has to go back
    // to 0, since the sums 3 and 7 are no longer in column 1; an unchanged offset would show old
    // elements.
    m->SetSubMatrix(1, 0, 2, 2);
    m->SumInPlace(true, true);
    EXPECT_EQ(m->OffsetX(), 0);
    ExpectElements(*m, 1, 2, {3, 7});

    // Column sums of a window starting in row 1 land in row 0, which the window then shows.
    IMatrix c = Make({9, 9, 1, 2, 3, 4}, 2, 3);
    c->SetSubMatrix(0, 1, 2, 2);
    c->SumInPlace(false, true);
    EXPECT_EQ(c->OffsetY(), 0);
    ExpectElements(*c, 2, 1, {4, 6});
    // Two of the three rows hold leftovers now. They still count for the full size, because the
    // block was kept.
    EXPECT_EQ(c->FullHeight(), 3);
}

TEST(MatrixOperationsExamples, Norm2TraceDiag) {
    TDoubleMatrix empty;
    empty.Clear();
    // The norm of an empty matrix is 0 and not an error, while Max, Min and Trace throw on it.
    EXPECT_EQ(empty.ElementwiseNorm2(true), 0.0);
    // The argument decides about the root: true gives sqrt(9 + 16) = 5, false the plain sum of
    // squares, 25.
    EXPECT_EQ(Make({3, 4}, 2, 1)->ElementwiseNorm2(true), 5.0);
    EXPECT_EQ(Make({3, 4}, 1, 2)->ElementwiseNorm2(false), 25.0);

    try {
        (void)Make({1, 2, 3, 4, 5, 6}, 2, 3)->Trace();
        FAIL() << "no exception";
    } catch (const EBaseMatrixException& e) {
        EXPECT_STREQ(e.what(), "Trace only defined on square matrices");
    }
    EXPECT_EQ(Make({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 3)->Trace(), 15.0);

    // A single row or column is spread over the diagonal of a square matrix. From other shapes the
    // diagonal is taken, as a column for false or as a square matrix with zeros elsewhere for
    // true.
    IMatrix col = Make({1, 2}, 1, 2);
    IMatrix fromCol(col->Diag(true));
    ExpectElements(*fromCol, 2, 2, {1, 0, 0, 2});
    IMatrix row = Make({1, 2, 3}, 3, 1);
    IMatrix fromRow(row->Diag(true));
    ExpectElements(*fromRow, 3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3});
    IMatrix sq = Make({1, 2, 3, 4}, 2, 2);
    IMatrix diagCol(sq->Diag(false));
    ExpectElements(*diagCol, 1, 2, {1, 4});
    // For 3 x 2 the diagonal ends with the shorter side and has min(3, 2) = 2 elements, 1 and 5.
    IMatrix wide = Make({1, 2, 3, 4, 5, 6}, 3, 2);
    IMatrix diagSq(wide->Diag(true));
    ExpectElements(*diagSq, 2, 2, {1, 0, 0, 5});

    wide->DiagInPlace(false);
    ExpectElements(*wide, 1, 2, {1, 5});
}

// ---- results against independent references ----

struct TShape {
    // Width and height, in the order in which Noise and the constructors take them.
    int32_t w, h;
};

class MatrixOperationsShapes : public ::testing::TestWithParam<TShape> {};

TEST_P(MatrixOperationsShapes, ElementWiseAndScalarForms) {
    const auto [w, h] = GetParam();
    IMatrix a = Noise(w, h, 1);
    IMatrix b = Noise(w, h, 2);
    const Values av = ElementsOf(*a);
    const Values bv = ElementsOf(*b);
    // Builds the expected elements by calling f on the pairs (av[i], bv[i]). A single operation on
    // doubles rounds the same way here and in the matrix code, so the comparisons of one-step
    // results need no tolerance. The scalar forms ignore the second argument.
    const auto each = [&](auto f) {
        Values r;
        for (size_t i = 0; i < av.size(); ++i)
            r.push_back(f(av[i], bv[i]));
        return r;
    };

    IMatrix sum(a->Add(*b));
    ExpectElements(*sum, w, h, each([](double x, double y) { return x + y; }));
    // Operands are passed as handles in some calls and as plain references in others, so both
    // overloads of these operations are compiled and run.
    IMatrix diff(a->Sub(b));
    ExpectElements(*diff, w, h, each([](double x, double y) { return x - y; }));
    IMatrix prod(a->ElementWiseMult(b));
    ExpectElements(*prod, w, h, each([](double x, double y) { return x * y; }));
    IMatrix quot(a->ElementWiseDiv(*b));
    ExpectElements(*quot, w, h, each([](double x, double y) { return x / y; }));
    IMatrix plus(a->Add(0.5));
    ExpectElements(*plus, w, h, each([](double x, double) { return x + 0.5; }));
    IMatrix scaled(a->Scale(-3.0));
    ExpectElements(*scaled, w, h, each([](double x, double) { return x * -3.0; }));
    IMatrix abs(a->Abs());
    ExpectElements(*abs, w, h, each([](double x, double) { return std::fabs(x); }));
    // The root is taken of the absolute values, because about half of the noise is negative and
    // would give NaN.
    IMatrix root(abs->SQRT());
    ExpectElements(*root, w, h, each([](double x, double) { return std::sqrt(std::fabs(x)); }));
    ExpectElements(*a, w, h, av); // sources untouched
    ExpectElements(*b, w, h, bv);

    IMatrix c(a->Clone());
    c->AddInplace(b);
    ExpectElements(*c, w, h, ElementsOf(*sum));
    c->SubInPlace(*b);
    c->SubInPlace(*a);
    // (a + b) - b - a is 0 but for the roundings of the sum and the differences, so the norm of
    // the rest is compared with a bound that grows with the element count.
    EXPECT_NEAR(c->ElementwiseNorm2(true), 0.0, 8 * kEps * w * h);
    // Assign copies the values of a back into c, so that the next chain starts from known
    // elements.
    c->Assign(*a);
    c->ElementWiseMultInPlace(*b);
    ExpectElements(*c, w, h, ElementsOf(*prod));
    c->ElementWiseDivInPlace(b);
    // Multiplying and then dividing by the same number rounds twice and need not return the exact
    // start value.
    ExpectElements(*c, w, h, av, 8 * kEps);
    c->AddInPlace(0.5);
    c->ScaleInPlace(-3.0);
    ExpectElements(*c, w, h, each([](double x, double) { return (x + 0.5) * -3.0; }), 64 * kEps);
    c->AbsInPlace();
    c->SQRTInPlace();
    ExpectElements(*c, w, h,
                   each([](double x, double) { return std::sqrt(std::fabs((x + 0.5) * 3)); }),
                   64 * kEps);
}

TEST_P(MatrixOperationsShapes, ProductsMatchNaiveLoops) {
    const auto [w, h] = GetParam();
    IMatrix a = Noise(w, h, 3);
    // b is w high to match the width of a, and two columns wider than a is high. Its different
    // width makes a mix-up of rows and columns show up as a wrong size.
    IMatrix b = Noise(h + 2, w, 4); // a * b: (h + 2) x h
    IMatrix c = Noise(h + 1, h, 5); // a^T * c: (h + 1) x w
    IMatrix d = Noise(w, h + 3, 6); // a * d^T: (h + 3) x h
    // The textbook triple loop. lhs(i, k) and rhs(k, j) take the row first, while GetItems takes
    // the column first, so the lambdas swap the indices: a(i, k) is GetItems(k, i). For a
    // transposed factor they leave the swap out, which is the whole difference between the three
    // calls.
    const auto naive = [](int32_t rows, int32_t cols, int32_t inner, auto lhs, auto rhs) {
        Values r;
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j) {
                double s = 0;
                for (int32_t k = 0; k < inner; ++k)
                    s += lhs(i, k) * rhs(k, j);
                r.push_back(s);
            }
        return r;
    };
    // The matrix code may add up the products in another order than the reference loop, so the
    // tolerance grows with the size.
    const double tol = 16 * kEps * (w + h);

    IMatrix ab(a->Mult(*b));
    ExpectElements(*ab, h + 2, h,
                   naive(
                       h, h + 2, w, [&](int i, int k) { return a->GetItems(k, i); },
                       [&](int k, int j) { return b->GetItems(j, k); }),
                   tol);
    IMatrix atc(a->MultT1(c));
    ExpectElements(*atc, h + 1, w,
                   naive(
                       w, h + 1, h, [&](int i, int k) { return a->GetItems(i, k); },
                       [&](int k, int j) { return c->GetItems(j, k); }),
                   tol);
    IMatrix adt(a->MultT2(*d));
    ExpectElements(*adt, h + 3, h,
                   naive(
                       h, h + 3, w, [&](int i, int k) { return a->GetItems(k, i); },
                       [&](int k, int j) { return d->GetItems(k, j); }),
                   tol);

    IMatrix inPlace(a->Clone());
    inPlace->MultInPlace(b);
    // The in-place products must give the very elements of the plain ones, so this comparison and
    // the two below have no tolerance. The width changes from w to h + 2, which means that the
    // object takes on new dimensions.
    ExpectElements(*inPlace, h + 2, h, ElementsOf(*ab));
    inPlace->Assign(*a);
    inPlace->MultInPlaceT1(*c);
    ExpectElements(*inPlace, h + 1, w, ElementsOf(*atc));
    inPlace->Assign(*a);
    inPlace->MultInPlaceT2(d);
    ExpectElements(*inPlace, h + 3, h, ElementsOf(*adt));

    // Into an existing matrix, over whatever it held: the very product of Mult.
    IMatrix into = Noise(h + 2, h, 7);
    a->MultTo(*b, *into);
    ExpectElements(*into, h + 2, h, ElementsOf(*ab));
    IMatrix intoT2 = Noise(h + 3, h, 8);
    a->MultT2To(*d, *intoT2);
    // Compared with a tolerance, unlike MultTo above: MultT2To is not held to the same rounding as
    // MultT2.
    ExpectElements(*intoT2, h + 3, h, ElementsOf(*adt), tol);
}

// The fused pass rounds as its three steps one after the other do.
TEST_P(MatrixOperationsShapes, ScaledDiffMultEqualsItsStepsBitForBit) {
    const auto [w, h] = GetParam();
    IMatrix a = Noise(w, h, 21), b = Noise(w, h, 22), c = Noise(w, h, 23);
    // The reference computes (0.731 * first - b) * factor in three passes, each of which stores
    // rounded doubles. A fused multiply-subtract would round once less and could differ in the
    // last bit, which the exact comparison would reject.
    const auto steps = [&](const TDoubleMatrix& first, const TDoubleMatrix& factor) {
        IMatrix s(first.Scale(0.731));
        s->SubInPlace(*b);
        s->ElementWiseMultInPlace(factor);
        return ElementsOf(*s);
    };
    IMatrix d = Noise(w, h, 24);
    d->AssignScaledDiffMult(0.731, *a, *b, *c);
    ExpectElements(*d, w, h, steps(*a, *c));
    // Has to be computed before the next call, which overwrites a. There a is the destination, the
    // scaled operand and the factor at once, so each element must be read in full before it is
    // written.
    const Values expectedSelf = steps(*a, *a);
    a->AssignScaledDiffMult(0.731, *a, *b, *a);
    ExpectElements(*a, w, h, expectedSelf);
}

TEST_P(MatrixOperationsShapes, ReciprocalIsOneOverEachElement) {
    const auto [w, h] = GetParam();
    IMatrix a = Noise(w, h, 8);
    const Values av = ElementsOf(*a);
    Values expected;
    // One division per element, rounded correctly by IEEE arithmetic, so the matrix code has to
    // match it exactly. Multiplying with an approximate reciprocal would not pass.
    for (double x : av)
        expected.push_back(1.0 / x);
    IMatrix r(a->Reciprocal());
    ExpectElements(*r, w, h, expected);
    ExpectElements(*a, w, h, av);
    a->ReciprocalInPlace();
    ExpectElements(*a, w, h, expected);
}

TEST_P(MatrixOperationsShapes, ReductionsMatchNaiveLoops) {
    const auto [w, h] = GetParam();
    IMatrix a = Noise(w, h, 7);
    const double tol = 8 * kEps * (w + h);
    // The loop body is written once for both directions. A line is a row if rowWise is set and a
    // column if not; count is the number of lines and len the number of elements in one.
    for (const bool rowWise : {true, false}) {
        SCOPED_TRACE(rowWise ? "row-wise" : "column-wise");
        const int32_t count = rowWise ? h : w; // number of results
        const int32_t len = rowWise ? w : h;   // elements per result
        // Element i of line k. Rows and columns differ just in which of the two indices becomes
        // the x of GetItems.
        const auto at = [&](int32_t k, int32_t i) {
            return rowWise ? a->GetItems(i, k) : a->GetItems(k, i);
        };
        Values sums, means, vars, cums(size_t(w) * h), diffs;
        for (int32_t k = 0; k < count; ++k) {
            double s = 0;
            for (int32_t i = 0; i < len; ++i) {
                s += at(k, i);
                // cums is laid out by rows for both directions, so the index is y * w + x. By
                // columns k is x and i is y: with w = 3, the second element of column 1 goes to 1
                // * 3 + 1 = 4.
                cums[rowWise ? size_t(k) * w + i : size_t(i) * w + k] = s;
            }
            double q = 0;
            for (int32_t i = 0; i < len; ++i)
                q += (at(k, i) - s / len) * (at(k, i) - s / len);
            sums.push_back(s);
            means.push_back(s / len);
            // The unbiased divisor is len - 1. For a line of one element that would be 0 / 0, so
            // the divisor is held at 1 and the variance is 0, which is also what the matrix has to
            // return.
            vars.push_back(q / std::max(len - 1, 1));
        }
        // One value per line: a column of h values by rows, a row of w values by columns.
        const int32_t rw = rowWise ? 1 : w, rh = rowWise ? h : 1;
        IMatrix sum(a->Sum(rowWise));
        ExpectElements(*sum, rw, rh, sums, tol);
        IMatrix mean(a->Mean(rowWise));
        ExpectElements(*mean, rw, rh, means, tol);
        IMatrix var(a->Variance(rowWise, true));
        ExpectElements(*var, rw, rh, vars, tol);
        IMatrix cum(a->CumulativeSum(rowWise));
        ExpectElements(*cum, w, h, cums, tol);

        IMatrix inPlace(a->Clone());
        inPlace->CumulativeSumInPlace(rowWise);
        ExpectElements(*inPlace, w, h, cums, tol);
        // Brings back the values of a and, after the reductions below, its size as well, since
        // those leave one row or one column behind.
        inPlace->Assign(*a);
        inPlace->MeanInPlace(rowWise);
        ExpectElements(*inPlace, rw, rh, means, tol);
        inPlace->Assign(*a);
        inPlace->VarianceInPlace(rowWise, true);
        ExpectElements(*inPlace, rw, rh, vars, tol);
        inPlace->Assign(*a);
        inPlace->StdInPlace(rowWise, true);
        Values stds;
        for (double v : vars)
            stds.push_back(std::sqrt(v));
        ExpectElements(*inPlace, rw, rh, stds, tol);
        inPlace->Assign(*a);
        inPlace->MeanVarianceInPlace(rowWise, true);
        IMatrix meanVar(a->MeanVariance(rowWise, true));
        // The in-place result is compared with the plain form and without a tolerance; the numbers
        // themselves are covered by the mean and variance checks above.
        ExpectElements(*inPlace, meanVar->Width(), meanVar->Height(), ElementsOf(*meanVar));

        // Sort and median: the sorted row (column) against std::sort, its middle as the median.
        IMatrix sorted(a->Sort(rowWise));
        IMatrix median(a->Median(rowWise));
        for (int32_t k = 0; k < count; ++k) {
            Values ref;
            for (int32_t i = 0; i < len; ++i)
                ref.push_back(at(k, i));
            std::sort(ref.begin(), ref.end());
            // Sorting moves elements and computes nothing, so the order must match std::sort
            // exactly. a itself is still unsorted, which is why at() can go on using it.
            for (int32_t i = 0; i < len; ++i)
                EXPECT_EQ(rowWise ? sorted->GetItems(i, k) : sorted->GetItems(k, i), ref[i]);
            // For 5 elements this is ref[2], for 4 it is (ref[1] + ref[2]) / 2. The integer
            // division picks the upper of the two middle positions.
            const double mid = len % 2 ? ref[len / 2] : (ref[len / 2 - 1] + ref[len / 2]) / 2;
            // GetVecItem counts along the vector, so it serves the column of medians by rows and
            // the row of medians by columns.
            EXPECT_NEAR(median->GetVecItem(k), mid, tol);
        }
        inPlace->Assign(*a);
        inPlace->MedianInPlace(rowWise);
        ExpectElements(*inPlace, rw, rh, ElementsOf(*median));
        inPlace->Assign(*a);
        inPlace->SortInPlace(rowWise);
        ExpectElements(*inPlace, w, h, ElementsOf(*sorted));

        // Normalize: unit Euclidean norms with the direction kept.
        inPlace->Assign(*a);
        inPlace->Normalize(rowWise);
        for (int32_t k = 0; k < count; ++k) {
            double norm = 0;
            for (int32_t i = 0; i < len; ++i)
                norm += at(k, i) * at(k, i);
            for (int32_t i = 0; i < len; ++i) {
                const double v = rowWise ? inPlace->GetItems(i, k) : inPlace->GetItems(k, i);
                // Each element over the length of its line. Comparing with the source value also
                // checks the sign, which a test of the norms alone would miss.
                EXPECT_NEAR(v, at(k, i) / std::sqrt(norm), tol);
            }
        }
        // NormZeroMeanVarOne: mean 0 and unbiased variance 1 afterwards (len > 1 only).
        if (len > 1) {
            inPlace->Assign(*a);
            inPlace->NormZeroMeanVarOne(rowWise);
            IMatrix mv(inPlace->MeanVariance(rowWise, true));
            for (int32_t k = 0; k < count; ++k) {
                // MeanVariance puts the mean in column 0 and the variance in column 1 by rows, but
                // in row 0 and row 1 by columns, hence the swapped indices. The variance is built
                // from squares and gets four times the tolerance.
                EXPECT_NEAR(rowWise ? mv->GetItems(0, k) : mv->GetItems(k, 0), 0.0, tol);
                EXPECT_NEAR(rowWise ? mv->GetItems(1, k) : mv->GetItems(k, 1), 1.0, 4 * tol);
            }
        }
    }
    Values all = ElementsOf(*a);
    EXPECT_EQ(a->Max(), *std::max_element(all.begin(), all.end()));
    EXPECT_EQ(a->Min(), *std::min_element(all.begin(), all.end()));
    double sq = 0;
    for (double v : all)
        sq += v * v;
    // The tolerance is scaled by the expected value, because the sum grows with the number of
    // elements and so does its rounding error.
    EXPECT_NEAR(a->ElementwiseNorm2(false), sq, tol * sq);
    EXPECT_NEAR(a->ElementwiseNorm2(true), std::sqrt(sq), tol * std::sqrt(sq));
}

TEST_P(MatrixOperationsShapes, VectorForms) {
    const auto [w, h] = GetParam();
    IMatrix a = Noise(w, h, 8);
    IMatrix rowVec = Noise(w, 1, 9);
    // A column of a wider matrix: strided by that matrix's line width.
    IMatrix wide = Noise(3, h, 10);
    // The window is column 1 of a matrix three columns wide, so neighbouring vector elements are a
    // whole line apart. Code that steps by one double would read the other two columns.
    wide->SetSubMatrix(1, 0, 1, h);
    for (const bool sub : {false, true}) {
        SCOPED_TRACE(sub ? "SubVec" : "AddVec");
        // AddVec and SubVec share the reference loop; the sign turns the addition into a
        // subtraction.
        const double sign = sub ? -1.0 : 1.0;
        Values rowRef, colRef;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                rowRef.push_back(a->GetItems(x, y) + sign * rowVec->GetVecItem(x));
                // GetItems counts from the window, so x = 0 means column 1 of wide. By columns,
                // element y of the vector is applied to the whole of row y.
                colRef.push_back(a->GetItems(x, y) + sign * wide->GetItems(0, y));
            }
        // true takes the vector as a row that is applied to each row of a, so it needs w elements;
        // false takes it as a column of h elements. The calls alternate between handle and
        // reference arguments.
        IMatrix byRow(sub ? a->SubVec(rowVec, true) : a->AddVec(*rowVec, true));
        ExpectElements(*byRow, w, h, rowRef);
        IMatrix byCol(sub ? a->SubVec(*wide, false) : a->AddVec(wide, false));
        ExpectElements(*byCol, w, h, colRef);

        IMatrix c(a->Clone());
        if (sub)
            c->SubVecInPlace(*wide, false);
        else
            c->AddVecInPlace(wide, false);
        ExpectElements(*c, w, h, colRef);
        c->Assign(*a);
        if (sub)
            c->SubVecInPlace(rowVec, true);
        else
            c->AddVecInPlace(*rowVec, true);
        ExpectElements(*c, w, h, rowRef);
    }
}

// The shapes cover the single element, a column, a row, odd and even sides, squares and widths
// just above 16 and 32, where code that works on several elements at a time has one left over.
INSTANTIATE_TEST_SUITE_P(Shapes, MatrixOperationsShapes,
                         ::testing::Values(TShape{1, 1}, TShape{1, 5}, TShape{5, 1}, TShape{3, 2},
                                           TShape{4, 4}, TShape{7, 3}, TShape{17, 9},
                                           TShape{33, 16}),
                         [](const ::testing::TestParamInfo<TShape>& info) {
                             // Gives names such as 17x9. GoogleTest accepts letters, digits and
                             // underscores in them and wants them to be unique, which holds as
                             // long as no shape is listed twice.
                             return std::to_string(info.param.w) + "x" +
                                    std::to_string(info.param.h);
                         });

TEST(MatrixOperationsFloatingPoint, GivesInfinitiesAndNaNs) {
    IMatrix a = Make({1, -1, 0, 4}, 2, 2);
    IMatrix zeros = Make({0, 0, 0, 0}, 2, 2);
    // IEEE division raises no error: 1 / 0 is infinity, -1 / 0 is minus infinity and 0 / 0 is NaN.
    // The matrix code must let these values through and not throw.
    IMatrix q(a->ElementWiseDiv(*zeros));
    EXPECT_EQ(q->GetItems(0, 0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(q->GetItems(1, 0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(q->GetItems(0, 1)));

    IMatrix r(a->SQRT());
    EXPECT_TRUE(std::isnan(r->GetItems(1, 0)));
    EXPECT_EQ(r->GetItems(1, 1), 2.0);

    // A zero row has no direction: 0 * (1 / 0).
    IMatrix n = Make({0, 0, 3, 4}, 2, 2);
    // The zero row turns into NaN while the row (3, 4) still becomes (3 / 5, 4 / 5), so a bad row
    // does not spoil its neighbour.
    n->Normalize(true);
    EXPECT_TRUE(std::isnan(n->GetItems(0, 0)));
    EXPECT_TRUE(std::isnan(n->GetItems(1, 0)));
    EXPECT_DOUBLE_EQ(n->GetItems(0, 1), 0.6);
    EXPECT_DOUBLE_EQ(n->GetItems(1, 1), 0.8);

    // A constant row has no spread: it becomes zeros, not NaN.
    IMatrix c = Make({1, 2, 3, 5, 5, 5}, 3, 2);
    // (1, 2, 3) has the mean 2 and the unbiased variance 1, so it becomes (-1, 0, 1). For (5, 5,
    // 5) the deviation is 0, and dividing by it would give NaN.
    c->NormZeroMeanVarOne(true);
    ExpectElements(*c, 3, 2, {-1, 0, 1, 0, 0, 0}, 4 * kEps);
}

// ---- errors: exact messages, and a failing in-place form leaves the matrix as it was ----

enum TTarget { tgEmpty, tg3x2, tgWindow, tg4x4 };

// One failing call: op runs on a matrix made for target and has to raise an error with exactly
// this message. name labels the case in the test output.
struct TErrorCase {
    const char* name;
    TTarget target;
    std::function<void(TDoubleMatrix&)> op;
    const char* message;
    bool assertion = false; // raised by a kernel's entry check rather than by the method
};

// Makes a new matrix per case, so a call that did change it cannot affect the next one. The window
// target is the middle 2 x 2 of a 4 x 4 matrix, which tells window sizes from full sizes.
IMatrix TargetOf(TTarget t) {
    IMatrix m = Noise(3, 2, 11);
    if (t == tgEmpty) m->Clear();
    if (t == tgWindow) {
        m = Noise(4, 4, 12);
        m->SetSubMatrix(1, 1, 2, 2);
    }
    if (t == tg4x4) m = Noise(4, 4, 17);
    return m;
}

// Takes over a returned matrix and releases it at once. The calls wrapped in it should throw; if
// one does return, its result is not leaked and the test can report the missing exception.
template <typename T>
void Drop(T* p) {
    IMatrix hold(p);
}

// Arguments, made afresh for every case.
IMatrix A3x2() {
    return Noise(3, 2, 13);
}
IMatrix A2x3() {
    return Noise(2, 3, 14);
}
IMatrix A2x2() {
    return Noise(2, 2, 15);
}
IMatrix ACol4() {
    return Noise(1, 4, 16);
}
// Four elements, but neither one row nor one column.
IMatrix AWindow2x2() {
    IMatrix m = Noise(4, 4, 18);
    m->SetSubMatrix(1, 1, 2, 2);
    return m;
}

// A free function and not a lambda, so that its address selects the overloads that take a plain
// function pointer.
void Square(double& v) {
    v = v * v;
}

// The texts are compared letter by letter, so changing a message or its capitals in the library
// breaks its case here: scalar Add says "Dimension Error", CumulativeSum "Dimension error". The
// wording also differs between forms of one operation, as with Add and AddInplace on a wrong size.
// The last field is true where the error comes from the kernel.
const TErrorCase kErrorCases[] = {
    {"Add empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Add(*A3x2())); }, "No data assigned"},
    {"Add size", tg3x2, [](TDoubleMatrix& m) { Drop(m.Add(A2x3())); }, "Dimension error"},
    {"AddInplace empty", tgEmpty, [](TDoubleMatrix& m) { m.AddInplace(*A3x2()); },
     "No data assigned"},
    {"AddInplace size", tg3x2, [](TDoubleMatrix& m) { m.AddInplace(A2x3()); },
     "Matrix dimensions do not match"},
    {"Sub empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Sub(*A3x2())); }, "No data assigned"},
    {"Sub size", tg3x2, [](TDoubleMatrix& m) { Drop(m.Sub(*A2x3())); }, "Dimension error"},
    {"SubInPlace size", tg3x2, [](TDoubleMatrix& m) { m.SubInPlace(A2x3()); }, "Dimension error"},
    {"SubInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.SubInPlace(*A3x2()); },
     "Dimension error"},
    {"ElementWiseMult empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.ElementWiseMult(*A3x2())); },
     "No data assigned"},
    {"ElementWiseMult size", tg3x2, [](TDoubleMatrix& m) { Drop(m.ElementWiseMult(A2x3())); },
     "Dimension error"},
    {"ElementWiseMultInPlace size", tg3x2,
     [](TDoubleMatrix& m) { m.ElementWiseMultInPlace(*A2x3()); }, "Dimension error"},
    {"ElementWiseDiv empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.ElementWiseDiv(A3x2())); },
     "No data assigned"},
    {"ElementWiseDiv size", tg3x2, [](TDoubleMatrix& m) { Drop(m.ElementWiseDiv(*A2x3())); },
     "Dimension error"},
    {"ElementWiseDivInPlace size", tg3x2, [](TDoubleMatrix& m) { m.ElementWiseDivInPlace(A2x3()); },
     "Dimension error"},
    {"Mult empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Mult(*A3x2())); }, "No data assigned"},
    {"MultT1 empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.MultT1(A3x2())); }, "No data assigned"},
    {"MultT2 empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.MultT2(*A3x2())); },
     "No data assigned"},
    {"Mult inner size", tg3x2, [](TDoubleMatrix& m) { Drop(m.Mult(*A3x2())); }, "Dimension error",
     true},
    {"MultInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.MultInPlace(*A3x2()); },
     "No data assigned"},
    {"MultInPlace window", tgWindow, [](TDoubleMatrix& m) { m.MultInPlace(A2x2()); },
     "Operation only allowed on full matrices"},
    {"MultInPlace inner size", tg3x2, [](TDoubleMatrix& m) { m.MultInPlace(*A2x2()); },
     "Dimension error"},
    {"MultInPlaceT1 window", tgWindow, [](TDoubleMatrix& m) { m.MultInPlaceT1(*A2x2()); },
     "Operation only allowed on full matrices"},
    {"MultInPlaceT1 inner size", tg3x2, [](TDoubleMatrix& m) { m.MultInPlaceT1(*A2x3()); },
     "Dimension error", true},
    {"MultInPlaceT2 window", tgWindow, [](TDoubleMatrix& m) { m.MultInPlaceT2(A2x2()); },
     "Operation only allowed on full matrices"},
    {"MultInPlaceT2 inner size", tg3x2, [](TDoubleMatrix& m) { m.MultInPlaceT2(*A2x2()); },
     "Dimension error", true},
    {"AddVecInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.AddVecInPlace(*A3x2(), true); },
     "No data assigned"},
    {"AddVecInPlace length", tg3x2, [](TDoubleMatrix& m) { m.AddVecInPlace(ACol4(), true); },
     "Arguments dimension error"},
    {"AddVec length", tg3x2, [](TDoubleMatrix& m) { Drop(m.AddVec(*ACol4(), false)); },
     "Arguments dimension error"},
    {"AddVec empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.AddVec(*ACol4(), false)); },
     "No data assigned"},
    {"SubVecInPlace length", tg3x2, [](TDoubleMatrix& m) { m.SubVecInPlace(*A2x3(), false); },
     "Arguments dimension error"},
    {"SubVec length", tg3x2, [](TDoubleMatrix& m) { Drop(m.SubVec(ACol4(), true)); },
     "Arguments dimension error"},
    {"AddVecInPlace 2 x 2 as a row", tg4x4, [](TDoubleMatrix& m) { m.AddVecInPlace(A2x2(), true); },
     "Arguments dimension error"},
    {"AddVec window as a column", tg4x4,
     [](TDoubleMatrix& m) { Drop(m.AddVec(*AWindow2x2(), false)); }, "Arguments dimension error"},
    {"SubVecInPlace window as a row", tg4x4,
     [](TDoubleMatrix& m) { m.SubVecInPlace(*AWindow2x2(), true); }, "Arguments dimension error"},
    {"SubVec 2 x 2 as a column", tg4x4, [](TDoubleMatrix& m) { Drop(m.SubVec(*A2x2(), false)); },
     "Arguments dimension error"},
    {"Add scalar empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Add(1.0)); }, "Dimension Error"},
    {"AddInPlace scalar empty", tgEmpty, [](TDoubleMatrix& m) { m.AddInPlace(1.0); },
     "No data assigned"},
    {"Scale empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Scale(2.0)); }, "Dimension Error"},
    {"ScaleInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.ScaleInPlace(2.0); },
     "Dimension error", true},
    {"AddAndScale empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.AddAndScale(1, 2)); },
     "No data assigned"},
    {"AddAndScaleInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.AddAndScaleInPlace(1, 2); },
     "No data assigned"},
    {"ScaleAndAdd empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.ScaleAndAdd(1, 2)); },
     "No data assigned"},
    {"ScaleAndAddInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.ScaleAndAddInPlace(1, 2); },
     "No data assigned"},
    {"SQRT empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.SQRT()); }, "No data assigned"},
    {"SQRTInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.SQRTInPlace(); }, "No data assigned"},
    {"Abs empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Abs()); }, "Dimension Error"},
    {"AbsInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.AbsInPlace(); }, "No data assigned"},
    {"Reciprocal empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Reciprocal()); },
     "No data assigned"},
    {"ReciprocalInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.ReciprocalInPlace(); },
     "No data assigned"},
    {"AssignScaledDiffMult empty", tgEmpty,
     [](TDoubleMatrix& m) { m.AssignScaledDiffMult(1, *A3x2(), *A3x2(), *A3x2()); },
     "No data assigned"},
    {"AssignScaledDiffMult size of B", tg3x2,
     [](TDoubleMatrix& m) { m.AssignScaledDiffMult(1, m, *A2x3(), m); }, "Dimension error"},
    {"AssignScaledDiffMult window size", tgWindow,
     [](TDoubleMatrix& m) { m.AssignScaledDiffMult(1, m, m, *A3x2()); }, "Dimension error"},
    {"MultTo empty", tgEmpty,
     [](TDoubleMatrix&) {
         // Builds its own operands and leaves the target alone. dest has the right 2 x 2 size, so
         // the missing data is the sole reason to fail.
         TDoubleMatrix empty, dest(2, 2);
         empty.Clear();
         empty.MultTo(*A2x2(), dest);
     },
     "No data assigned"},
    {"MultTo from empty window", tgEmpty,
     [](TDoubleMatrix& m) {
         // Here the target itself is the empty left factor, so the test also sees that it is
         // unchanged afterwards.
         TDoubleMatrix dest(2, 2);
         m.MultTo(*A2x2(), dest);
     },
     "No data assigned"},
    {"MultTo dest size", tgWindow, [](TDoubleMatrix& m) { A2x2()->MultTo(*A3x2(), m); },
     "Dimension error"},
    {"MultTo dest is the operand", tg4x4, [](TDoubleMatrix& m) { A2x2()->MultTo(m, m); },
     "Operation not allowed in place"},
    {"MultTo dest is this", tg4x4,
     [](TDoubleMatrix& m) {
         // The destination is the left factor. Writing the product would destroy elements that
         // later sums still need, so the call is refused, as it is when the destination is the
         // right factor.
         IMatrix b = Noise(4, 4, 19);
         m.MultTo(*b, m);
     },
     "Operation not allowed in place"},
    {"MultT2To empty", tgEmpty,
     [](TDoubleMatrix& m) {
         TDoubleMatrix dest(2, 2);
         m.MultT2To(*A2x2(), dest);
     },
     "No data assigned"},
    {"MultT2To dest size", tgWindow, [](TDoubleMatrix& m) { A2x2()->MultT2To(*A2x3(), m); },
     "Dimension error"},
    {"MultT2To dest is the operand", tg4x4, [](TDoubleMatrix& m) { A2x2()->MultT2To(m, m); },
     "Operation not allowed in place"},
    {"MultT2To inner size", tg3x2, [](TDoubleMatrix& m) { A2x2()->MultT2To(*Noise(3, 3, 20), m); },
     "Dimension error", true},
    {"MultTo inner size", tg3x2, [](TDoubleMatrix& m) { A2x2()->MultTo(*Noise(3, 3, 20), m); },
     "Dimension error", true},
    {"Max empty", tgEmpty, [](TDoubleMatrix& m) { (void)m.Max(); }, "No data assigned"},
    {"Min empty", tgEmpty, [](TDoubleMatrix& m) { (void)m.Min(); }, "No data assigned"},
    {"Trace empty", tgEmpty, [](TDoubleMatrix& m) { (void)m.Trace(); }, "No data assigned"},
    {"Trace not square", tg3x2, [](TDoubleMatrix& m) { (void)m.Trace(); },
     "Trace only defined on square matrices"},
    {"Sum empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Sum(true)); }, "No data assigned"},
    {"SumInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.SumInPlace(false); },
     "No data assigned"},
    {"SumInPlace keepMemory empty", tgEmpty, [](TDoubleMatrix& m) { m.SumInPlace(true, true); },
     "No data assigned"},
    {"Mean empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Mean(false)); }, "No data assigned"},
    {"MeanInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.MeanInPlace(true); },
     "No data assigned"},
    {"Variance empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Variance(true, true)); },
     "No data assigned"},
    {"VarianceInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.VarianceInPlace(false, true); },
     "No data assigned"},
    {"Std empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Std(true, false)); }, "No data assigned"},
    {"StdInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.StdInPlace(true, false); },
     "No data assigned"},
    {"MeanVariance empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.MeanVariance(true, true)); },
     "No data assigned"},
    {"MeanVarianceInPlace empty", tgEmpty,
     [](TDoubleMatrix& m) { m.MeanVarianceInPlace(false, true); }, "No data assigned"},
    {"Median empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Median(true)); }, "No data assigned"},
    {"MedianInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.MedianInPlace(false); },
     "No data assigned"},
    {"Sort empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Sort(true)); }, "No data assigned"},
    {"SortInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.SortInPlace(false); },
     "No data assigned"},
    {"CumulativeSum empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.CumulativeSum(true)); },
     "Dimension error"},
    {"CumulativeSumInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.CumulativeSumInPlace(true); },
     "Dimension error", true},
    {"Normalize empty", tgEmpty, [](TDoubleMatrix& m) { m.Normalize(true); }, "Dimension error"},
    {"NormZeroMeanVarOne empty", tgEmpty, [](TDoubleMatrix& m) { m.NormZeroMeanVarOne(false); },
     "Dimension error"},
    {"Diag empty", tgEmpty, [](TDoubleMatrix& m) { Drop(m.Diag(true)); }, "No data assigned"},
    {"DiagInPlace empty", tgEmpty, [](TDoubleMatrix& m) { m.DiagInPlace(false); },
     "No data assigned"},
    {"ElementwiseFuncInPlace empty", tgEmpty,
     [](TDoubleMatrix& m) { m.ElementwiseFuncInPlace(&Square); }, "No data assigned"},
    {"ElementwiseFunc empty", tgEmpty,
     [](TDoubleMatrix& m) {
         Drop(m.ElementwiseFunc(TMatrixFuncRef::Make([](double& v) { v = 1; })));
     },
     "No data assigned"},
};

TEST(MatrixOperationsErrors, ExactMessagesAndNothingChanged) {
    for (const TErrorCase& c : kErrorCases) {
        SCOPED_TRACE(c.name);
        IMatrix m = TargetOf(c.target);
        // Taken before the call and compared after it. An in-place form therefore has to check its
        // arguments before it writes its first element or gives up its block.
        const TState before(*m);
        std::string caught = "<nothing>";
        try {
            c.op(*m);
        } catch (const EAssertionFailed& e) {
            // The prefix never occurs in the expected texts, so an error of the wrong kind fails
            // the comparison although its message is right. The handler below does the same for
            // the opposite case.
            caught = std::string(c.assertion ? "" : "assertion: ") + e.Message();
        } catch (const EBaseMatrixException& e) {
            caught = std::string(c.assertion ? "matrix exception: " : "") + e.what();
        }
        EXPECT_EQ(caught, c.message);
        // The plain forms are held to this as well: a failed call may not leave a trace in its
        // source.
        EXPECT_TRUE(TState(*m) == before) << "the matrix changed";
    }
}

// Diff fails when it creates its empty result; DiffInPlace fails the same way and keeps the
// matrix as it was.
TEST(MatrixOperationsErrors, DiffOfOneColumnOrRowFailsWithDimensionError) {
    // A single row has no differences by columns and a single column none by rows. Each pair holds
    // the matrix and the direction that leaves nothing over.
    IMatrix row = Make({1, 2, 3}, 3, 1);
    IMatrix col = Make({1, 2, 3}, 1, 3);
    // One column of a wider matrix: the window is what counts.
    IMatrix windowCol = Noise(3, 3, 21);
    // The window is column 1 of a 3 x 3 matrix. The full width of 3 would allow two differences,
    // so a check on the full size would let this case through.
    windowCol->SetSubMatrix(1, 0, 1, 3);
    const std::pair<IMatrix, bool> cases[] = {{col, true}, {row, false}, {windowCol, true}};
    for (const auto& [m, rowWise] : cases) {
        SCOPED_TRACE(std::to_string(m->Width()) + " x " + std::to_string(m->Height()));
        for (const bool inPlace : {false, true}) {
            const TState before(*m);
            try {
                if (inPlace)
                    m->DiffInPlace(rowWise);
                else
                    Drop(m->Diff(rowWise));
                ADD_FAILURE() << "no exception";
            } catch (const EBaseMatrixException& e) {
                EXPECT_STREQ(e.what(), "Dimension error");
            }
            EXPECT_TRUE(TState(*m) == before) << "the matrix changed";
        }
    }
}

// ---- windows ----

// 6 x 5 with element (x, y) = 10 * y + x, viewed through the window (1, 2, 3, 2).
class MatrixOperationsWindow : public ::testing::Test {
protected:
    // Each value tells its own position, 23 being row 2 and column 3, so a failed comparison shows
    // where an element came from. The window covers columns 1 to 3 and rows 2 and 3. Tests also
    // call this themselves when they need a new matrix in m.
    void SetUp() override {
        m = IMatrix(new TDoubleMatrix(6, 5, 0.0));
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 6; ++x)
                m->SetItems(x, y, 10.0 * y + x);
        m->SetSubMatrix(1, 2, 3, 2);
    }
    // Every element outside the window still holds its value; returns the window's elements.
    Values CheckOutsideAndWindow() {
        // Widens m to the full matrix and leaves it so. A test that wants to go on with the window
        // has to set it again.
        m->UseFullMatrix();
        Values inside;
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 6; ++x) {
                // The window (1, 2, 3, 2) in full coordinates, so x runs from 1 to 3 and y from 2
                // to 3. These bounds must follow the ones in SetUp.
                const bool in = x >= 1 && x < 4 && y >= 2 && y < 4;
                if (in)
                    inside.push_back(m->GetItems(x, y));
                else
                    EXPECT_EQ(m->GetItems(x, y), 10.0 * y + x) << x << ", " << y;
            }
        return inside;
    }
    const Values kWindow{21, 22, 23, 31, 32, 33};
    IMatrix m;
};

TEST_F(MatrixOperationsWindow, ResultsAreWindowSized) {
    IMatrix ones(new TDoubleMatrix(3, 2, 1.0));
    IMatrix sum(m->Add(*ones));
    ExpectElements(*sum, 3, 2, {22, 23, 24, 32, 33, 34});
    IMatrix rows(m->Sum(true));
    // 21 + 22 + 23 = 66 and 31 + 32 + 33 = 96. The neighbours 20 and 24 would show if the sum
    // began or ended a column off.
    ExpectElements(*rows, 1, 2, {66, 96});
    IMatrix negated(m->Scale(-1));
    ExpectElements(*negated, 3, 2, {-21, -22, -23, -31, -32, -33});
    IMatrix cum(m->CumulativeSum(false));
    // By columns each row adds the one above it, so 31 becomes 21 + 31 = 52. The first window row
    // stays as it is and does not add the row above the window.
    ExpectElements(*cum, 3, 2, {21, 22, 23, 52, 54, 56});
    EXPECT_EQ(m->Max(), 33.0);
    EXPECT_EQ(m->Min(), 21.0);
    IMatrix colVec = Make({1, 2, 3}, 1, 3);
    IMatrix prod(m->Mult(*colVec));
    ExpectElements(*prod, 1, 2, {21 + 44 + 69, 31 + 64 + 99});
    // The transposed window times a matrix of ones repeats the column sums: 21 + 31 = 52, 22 + 32
    // = 54 and 23 + 33 = 56.
    IMatrix t1(m->MultT1(*ones));
    ExpectElements(*t1, 3, 3, {52, 52, 52, 54, 54, 54, 56, 56, 56});
    // Also as the right operand: only its window is read.
    IMatrix lhs(new TDoubleMatrix(3, 2, 1.0));
    IMatrix fromWindow(lhs->Sub(*m));
    ExpectElements(*fromWindow, 3, 2, {-20, -21, -22, -30, -31, -32});
}

// Window operands and a window destination: only the windows are read, only dest's is written.
TEST_F(MatrixOperationsWindow, MultToWritesOnlyTheDestinationWindow) {
    // The fill of 7, and the 5 of b below, are no neutral values: a read outside the window
    // changes the product.
    IMatrix a(new TDoubleMatrix(5, 4, 7.0));
    a->SetItems(1, 1, 1.0);
    a->SetItems(2, 1, 2.0);
    a->SetItems(1, 2, -1.0);
    a->SetItems(2, 2, 3.0);
    a->SetSubMatrix(1, 1, 2, 2); // [[1, 2], [-1, 3]]
    IMatrix b(new TDoubleMatrix(4, 3, 5.0));
    b->SetItems(0, 1, 1.0);
    b->SetItems(1, 2, 2.0);
    b->SetItems(2, 1, -4.0);
    // Column 3 is just outside the window of b, which ends with column 2. The 8 would appear in a
    // product that reads one element too far.
    b->SetItems(3, 1, 8.0);
    b->SetSubMatrix(0, 1, 3, 2); // [[1, 5, -4], [5, 2, 5]]
    // The first element is 1 * 1 + 2 * 5 = 11, the last -1 * -4 + 3 * 5 = 19. The result goes into
    // the window of m, which already has the needed size of 3 x 2.
    a->MultTo(*b, *m);
    const Values expected{11, 9, 6, 14, 1, 19};
    EXPECT_EQ(CheckOutsideAndWindow(), expected);
    IMatrix viaMult(a->Mult(*b));
    ExpectElements(*viaMult, 3, 2, expected);
    // b's window transposed, as the right factor of A * B^T.
    IMatrix bt(new TDoubleMatrix(4, 5, 9.0));
    bt->SetSubMatrix(1, 1, 2, 3);
    // b is read with swapped indices, so bt holds its transpose and a * bt^T is the same product
    // as before. Both calls count from their windows, so the two different offsets do not matter
    // here.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 2; ++x)
            bt->SetItems(x, y, b->GetItems(y, x));
    // The check above widened m, so the window is set again. Zeroing it removes the first product,
    // which would otherwise pass for the second one.
    m->SetSubMatrix(1, 2, 3, 2);
    m->SetValue(0.0);
    a->MultT2To(*bt, *m);
    EXPECT_EQ(CheckOutsideAndWindow(), expected);
}

TEST_F(MatrixOperationsWindow, DiagonalOfTheWindow) {
    // The position counts from the full matrix and not from the window set before, so the diagonal
    // is made of (1, 1) = 11 and (2, 2) = 22.
    m->SetSubMatrix(1, 1, 2, 2);
    EXPECT_EQ(m->Trace(), 11.0 + 22.0);
    IMatrix d(m->Diag(false));
    ExpectElements(*d, 1, 2, {11, 22});
    m->SetSubMatrix(2, 0, 1, 3); // a column of the window: its values on the diagonal
    IMatrix dm(m->Diag(true));
    ExpectElements(*dm, 3, 3, {2, 0, 0, 0, 12, 0, 0, 0, 22});
}

TEST_F(MatrixOperationsWindow, InPlaceFormsTouchOnlyTheWindow) {
    // Each operation works on the window and returns the elements it should hold afterwards. The
    // loop below compares them and checks that the rest of the matrix is untouched.
    const std::pair<const char*, std::function<Values(TDoubleMatrix&)>> cases[] = {
        {"AddInplace",
         [](TDoubleMatrix& w) {
             w.AddInplace(*Make({1, 1, 1, 2, 2, 2}, 3, 2));
             return Values{22, 23, 24, 33, 34, 35};
         }},
        {"AssignScaledDiffMult",
         [](TDoubleMatrix& w) {
             // w is destination, scaled operand and factor in one call: (2 * 21 - 1) * 21 = 41 *
             // 21 = 861.
             w.AssignScaledDiffMult(2.0, w, *Make({1, 1, 1, 1, 1, 1}, 3, 2), w);
             return Values{861, 946, 1035, 1891, 2016, 2145};
         }},
        {"ReciprocalInPlace",
         [](TDoubleMatrix& w) {
             w.ReciprocalInPlace();
             return Values{1 / 21.0, 1 / 22.0, 1 / 23.0, 1 / 31.0, 1 / 32.0, 1 / 33.0};
         }},
        {"SubInPlace",
         [](TDoubleMatrix& w) {
             w.SubInPlace(*Make({1, 1, 1, 2, 2, 2}, 3, 2));
             return Values{20, 21, 22, 29, 30, 31};
         }},
        {"ElementWiseMultInPlace",
         [](TDoubleMatrix& w) {
             w.ElementWiseMultInPlace(*Make({0, 1, 2, 0, 1, 2}, 3, 2));
             return Values{0, 22, 46, 0, 32, 66};
         }},
        {"ElementWiseDivInPlace",
         [](TDoubleMatrix& w) {
             w.ElementWiseDivInPlace(Make({1, 2, 1, 1, 2, 1}, 3, 2));
             return Values{21, 11, 23, 31, 16, 33};
         }},
        {"AddVecInPlace row-wise",
         [](TDoubleMatrix& w) {
             w.AddVecInPlace(*Make({1, 2, 3}, 3, 1), true);
             return Values{22, 24, 26, 32, 34, 36};
         }},
        {"SubVecInPlace column-wise",
         [](TDoubleMatrix& w) {
             w.SubVecInPlace(*Make({1, 2}, 1, 2), false);
             return Values{20, 21, 22, 29, 30, 31};
         }},
        {"AddInPlace scalar",
         [](TDoubleMatrix& w) {
             w.AddInPlace(-20);
             return Values{1, 2, 3, 11, 12, 13};
         }},
        {"ScaleInPlace",
         [](TDoubleMatrix& w) {
             w.ScaleInPlace(2);
             return Values{42, 44, 46, 62, 64, 66};
         }},
        {"AddAndScaleInPlace",
         [](TDoubleMatrix& w) {
             // The offset is added before scaling, so 21 gives (21 - 21) * 2 = 0 and 33 gives 12 *
             // 2 = 24.
             w.AddAndScaleInPlace(-21, 2);
             return Values{0, 2, 4, 20, 22, 24};
         }},
        {"ScaleAndAddInPlace",
         [](TDoubleMatrix& w) {
             w.ScaleAndAddInPlace(1, -1);
             return Values{-20, -21, -22, -30, -31, -32};
         }},
        {"AbsInPlace",
         [](TDoubleMatrix& w) {
             // The window is positive, so it is negated first; otherwise a call that did nothing
             // would pass.
             w.ScaleInPlace(-1);
             w.AbsInPlace();
             return Values{21, 22, 23, 31, 32, 33};
         }},
        {"SQRTInPlace",
         [](TDoubleMatrix& w) {
             w.SQRTInPlace();
             return Values{std::sqrt(21.0), std::sqrt(22.0), std::sqrt(23.0),
                           std::sqrt(31.0), std::sqrt(32.0), std::sqrt(33.0)};
         }},
        {"SortInPlace column-wise descending input",
         [](TDoubleMatrix& w) {
             // Negating puts each column into descending order: -21 stands above -31. Sorting by
             // columns has to swap the two rows.
             w.ScaleInPlace(-1);
             w.SortInPlace(false);
             return Values{-31, -32, -33, -21, -22, -23};
         }},
        {"CumulativeSumInPlace row-wise",
         [](TDoubleMatrix& w) {
             // Each row starts again from 0: 21, 21 + 22 = 43, 43 + 23 = 66, and then 31 for the
             // second row.
             w.CumulativeSumInPlace(true);
             return Values{21, 43, 66, 31, 63, 96};
         }},
        {"NormZeroMeanVarOne column-wise",
         [](TDoubleMatrix& w) {
             // A column such as (21, 31) has the mean 26 and the distances -5 and 5. Its unbiased
             // variance is 50, and 5 / sqrt(50) = 1 / sqrt(2).
             w.NormZeroMeanVarOne(false);
             const double s = 1 / std::sqrt(2.0);
             return Values{-s, -s, -s, s, s, s};
         }},
        {"ElementwiseFuncInPlace",
         [](TDoubleMatrix& w) {
             w.ElementwiseFuncInPlace(TMatrixFuncRef::Make([](double& v) { v = -v; }));
             return Values{-21, -22, -23, -31, -32, -33};
         }},
    };
    for (const auto& [name, op] : cases) {
        SCOPED_TRACE(name);
        // Puts a new matrix with its window into m for each case, because the check at the end of
        // the previous one changed the elements and the view.
        SetUp();
        // The operation has to run before the check, since the check drops the window the
        // operation works on.
        const Values expected = op(*m);
        const Values inside = CheckOutsideAndWindow();
        ASSERT_EQ(inside.size(), expected.size());
        for (size_t i = 0; i < inside.size(); ++i)
            EXPECT_NEAR(inside[i], expected[i], 64 * kEps) << i;
    }
}

TEST_F(MatrixOperationsWindow, FullCopyFormsKeepTheFullMatrix) {
    // The quotient fills the copy's window at (0, 0); the rest of the copy is the full source.
    IMatrix twos(new TDoubleMatrix(3, 2, 2.0));
    // 21 / 2 = 10.5 lands at (0, 0) of the copy, not at the position (1, 2) it was read from. The
    // copy keeps the size of 6 x 5, and an element away from its window, such as (5, 4) = 45, is
    // that of the source.
    IMatrix q(m->ElementWiseDiv(*twos));
    ExpectElements(*q, 3, 2, {10.5, 11, 11.5, 15.5, 16, 16.5});
    EXPECT_EQ(q->FullWidth(), 6);
    EXPECT_EQ(q->FullHeight(), 5);
    EXPECT_EQ(q->OffsetX(), 0);
    q->UseFullMatrix();
    EXPECT_EQ(q->GetItems(5, 4), 45.0);
    EXPECT_EQ(q->GetItems(3, 0), 3.0);

    // A window at offset (0, 0): the plain forms work on exactly its elements.
    m->SetSubMatrix(0, 0, 2, 3);
    m->ScaleInPlace(-1);
    // The negated window has the columns (0, -10, -20) and (-1, -11, -21), which by columns sort
    // into ascending order from top to bottom.
    IMatrix sorted(m->Sort(false));
    ExpectElements(*sorted, 2, 3, {-20, -21, -10, -11, 0, -1});
    EXPECT_EQ(sorted->FullWidth(), 6);
    EXPECT_EQ(sorted->FullHeight(), 5);
    IMatrix squared(m->ElementwiseFunc(&Square));
    // The window was negated above and squaring removes the sign, so (1, 2), which holds -21,
    // becomes 441.
    ExpectElements(*squared, 2, 3, {0, 1, 100, 121, 400, 441});
    EXPECT_EQ(squared->FullWidth(), 6);
}

TEST_F(MatrixOperationsWindow, ReplacingFormsLeaveAWholeMatrix) {
    // Although it works in place, the normalized window becomes the whole matrix, and what lay
    // around it is gone. Callers that need the surroundings have to keep a copy.
    m->Normalize(false);
    EXPECT_EQ(m->FullWidth(), 3);
    EXPECT_EQ(m->FullHeight(), 2);
    const double n0 = std::sqrt(21.0 * 21 + 31 * 31);
    EXPECT_DOUBLE_EQ(m->GetItems(0, 0), 21 / n0);
    EXPECT_DOUBLE_EQ(m->GetItems(0, 1), 31 / n0);

    SetUp();
    m->MeanInPlace(true);
    // 66 / 3 = 22 and 96 / 3 = 32. The storage is replaced too, so the full width is that of the
    // result.
    ExpectElements(*m, 1, 2, {22, 32});
    EXPECT_EQ(m->FullWidth(), 1);

    SetUp();
    m->DiagInPlace(true);
    // The diagonal of the 3 x 2 window begins at its own corner with 21 and goes on to 32, and it
    // gives a 2 x 2 matrix.
    ExpectElements(*m, 2, 2, {21, 0, 0, 32});
}

// ---- result class and virtual dispatch ----

TEST(MatrixOperationsResultClass, ResultsHaveTheSourcesClass) {
    IMatrix a(new TTaggedMatrix({1, 2, 3, 4}, 2, 2));
    IMatrix b = Make({5, 6, 7, 8}, 2, 2);
    IMatrix vec = Make({1, 2}, 2, 1);
    // Each entry creates a result from the tagged matrix a while the operands are plain ones. The
    // class of the result must follow a and not the argument.
    const std::pair<const char*, std::function<TDoubleMatrix*()>> derived[] = {
        {"Add", [&] { return a->Add(*b); }},
        {"Add handle", [&] { return a->Add(b); }},
        {"Sub", [&] { return a->Sub(*b); }},
        {"Mult", [&] { return a->Mult(*b); }},
        {"MultT1", [&] { return a->MultT1(*b); }},
        {"MultT2", [&] { return a->MultT2(b); }},
        {"ElementWiseMult", [&] { return a->ElementWiseMult(*b); }},
        {"ElementWiseDiv", [&] { return a->ElementWiseDiv(b); }},
        {"AddVec", [&] { return a->AddVec(*vec, true); }},
        {"SubVec", [&] { return a->SubVec(vec, true); }},
        {"Add scalar", [&] { return a->Add(1.0); }},
        {"Scale", [&] { return a->Scale(2.0); }},
        {"AddAndScale", [&] { return a->AddAndScale(1, 2); }},
        {"ScaleAndAdd", [&] { return a->ScaleAndAdd(1, 2); }},
        {"SQRT", [&] { return a->SQRT(); }},
        {"Abs", [&] { return a->Abs(); }},
        {"Sum", [&] { return a->Sum(true); }},
        {"Mean", [&] { return a->Mean(false); }},
        {"Variance", [&] { return a->Variance(true, true); }},
        {"Std", [&] { return a->Std(false, true); }},
        {"MeanVariance", [&] { return a->MeanVariance(true, false); }},
        {"Median", [&] { return a->Median(false); }},
        {"Sort", [&] { return a->Sort(true); }},
        {"Diff", [&] { return a->Diff(true); }},
        {"ElementwiseFunc", [&] { return a->ElementwiseFunc(&Square); }},
    };
    for (const auto& [name, op] : derived) {
        SCOPED_TRACE(name);
        IMatrix r(op());
        ASSERT_TRUE(r);
        // typeid of a reference to a class with virtual functions gives the class of the object
        // and not the declared type. Without that the check would compare TDoubleMatrix in every
        // case.
        const TDoubleMatrix& obj = *r;
        EXPECT_EQ(typeid(obj), typeid(TTaggedMatrix));
    }
    // These three return the base class even for a tagged source, so code that relies on the
    // derived class cannot use their results as such.
    const std::pair<const char*, std::function<TDoubleMatrix*()>> plain[] = {
        {"CumulativeSum", [&] { return a->CumulativeSum(true); }},
        {"Diag", [&] { return a->Diag(true); }},
        {"Diag column", [&] { return a->Diag(false); }},
    };
    for (const auto& [name, op] : plain) {
        SCOPED_TRACE(name);
        IMatrix r(op());
        const TDoubleMatrix& obj = *r;
        EXPECT_EQ(typeid(obj), typeid(TDoubleMatrix));
    }
    // In-place forms keep the object (and so its class); only the storage is replaced.
    TDoubleMatrix* obj = a.get();
    // The product needs new storage, but the handle and other pointers to the object have to stay
    // valid, so the object itself may not be replaced.
    a->MultInPlace(*b);
    a->SumInPlace(true);
    EXPECT_EQ(a.get(), obj);
    EXPECT_EQ(typeid(*obj), typeid(TTaggedMatrix));
}

// Counts every call of its overrides, on whichever object of the class.
struct TCalls {
    int mult = 0, multT1 = 0, multT2 = 0, add = 0, addAndScaleInPlace = 0, median = 0,
        sortInPlace = 0, divInPlace = 0, funcInPlace = 0;
};
// A global and not a member: AddAndScale and Sort do their work on a new result object, and a
// counter inside the source would miss those calls. A test has to reset it before counting.
TCalls gCalls;

// Overriding one overload hides the others of that name, so the using lines bring them back; the
// last one inherits the constructors. Each override counts and then calls the base version by its
// qualified name, which keeps it from calling itself.
class TOpsDispatchMatrix : public TDoubleMatrix {
public:
    using TDoubleMatrix::Add;
    using TDoubleMatrix::ElementWiseDivInPlace;
    using TDoubleMatrix::ElementwiseFuncInPlace;
    using TDoubleMatrix::Mult;
    using TDoubleMatrix::MultT1;
    using TDoubleMatrix::MultT2;
    using TDoubleMatrix::TDoubleMatrix;

    // Tells the base class what class its results should have. The definition comes further down,
    // because the descriptor it returns needs the complete class first.
    TDoubleMatrixClass ResultClass() const override;
    TDoubleMatrix* Add(const TDoubleMatrix& Value) const override {
        ++gCalls.add;
        return TDoubleMatrix::Add(Value);
    }
    TDoubleMatrix* Mult(const TDoubleMatrix& Value) const override {
        ++gCalls.mult;
        return TDoubleMatrix::Mult(Value);
    }
    TDoubleMatrix* MultT1(const TDoubleMatrix& Value) const override {
        ++gCalls.multT1;
        return TDoubleMatrix::MultT1(Value);
    }
    TDoubleMatrix* MultT2(const TDoubleMatrix& Value) const override {
        ++gCalls.multT2;
        return TDoubleMatrix::MultT2(Value);
    }
    void ElementWiseDivInPlace(const TDoubleMatrix& Value) override {
        ++gCalls.divInPlace;
        TDoubleMatrix::ElementWiseDivInPlace(Value);
    }
    void AddAndScaleInPlace(double Offset, double Scale) override {
        ++gCalls.addAndScaleInPlace;
        TDoubleMatrix::AddAndScaleInPlace(Offset, Scale);
    }
    TDoubleMatrix* Median(bool RowWise) const override {
        ++gCalls.median;
        return TDoubleMatrix::Median(RowWise);
    }
    void SortInPlace(bool RowWise) override {
        ++gCalls.sortInPlace;
        TDoubleMatrix::SortInPlace(RowWise);
    }
    void ElementwiseFuncInPlace(TMatrixFuncRef func) override {
        ++gCalls.funcInPlace;
        TDoubleMatrix::ElementwiseFuncInPlace(std::move(func));
    }
};

// constinit demands that this is initialized at compile time, so the descriptor is ready for use
// even during the start-up of other static objects.
constinit const TMatrixClassDescFor<TOpsDispatchMatrix> kOpsDispatchClass("TOpsDispatchMatrix");

TDoubleMatrixClass TOpsDispatchMatrix::ResultClass() const {
    return &kOpsDispatchClass;
}

TEST(MatrixOperationsDispatch, OverridesAreReachedFromOtherMethodsAndHandles) {
    gCalls = {};
    IMatrix a(new TOpsDispatchMatrix({1, 2, 3, 4}, 2, 2));
    IMatrix b = Make({4, 3, 2, 1}, 2, 2);
    // Calls through this reference see the declarations of the base class, so an override can be
    // reached by virtual dispatch alone.
    TDoubleMatrix& base = *a; // seen as the base class only

    // MultInPlace forms its product by the virtual Mult, so the override counts once. The first
    // element is 1 * 4 + 2 * 2 = 8.
    base.MultInPlace(*b);
    EXPECT_EQ(gCalls.mult, 1);
    ExpectElements(base, 2, 2, {8, 5, 20, 13});
    base.MultInPlace(b); // handle argument
    EXPECT_EQ(gCalls.mult, 2);
    IMatrix p(a->Mult(*b)); // through the object's handle
    EXPECT_EQ(gCalls.mult, 3);
    // The overload for handles is not overridden here and has to pass its argument on to the
    // virtual one for references.
    IMatrix pb(base.Mult(b)); // handle overload
    EXPECT_EQ(gCalls.mult, 4);
    base.MultInPlaceT1(*b);
    base.MultInPlaceT2(b);
    EXPECT_EQ(gCalls.multT1, 1);
    EXPECT_EQ(gCalls.multT2, 1);

    IMatrix s(base.Add(b));
    EXPECT_EQ(gCalls.add, 1);

    // The plain forms call the in-place override on their result, which is of the same class.
    IMatrix as(base.AddAndScale(1, 2));
    EXPECT_EQ(gCalls.addAndScaleInPlace, 1);
    IMatrix sorted(base.Sort(true));
    EXPECT_EQ(gCalls.sortInPlace, 1);
    // Median has no in-place work of its own to count: the in-place form asks the virtual Median
    // for the result.
    base.MedianInPlace(true);
    EXPECT_EQ(gCalls.median, 1);

    IMatrix c(new TOpsDispatchMatrix({2, 4}, 2, 1));
    TDoubleMatrix& cb = *c;
    // (2, 4) over (2, 2) is (1, 2), and adding 1 gives (2, 3) below. The values show that the
    // override went on to do the work and did not just count.
    cb.ElementWiseDivInPlace(Make({2, 2}, 2, 1));
    EXPECT_EQ(gCalls.divInPlace, 1);
    ExpectElements(cb, 2, 1, {1, 2});
    cb.ElementwiseFuncInPlace(TMatrixFuncRef::Make([](double& v) { v += 1; }));
    EXPECT_EQ(gCalls.funcInPlace, 1);
    ExpectElements(cb, 2, 1, {2, 3});
}

// Overrides every virtual operation of the class (the linear-algebra slots aside) and records the
// ones that run: an `override` stops compiling if its method is no longer virtual, and the records
// show which overrides the other methods and the handle forms reach.
std::vector<std::string> gVirtualCalls;

// Has the signature of the callbacks that also get the data pointer, the line width and the
// position, but uses the value alone.
void NegateMtxRef(double& v, const PDouble, int32_t, int32_t, int32_t) {
    v = -v;
}

// The same two negations as methods, for the callback types that bind an object.
struct TNegator {
    void OnValue(double& v) { v = -v; }
    void OnMtxRef(double& v, const PDouble, int32_t, int32_t, int32_t) { v = -v; }
};

// Records a name in each override and then runs the base version by its qualified name. If that
// version calls another virtual method, its record follows, so the order of the list shows who
// called whom.
class TAllVirtualsMatrix : public TDoubleMatrix {
public:
    using TDoubleMatrix::Add;
    using TDoubleMatrix::AddInplace;
    using TDoubleMatrix::ElementWiseMult;
    using TDoubleMatrix::ElementWiseMultInPlace;
    using TDoubleMatrix::Mult;
    using TDoubleMatrix::MultInPlace;
    using TDoubleMatrix::MultInPlaceT1;
    using TDoubleMatrix::MultInPlaceT2;
    using TDoubleMatrix::MultT1;
    using TDoubleMatrix::MultT2;
    using TDoubleMatrix::Sub;
    using TDoubleMatrix::SubInPlace;
    using TDoubleMatrix::TDoubleMatrix;

    TDoubleMatrixClass ResultClass() const override;

    // Appends to the global list, so calls on result objects are recorded beside those on the
    // source. It is not cleared here; the test does that before each call.
    static void Record(const char* name) { gVirtualCalls.emplace_back(name); }

    void AddInplace(const TDoubleMatrix& v) override {
        Record("AddInplace");
        TDoubleMatrix::AddInplace(v);
    }
    TDoubleMatrix* Add(const TDoubleMatrix& v) const override {
        Record("Add");
        return TDoubleMatrix::Add(v);
    }
    void SubInPlace(const TDoubleMatrix& v) override {
        Record("SubInPlace");
        TDoubleMatrix::SubInPlace(v);
    }
    TDoubleMatrix* Sub(const TDoubleMatrix& v) const override {
        Record("Sub");
        return TDoubleMatrix::Sub(v);
    }
    void MultInPlace(const TDoubleMatrix& v) override {
        Record("MultInPlace");
        TDoubleMatrix::MultInPlace(v);
    }
    TDoubleMatrix* Mult(const TDoubleMatrix& v) const override {
        Record("Mult");
        return TDoubleMatrix::Mult(v);
    }
    void MultInPlaceT1(const TDoubleMatrix& v) override {
        Record("MultInPlaceT1");
        TDoubleMatrix::MultInPlaceT1(v);
    }
    TDoubleMatrix* MultT1(const TDoubleMatrix& v) const override {
        Record("MultT1");
        return TDoubleMatrix::MultT1(v);
    }
    void MultInPlaceT2(const TDoubleMatrix& v) override {
        Record("MultInPlaceT2");
        TDoubleMatrix::MultInPlaceT2(v);
    }
    TDoubleMatrix* MultT2(const TDoubleMatrix& v) const override {
        Record("MultT2");
        return TDoubleMatrix::MultT2(v);
    }
    void ElementWiseMultInPlace(const TDoubleMatrix& v) override {
        Record("ElementWiseMultInPlace");
        TDoubleMatrix::ElementWiseMultInPlace(v);
    }
    TDoubleMatrix* ElementWiseMult(const TDoubleMatrix& v) const override {
        Record("ElementWiseMult");
        return TDoubleMatrix::ElementWiseMult(v);
    }
    void ElementWiseDivInPlace(const TDoubleMatrix& v) override {
        Record("ElementWiseDivInPlace");
        TDoubleMatrix::ElementWiseDivInPlace(v);
    }
    TDoubleMatrix* ElementWiseDiv(const TDoubleMatrix& v) const override {
        Record("ElementWiseDiv");
        return TDoubleMatrix::ElementWiseDiv(v);
    }
    // This handle overload is virtual itself and goes on to the one for references, so a single
    // call leaves two records, this one first.
    void ElementWiseDivInPlace(const IMatrix& v) override {
        Record("ElementWiseDivInPlace(IMatrix)");
        TDoubleMatrix::ElementWiseDivInPlace(v);
    }
    TDoubleMatrix* ElementWiseDiv(const IMatrix& v) const override {
        Record("ElementWiseDiv(IMatrix)");
        return TDoubleMatrix::ElementWiseDiv(v);
    }
    void AddAndScaleInPlace(double Offset, double Scale) override {
        Record("AddAndScaleInPlace");
        TDoubleMatrix::AddAndScaleInPlace(Offset, Scale);
    }
    // The base version applies the in-place form to its result, which has this class too, so
    // AddAndScaleInPlace is recorded second.
    TDoubleMatrix* AddAndScale(double Offset, double Scale) const override {
        Record("AddAndScale");
        return TDoubleMatrix::AddAndScale(Offset, Scale);
    }
    TDoubleMatrix* Median(bool RowWise) const override {
        Record("Median");
        return TDoubleMatrix::Median(RowWise);
    }
    void SortInPlace(bool RowWise) override {
        Record("SortInPlace");
        TDoubleMatrix::SortInPlace(RowWise);
    }
    // The parameter type is part of the record, because the six in-place overloads share one name
    // and could not be told apart without it.
    void ElementwiseFuncInPlace(TMatrixFunc f) override {
        Record("ElementwiseFuncInPlace(TMatrixFunc)");
        TDoubleMatrix::ElementwiseFuncInPlace(f);
    }
    // The plain form is expected to leave just its own record. A base version that went on through
    // the virtual in-place form would add a second name and fail the test.
    TDoubleMatrix* ElementwiseFunc(TMatrixFunc f) const override {
        Record("ElementwiseFunc(TMatrixFunc)");
        return TDoubleMatrix::ElementwiseFunc(f);
    }
    void ElementwiseFuncInPlace(TMatrixObjFunc f) override {
        Record("ElementwiseFuncInPlace(TMatrixObjFunc)");
        TDoubleMatrix::ElementwiseFuncInPlace(f);
    }
    TDoubleMatrix* ElementwiseFunc(TMatrixObjFunc f) const override {
        Record("ElementwiseFunc(TMatrixObjFunc)");
        return TDoubleMatrix::ElementwiseFunc(f);
    }
    void ElementwiseFuncInPlace(TMatrixMtxRefFunc f) override {
        Record("ElementwiseFuncInPlace(TMatrixMtxRefFunc)");
        TDoubleMatrix::ElementwiseFuncInPlace(f);
    }
    TDoubleMatrix* ElementwiseFunc(TMatrixMtxRefFunc f) const override {
        Record("ElementwiseFunc(TMatrixMtxRefFunc)");
        return TDoubleMatrix::ElementwiseFunc(f);
    }
    void ElementwiseFuncInPlace(TMatrixMtxRefObjFunc f) override {
        Record("ElementwiseFuncInPlace(TMatrixMtxRefObjFunc)");
        TDoubleMatrix::ElementwiseFuncInPlace(f);
    }
    TDoubleMatrix* ElementwiseFunc(TMatrixMtxRefObjFunc f) const override {
        Record("ElementwiseFunc(TMatrixMtxRefObjFunc)");
        return TDoubleMatrix::ElementwiseFunc(f);
    }
    // The closure reference arrives by value and is moved on, so passing it through this extra
    // layer adds no further owner.
    void ElementwiseFuncInPlace(TMatrixFuncRef f) override {
        Record("ElementwiseFuncInPlace(TMatrixFuncRef)");
        TDoubleMatrix::ElementwiseFuncInPlace(std::move(f));
    }
    TDoubleMatrix* ElementwiseFunc(TMatrixFuncRef f) const override {
        Record("ElementwiseFunc(TMatrixFuncRef)");
        return TDoubleMatrix::ElementwiseFunc(std::move(f));
    }
    void ElementwiseFuncInPlace(TMatrixMtxRefFuncRef f) override {
        Record("ElementwiseFuncInPlace(TMatrixMtxRefFuncRef)");
        TDoubleMatrix::ElementwiseFuncInPlace(std::move(f));
    }
    TDoubleMatrix* ElementwiseFunc(TMatrixMtxRefFuncRef f) const override {
        Record("ElementwiseFunc(TMatrixMtxRefFuncRef)");
        return TDoubleMatrix::ElementwiseFunc(std::move(f));
    }
};

constinit const TMatrixClassDescFor<TAllVirtualsMatrix> kAllVirtualsClass("TAllVirtualsMatrix");

TDoubleMatrixClass TAllVirtualsMatrix::ResultClass() const {
    return &kAllVirtualsClass;
}

TEST(MatrixOperationsDispatch, EveryVirtualOperationIsReachedThroughTheBaseClass) {
    using TNames = std::vector<std::string>;
    IMatrix b = Make({4, 3, 2, 1}, 2, 2);
    TNegator negator;
    // The binding keeps the address of negator, which therefore has to outlive all calls made
    // through it.
    const auto objFunc = TMatrixObjFunc::Bind<&TNegator::OnValue>(&negator);
    const auto mtxRefObjFunc = TMatrixMtxRefObjFunc::Bind<&TNegator::OnMtxRef>(&negator);
    const auto funcRef = TMatrixFuncRef::Make([](double& v) { v = -v; });
    const auto mtxRefFuncRef = TMatrixMtxRefFuncRef::Make(
        [](double& v, const PDouble, int32_t, int32_t, int32_t) { v = -v; });
    // Each call runs on a fresh 2 x 2 matrix of the recording class, seen as the base class.
    const std::pair<std::function<void(TDoubleMatrix&)>, TNames> cases[] = {
        {[&](TDoubleMatrix& m) { m.AddInplace(b); }, {"AddInplace"}},
        {[&](TDoubleMatrix& m) { Drop(m.Add(b)); }, {"Add"}},
        {[&](TDoubleMatrix& m) { m.SubInPlace(b); }, {"SubInPlace"}},
        {[&](TDoubleMatrix& m) { Drop(m.Sub(b)); }, {"Sub"}},
        {[&](TDoubleMatrix& m) { m.MultInPlace(b); }, {"MultInPlace", "Mult"}},
        {[&](TDoubleMatrix& m) { Drop(m.Mult(b)); }, {"Mult"}},
        {[&](TDoubleMatrix& m) { m.MultInPlaceT1(b); }, {"MultInPlaceT1", "MultT1"}},
        {[&](TDoubleMatrix& m) { Drop(m.MultT1(b)); }, {"MultT1"}},
        {[&](TDoubleMatrix& m) { m.MultInPlaceT2(b); }, {"MultInPlaceT2", "MultT2"}},
        {[&](TDoubleMatrix& m) { Drop(m.MultT2(b)); }, {"MultT2"}},
        {[&](TDoubleMatrix& m) { m.ElementWiseMultInPlace(b); }, {"ElementWiseMultInPlace"}},
        {[&](TDoubleMatrix& m) { Drop(m.ElementWiseMult(b)); }, {"ElementWiseMult"}},
        {[&](TDoubleMatrix& m) { m.ElementWiseDivInPlace(*b); }, {"ElementWiseDivInPlace"}},
        {[&](TDoubleMatrix& m) { Drop(m.ElementWiseDiv(*b)); }, {"ElementWiseDiv"}},
        {[&](TDoubleMatrix& m) { m.ElementWiseDivInPlace(b); },
         {"ElementWiseDivInPlace(IMatrix)", "ElementWiseDivInPlace"}},
        {[&](TDoubleMatrix& m) { Drop(m.ElementWiseDiv(b)); },
         {"ElementWiseDiv(IMatrix)", "ElementWiseDiv"}},
        {[&](TDoubleMatrix& m) { m.AddAndScaleInPlace(1, 2); }, {"AddAndScaleInPlace"}},
        {[&](TDoubleMatrix& m) { Drop(m.AddAndScale(1, 2)); },
         {"AddAndScale", "AddAndScaleInPlace"}},
        {[&](TDoubleMatrix& m) { Drop(m.Median(true)); }, {"Median"}},
        {[&](TDoubleMatrix& m) { m.MedianInPlace(false); }, {"Median"}},
        {[&](TDoubleMatrix& m) { m.SortInPlace(true); }, {"SortInPlace"}},
        {[&](TDoubleMatrix& m) { Drop(m.Sort(false)); }, {"SortInPlace"}},
        {[&](TDoubleMatrix& m) { m.ElementwiseFuncInPlace(&Square); },
         {"ElementwiseFuncInPlace(TMatrixFunc)"}},
        {[&](TDoubleMatrix& m) { Drop(m.ElementwiseFunc(&Square)); },
         {"ElementwiseFunc(TMatrixFunc)"}},
        {[&](TDoubleMatrix& m) { m.ElementwiseFuncInPlace(objFunc); },
         {"ElementwiseFuncInPlace(TMatrixObjFunc)"}},
        {[&](TDoubleMatrix& m) { Drop(m.ElementwiseFunc(objFunc)); },
         {"ElementwiseFunc(TMatrixObjFunc)"}},
        {[&](TDoubleMatrix& m) { m.ElementwiseFuncInPlace(&NegateMtxRef); },
         {"ElementwiseFuncInPlace(TMatrixMtxRefFunc)"}},
        {[&](TDoubleMatrix& m) { Drop(m.ElementwiseFunc(&NegateMtxRef)); },
         {"ElementwiseFunc(TMatrixMtxRefFunc)"}},
        {[&](TDoubleMatrix& m) { m.ElementwiseFuncInPlace(mtxRefObjFunc); },
         {"ElementwiseFuncInPlace(TMatrixMtxRefObjFunc)"}},
        {[&](TDoubleMatrix& m) { Drop(m.ElementwiseFunc(mtxRefObjFunc)); },
         {"ElementwiseFunc(TMatrixMtxRefObjFunc)"}},
        {[&](TDoubleMatrix& m) { m.ElementwiseFuncInPlace(funcRef); },
         {"ElementwiseFuncInPlace(TMatrixFuncRef)"}},
        {[&](TDoubleMatrix& m) { Drop(m.ElementwiseFunc(funcRef)); },
         {"ElementwiseFunc(TMatrixFuncRef)"}},
        {[&](TDoubleMatrix& m) { m.ElementwiseFuncInPlace(mtxRefFuncRef); },
         {"ElementwiseFuncInPlace(TMatrixMtxRefFuncRef)"}},
        {[&](TDoubleMatrix& m) { Drop(m.ElementwiseFunc(mtxRefFuncRef)); },
         {"ElementwiseFunc(TMatrixMtxRefFuncRef)"}},
    };
    for (const auto& [call, expected] : cases) {
        SCOPED_TRACE(expected.front());
        IMatrix m(new TAllVirtualsMatrix({1, 2, 3, 4}, 2, 2));
        // Cleared after the matrix is built and right before the call, so the list holds what the
        // call itself caused.
        gVirtualCalls.clear();
        call(*m);
        EXPECT_EQ(gVirtualCalls, expected);
    }
}

// ---- element-wise callbacks ----

struct TVisit {
    // What one callback received: the element before it was changed and, for the kinds with
    // indices, the data pointer, the line width and the position.
    double value;
    const double* data;
    int32_t lineWidth, x, y;
};
std::vector<TVisit> gVisits;

// Records first and changes afterwards, so the log keeps the original value. The null pointer and
// the -1 mark what this kind of callback is not given.
void RecordPlain(double& v) {
    gVisits.push_back({v, nullptr, 0, -1, -1});
    v = -v;
}

void RecordMtxRef(double& v, const PDouble data, int32_t LineWidth, int32_t x, int32_t y) {
    gVisits.push_back({v, data, LineWidth, x, y});
    // Writes a value made of the position alone, so the matrix afterwards shows whether the
    // indices fit the element: at (2, 1) it must hold 102.
    v = 100.0 * y + x;
}

// Passes on to the free functions, so method callbacks leave the same log as function pointers.
struct TRecorder {
    void OnValue(double& v) { RecordPlain(v); }
    void OnMtxRef(double& v, const PDouble data, int32_t LineWidth, int32_t x, int32_t y) {
        RecordMtxRef(v, data, LineWidth, x, y);
    }
};

// KindName uses these values as indices into its table, so both have to be kept in the same order.
enum TKind { kPlain, kObj, kMtxRef, kMtxRefObj, kRef, kMtxRefRef };

class MatrixOperationsCallbacks : public ::testing::TestWithParam<TKind> {
protected:
    // True for the three kinds that get the position. They write 100 * y + x, the other three
    // negate.
    bool WithIndices() const {
        return GetParam() == kMtxRef || GetParam() == kMtxRefObj || GetParam() == kMtxRefRef;
    }
    // Runs the callback of this kind in place or on a copy; the closures capture a token whose
    // lifetime shows when the closure is released.
    TDoubleMatrix* Run(TDoubleMatrix& m, bool inPlace, std::weak_ptr<int>& token) {
        // t is dropped when this function returns. From then on the token lives only if a closure
        // that captured it still does, so an expired token proves the release. Kinds without a
        // closure never copy t, and their token expires in any case.
        auto t = std::make_shared<int>(0);
        token = t;
        switch (GetParam()) {
        case kPlain:
            return Dispatch(m, inPlace, &RecordPlain);
        case kObj:
            return Dispatch(m, inPlace, TMatrixObjFunc::Bind<&TRecorder::OnValue>(&recorder));
        case kMtxRef:
            return Dispatch(m, inPlace, &RecordMtxRef);
        case kMtxRefObj:
            return Dispatch(m, inPlace,
                            TMatrixMtxRefObjFunc::Bind<&TRecorder::OnMtxRef>(&recorder));
        case kRef:
            // Captures t by copy, which makes the closure a second owner of the token.
            return Dispatch(m, inPlace, TMatrixFuncRef::Make([t](double& v) { RecordPlain(v); }));
        case kMtxRefRef:
            return Dispatch(
                m, inPlace,
                TMatrixMtxRefFuncRef::Make([t](double& v, const PDouble d, int32_t lw, int32_t x,
                                               int32_t y) { RecordMtxRef(v, d, lw, x, y); }));
        }
        return nullptr;
    }
    // F is deduced from the argument, so overload resolution picks the matrix method meant for
    // that callback type. The copying form returns a new matrix that the caller owns, the in-place
    // form null.
    template <typename F>
    static TDoubleMatrix* Dispatch(TDoubleMatrix& m, bool inPlace, F func) {
        if (!inPlace) return m.ElementwiseFunc(std::move(func));
        m.ElementwiseFuncInPlace(std::move(func));
        return nullptr;
    }
    // What the callback of the current kind should have left at (x, y), for an element that held
    // v.
    double Expected(double v, int32_t x, int32_t y) const {
        return WithIndices() ? 100.0 * y + x : -v;
    }
    TRecorder recorder;
};

TEST_P(MatrixOperationsCallbacks, VisitsTheWindowRowByRowInPlace) {
    // 5 x 4, element (x, y) = 10 * y + x + 1, window (1, 1, 3, 2).
    IMatrix m(new TDoubleMatrix(5, 4, 0.0));
    // SetVecItem numbers the elements through all rows, so i = 7 is row 1 and column 2 of the
    // 5-wide matrix and gets 10 + 2 + 1 = 13.
    for (int32_t i = 0; i < 20; ++i)
        m->SetVecItem(i, 10.0 * (i / 5) + i % 5 + 1);
    m->SetSubMatrix(1, 1, 3, 2);
    gVisits.clear();
    std::weak_ptr<int> token;
    EXPECT_EQ(Run(*m, true, token), nullptr);
    // The matrix may not keep the closure after the call, since it can hold on to objects of the
    // caller.
    EXPECT_TRUE(token.expired()) << "closure not released";

    ASSERT_EQ(gVisits.size(), 6u);
    for (int32_t i = 0; i < 6; ++i) {
        // The six visits must come row by row: number 4 is x = 1, y = 1. The position counts from
        // the window, so the original value belongs to (x + 1, y + 1) of the full matrix; visit 0
        // saw 12.
        const int32_t x = i % 3, y = i / 3;
        const double original = 10.0 * (y + 1) + (x + 1) + 1;
        EXPECT_EQ(gVisits[i].value, original) << i;
        if (WithIndices()) {
            EXPECT_EQ(gVisits[i].x, x);
            EXPECT_EQ(gVisits[i].y, y);
            // The pointer leads to the first element of the window and not of the block, which
            // fits positions that count from the window.
            EXPECT_EQ(gVisits[i].data, m->StartElement());
            EXPECT_EQ(gVisits[i].lineWidth, m->LineWidth());
        }
        EXPECT_EQ(m->GetItems(x, y), Expected(original, x, y));
    }
    m->UseFullMatrix();
    // The four neighbours of the window, to its left, right, top and bottom, still hold 10 * y + x
    // + 1.
    EXPECT_EQ(m->GetItems(0, 1), 11.0);
    EXPECT_EQ(m->GetItems(4, 2), 25.0);
    EXPECT_EQ(m->GetItems(1, 0), 2.0);
    EXPECT_EQ(m->GetItems(1, 3), 32.0);
}

TEST_P(MatrixOperationsCallbacks, PlainFormWorksOnACopy) {
    IMatrix m = Make({1, 2, 3, 4, 5, 6}, 2, 3);
    gVisits.clear();
    std::weak_ptr<int> token;
    IMatrix r(Run(*m, false, token));
    EXPECT_TRUE(token.expired()) << "closure not released";
    ASSERT_TRUE(r);
    // The source keeps its values, although the callbacks write to the element they are given:
    // that element belongs to the copy.
    ExpectElements(*m, 2, 3, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(gVisits.size(), 6u);
    for (int32_t i = 0; i < 6; ++i) {
        const int32_t x = i % 2, y = i / 2;
        if (WithIndices()) {
            EXPECT_EQ(gVisits[i].x, x);
            EXPECT_EQ(gVisits[i].y, y);
            // The data pointer must be that of the result. With the pointer of the source, a
            // callback would read elements other than the ones it changes.
            EXPECT_EQ(gVisits[i].data, r->StartElement());
        }
        EXPECT_EQ(r->GetItems(x, y), Expected(i + 1.0, x, y));
    }
}

TEST_P(MatrixOperationsCallbacks, ClosureReleasedWhenTheCallFails) {
    TDoubleMatrix empty;
    empty.Clear();
    gVisits.clear();
    for (const bool inPlace : {true, false}) {
        std::weak_ptr<int> token;
        try {
            // No callback may run, so the error has to be raised before the first element. r is
            // there to release a result in case the call does return one.
            IMatrix r(Run(empty, inPlace, token));
            ADD_FAILURE() << "no exception";
        } catch (const EBaseMatrixException& e) {
            EXPECT_STREQ(e.what(), "No data assigned");
        }
        // The exception leaves Run as well, and unwinding has to destroy both t and the closure.
        EXPECT_TRUE(token.expired());
    }
    EXPECT_TRUE(gVisits.empty());
}

// Names the instances by kind. The enumerator serves as the index, so a new kind needs its entry
// at the same place in this table.
std::string KindName(const ::testing::TestParamInfo<TKind>& info) {
    static const char* const kNames[] = {"Func",      "ObjFunc", "MtxRefFunc",
                                         "MtxRefObj", "FuncRef", "MtxRefFuncRef"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Kinds, MatrixOperationsCallbacks,
                         ::testing::Values(kPlain, kObj, kMtxRef, kMtxRefObj, kRef, kMtxRefRef),
                         KindName);

TEST(MatrixOperationsCallbackClosures, HeldClosureKeepsOneReferenceAndFailuresPropagate) {
    auto token = std::make_shared<int>(0);
    // The closure holds a copy of token, which makes two owners. It adds 0, so m keeps its values
    // 1 and 2 for the second half of the test.
    TMatrixFuncRef f = TMatrixFuncRef::Make([token](double& v) { v = v + *token; });
    IMatrix m = Make({1, 2}, 2, 1);
    IMatrix r(m->ElementwiseFunc(f));
    m->ElementwiseFuncInPlace(f);
    // After both calls f is again the one reference to the closure, so neither form kept its own.
    EXPECT_EQ(f->RefCount(), 1);
    EXPECT_EQ(token.use_count(), 2);
    // Gives up the last reference. The closure is destroyed, and its copy of the token with it.
    f = nullptr;
    EXPECT_EQ(token.use_count(), 1);

    // A callback that throws: the exception reaches the caller, the copy is freed (the sanitizer
    // run sees a leak otherwise) and the closure is released.
    std::weak_ptr<int> watched = token;
    const auto thrower = TMatrixFuncRef::Make([token](double& v) {
        // The first element is 1 and is set to 0, the second is 2 and throws, so the call fails in
        // the middle of its work and with a half-changed copy.
        if (v > 1) throw std::runtime_error("stop");
        v = 0;
    });
    // From here on the closure is the only owner, so watched shows whether it is still alive.
    token.reset();
    EXPECT_THROW(Drop(m->ElementwiseFunc(thrower)), std::runtime_error);
    EXPECT_FALSE(watched.expired()); // still held by `thrower`
    EXPECT_EQ(thrower->RefCount(), 1);
}

TEST(MatrixOperationsCallbackClosures, LambdasWithCapturesRunOnTheWindow) {
    IMatrix m = Make({1, 2, 3, 4, 5, 6}, 3, 2);
    m->SetSubMatrix(1, 0, 2, 2);
    double offset = 10.0;
    // A lambda can be passed as it is, without Make. It captures offset by reference and changes
    // the window (2, 3), (5, 6) to (12, 13), (15, 16).
    m->ElementwiseFuncInPlace([&offset](double& v) { v += offset; });
    offset = 100.0; // read at each call, through the capture
    // The five parameters of this lambda lead to the overload with positions. It overwrites v, so
    // the result depends on the position in the window and on offset, now 100: (1, 1) gives 100 +
    // 1 + 10 = 111.
    IMatrix positions(m->ElementwiseFunc(
        [&](double& v, const PDouble, int32_t, int32_t x, int32_t y) { v = offset + x + 10 * y; }));
    // Widened after the second call, which still had to see the window. The column of 1 and 4 on
    // the left is then part of the comparison and must be unchanged.
    m->UseFullMatrix();
    const auto values = [](const TDoubleMatrix& a) {
        std::vector<double> v;
        for (int32_t y = 0; y < a.Height(); ++y)
            for (int32_t x = 0; x < a.Width(); ++x)
                v.push_back(a.GetItems(x, y));
        return v;
    };
    EXPECT_EQ(values(*m), (std::vector<double>{1, 12, 13, 4, 15, 16}));
    EXPECT_EQ(values(*positions), (std::vector<double>{100, 101, 110, 111}));
}

} // namespace
} // namespace voralin
