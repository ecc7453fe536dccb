// TThreadedMatrix against TDoubleMatrix on the same input: every overridden method over shapes
// on both sides of the stay-on-caller sizes, widths that are no multiple of 4 and windows; the
// class of its results; its own checks and failures.
#include "voralin/matrix/ThreadedMatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/DenseMatrix.h"
#include "support/DenseRef.h"
#include "support/ExpectAssertion.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/matrix/BinaryPersistence.h"

namespace voralin::testing {
namespace {

// The matrix of the class, holding d in a window at (2, 1) of a larger matrix when windowed.
TOwned Make(TDoubleMatrixClass cls, const TDense& d, bool windowed) {
    // The elements go in as one block with no margin, so the window is the whole matrix.
    if (!windowed) return TOwned(cls->Create(std::span<const double>(d.v), d.w, d.h));
    // The margin is 2 columns left, 3 right, 1 row above and 2 below: a 13 x 9 input sits in an 18
    // x 12 matrix. Its 7.0s show up in the comparison if only one class reads beyond the window.
    TOwned m(cls->Create(d.w + 5, d.h + 3, 7.0));
    for (int32_t y = 0; y < d.h; ++y)
        for (int32_t x = 0; x < d.w; ++x)
            m->SetItems(x + 2, y + 1, d(x, y));
    // The window is set only after the elements are written, because SetItems counts from the
    // window once there is one: the x + 2, y + 1 offsets above need the full matrix.
    m->SetSubMatrix(2, 1, d.w, d.h);
    return m;
}

// A null pointer gives false, and a class derived from TThreadedMatrix would pass as well.
bool IsThreaded(const TDoubleMatrix* m) {
    return dynamic_cast<const TThreadedMatrix*>(m) != nullptr;
}

// What a case produced: matrices (the receiver's window included) and numbers.
struct TOutcome {
    // Dense copies in the order they were added. The two classes' outcomes are compared index by
    // index, so a case must add the same results in the same order for both.
    std::vector<TDense> mats;
    std::vector<double> nums;
    bool allThreaded = true;

