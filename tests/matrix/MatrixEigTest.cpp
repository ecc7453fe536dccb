// TDoubleMatrix::SymEig and TDoubleMatrix::Eig.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <typeinfo>
#include <utility>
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

// The tolerances below are small multiples of this, which leaves room for a few roundings.
constexpr double kEps = std::numeric_limits<double>::epsilon();

// A 6 x 5 matrix of -9 whose 3 x 3 window at (2, 1) holds values.
IMatrix InWindow(const Values& values) {
    // Width comes before height. Window columns 2 to 4 and rows 1 to 3 get the values; the -9
    // around them would shift the eigenvalues if a method read past the window.
    IMatrix big(new TTaggedMatrix(6, 5, -9.0));
    big->SetSubMatrix(2, 1, 3, 3);
    big->AssignSubMatrix(*IMatrix(new TDoubleMatrix(values, 3, 3)));
    return big;
}

// Symmetric with eigenvalues 1, 3, 4: [[2, 1, 0], [1, 2, 0], [0, 0, 4]].
const Values kSym = {2, 1, 0, 1, 2, 0, 0, 0, 4};

TEST(MatrixSymEig, ValuesAndVectorsOfTheWindow) {
    IMatrix a = InWindow(kSym);
    IMatrix vals, vect;
    ASSERT_EQ(a->SymEig(vals, vect), qlOk);
    EXPECT_EQ(typeid(*vals), typeid(TTaggedMatrix));
    EXPECT_EQ(typeid(*vect), typeid(TTaggedMatrix));
    ASSERT_EQ(vals->Width(), 1);
    ASSERT_EQ(vals->Height(), 3);
    ASSERT_EQ(vect->Width(), 3);
    ASSERT_EQ(vect->Height(), 3);
    Values d = ElementsOf(*vals);
    // Column i of vect belongs to d[i]: for each row y the sum over x of A(y, x) * v(x) must equal
    // d[i] * v(y). kSym is stored by rows, so A(y, x) sits at 3 * y + x, while GetItems takes the
    // column first.
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t y = 0; y < 3; ++y) {
            double av = 0;
            for (int32_t x = 0; x < 3; ++x)
                av += kSym[3 * y + x] * vect->GetItems(i, x);
            EXPECT_NEAR(av, d[i] * vect->GetItems(i, y), 10 * kEps) << i;
        }
    // Sorting comes after the residual check, because it breaks the pairing of d[i] with column i.
    // The order in which the values arrive is not tested.
    std::sort(d.begin(), d.end());
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_NEAR(d[i], Values({1, 3, 4})[i], 10 * kEps);
    EXPECT_EQ(ElementsOf(*a), kSym);

    // The one-output forms give the same values.
    TDoubleMatrix* only = nullptr;
    ASSERT_EQ(a->SymEig(only), qlOk);
    IMatrix owned(only);
    EXPECT_EQ(ElementsOf(*owned), ElementsOf(*vals));
    IMatrix handle;
    ASSERT_EQ(a->SymEig(handle), qlOk);
    EXPECT_EQ(ElementsOf(*handle), ElementsOf(*vals));

    // The out handle may be the matrix's only one.
    IMatrix self(new TDoubleMatrix(kSym, 3, 3));
    // The handle is source and destination at once, so the input has to last until the values are
    // found.
    ASSERT_EQ(self->SymEig(self), qlOk);
    EXPECT_EQ(ElementsOf(*self), ElementsOf(*vals));
}

