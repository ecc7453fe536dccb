// TDoubleMatrix::Cholesky.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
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

// Appends each reported value, so a test can compare the whole sequence and not just its end.
// Callback binds to this object's address, so the log has to stay alive and in place while the
// matrix may still report.
struct TProgressLog {
    std::vector<int32_t> values;
    void Report(int32_t p) { values.push_back(p); }
    TLinEquProgress Callback() { return TLinEquProgress::Bind<&TProgressLog::Report>(this); }
};

// [[4, 2, 2], [2, 10, 7], [2, 7, 21]] = L·Lᵀ with L = [[2, 0, 0], [1, 3, 0], [1, 2, 4]].
const Values kSpd = {4, 2, 2, 2, 10, 7, 2, 7, 21};
const Values kFactor = {2, 0, 0, 1, 3, 0, 1, 2, 4};

TEST(MatrixCholesky, FactorWithZerosAboveTheDiagonal) {
    IMatrix a(new TTaggedMatrix(kSpd, 3, 3));
    TProgressLog log;
    a->SetLineEQProgress(log.Callback());
    // The out pointer starts as the matrix's own address. Cholesky has to overwrite it without
    // releasing what it pointed to, since a is read again below.
    TDoubleMatrix* raw = a.get();
    ASSERT_EQ(a->Cholesky(raw), crOk);
    IMatrix L(raw);
    EXPECT_EQ(typeid(*L), typeid(TTaggedMatrix));
    EXPECT_EQ(ElementsOf(*L), kFactor);
    EXPECT_EQ(ElementsOf(*a), kSpd);
    EXPECT_EQ(log.values, (std::vector<int32_t>{0, 50, 100}));

    IMatrix handle;
    ASSERT_EQ(a->Cholesky(handle), crOk);
    EXPECT_EQ(ElementsOf(*handle), kFactor);

    // The out handle may be the matrix's only handle: "replace A by its factor".
    IMatrix self(new TDoubleMatrix(kSpd, 3, 3));
    // Source and destination are one object here, so the source may go away only after its factor
    // is complete.
    ASSERT_EQ(self->Cholesky(self), crOk);
    EXPECT_EQ(ElementsOf(*self), kFactor);
}

// The factor is the window's, also for a window away from the origin.
TEST(MatrixCholesky, WindowAwayFromTheOrigin) {
    // The window covers columns 2 to 4 and rows 1 to 3 of a block filled with -1. Reading from the
    // block's origin would take in a -1 and give another result.
    IMatrix big(new TDoubleMatrix(5, 4, -1.0));
    big->SetSubMatrix(2, 1, 3, 3);
    big->AssignSubMatrix(*IMatrix(new TDoubleMatrix(kSpd, 3, 3)));
    IMatrix L;
    ASSERT_EQ(big->Cholesky(L), crOk);
    EXPECT_EQ(L->FullWidth(), 3);
    EXPECT_EQ(ElementsOf(*L), kFactor);
}

TEST(MatrixCholesky, NotPositiveDefiniteGivesNoFactor) {
    // Three ways to fail: [[1, 2], [2, 1]] leaves 1 - 2 * 2 = -3 as its second pivot, [[1, 1], [1,
    // 1]] leaves 1 - 1 = 0, and the zero matrix has 0 as its first.
    for (const Values& v : {Values{1, 2, 2, 1}, Values{1, 1, 1, 1}, Values{0, 0, 0, 0}}) {
        IMatrix a(new TDoubleMatrix(v, 2, 2));
        TDoubleMatrix* raw = a.get();
        EXPECT_EQ(a->Cholesky(raw), crNoPositiveDefinite);
        EXPECT_EQ(raw, nullptr);
        IMatrix handle(new TDoubleMatrix());
        EXPECT_EQ(a->Cholesky(handle), crNoPositiveDefinite);
        EXPECT_FALSE(handle);
        EXPECT_EQ(ElementsOf(*a), v);
    }
}

// An empty window has no data to decompose; a non-empty one must be square.
TEST(MatrixCholesky, OnlyNonEmptySquareMatrices) {
    IMatrix wide(new TDoubleMatrix(3, 2, 1.0));
    IMatrix empty(new TDoubleMatrix());
    empty->Clear();
    IMatrix emptyWindow(new TDoubleMatrix(3, 3, 1.0));
    emptyWindow->SetSubMatrix(1, 1, 0, 0);
    const std::pair<IMatrix, const char*> cases[] = {
        {wide, "Cholesky decomposition is only allowed on square matrices"},
        {empty, "No data assigned"},
        {emptyWindow, "No data assigned"}};
    for (const auto& [m, message] : cases) {
        IMatrix L;
        try {
            m->Cholesky(L);
            ADD_FAILURE() << "no exception";
        } catch (const EBaseMatrixException& e) {
            EXPECT_STREQ(e.what(), message);
        }
        // The handle was empty before the call and stays so when it throws.
        EXPECT_FALSE(L);
    }
}

} // namespace
} // namespace voralin
