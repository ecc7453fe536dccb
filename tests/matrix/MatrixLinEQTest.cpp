// SolveLinEQ, Invert, InvertInPlace and Determinant of TDoubleMatrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

#include "support/MatrixElements.h"
#include "support/TaggedMatrix.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/matrix/Matrix.h"

namespace voralin {
namespace {

using Values = std::vector<double>;
using voralin::testing::ElementsOf;
using voralin::testing::TTaggedMatrix;
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Values run row by row and width comes before height: Make({1, 2}, 2, 1) is a row, Make({1, 2},
// 1, 2) a column.
IMatrix Make(std::initializer_list<double> values, int32_t w, int32_t h) {
    return IMatrix(new TDoubleMatrix(values, w, h));
}

// A failed ASSERT_EQ leaves this helper but not the calling test; it keeps the loop from indexing
// a result of another size. With a tolerance of 0 the values must match exactly.
void ExpectNear(const TDoubleMatrix& m, int32_t w, int32_t h, const Values& want, double tol) {
    ASSERT_EQ(m.Width(), w);
    ASSERT_EQ(m.Height(), h);
    const Values got = ElementsOf(m);
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

// The 3 x 3 system with rows (2, 1, 1), (1, 3, 2), (1, 0, 0) and the solutions (1, 2, 3) and
// (-1, 0, 4) as the two columns of X.
IMatrix System() {
    return Make({2, 1, 1, 1, 3, 2, 1, 0, 0}, 3, 3);
}
// Rows (7, 2), (13, 7) and (1, -1). The first column is the system times (1, 2, 3): 2 + 2 + 3 = 7,
// 1 + 6 + 6 = 13, and 1.
IMatrix RightHandSides() {
    return Make({7, 2, 13, 7, 1, -1}, 2, 3);
}
// Stored row by row, so the solution (1, 2, 3) is found at the indices 0, 2 and 4.
const Values kSolution = {1, -1, 2, 0, 3, 4};

struct TProgressLog {
    std::vector<int32_t> values;
    void Report(int32_t p) { values.push_back(p); }
    TLinEquProgress Callback() { return TLinEquProgress::Bind<&TProgressLog::Report>(this); }
};

TEST(MatrixLinEQ, SolveReturnsANewMatrixOfTheResultClass) {
    IMatrix a(new TTaggedMatrix({2, 1, 1, 1, 3, 2, 1, 0, 0}, 3, 3));
    TProgressLog log;
    a->SetLineEQProgress(log.Callback());
    for (const int32_t refinements : {0, 2}) {
        IMatrix x(a->SolveLinEQ(RightHandSides(), refinements));
        EXPECT_EQ(typeid(*x), typeid(TTaggedMatrix));
        ExpectNear(*x, 2, 3, kSolution, 8 * kEps);
    }
    // Both solves append to one log, so its last entry is compared and not the whole sequence.
    EXPECT_EQ(log.values.back(), 100);
    ExpectNear(*a, 3, 3, {2, 1, 1, 1, 3, 2, 1, 0, 0}, 0); // the system is left alone

    IMatrix inPlace = System();
    inPlace->SolveLinEQInPlace(*RightHandSides(), 1);
    ExpectNear(*inPlace, 2, 3, kSolution, 8 * kEps);
    // The 3 x 3 system has given way to the solution, and the storage is no wider than its two
    // columns.
    EXPECT_EQ(inPlace->FullWidth(), 2);
}

// The window is the system, wherever it lies.
TEST(MatrixLinEQ, MethodsWorkOnTheWindow) {
    // The system fills columns 1 to 3 and rows 1 to 3; the 9 around it must not enter a result.
    IMatrix big(new TDoubleMatrix(5, 4, 9.0));
    big->SetSubMatrix(1, 1, 3, 3);
    big->AssignSubMatrix(*System());
    IMatrix x(big->SolveLinEQ(RightHandSides()));
    ExpectNear(*x, 2, 3, kSolution, 8 * kEps);
    // Expanded along the first row: 2 * 0 - 1 * (0 - 2) + 1 * (0 - 3) = -1.
    EXPECT_NEAR(big->Determinant(), -1.0, 8 * kEps);
    IMatrix inv(big->Invert());
    IMatrix product(inv->Mult(*System()));
    ExpectNear(*product, 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 8 * kEps);
}

TEST(MatrixLinEQ, InverseInItsThreeFormsAndInPlace) {
    const Values inverse = {0, 0, 1, -2, 1, 3, 3, -1, -5}; // of System()
    IMatrix a = System();
    IMatrix inv(a->Invert());
    ExpectNear(*inv, 3, 3, inverse, 16 * kEps);

    TDoubleMatrix* raw = a.get(); // overwritten with the new inverse
    EXPECT_EQ(a->Invert(raw), leOk);
    // The source has to be alive still, and the inverse is a separate object, which held takes
    // over.
    EXPECT_NE(raw, a.get());
    IMatrix held(raw);
    ExpectNear(*held, 3, 3, inverse, 16 * kEps);

    IMatrix handle = Make({1}, 1, 1);
    EXPECT_EQ(a->Invert(handle), leOk);
    ExpectNear(*handle, 3, 3, inverse, 16 * kEps);

    EXPECT_EQ(a->InvertInPlace(), leOk);
    ExpectNear(*a, 3, 3, inverse, 16 * kEps);

    // The out handle may be the matrix's only handle: "replace A by its inverse".
    IMatrix self = System();
    EXPECT_EQ(self->Invert(self), leOk);
    ExpectNear(*self, 3, 3, inverse, 16 * kEps);
}

// [[1, 2], [2, 4]] is singular: every form says so and changes nothing.
TEST(MatrixLinEQ, SingularMatrix) {
    // The second row is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0. The form that
    // returns the matrix has no result code and throws; the others return leSingular, and those
    // with an output empty it.
    IMatrix a = Make({1, 2, 2, 4}, 2, 2);
    try {
        IMatrix inv(a->Invert());
        ADD_FAILURE() << "no exception";
    } catch (const ELinEQSingularException& e) {
        EXPECT_STREQ(e.what(), "Singular matrix");
    }
    TDoubleMatrix* raw = a.get();
    EXPECT_EQ(a->Invert(raw), leSingular);
    EXPECT_EQ(raw, nullptr);
    IMatrix handle = Make({1}, 1, 1);
    EXPECT_EQ(a->Invert(handle), leSingular);
    EXPECT_FALSE(handle);
    EXPECT_EQ(a->InvertInPlace(), leSingular);
    EXPECT_EQ(ElementsOf(*a), (Values{1, 2, 2, 4}));
    EXPECT_EQ(a->Determinant(), 0.0);
    for (const bool inPlace : {false, true}) {
        // Neither solve form returns a code, so both throw, with a message that differs from the
        // one of Invert. The in-place form must do so before it touches the system.
        try {
            if (inPlace)
                a->SolveLinEQInPlace(Make({1, 1}, 1, 2));
            else
                IMatrix x(a->SolveLinEQ(Make({1, 1}, 1, 2)));
            ADD_FAILURE() << "no exception";
        } catch (const ELinEQSingularException& e) {
            EXPECT_STREQ(e.what(), "Matrix is singular");
        }
        EXPECT_EQ(ElementsOf(*a), (Values{1, 2, 2, 4}));
    }
}

TEST(MatrixLinEQ, Determinants) {
    // The identity with two rows exchanged has the determinant -1. Its middle diagonal element is
    // 0, so elimination without a row exchange would divide by zero.
    EXPECT_EQ(Make({1, 0, 0, 0, 0, 1, 0, 1, 0}, 3, 3)->Determinant(), -1.0);
    EXPECT_EQ(Make({-2.5}, 1, 1)->Determinant(), -2.5);
    EXPECT_NEAR(Make({2, 1, 1, 3}, 2, 2)->Determinant(), 5.0, 8 * kEps);
}

TEST(MatrixLinEQ, ArgumentErrors) {
    IMatrix empty(new TDoubleMatrix());
    empty->Clear();
    IMatrix wide = Make({1, 2, 3, 4, 5, 6}, 3, 2);
    IMatrix square = System();
    const struct {
        const char* what;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"SolveLinEQ empty", [&] { IMatrix x(empty->SolveLinEQ(RightHandSides())); },
         "No data assigned"},
        {"SolveLinEQ not square",
         [&] {
             // The right-hand side has as many rows as wide, so it is the 3 x 2 shape of the
             // system that is refused.
             IMatrix x(wide->SolveLinEQ(Make({1, 2}, 1, 2)));
         },
         "Dimension error"},
        {"SolveLinEQ height of the right-hand side",
         [&] {
             IMatrix x(square->SolveLinEQ(Make({1, 2}, 1, 2)));
         },
         "Dimension error"},
        {"SolveLinEQInPlace height",
         [&] {
             // Two values as a row have height 1, while the system has 3 rows.
             square->SolveLinEQInPlace(*Make({1, 2}, 2, 1));
         },
         "Dimension error"},
        {"Invert empty", [&] { IMatrix x(empty->Invert()); }, "No data assigned"},
        {"Invert not square", [&] { IMatrix x(wide->Invert()); },
         "Operation only allowed on square matrices"},
        {"Invert out not square",
         [&] {
             IMatrix x;
             wide->Invert(x);
         },
         "Operation only allowed on square matrices"},
        {"InvertInPlace not square", [&] { wide->InvertInPlace(); },
         "Operation only allowed on square matrices"},
        {"Determinant not square", [&] { (void)wide->Determinant(); },
         "Determinant only allowed on square matrices"},
        {"Determinant empty", [&] { (void)empty->Determinant(); },
         "Determinant only allowed on square matrices"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const EBaseMatrixException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The failing calls ran on these two, the in-place ones included, and no value may have
    // changed.
    EXPECT_EQ(ElementsOf(*wide), (Values{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ElementsOf(*square), (Values{2, 1, 1, 1, 3, 2, 1, 0, 0}));
}

// A derived class replaces the virtual forms; the in-place and handle forms reach its version.
class TCountingMatrix : public TDoubleMatrix {
public:
    using TDoubleMatrix::Invert;
    using TDoubleMatrix::SolveLinEQ;
    using TDoubleMatrix::TDoubleMatrix;
    // Mutable, because the counting overrides are const.
    mutable int solves = 0, inverts = 0;
    // Counts, then calls the base version by its qualified name, which goes straight to it and not
    // through the virtual call again.
    TDoubleMatrix* SolveLinEQ(const TDoubleMatrix& Value, int32_t numRefinements) const override {
        ++solves;
        return TDoubleMatrix::SolveLinEQ(Value, numRefinements);
    }
    TLinEquResult Invert(TDoubleMatrix*& InvMtx) const override {
        ++inverts;
        return TDoubleMatrix::Invert(InvMtx);
    }
};

TEST(MatrixLinEQ, OtherFormsGoThroughTheVirtualOnes) {
    // SolveLinEQInPlace gets a handle and no refinement count here, and still has to arrive once
    // at the override with two parameters.
    TCountingMatrix a({2, 1, 1, 1, 3, 2, 1, 0, 0}, 3, 3);
    a.SolveLinEQInPlace(RightHandSides());
    EXPECT_EQ(a.solves, 1);
    TCountingMatrix b({2, 1, 1, 3}, 2, 2);
    // The handle form of Invert has to go through the override that takes a raw pointer.
    IMatrix inv;
    EXPECT_EQ(b.Invert(inv), leOk);
    EXPECT_EQ(b.inverts, 1);
}

} // namespace
} // namespace voralin