TEST(MatrixEig, RotationPairConventions) {
    // [[0, -1], [1, 0]]: +-i; vectors (+1, -1), values only (-1, +1).
    IMatrix rot(new TTaggedMatrix(Values{0, -1, 1, 0}, 2, 2));
    IMatrix vals, vect;
    // Column 0 of vals holds the real parts and column 1 the imaginary parts, one row per
    // eigenvalue, so +i is the row (0, 1).
    ASSERT_EQ(rot->Eig(vals, vect, false), qlOk);
    EXPECT_EQ(typeid(*vals), typeid(TTaggedMatrix));
    ASSERT_EQ(vals->Width(), 2);
    ASSERT_EQ(vals->Height(), 2);
    EXPECT_EQ(vals->GetItems(0, 0), 0.0);
    EXPECT_EQ(vals->GetItems(0, 1), 0.0);
    EXPECT_NEAR(vals->GetItems(1, 0), 1.0, kEps);
    EXPECT_NEAR(vals->GetItems(1, 1), -1.0, kEps);
    // Columns 0 and 1 are the real and imaginary part of the eigenvector of +i.
    const std::complex<double> v0(vect->GetItems(0, 0), vect->GetItems(1, 0));
    const std::complex<double> v1(vect->GetItems(0, 1), vect->GetItems(1, 1));
    EXPECT_LE(std::abs(-v1 - std::complex<double>(0, 1) * v0), 4 * kEps); // row 0: -v1 = i v0
    EXPECT_LE(std::abs(v0 - std::complex<double>(0, 1) * v1), 4 * kEps);  // row 1: v0 = i v1
    // The zero vector would pass both equations, so its size is checked too.
    EXPECT_GT(std::abs(v0) + std::abs(v1), 0.5);

    IMatrix only;
    ASSERT_EQ(rot->Eig(only), qlOk);
    ASSERT_EQ(only->Width(), 2);
    // Without vectors the pair comes in the opposite order, -i first. Code that reads the sign by
    // row must know which form it called.
    EXPECT_NEAR(only->GetItems(1, 0), -1.0, kEps);
    EXPECT_NEAR(only->GetItems(1, 1), 1.0, kEps);

    IMatrix normed;
    ASSERT_EQ(rot->Eig(vals, normed, true), qlOk);
    // With true as the last argument the vectors are scaled. Entry y of the complex vector has the
    // modulus hypot(re, im), with re in column 0 and im in column 1, and the largest modulus must
    // be 1.
    double largest = 0;
    for (int32_t y = 0; y < 2; ++y)
        largest = std::max(largest, std::hypot(normed->GetItems(0, y), normed->GetItems(1, y)));
    EXPECT_NEAR(largest, 1.0, 2 * kEps);
}

TEST(MatrixEig, WindowAwayFromTheOriginAndInputKept) {
    // Upper triangular: eigenvalues are the diagonal 3, -1, 2.
    const Values tri = {3, 5, -2, 0, -1, 4, 0, 0, 2};
    IMatrix a = InWindow(tri);
    TDoubleMatrix *vals = nullptr, *vect = nullptr;
    ASSERT_EQ(a->Eig(vals, vect, true), qlOk);
    IMatrix V(vals), Z(vect);
    EXPECT_EQ(typeid(*Z), typeid(TTaggedMatrix));
    Values wr;
    for (int32_t i = 0; i < 3; ++i) {
        wr.push_back(V->GetItems(0, i));
        // The eigenvalues are real, so the imaginary column is exactly 0 and each column of Z is
        // an eigenvector by itself, not half of a pair.
        EXPECT_EQ(V->GetItems(1, i), 0.0);
        double largest = 0;
        for (int32_t y = 0; y < 3; ++y) {
            double av = 0;
            for (int32_t x = 0; x < 3; ++x)
                av += tri[3 * y + x] * Z->GetItems(i, x);
            EXPECT_NEAR(av, wr[i] * Z->GetItems(i, y), 20 * kEps) << i;
            largest = std::max(largest, std::fabs(Z->GetItems(i, y)));
        }
        // No tolerance here: normalizing makes the largest entry exactly 1 in size.
        EXPECT_EQ(largest, 1.0);
    }
    std::sort(wr.begin(), wr.end());
    EXPECT_EQ(wr, (Values{-1, 2, 3}));
    EXPECT_EQ(ElementsOf(*a), tri);
    IMatrix only;
    ASSERT_EQ(a->Eig(only), qlOk);
    Values wr2;
    for (int32_t i = 0; i < 3; ++i)
        wr2.push_back(only->GetItems(0, i));
    std::sort(wr2.begin(), wr2.end());
    EXPECT_EQ(wr2, wr);
}