    // The fatal assertion leaves only this function, not the test: after a null result the case
    // runs on with one entry fewer, which the comparison of sizes then notices.
    void Add(const TDoubleMatrix* m) {
        ASSERT_NE(m, nullptr);
        mats.push_back(ToDense(*m));
        allThreaded = allThreaded && IsThreaded(m);
    }
    // Takes ownership of m. The dense copy made by Add outlives the matrix, which is released on
    // return.
    void Take(TDoubleMatrix* m) {
        TOwned owned(m);
        Add(owned.get());
    }
};

void Negate(double& v) {
    v = -v;
}

// Holds no state, so several pool threads may call one object at the same time. RunRef squares the
// value instead of negating it.
struct TNegator {
    void Run(double& v) { v = -v; }
    void RunRef(double& v, const PDouble, int32_t, int32_t, int32_t) { v = v * v; }
};

void Double(double& v, const PDouble, int32_t, int32_t, int32_t) {
    v = 2 * v;
}

// One row of the method table. run is called once per class with freshly made matrices of that
// class; cls is there for cases that must create a destination of their own.
struct TMethodCase {
    const char* name;
    // a: w x h; b: w x h; the receiver may be changed.
    std::function<void(TDoubleMatrix& a, const TDoubleMatrix& b, TDoubleMatrixClass cls,
                       TOutcome& out)>
        run;
};

// Each name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. The cases keep pointers into this table, which therefore has to outlive them.
const TMethodCase kMethods[] = {
    {"Add", [](auto& a, auto& b, auto, auto& o) { o.Take(a.Add(b)); }},
    {"Sub", [](auto& a, auto& b, auto, auto& o) { o.Take(a.Sub(b)); }},
    {"AddInplace",
     [](auto& a, auto& b, auto, auto& o) {
         a.AddInplace(b);
         o.Add(&a);
     }},
    {"SubInPlace",
     [](auto& a, auto& b, auto, auto& o) {
         a.SubInPlace(b);
         o.Add(&a);
     }},
    {"AddAndScale", [](auto& a, auto&, auto, auto& o) { o.Take(a.AddAndScale(0.5, -2.0)); }},
    {"Reciprocal", [](auto& a, auto&, auto, auto& o) { o.Take(a.Reciprocal()); }},
    {"AssignScaledDiffMult",
     [](auto& a, auto& b, auto, auto& o) {
         // The receiver is also the first operand and b is passed twice, so the case covers a
         // destination that overlaps its input.
         a.AssignScaledDiffMult(0.3, a, b, b);
         o.Add(&a);
     }},
    {"MedianRows", [](auto& a, auto&, auto, auto& o) { o.Take(a.Median(true)); }},
    {"MedianColumns", [](auto& a, auto&, auto, auto& o) { o.Take(a.Median(false)); }},
    {"SortRows",
     [](auto& a, auto&, auto, auto& o) {
         a.SortInPlace(true);
         o.Add(&a);
     }},
    {"SortColumns", [](auto& a, auto&, auto, auto& o) { o.Take(a.Sort(false)); }},
    {"FuncPlain", [](auto& a, auto&, auto, auto& o) { o.Take(a.ElementwiseFunc(&Negate)); }},
    {"FuncObject",
     [](auto& a, auto&, auto, auto& o) {
         TNegator n;
         // The bound callback refers to n, which has to live until the call returns.
         a.ElementwiseFuncInPlace(TMatrixObjFunc::Bind<&TNegator::Run>(&n));
         o.Add(&a);
     }},
    // The matrix-reference kinds count x and y from their chunk (the chunked routines' tests
    // show how): these callbacks use the value alone, which both classes give alike.
    {"FuncMatrixReference",
     [](auto& a, auto&, auto, auto& o) {
         // The copying form runs first and must leave the receiver alone. An element 3 gives 6 in
         // both results; had the first call changed a, the second would give 12.
         o.Take(a.ElementwiseFunc(TMatrixMtxRefFunc(&Double)));
         a.ElementwiseFuncInPlace(TMatrixMtxRefFunc(&Double));
         o.Add(&a);
     }},
    {"FuncObjectMatrixReference",
     [](auto& a, auto&, auto, auto& o) {
         TNegator n;
         const auto f = TMatrixMtxRefObjFunc::Bind<&TNegator::RunRef>(&n);
         o.Take(a.ElementwiseFunc(f));
         a.ElementwiseFuncInPlace(f);
         o.Add(&a);
     }},
    {"FuncClosureMatrixReference",
     [](auto& a, auto&, auto, auto& o) {
         auto f = TMatrixMtxRefFuncRef::Make(
             [](double& v, const PDouble, int32_t, int32_t, int32_t) { v = v - 1.0; });
         o.Take(a.ElementwiseFunc(f));
         a.ElementwiseFuncInPlace(f);
         o.Add(&a);
     }},
    {"FuncLambda",
     [](auto& a, auto&, auto, auto& o) {
         // Captured by value and only read, so the closure can run on several threads at once.
         const double shift = 0.25;
         a.ElementwiseFuncInPlace([shift](double& v) { v = v * v + shift; });
         o.Add(&a);
     }},
    {"FuncClosure",
     [](auto& a, auto&, auto, auto& o) {
         o.Take(a.ElementwiseFunc(TMatrixFuncRef::Make([](double& v) { v = std::exp(v); })));
     }},
    {"Mult",
     [](auto& a, auto& b, auto, auto& o) {
         // a and b are both w x h, so b is transposed to make its height equal a's width. The
         // product is h x h: 2 x 2 for the shape 129 x 2, but 129 x 129 for 2 x 129.
         IMatrix bt(b.Transpose());
         o.Take(a.Mult(*bt));
     }},
    {"MultByColumn",
     [](auto& a, auto& b, auto, auto& o) {
         // The first column of the transposed b is w high, matching a's width, so the right
         // operand is a single column and the product is one wide and h high.
         IMatrix col(b.Transpose());
         col->SetSubMatrix(0, 0, 1, col->Height());
         IMatrix packed(col->Clone());
         o.Take(a.Mult(*packed));
     }},
    {"MultT1", [](auto& a, auto& b, auto, auto& o) { o.Take(a.MultT1(b)); }},
    {"MultT2", [](auto& a, auto& b, auto, auto& o) { o.Take(a.MultT2(b)); }},
    {"MultTo",
     [](auto& a, auto& b, auto cls, auto& o) {
         IMatrix bt(b.Transpose());
         // Filled with 3.0 rather than zeros, so an element that the product fails to write or
         // merely adds to differs from the plain result.
         IMatrix dest(cls->Create(a.Height(), a.Height(), 3.0));
         a.MultTo(*bt, *dest);
         o.Add(dest.get());
     }},
    {"MultT2To",
     [](auto& a, auto& b, auto cls, auto& o) {
         // One column wider than the product, with the window starting at column 1. Column 0 must
         // keep its 3.0.
         IMatrix dest(cls->Create(b.Height() + 1, a.Height(), 3.0));
         dest->SetSubMatrix(1, 0, b.Height(), a.Height());
         a.MultT2To(b, *dest);
         // Widens the view again so that column 0 is compared too; a write left of the window
         // would otherwise go unseen.
         dest->UseFullMatrix();
         o.Add(dest.get());
     }},
};

struct TShape {
    int32_t w, h;
};

// Around 128 (arithmetic) and the processor count (callbacks, sorts, medians); long and wide.
const TShape kShapes[] = {{127, 127}, {129, 2}, {2, 129}, {130, 131}, {13, 9},
                          {9, 13},    {17, 16}, {3, 400}, {400, 3},   {1, 1}};

struct TCase {
    const TMethodCase* method;
    TShape shape;
    bool windowed;
};

// The full product of methods, shapes and the two window settings: 10 shapes give 20 cases for
// each method.
std::vector<TCase> AllCases() {
    std::vector<TCase> cases;
    for (const TMethodCase& m : kMethods)
        for (const TShape& s : kShapes)
            for (bool windowed : {false, true})
                cases.push_back({&m, s, windowed});
    return cases;
}

class ThreadedMatrixMethods : public ::testing::TestWithParam<TCase> {
protected:
    // One pool serves the whole suite instead of being started for each case. It is finalized at
    // the end, so that the tests without a pool do not find one left over.
    static void SetUpTestSuite() { TThreadedMatrix::InitThreadPool(); }
    static void TearDownTestSuite() { TThreadedMatrix::FinalizeThreadPool(); }
};

// Runs the case once per class on equal input and takes the plain class's outcome as the
// reference.
TEST_P(ThreadedMatrixMethods, EqualThePlainClassAndYieldThreadedMatrices) {
    const TCase& c = GetParam();
    // Drawn once, outside the loop, with fixed seeds: both classes get the same elements and a
    // failure can be repeated.
    const TDense a = Random(c.shape.w, c.shape.h, 11);
    const TDense b = Random(c.shape.w, c.shape.h, 12);
    TOutcome plain, threaded;
    for (TOutcome* out : {&plain, &threaded}) {
        const TDoubleMatrixClass cls =
            out == &plain ? TDoubleMatrix::ClassType() : TThreadedMatrix::ClassType();
        // Made anew in each pass, since the method may change its receiver.
        TOwned ma = Make(cls, a, c.windowed), mb = Make(cls, b, c.windowed);
        c.method->run(*ma, *mb, cls, *out);
    }
    EXPECT_TRUE(threaded.allThreaded);
    // Fatal, because the loop below indexes both lists by the plain one's size.
    ASSERT_EQ(plain.mats.size(), threaded.mats.size());
    // The bound is absolute and grows with the longer side: 1e-13 for 1 x 1, 4e-11 for 3 x 400.
    for (size_t i = 0; i < plain.mats.size(); ++i) {
        const TDense& p = plain.mats[i];
        const TDense& t = threaded.mats[i];
        ASSERT_EQ(p.w, t.w);
        ASSERT_EQ(p.h, t.h);
        // Element-wise results are exact; products may sum in another order.
        EXPECT_LE(MaxAbsDiff(p, t), 1e-13 * std::max(c.shape.w, c.shape.h));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ThreadedMatrixMethods, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                             const TCase& c = info.param;
                             // Gives names such as "Add_129x2" and "Add_129x2_Window"; the suffix
                             // keeps the two window settings apart.
                             return std::string(c.method->name) + "_" + std::to_string(c.shape.w) +
                                    "x" + std::to_string(c.shape.h) + (c.windowed ? "_Window" : "");
                         });

// ---- the decompositions ----

class ThreadedMatrixLinAlg : public ::testing::TestWithParam<TShape> {
protected:
    static void SetUpTestSuite() { TThreadedMatrix::InitThreadPool(); }
    static void TearDownTestSuite() { TThreadedMatrix::FinalizeThreadPool(); }
};

// A well-conditioned square matrix of the shape's width (SPD when symmetrised).
TDense WellConditioned(int32_t n, uint32_t seed) {
    // The diagonal is raised by n, in step with the number of other elements in its row: for n =
    // 150 each diagonal element grows by 150 and the rest stay as drawn.
    TDense m = Random(n, n, seed);
    for (int32_t i = 0; i < n; ++i)
        m(i, i) += n;
    return m;
}

// Both classes through the same method; the threaded results are threaded matrices and equal
// the plain ones to rounding (the same algorithm with other products).
TEST_P(ThreadedMatrixLinAlg, DecompositionsEqualThePlainClass) {
    const TShape s = GetParam();
    const TDense rect = Random(s.w, s.h, 21);
    const TDense sq = WellConditioned(s.w, 22);
    // A nonsingular matrix multiplied by its own transpose is symmetric and positive definite,
    // which Cholesky requires.
    TDense spd = Mul(Transposed(sq), sq);
    // Three right-hand sides at once, each as high as the square matrix.
    const TDense rhs = Random(3, s.w, 23);
    const TDense col = Random(1, std::max(s.w, s.h), 24);
    TOutcome out[2];
    for (int k = 0; k < 2; ++k) {
        const TDoubleMatrixClass cls =
            k == 0 ? TDoubleMatrix::ClassType() : TThreadedMatrix::ClassType();
        TOutcome& o = out[k];
        TOwned R = Make(cls, rect, false), A = Make(cls, sq, false), S = Make(cls, spd, false);
        TOwned B = Make(cls, rhs, false);
        o.Take(A->SolveLinEQ(*B, 1));
        o.Take(A->Invert());
        {
            // InvertInPlace overwrites its receiver, so it works on a clone; A is still needed for
            // the calls that follow.
            TOwned inPlace(A->Clone());
            ASSERT_EQ(inPlace->InvertInPlace(), leOk);
            o.Add(inPlace.get());
            TDoubleMatrix* inv = nullptr;
            ASSERT_EQ(A->Invert(inv), leOk);
            o.Take(inv);
        }
        // Scaled to a diagonal near 1, so that the determinant stays in range.
        TOwned scaled(A->Scale(1.0 / s.w));
        // Unscaled, 260 diagonal elements of around 260 would multiply to about 1e628, far beyond
        // the largest double, near 1.8e308.
        o.nums.push_back(scaled->Determinant());
        TDoubleMatrix* chol = nullptr;
        ASSERT_EQ(S->Cholesky(chol), crOk);
        o.Take(chol);
        TDoubleMatrix *u = nullptr, *v = nullptr, *w = nullptr;
        ASSERT_EQ(R->SVD(u, v, w), srOk);
        // Singular vectors are determined up to sign; their products with the values are not.
        TOwned U(u), V(v), W(w);
        // The values can be compared directly. For the vectors a flipped sign cancels in the
        // product: (-u) * s * (-v) equals u * s * v.
        o.Add(W.get());
        IMatrix uw(U->Mult(*W));
        o.Take(uw->Mult(*V));
        // U and V are not among the compared matrices, so their class has to be checked here.
        o.allThreaded = o.allThreaded && IsThreaded(U.get()) && IsThreaded(V.get());
        TDoubleMatrix *q = nullptr, *r = nullptr;
        // Q and R are compared element by element, so both classes must also arrive at the same
        // signs.
        ASSERT_EQ(R->QRFull(q, r), qrOK);
        o.Take(q);
        o.Take(r);
        TDoubleMatrix *decomposed = nullptr, *tau = nullptr;
        ASSERT_EQ(R->QR(decomposed, tau), qrOK);
        o.Take(decomposed);
        o.Take(tau);
        // Least squares needs at least as many rows as columns. The shape 260 x 130 skips this for
        // both classes, which keeps their lists equally long.
        if (s.h >= s.w) {
            TOwned bcol = Make(cls, col, false);
            bcol->SetSubMatrix(0, 0, 1, s.h);
            TOwned b(bcol->Clone());
            TDoubleMatrix* x = nullptr;
            ASSERT_EQ(R->SolveLeastSquares(x, *b), qrOK);
            o.Take(x);
        }
    }
    EXPECT_TRUE(out[1].allThreaded);
    ASSERT_EQ(out[0].mats.size(), out[1].mats.size());
    // For 140 x 300 this is 3e-9. It is scaled by 1 plus the largest element of the plain result,
    // so it is relative for large results and still leaves room when all elements are near zero.
    const double tol = 1e-11 * std::max(s.w, s.h);
    for (size_t i = 0; i < out[0].mats.size(); ++i)
        EXPECT_LE(MaxAbsDiff(out[0].mats[i], out[1].mats[i]), tol * (1 + MaxAbs(out[0].mats[i])))
            << "result " << i;
    EXPECT_NEAR(out[0].nums[0], out[1].nums[0], tol * std::abs(out[0].nums[0]));
}

// Small ones stay with the single-threaded routines; from 128 (SVD) and beyond 192 columns
// (least squares) the threaded ones run.
INSTANTIATE_TEST_SUITE_P(Shapes, ThreadedMatrixLinAlg,
                         ::testing::Values(TShape{20, 30}, TShape{150, 150}, TShape{140, 300},
                                           TShape{200, 220}, TShape{260, 130}),
                         [](const ::testing::TestParamInfo<TShape>& info) {
                             return std::to_string(info.param.w) + "x" +
                                    std::to_string(info.param.h);
                         });

// ---- the class's own checks and failures ----

class ThreadedMatrixChecks : public ::testing::Test {
protected:
    void SetUp() override { TThreadedMatrix::InitThreadPool(); }
    void TearDown() override { TThreadedMatrix::FinalizeThreadPool(); }
};

TEST_F(ThreadedMatrixChecks, ShapeAndStateErrorsCarryTheirMessages) {
    // Both hold 12 elements, so comparing element counts alone would not catch the mismatch.
    TThreadedMatrix m(4, 3, 1.0), other(3, 4, 1.0);
    ExpectAssertion([&] { m.AddInplace(other); }, "Matrix dimensions do not match");
    ExpectAssertion([&] { m.SubInPlace(other); }, "Matrix dimensions do not match");
    // The result goes into an owner so that it is freed should the call return instead of failing.
    ExpectAssertion([&] { TOwned r(m.Add(other)); }, "Dimension error");
    ExpectAssertion([&] { TOwned r(m.Sub(other)); }, "Dimension error");
    TThreadedMatrix column(1, 5, 1.0);
    ExpectAssertion([&] { TOwned r(m.Mult(column)); }, "Dimension error");

    TThreadedMatrix windowed(6, 6, 1.0);
    // The 4 x 4 window fits the 4 x 4 operand, which leaves the window itself as the only reason
    // to refuse.
    windowed.SetSubMatrix(1, 1, 4, 4);
    TThreadedMatrix square(4, 4, 1.0);
    try {
        windowed.MultInPlace(square);
        ADD_FAILURE() << "no error";
    } catch (const EBaseMatrixException& e) {
        EXPECT_STREQ(e.what(), "Operation only allowed on full matrices");
    }

    TThreadedMatrix empty;
    empty.Clear();
    ExpectAssertion([&] { empty.AddAndScaleInPlace(1.0, 2.0); }, "No data assigned");
    ExpectAssertion([&] { empty.ElementwiseFuncInPlace(&Negate); }, "No data assigned");
    EXPECT_THROW(TOwned(empty.Median(true)), EBaseMatrixException);
    EXPECT_THROW(empty.SortInPlace(true), EBaseMatrixException);

    // b has the same height as the matrix, so only the height of 2 being below the width of 3 can
    // cause the error.
    TThreadedMatrix wide(3, 2, 1.0), b(1, 2, 1.0);
    TDoubleMatrix* x = nullptr;
    try {
        wide.SolveLeastSquares(x, b);
        ADD_FAILURE() << "no error";
    } catch (const EBaseMatrixException& e) {
        EXPECT_STREQ(e.what(), "Height must be at least width");
    }
    EXPECT_EQ(x, nullptr);
}

TEST_F(ThreadedMatrixChecks, NumericalFailuresAreReportedAsThePlainClassReportsThem) {
    // Not positive definite: no factor.
    TThreadedMatrix indefinite({1.0, 2.0, 2.0, 1.0}, 2, 2);
    // Starts as a non-null address that is never dereferenced, so the null check below proves that
    // the failing call cleared it. The matrix has determinant 1 - 4 = -3, hence one negative
    // eigenvalue.
    TDoubleMatrix* chol = reinterpret_cast<TDoubleMatrix*>(&indefinite);
    EXPECT_EQ(indefinite.Cholesky(chol), crNoPositiveDefinite);
    EXPECT_EQ(chol, nullptr);
    // Singular, large enough to take the threaded LU.
    TThreadedMatrix singular(300, 300, 1.0);
    // With all elements 1.0, the first elimination step leaves exactly 1 - 1 = 0 everywhere else,
    // so no rounding hides the singularity.
    try {
        TOwned inv(singular.Invert());
        ADD_FAILURE() << "no error";
    } catch (const ELinEQSingularException& e) {
        EXPECT_STREQ(e.what(), "Singular matrix");
    }
    TDoubleMatrix* inv = reinterpret_cast<TDoubleMatrix*>(&singular);
    EXPECT_EQ(singular.Invert(inv), leSingular);
    EXPECT_EQ(inv, nullptr);
    // A failed inversion in place must leave the elements as they were; the next line samples one,
    // and the determinant is then taken from the same matrix.
    EXPECT_EQ(singular.InvertInPlace(), leSingular);
    EXPECT_EQ(singular.GetItems(17, 3), 1.0);
    EXPECT_EQ(singular.Determinant(), 0.0);
}

TEST_F(ThreadedMatrixChecks, CallbackExceptionsReachTheCallerAndTheCopyIsFreed) {
    TThreadedMatrix m(40, 300, 1.0);
    auto failing = TMatrixFuncRef::Make([](double& v) {
        if (v > 1.5) throw std::runtime_error("callback failed");
        v = v + 1.0;
    });
    // The one element above 1.5, hence the one that makes the callback throw; the others go from
    // 1.0 to 2.0.
    m.SetItems(7, 250, 2.0);
    EXPECT_THROW(TOwned(m.ElementwiseFunc(failing)), std::runtime_error);
    // This call may have changed part of m by the time it throws, so m is not read afterwards.
    try {
        m.ElementwiseFuncInPlace(failing);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "callback failed");
    }
}

TEST_F(ThreadedMatrixChecks, EveryMatrixItReturnsIsThreaded) {
    TThreadedMatrix m(5, 4, 2.0);
    for (TDoubleMatrix* r :
         {m.Add(m), m.Transpose(), m.Clone(), m.Scale(2.0), m.Mean(true), m.ElementWiseMult(m)}) {
        // Owned before the check; the check is not fatal, so the loop goes on and frees the
        // remaining results too.
        TOwned owned(r);
        EXPECT_TRUE(IsThreaded(r));
    }
    EXPECT_EQ(m.ResultClass(), TThreadedMatrix::ClassType());
    EXPECT_EQ(m.ClassIdentifier(), "TMTX");
}

// Stored as "TMTX" and read back as a threaded matrix with its elements and window.
TEST_F(ThreadedMatrixChecks, PersistsUnderItsOwnIdentifier) {
    TThreadedMatrix m(std::initializer_list<double>{1, 2, 3, 4, 5, 6}, 3, 2);
    // The rows are 1 2 3 and 4 5 6, so the window shows 2 3 and 5 6. Element (1, 1) is 6 through
    // it but 5 in the full matrix, which tells whether the window was restored.
    m.SetSubMatrix(1, 0, 2, 2);
    std::stringstream stream;
    m.SaveToStream(stream, TBinaryWriter::ClassType());
    TBinaryReader reader;
    const TRef<TBaseMathPersistence> loaded(reader.LoadFromStream(stream));
    // Borrowed from loaded, and valid only while that reference is held.
    auto* back = dynamic_cast<TThreadedMatrix*>(loaded.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Width(), 2);
    EXPECT_EQ(back->GetItems(1, 1), 6.0);
}

// Without the pool small work still runs on the calling thread; anything split says what is
// missing.
TEST(ThreadedMatrixWithoutPool, SmallWorkRunsLargeWorkNeedsThePool) {
    // A plain TEST without a fixture, so no pool is started. 10 x 10 stays on the caller, while
    // 200 x 200 below is past the 128 limit and gets split.
    TThreadedMatrix small(10, 10, 1.0);
    small.AddInplace(small);
    EXPECT_EQ(small.GetItems(3, 3), 2.0);
    TThreadedMatrix large(200, 200, 1.0);
    ExpectAssertion([&] { large.AddInplace(large); },
                    "Error thread pool not initialized. Call InitMtxThreadPool first");
}

} // namespace
} // namespace voralin::testing
