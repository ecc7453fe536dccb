/*
 * Checks the distances between all pairs of rows of a matrix, returned as one row vector of n(n -
 * 1)/2 elements in the order (0,1), (0,2), ..., (1,2), and so on. A table gives each metric its
 * two call forms and a naive reference, and the parameterised tests run the whole table over small
 * examples, several widths, windows and error cases. Those calls must leave the full matrix in
 * view, even when they throw, while the Mahalanobis form must leave a window as it found it.
 * Further tests relate the metrics to each other and check how the class is registered for
 * persistence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "support/TaggedMatrix.h"
#include "support/Whitened.h"
#include "voralin/analysis/Dist.h"
#include "voralin/core/StopCheck.h"
#include "voralin/matrix/Matrix.h"
#include "voralin/random/RandomEng.h"

using namespace voralin;
using voralin::testing::kTaggedMatrixClass;
using voralin::testing::TTaggedMatrix;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// The rows of a window as plain vectors: the input of the naive references.
using TRows = std::vector<std::vector<double>>;

// Reads through the current window, so a test must call it before a distance call that puts the
// full matrix back in view.
TRows RowsOf(const TDoubleMatrix& X) {
    TRows rows(X.Height(), std::vector<double>(X.Width()));
    for (int32_t y = 0; y < X.Height(); ++y)
        for (int32_t x = 0; x < X.Width(); ++x)
            rows[y][x] = X.GetItems(x, y);
    return rows;
}

// Unbiased variance of every column, two-pass.
std::vector<double> ColumnVariances(const TRows& rows) {
    // Needs at least one row for rows[0] and two for the divisor n - 1.
    const size_t n = rows.size(), d = rows[0].size();
    std::vector<double> var(d);
    for (size_t c = 0; c < d; ++c) {
        double mean = 0;
        for (const auto& r : rows)
            mean += r[c];
        mean /= n;
        double sq = 0;
        for (const auto& r : rows)
            sq += (r[c] - mean) * (r[c] - mean);
        var[c] = sq / (n - 1);
    }
    return var;
}

using TNaive = std::function<double(const std::vector<double>& u, const std::vector<double>& v,
                                    const std::vector<double>& colVar)>;

// A metric under test. The pointer returned by object belongs to the caller, while handle works on
// shared handles throughout. The naive reference gets the column variances whether or not its
// metric uses them.
struct TDistCase {
    const char* name;
    std::function<TDoubleMatrix*(TDoubleMatrix&)> object;
    std::function<IMatrix(const IMatrix&)> handle;
    TNaive naive;
    // Of the rows (0,0), (3,4), (6,8).
    std::vector<double> threeRows;
};

// Test names already say which member failed; print only that.
void PrintTo(const TDistCase& c, std::ostream* os) {
    *os << c.name;
}

// The term receives the signed difference, so a metric that needs the magnitude has to take it
// itself.
double SumOver(const std::vector<double>& u, const std::vector<double>& v,
               const std::function<double(double delta, size_t c)>& term) {
    double s = 0;
    for (size_t c = 0; c < u.size(); ++c)
        s += term(u[c] - v[c], c);
    return s;
}

// In the three-row example the pairs (0,1), (0,2), (1,2) differ by (3,4), (6,8), (3,4), from which
// every expected triple below follows; Euclid gives 5, 10, 5.
const TDistCase kCases[] = {
    {"Euclid",
     [](TDoubleMatrix& X) { return TDistance::EuclidPairDist(X); },
     [](const IMatrix& X) { return TDistance::EuclidPairDist(X); },
     [](const auto& u, const auto& v, const auto&) {
         return std::sqrt(SumOver(u, v, [](double e, size_t) { return e * e; }));
     },
     {5, 10, 5}},
    // Column variances 9 and 16.
    {"NormEuclid",
     [](TDoubleMatrix& X) { return TDistance::NormEuclidPairDist(X); },
     [](const IMatrix& X) { return TDistance::NormEuclidPairDist(X); },
     [](const auto& u, const auto& v, const auto& var) {
         // With variances 9 and 16 the first pair gives 9/9 + 16/16 = 2 and the second 36/9 +
         // 64/16 = 8, before the root.
         return std::sqrt(SumOver(u, v, [&](double e, size_t c) { return e * e / var[c]; }));
     },
     {std::sqrt(2.0), std::sqrt(8.0), std::sqrt(2.0)}},
    {"Abs",
     [](TDoubleMatrix& X) { return TDistance::AbsPairDist(X); },
     [](const IMatrix& X) { return TDistance::AbsPairDist(X); },
     [](const auto& u, const auto& v, const auto&) {
         return SumOver(u, v, [](double e, size_t) { return std::abs(e); });
     },
     {7, 14, 7}},
    {"MinkowskySquare",
     [](TDoubleMatrix& X) { return TDistance::MinkowskyPairDist(X, 2.0); },
     [](const IMatrix& X) { return TDistance::MinkowskyPairDist(X, 2.0); },
     [](const auto& u, const auto& v, const auto&) {
         // The Minkowski distance is the bare sum of powers with no root taken, so exponent 2
         // gives 25 and not 5.
         return SumOver(u, v, [](double e, size_t) { return e * e; });
     },
     {25, 100, 25}},
    {"MinkowskyNonInteger",
     [](TDoubleMatrix& X) { return TDistance::MinkowskyPairDist(X, 2.5); },
     [](const IMatrix& X) { return TDistance::MinkowskyPairDist(X, 2.5); },
     [](const auto& u, const auto& v, const auto&) {
         // The magnitude is taken first because std::pow of a negative base with a non-integer
         // exponent is NaN.
         return SumOver(u, v, [](double e, size_t) { return std::pow(std::abs(e), 2.5); });
     },
     {std::pow(3.0, 2.5) + std::pow(4.0, 2.5), std::pow(6.0, 2.5) + std::pow(8.0, 2.5),
      std::pow(3.0, 2.5) + std::pow(4.0, 2.5)}},
    {"Chebychev",
     [](TDoubleMatrix& X) { return TDistance::ChebychevPairDist(X); },
     [](const IMatrix& X) { return TDistance::ChebychevPairDist(X); },
     [](const auto& u, const auto& v, const auto&) {
         double m = 0;
         for (size_t c = 0; c < u.size(); ++c)
             m = std::max(m, std::abs(u[c] - v[c]));
         return m;
     },
     {4, 8, 4}},
};

// Fixture without state of its own; its static helpers hold the comparisons shared by the
// parameterised tests.
class PairDist : public ::testing::TestWithParam<TDistCase> {
protected:
    // Distances of the window of X against the naive double loop, pair (a, b) at pairs[k].
    static void ExpectNaive(TDoubleMatrix& result, const TRows& rows, const TNaive& naive,
                            const std::vector<std::pair<int, int>>& pairs) {
        const std::vector<double> var = ColumnVariances(rows);
        ASSERT_EQ(result.Height(), 1);
        ASSERT_EQ(result.Width(), static_cast<int32_t>(pairs.size()));
        // Rounding grows with the number of summed columns, so the tolerance does too: 8 epsilon
        // for one column, 264 for 33.
        const double tol = 8.0 * rows[0].size() * kEps;
        for (size_t k = 0; k < pairs.size(); ++k) {
            const double ref = naive(rows[pairs[k].first], rows[pairs[k].second], var);
            EXPECT_NEAR(result.GetItems(static_cast<int32_t>(k), 0), ref,
                        tol * std::max(1.0, std::abs(ref)))
                << "pair (" << pairs[k].first << ", " << pairs[k].second << ")";
        }
    }

    // Yields the condensed order: for n = 4 that is (0,1), (0,2), (0,3), (1,2), (1,3), (2,3).
    // Fewer than two rows give an empty list.
    static std::vector<std::pair<int, int>> AllPairs(int n) {
        std::vector<std::pair<int, int>> pairs;
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
                pairs.emplace_back(a, b);
        return pairs;
    }

    // The arguments are the size of the whole matrix. A window left behind would show as a smaller
    // size or a non-zero offset.
    static void ExpectFullView(const TDoubleMatrix& X, int32_t w, int32_t h) {
        EXPECT_EQ(X.Width(), w);
        EXPECT_EQ(X.Height(), h);
        EXPECT_EQ(X.OffsetX(), 0);
        EXPECT_EQ(X.OffsetY(), 0);
    }
};

TEST_P(PairDist, ThreeRowExample) {
    // A derived input class: the result is still a plain TDoubleMatrix row vector.
    TTaggedMatrix X({0, 0, 3, 4, 6, 8}, 2, 3);
    std::unique_ptr<TDoubleMatrix> d(GetParam().object(X));
    // typeid compares the exact dynamic type; a dynamic_cast would also accept the derived class.
    EXPECT_EQ(typeid(*d), typeid(TDoubleMatrix));
    ASSERT_EQ(d->Width(), 3);
    ASSERT_EQ(d->Height(), 1);
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ(d->GetItems(k, 0), GetParam().threeRows[k]) << "element " << k;
    ExpectFullView(X, 2, 3);
}

TEST_P(PairDist, CondensedOrderOfFourRows) {
    // Five columns: rows padded to eight doubles, so a row pointer that ignored the line width
    // would read the padding.
    std::unique_ptr<TDoubleMatrix> X(TDoubleMatrix::CreateRand(5, 4, raMersenneTwister, 17));
    const TRows rows = RowsOf(*X);
    std::unique_ptr<TDoubleMatrix> d(GetParam().object(*X));
    // The pairs are spelled out here, so the order is pinned without relying on AllPairs.
    ExpectNaive(*d, rows, GetParam().naive, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}});
    ExpectFullView(*X, 5, 4);
}

TEST_P(PairDist, NaiveLoopOverKernelWidths) {
    // One column and widths on both sides of the SIMD groups.
    for (int32_t w : {1, 2, 3, 15, 16, 17, 33}) {
        SCOPED_TRACE("width " + std::to_string(w));
        std::unique_ptr<TDoubleMatrix> X(TDoubleMatrix::CreateRand(w, 9, raMersenneTwister, w));
        for (int32_t y = 0; y < 9; ++y) // differences of both signs and sizes
            for (int32_t x = 0; x < w; ++x)
                X->SetItems(x, y, (X->GetItems(x, y) - 0.5) * (1 + x % 3));
        const TRows rows = RowsOf(*X);
        std::unique_ptr<TDoubleMatrix> d(GetParam().object(*X));
        ExpectNaive(*d, rows, GetParam().naive, AllPairs(9));
    }
}

TEST_P(PairDist, WindowedInputThroughTheHandle) {
    // The distances are those of the window's rows and columns; afterwards the full matrix is
    // in view again, seen through every handle.
    IMatrix X(TDoubleMatrix::CreateRand(6, 7, raMersenneTwister, 3));
    // The window starts at column 1, row 2 and is 4 wide and 4 high: columns 1 to 4 and rows 2 to
    // 5 of the 6 x 7 matrix.
    X->SetSubMatrix(1, 2, 4, 4);
    const TRows rows = RowsOf(*X);
    IMatrix viewer = X;
    IMatrix d = GetParam().handle(X);
    ExpectNaive(*d, rows, GetParam().naive, AllPairs(4));
    ExpectFullView(*viewer, 6, 7);

    // The object form on the same window gives the same vector.
    X->SetSubMatrix(1, 2, 4, 4);
    std::unique_ptr<TDoubleMatrix> again(GetParam().object(*X));
    EXPECT_EQ(again->SubMatrix(), d->SubMatrix());
    ExpectFullView(*X, 6, 7);
}

TEST_P(PairDist, FewerThanTwoRowsIsADimensionError) {
    // One row, alone or as a window: the error leaves the full matrix in view.
    IMatrix single(new TDoubleMatrix({1, 2, 3}, 3, 1));
    IMatrix windowed(TDoubleMatrix::CreateRand(3, 5, raMersenneTwister, 1));
    windowed->SetSubMatrix(0, 1, 3, 1);
    // The second member is the full height expected afterwards: the window shows one row, but its
    // matrix has five.
    for (const auto& [X, h] : {std::pair{single, 1}, std::pair{windowed, 5}}) {
        try {
            IMatrix d = GetParam().handle(X);
            FAIL() << "no exception for one row";
        } catch (const EBaseMatrixException& e) {
            EXPECT_EQ(e.Message(), "Dimension error");
        }
        ExpectFullView(*X, 3, h);
    }
}

// A stop check on the thread is asked before each row's pairs: one that throws abandons the walk
// with its exception, and the window is back in full view.
TEST_P(PairDist, AStopCheckAbandonsTheWalkBetweenRows) {
    IMatrix X(TDoubleMatrix::CreateRand(3, 8, raMersenneTwister, 5));
    X->SetSubMatrix(0, 1, 3, 6);
    int32_t asked = 0;
    // The check throws on its third call only, so a walk that swallowed the exception and went on
    // would push the count past 3. std::range_error shows that the caller's own exception type
    // comes through unchanged.
    const TStopCheckScope stop([&asked] {
        if (++asked == 3) throw std::range_error("stop");
    });
    EXPECT_THROW((void)GetParam().handle(X), std::range_error);
    EXPECT_EQ(asked, 3);
    ExpectFullView(*X, 3, 8);
}

TEST_P(PairDist, PairCountBeyond32BitsOverflows) {
    // 46342 * 46341 > 2^31 - 1; the check comes before any allocation of the result.
    IMatrix X(new TDoubleMatrix(1, 46343, 1.0));
    // 46342 rows are the fewest that overflow: 46342 * 46341 = 2,147,534,622 exceeds
    // 2,147,483,647, whereas 46341 * 46340 = 2,147,441,940 does not. The halved count,
    // 1,073,767,311, would fit, so the limit applies to the product before halving.
    X->SetSubMatrix(0, 1, 1, 46342);
    EXPECT_THROW({ IMatrix d = GetParam().handle(X); }, EIntOverflow);
    ExpectFullView(*X, 1, 46343);
}

INSTANTIATE_TEST_SUITE_P(Distances, PairDist, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TDistCase>& info) {
                             return info.param.name;
                         });

// ---- relations between the members ------------------------------------------------------------

TEST(PairDistRelations, MinkowskyOneAndTwoAreCityBlockAndSquaredEuclid) {
    IMatrix X(TDoubleMatrix::CreateRand(6, 8, raMersenneTwister, 8));
    IMatrix city = TDistance::AbsPairDist(X);
    IMatrix m1 = TDistance::MinkowskyPairDist(X, 1.0);
    IMatrix euclid = TDistance::EuclidPairDist(X);
    IMatrix m2 = TDistance::MinkowskyPairDist(X, 2.0);
    // Eight rows make 8 * 7 / 2 = 28 pairs.
    ASSERT_EQ(m1->Width(), 28);
    for (int32_t k = 0; k < 28; ++k) {
        EXPECT_NEAR(m1->GetItems(k, 0), city->GetItems(k, 0), 8 * kEps * city->GetItems(k, 0));
        const double e = euclid->GetItems(k, 0);
        // Squaring the rounded root doubles its relative error, hence twice the allowance of the
        // city-block comparison.
        EXPECT_NEAR(m2->GetItems(k, 0), e * e, 16 * kEps * e * e);
    }
}

TEST(PairDistRelations, NormEuclidDoesNotSeeColumnScales) {
    // Dividing by the column variance removes any scale of a column.
    IMatrix X(TDoubleMatrix::CreateRand(3, 10, raMersenneTwister, 21));
    IMatrix scaled(X->Clone());
    for (int32_t r = 0; r < 10; ++r) {
        // The factors are not powers of two, so scaling itself rounds, and the results agree
        // within a tolerance instead of exactly. Column 1 stays as it was.
        scaled->SetItems(0, r, scaled->GetItems(0, r) * 1000.0);
        scaled->SetItems(2, r, scaled->GetItems(2, r) * 1e-3);
    }
    IMatrix a = TDistance::NormEuclidPairDist(X);
    IMatrix b = TDistance::NormEuclidPairDist(scaled);
    for (int32_t k = 0; k < a->Width(); ++k)
        EXPECT_NEAR(b->GetItems(k, 0), a->GetItems(k, 0), 64 * kEps * a->GetItems(k, 0));
}

TEST(PairDistRelations, NormEuclidLeavesConstantColumnsOut) {
    // Column 1 is constant: the distances are those of column 0 alone, normalised by its
    // variance 7/3 (values 1, 2, 4, mean 7/3).
    IMatrix X(new TDoubleMatrix({1, 7, 2, 7, 4, 7}, 2, 3));
    IMatrix d = TDistance::NormEuclidPairDist(X);
    ASSERT_EQ(d->Width(), 3);
    const double s = std::sqrt(7.0 / 3.0);
    // The differences in column 0 are 2 - 1, 4 - 1 and 4 - 2, in condensed order. Dividing the
    // constant column by its variance would give 0 / 0 and turn every element into NaN.
    const double want[] = {1 / s, 3 / s, 2 / s};
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_NEAR(d->GetItems(k, 0), want[k], 4 * kEps) << "element " << k;
    // Every column constant: the rows coincide, distance 0.
    IMatrix same(new TDoubleMatrix({5, 7, 5, 7}, 2, 2));
    EXPECT_EQ(TDistance::NormEuclidPairDist(same)->SubMatrix(), (std::vector<double>{0}));
}

// ---- Mahalanobis ------------------------------------------------------------------------------

// n rows of d correlated, differently scaled features.
IMatrix Correlated(int32_t d, int32_t n, int32_t seed) {
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(seed);
    IMatrix X(new TDoubleMatrix(d, n, 0.0));
    for (int32_t y = 0; y < n; ++y) {
        double previous = 0;
        for (int32_t x = 0; x < d; ++x) {
            // Carrying 0.8 of the previous feature forward makes the covariance far from diagonal,
            // so a distance that ignored the off-diagonal terms would not pass.
            const double z = rnd.RandGauss() * (1 + x) + 0.8 * previous;
            X->SetItems(x, y, 3.0 - x + z);
            previous = z;
        }
    }
    return X;
}

// C⁻¹ of the unbiased covariance of the rows, C summed naively and inverted by LU.
std::unique_ptr<TDoubleMatrix> InverseCovariance(const TRows& rows) {
    const size_t n = rows.size(), d = rows[0].size();
    std::vector<double> mean(d, 0.0);
    for (const auto& r : rows)
        for (size_t c = 0; c < d; ++c)
            mean[c] += r[c] / n;
    TDoubleMatrix C(static_cast<int32_t>(d), static_cast<int32_t>(d), 0.0);
    for (size_t a = 0; a < d; ++a)
        for (size_t b = 0; b < d; ++b) {
            double s = 0;
            for (const auto& r : rows)
                s += (r[a] - mean[a]) * (r[b] - mean[b]);
            C.SetItems(int32_t(b), int32_t(a), s / (n - 1));
        }
    return std::unique_ptr<TDoubleMatrix>(C.Invert());
}

// This is the squared distance; the caller takes the root to compare it with the pair distances.
double QuadraticForm(const TDoubleMatrix& M, const std::vector<double>& u,
                     const std::vector<double>& v) {
    double q = 0;
    for (size_t a = 0; a < u.size(); ++a)
        for (size_t b = 0; b < u.size(); ++b)
            q += (u[a] - v[a]) * M.GetItems(int32_t(b), int32_t(a)) * (u[b] - v[b]);
    return q;
}

TEST(MahalanobisPairDist, DefinitionWithTheInvertedCovariance) {
    for (int32_t d : {1, 2, 3, 5, 17}) {
        SCOPED_TRACE("d " + std::to_string(d));
        // d + 9 rows keep the covariance invertible at every width; d = 17 gives 26 rows and 325
        // pairs.
        IMatrix X = Correlated(d, d + 9, d);
        const TRows rows = RowsOf(*X);
        const std::unique_ptr<TDoubleMatrix> Cinv = InverseCovariance(rows);
        IMatrix dist = TDistance::MahalonobisPairDist(X);
        const int32_t n = X->Height();
        ASSERT_EQ(dist->Width(), n * (n - 1) / 2);
        // The call must not centre or whiten the caller's data in place.
        EXPECT_EQ(RowsOf(*X), rows);
        int32_t k = 0;
        for (int32_t a = 0; a < n; ++a)
            for (int32_t b = a + 1; b < n; ++b, ++k) {
                const double ref = std::sqrt(QuadraticForm(*Cinv, rows[a], rows[b]));
                EXPECT_NEAR(dist->GetItems(k, 0), ref, 1e-10 * ref) << "pair " << a << ", " << b;
            }
    }
}

TEST(MahalanobisPairDist, WhitenedDataGivesTheEuclideanDistances) {
    IMatrix X = Correlated(4, 30, 2);
    // The data handed on must have an identity covariance, for then the Mahalanobis distance
    // between two rows is their Euclidean distance.
    IMatrix Z = voralin::testing::Whitened(*X, 7.0);
    ASSERT_TRUE(Z);
    IMatrix mahal = TDistance::MahalonobisPairDist(Z);
    IMatrix euclid = TDistance::EuclidPairDist(Z);
    // And the Mahalanobis distances of X are the same: X and Z differ by an affine map.
    IMatrix ofX = TDistance::MahalonobisPairDist(X);
    ASSERT_EQ(mahal->Width(), euclid->Width());
    for (int32_t k = 0; k < mahal->Width(); ++k) {
        const double e = euclid->GetItems(k, 0);
        EXPECT_NEAR(mahal->GetItems(k, 0), e, 1e-12 * e) << "pair " << k;
        // An affine map turns the covariance C into A C Aᵀ, and A cancels against the mapped row
        // differences, so the distances carry over.
        EXPECT_NEAR(ofX->GetItems(k, 0), e, 1e-12 * e) << "pair " << k;
    }
}

TEST(MahalanobisPairDist, WindowIsTheDataAndStaysInView) {
    IMatrix X = Correlated(5, 12, 4);
    X->SetSubMatrix(1, 2, 3, 8);
    const TRows rows = RowsOf(*X);
    // Called through the object form on a window. Unlike the metrics in the table, this one must
    // leave the offsets and the visible values as they were.
    IMatrix dist(TDistance::MahalonobisPairDist(*X));
    EXPECT_EQ(X->OffsetX(), 1);
    EXPECT_EQ(X->OffsetY(), 2);
    EXPECT_EQ(RowsOf(*X), rows);
    X->UseFullMatrix();
    IMatrix copy(new TDoubleMatrix(3, 8));
    X->SetSubMatrix(1, 2, 3, 8);
    // Copies the windowed elements into a matrix of exactly that size. Equal results then show
    // that neither the offsets nor the longer lines of the original enter the computation.
    copy->AssignSubMatrix(*X);
    IMatrix fromCopy = TDistance::MahalonobisPairDist(copy);
    EXPECT_EQ(dist->SubMatrix(), fromCopy->SubMatrix());
}

TEST(MahalanobisPairDist, CovarianceThatIsNotPositiveDefiniteIsAnError) {
    IMatrix constant = Correlated(3, 10, 5);
    for (int32_t y = 0; y < 10; ++y)
        constant->SetItems(1, y, 2.5);
    // Every case must end in the same error. For the repeated column the values -2, 0, 2 have mean
    // 0 and squares summing to 8, and 8 / 2 gives the 4 in C.
    const struct {
        const char* what;
        IMatrix X;
    } cases[] = {
        {"a constant column", constant},
        // Singular whatever the rounding: n rows span at most n - 1 directions.
        {"fewer rows than columns", Correlated(4, 3, 6)},
        {"as many rows as columns", Correlated(3, 3, 6)},
        // C = [[4, 4], [4, 4]]: the second pivot is 4 - 2 * 2 = 0 exactly.
        {"a repeated column", IMatrix(new TDoubleMatrix({-2, -2, 0, 0, 2, 2}, 2, 3))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TRows rows = RowsOf(*c.X);
        try {
            IMatrix d = TDistance::MahalonobisPairDist(c.X);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot calculate Mahalanobis distance");
        }
        // The input must come out unchanged on the error path too.
        EXPECT_EQ(RowsOf(*c.X), rows);
    }
}

TEST(MahalanobisPairDist, SizeErrorsOfThePairWalk) {
    IMatrix single(new TDoubleMatrix({1, 2, 3}, 3, 1));
    try {
        IMatrix d = TDistance::MahalonobisPairDist(single);
        FAIL() << "no exception for one row";
    } catch (const EBaseMatrixException& e) {
        EXPECT_EQ(e.Message(), "Dimension error");
    }
    // All rows are equal, so the covariance is zero and could not be factored either. Expecting
    // EIntOverflow pins that the size check comes before that failure.
    IMatrix many(new TDoubleMatrix(1, 46342, 1.0));
    EXPECT_THROW({ IMatrix d = TDistance::MahalonobisPairDist(many); }, EIntOverflow);
}

// ---- persistence ------------------------------------------------------------------------------

TEST(DistancePersistence, StoredObjectsAreHeadedDistance) {
    // The identifier a reader looks the class up by, not the C++ class name.
    TDistance distance;
    // Asked through the base class, as code that handles persistent objects in general would do.
    const TBaseMathPersistence& persistent = distance;
    EXPECT_EQ(persistent.ClassIdentifier(), "Distance");
}

TEST(DistancePersistence, RegisteredAfterTheMatrix) {
    // Start-up order: the matrix unit registers before the distance unit, whatever order the
    // linker runs their initialisers in; a reader can build an empty distance object by its id.
    const std::vector<TPersistentClass>& classes = PersistentClassList();
    const auto position = [&](std::string_view id) {
        // An identifier that is not in the list would yield the end position, so the assertions
        // below establish that both classes exist before their positions are compared.
        return std::find(classes.begin(), classes.end(), FindPersistentClass(id)) - classes.begin();
    };
    ASSERT_NE(FindPersistentClass("MTX"), nullptr);
    ASSERT_NE(FindPersistentClass("Distance"), nullptr);
    EXPECT_LT(position("MTX"), position("Distance"));

    // The handle takes over the new object, and the cast then confirms that the identifier leads
    // to a TDistance.
    TRef<TBaseMathPersistence> created(FindPersistentClass("Distance")->CreateEmpty());
    EXPECT_NE(dynamic_cast<TDistance*>(created.get()), nullptr);
}

} // namespace