TEST(MatrixEig, ZeroMatrixHasNoEigenvectorsButZeroValues) {
    for (int32_t n : {1, 3}) {
        IMatrix zero(new TDoubleMatrix(n, n, 0.0));
        IMatrix vals(new TDoubleMatrix()), vect(new TDoubleMatrix());
        EXPECT_EQ(zero->Eig(vals, vect, true), qlMatrixError);
        EXPECT_FALSE(vals);
        EXPECT_FALSE(vect);
        // The raw outputs start as borrowed, non-null addresses, so a null afterwards shows that
        // the call cleared them.
        TDoubleMatrix *rv = zero.get(), *rz = zero.get();
        EXPECT_EQ(zero->Eig(rv, rz, false), qlMatrixError);
        EXPECT_EQ(rv, nullptr);
        EXPECT_EQ(rz, nullptr);
        ASSERT_EQ(zero->Eig(vals), qlOk);
        // Without vectors the same matrix succeeds, with n real and n imaginary parts, 2 * n
        // zeros. SymEig has no imaginary column and gives n.
        EXPECT_EQ(ElementsOf(*vals), Values(2 * size_t(n), 0.0));
        ASSERT_EQ(zero->SymEig(vals, vect), qlOk);
        EXPECT_EQ(ElementsOf(*vals), Values(n, 0.0));
    }
    IMatrix one(new TDoubleMatrix(Values{-3}, 1, 1));
    IMatrix vals, vect;
    ASSERT_EQ(one->Eig(vals, vect, false), qlOk);
    EXPECT_EQ(ElementsOf(*vals), (Values{-3, 0}));
    EXPECT_EQ(ElementsOf(*vect), Values{1});
}

TEST(MatrixEig, NoConvergenceLeavesNoResults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    IMatrix a(new TDoubleMatrix(Values{1, nan, 2, nan, 3, 0, 2, 0, 1}, 3, 3));
    IMatrix vals(new TDoubleMatrix()), vect(new TDoubleMatrix());
    EXPECT_EQ(a->SymEig(vals, vect), qlNoConverge);
    EXPECT_FALSE(vals);
    EXPECT_FALSE(vect);
    // The failed call emptied vals, so it gets a new matrix before the next one; otherwise the
    // null check would prove nothing.
    vals = IMatrix(new TDoubleMatrix());
    EXPECT_EQ(a->SymEig(vals), qlNoConverge);
    EXPECT_FALSE(vals);
    vals = IMatrix(new TDoubleMatrix());
    EXPECT_EQ(a->Eig(vals, vect, true), qlNoConverge);
    EXPECT_FALSE(vals);
    EXPECT_FALSE(vect);
    vals = IMatrix(new TDoubleMatrix());
    EXPECT_EQ(a->Eig(vals), qlNoConverge);
    EXPECT_FALSE(vals);
}

TEST(MatrixEig, OnlySquareMatrices) {
    IMatrix wide(new TDoubleMatrix(3, 2, 1.0));
    IMatrix empty(new TDoubleMatrix());
    empty->Clear();
    const std::string sym = "Eigenvalue calculation only allowed on square matrices";
    const std::string gen = "Eigenvalues are only defined for square matrices";
    // The empty matrix gives the same message as the 3 x 2 one, not one about missing data.
    for (const IMatrix& m : {wide, empty}) {
        IMatrix vals, vect;
        TDoubleMatrix *rv = nullptr, *rz = nullptr;
        // msg refers to sym or gen, which outlive the table. The lambdas capture by reference, so
        // they see the outputs as they are set right before call() and not as they were when the
        // table was built.
        struct TCall {
            const std::string& msg;
            bool handles; // the IMatrix forms
            std::function<void()> call;
        };
        const TCall calls[] = {
            {sym, true, [&] { m->SymEig(vals, vect); }},    {sym, true, [&] { m->SymEig(vals); }},
            {sym, false, [&] { m->SymEig(rv, rz); }},       {sym, false, [&] { m->SymEig(rv); }},
            {gen, true, [&] { m->Eig(vals, vect, true); }}, {gen, true, [&] { m->Eig(vals); }},
            {gen, false, [&] { m->Eig(rv, rz, false); }},   {gen, false, [&] { m->Eig(rv); }},
        };
        for (const auto& [msg, handles, call] : calls) {
            // Out parameters that held something before: null after the error.
            vals = IMatrix(new TDoubleMatrix());
            vect = IMatrix(new TDoubleMatrix());
            rv = rz = m.get();
            try {
                call();
                ADD_FAILURE() << "no exception, expected " << msg;
            } catch (const EBaseMatrixException& e) {
                EXPECT_EQ(e.what(), msg);
            }
            // The second output is left out, because the one-output forms never receive it.
            if (handles) {
                EXPECT_FALSE(vals);
            } else {
                EXPECT_EQ(rv, nullptr);
            }
        }
    }
}

} // namespace
} // namespace voralin
