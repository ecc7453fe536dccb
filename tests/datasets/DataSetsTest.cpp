#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/TaggedMatrix.h"
#include "voralin/datasets/DataSets.h"
#include "voralin/kernels/MtxTimer.h"
#include "voralin/matrix/Matrix.h"
#include "voralin/random/RandomEng.h"

using namespace voralin;
using voralin::testing::kTaggedMatrixClass;
using voralin::testing::TTaggedMatrix;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

void WaitForNextTick() {
    const int64_t t = MtxTimerTicks();
    while (MtxTimerTicks() == t) {
    }
}

std::vector<double> Elements(const IMatrix& m) {
    return m->SubMatrix();
}

struct TColumnStats {
    double mean;
    double sd;
};

// Mean and unbiased standard deviation of column c over rows [from, to).
TColumnStats Stats(const IMatrix& m, int32_t c, int32_t from, int32_t to) {
    double sum = 0.0;
    for (int32_t r = from; r < to; ++r)
        sum += m->GetItems(c, r);
    const double mean = sum / (to - from);
    double sq = 0.0;
    for (int32_t r = from; r < to; ++r)
        sq += (m->GetItems(c, r) - mean) * (m->GetItems(c, r) - mean);
    return {mean, std::sqrt(sq / (to - from - 1))};
}

// A two-column matrix of points (xs[i], ys[i]).
IMatrix Points(const std::vector<double>& xs, const std::vector<double>& ys) {
    IMatrix m(new TDoubleMatrix(2, static_cast<int32_t>(xs.size()), 0.0));
    for (size_t i = 0; i < xs.size(); ++i) {
        m->SetItems(0, static_cast<int32_t>(i), xs[i]);
        m->SetItems(1, static_cast<int32_t>(i), ys[i]);
    }
    return m;
}

} // namespace

// ---- Gaussian clusters -----------------------------------------------------------------------

TEST(GaussDataSet, ShapeAndClassOfTheMatrixClass) {
    IMatrix plain = CreateGaussDataSet(DefaultMatrixClass);
    EXPECT_EQ(plain->Width(), 2);
    EXPECT_EQ(plain->Height(), 100);
    EXPECT_EQ(dynamic_cast<TTaggedMatrix*>(plain.get()), nullptr);

    IMatrix tagged = CreateGaussDataSet(&kTaggedMatrixClass);
    EXPECT_NE(dynamic_cast<TTaggedMatrix*>(tagged.get()), nullptr);
    EXPECT_EQ(tagged->Width(), 2);
    EXPECT_EQ(tagged->Height(), 100);
}

TEST(GaussDataSet, ClustersAroundTheirCentresWithSigmaPointTwo) {
    // 50 draws per group and axis: the mean has sd 0.2 / sqrt(50) = 0.028, so 0.17 is 6 sigma;
    // the sample sd has relative sd about 1 / sqrt(98) = 0.1, so [0.08, 0.32] is 6 sigma.
    IMatrix m = CreateGaussDataSet(DefaultMatrixClass);
    const struct {
        int32_t from, to;
        double centre;
    } groups[] = {{0, 50, 0.5}, {50, 100, -0.5}};
    for (const auto& g : groups)
        for (int32_t c = 0; c < 2; ++c) {
            SCOPED_TRACE("rows from " + std::to_string(g.from) + ", column " + std::to_string(c));
            const TColumnStats s = Stats(m, c, g.from, g.to);
            EXPECT_NEAR(s.mean, g.centre, 0.17);
            EXPECT_GT(s.sd, 0.08);
            EXPECT_LT(s.sd, 0.32);
        }
}

TEST(GaussDataSet, OneGaussianDrawPerElementRowByRow) {
    // The polar method hands out pairs: a column-major fill would pair other elements.
    IMatrix m = CreateGaussDataSet(DefaultMatrixClass, 4711);
    TRandomGenerator ref(raMersenneTwister);
    ref.Init(4711);
    for (int32_t r = 0; r < 100; ++r)
        for (int32_t c = 0; c < 2; ++c)
            ASSERT_EQ(m->GetItems(c, r), ref.RandGauss() * 0.2 + (r < 50 ? 0.5 : -0.5))
                << "element (" << c << ", " << r << ")";
}

// ---- concentric rings ------------------------------------------------------------------------

TEST(CircleDataSet, RingsOfTheirRadii) {
    IMatrix m = CreateCircleDataSet(DefaultMatrixClass);
    ASSERT_EQ(m->Width(), 2);
    ASSERT_EQ(m->Height(), 100);
    for (int32_t r = 0; r < 100; ++r) {
        const double lo = r < 50 ? 2.0 : 0.2;
        const double hi = r < 50 ? 2.2 : 0.4;
        // sin^2 + cos^2 is 1 only to a few ulps.
        const double radius = std::hypot(m->GetItems(0, r), m->GetItems(1, r));
        EXPECT_GE(radius, lo * (1 - 4 * kEps)) << "row " << r;
        EXPECT_LT(radius, hi * (1 + 4 * kEps)) << "row " << r;
    }
}

TEST(CircleDataSet, AngleThenRadiusPerRowSineForX) {
    IMatrix m = CreateCircleDataSet(&kTaggedMatrixClass, 123);
    EXPECT_NE(dynamic_cast<TTaggedMatrix*>(m.get()), nullptr);
    TRandomGenerator ref(raMersenneTwister);
    ref.Init(123);
    for (int32_t r = 0; r < 100; ++r) {
        const double angle = ref.Random() * 6.283185307179586477;
        const double radius = ref.Random() * 0.2 + (r < 50 ? 2.0 : 0.2);
        ASSERT_EQ(m->GetItems(0, r), std::sin(angle) * radius) << "row " << r;
        ASSERT_EQ(m->GetItems(1, r), std::cos(angle) * radius) << "row " << r;
    }
}

TEST(DataSets, EveryCallIsAFreshDrawAFixedSeedRepeats) {
    for (auto create : {&CreateGaussDataSet, &CreateCircleDataSet}) {
        IMatrix a = create(DefaultMatrixClass, 0);
        WaitForNextTick();
        IMatrix b = create(DefaultMatrixClass, 0);
        EXPECT_NE(Elements(a), Elements(b));
        EXPECT_EQ(Elements(create(DefaultMatrixClass, 9)), Elements(create(DefaultMatrixClass, 9)));
    }
}

// ---- mapping to pixels -----------------------------------------------------------------------

struct TMappingCase {
    const char* name;
    std::vector<double> xs, ys;
    int32_t W, H;
    std::vector<TScatterPoint> expected;
};

class ScatterMapping : public ::testing::TestWithParam<TMappingCase> {};

TEST_P(ScatterMapping, PixelsOfKnownPoints) {
    const TMappingCase& c = GetParam();
    IMatrix m = Points(c.xs, c.ys);
    const std::vector<TScatterPoint> pts = ScatterPoints(m, c.W, c.H);
    ASSERT_EQ(pts.size(), c.expected.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_EQ(pts[i].X, c.expected[i].X) << "point " << i;
        EXPECT_EQ(pts[i].Y, c.expected[i].Y) << "point " << i;
    }
}

// With min 0.1 and max 0.9 the axis spans exactly [0, 1]: X = x * W, Y = H - y * H.
// A constant column 0 spans [-0.1, 0.1]: every point lands on W / 2 exactly (H / 2).
INSTANTIATE_TEST_SUITE_P(
    ScatterPoints, ScatterMapping,
    ::testing::Values(
        // 0.5 -> 0, 2.5 -> 2, 4.5 -> 4; 6.3 -> 6, 3.5 -> 4, 0.7 -> 1: halves to even.
        TMappingCase{"MinMiddleMaxSmallArea",
                     {0.1, 0.5, 0.9},
                     {0.1, 0.5, 0.9},
                     5,
                     7,
                     {{0, 6}, {2, 4}, {4, 1}}},
        // Minimum at 0.1 * W / 1.0, maximum y at 0.1 * H / 1.0 from the top.
        TMappingCase{"MinMiddleMaxWindowArea",
                     {0.9, 0.1, 0.5},
                     {0.5, 0.9, 0.1},
                     318,
                     333,
                     {{286, 166}, {32, 33}, {159, 300}}},
        TMappingCase{"ConstantColumnsHalfDown", {0, 0}, {0, 0}, 5, 333, {{2, 166}, {2, 166}}},
        TMappingCase{
            "ConstantColumnsHalfUp", {0, 0, 0}, {0, 0, 0}, 7, 11, {{4, 6}, {4, 6}, {4, 6}}},
        TMappingCase{
            "ConstantNonZeroColumns", {3.0, 3.0}, {-1.5, -1.5}, 318, 8, {{159, 4}, {159, 4}}}),
    [](const ::testing::TestParamInfo<TMappingCase>& info) { return info.param.name; });

TEST(ScatterPoints, ExtremesOfAGaussDataSetIn318x333) {
    IMatrix m = CreateGaussDataSet(DefaultMatrixClass, 2718);
    const int32_t W = 318, H = 333;
    const std::vector<TScatterPoint> pts = ScatterPoints(m, W, H);
    ASSERT_EQ(pts.size(), 100u);

    const std::vector<double> v = Elements(m);
    auto column = [&](int c) {
        std::vector<double> col;
        for (size_t i = c; i < v.size(); i += 2)
            col.push_back(v[i]);
        return col;
    };
    const std::vector<double> xs = column(0), ys = column(1);
    const auto [xMin, xMax] = std::minmax_element(xs.begin(), xs.end());
    const auto [yMin, yMax] = std::minmax_element(ys.begin(), ys.end());
    const double xRange = *xMax - *xMin + 0.2;
    const double yRange = *yMax - *yMin + 0.2;

    EXPECT_EQ(pts[xMin - xs.begin()].X, std::lround(0.1 * W / xRange));
    EXPECT_EQ(pts[xMax - xs.begin()].X, std::lround(W - 0.1 * W / xRange));
    EXPECT_EQ(pts[yMax - ys.begin()].Y, std::lround(0.1 * H / yRange));
    EXPECT_EQ(pts[yMin - ys.begin()].Y, std::lround(H - 0.1 * H / yRange));
    // The margin keeps every point off the border; the first group is up and to the right.
    for (const TScatterPoint& p : pts) {
        EXPECT_GT(p.X, 0);
        EXPECT_LT(p.X, W);
        EXPECT_GT(p.Y, 0);
        EXPECT_LT(p.Y, H);
    }
    double meanX1 = 0, meanX2 = 0, meanY1 = 0, meanY2 = 0;
    for (int i = 0; i < 50; ++i) {
        meanX1 += pts[i].X, meanY1 += pts[i].Y;
        meanX2 += pts[50 + i].X, meanY2 += pts[50 + i].Y;
    }
    EXPECT_GT(meanX1, meanX2);
    EXPECT_LT(meanY1, meanY2);
}

// Inside a margin of the dot's radius: the extremes of far-spread data land on the first and
// last pixel where a whole dot fits (radius from the edge, one more on the right and bottom).
TEST(ScatterPoints, InsideAMarginTheExtremesKeepTheirDotsWhole) {
    IMatrix M(new TDoubleMatrix({0.0, 0.0, 5e5, 2e5, 1e6, 1e6}, 2, 3));
    const std::vector<TScatterPoint> pts = ScatterPointsInside(M, 318, 333, 2);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[0], (TScatterPoint{2, 333 - 3}));
    EXPECT_EQ(pts[2], (TScatterPoint{318 - 3, 2}));
    // Between them the plain mapping on the smaller area, shifted.
    const std::vector<TScatterPoint> plain = ScatterPoints(M, 318 - 5, 333 - 5);
    EXPECT_EQ(pts[1], (TScatterPoint{plain[1].X + 2, plain[1].Y + 2}));
}

TEST(ScatterPoints, FullViewAfterwards) {
    // A third column and a window: the mapping reads columns 0 and 1 of the full matrix and
    // leaves the whole matrix in view, as everyone holding it expects.
    IMatrix m(new TDoubleMatrix(3, 4, 0.0));
    for (int32_t r = 0; r < 4; ++r) {
        m->SetItems(0, r, 0.1 + 0.8 * (r % 2));
        m->SetItems(1, r, 0.1 + 0.8 * (r / 2));
        m->SetItems(2, r, 100.0);
    }
    m->SetSubMatrix(1, 0, 2, 4);
    const std::vector<TScatterPoint> pts = ScatterPoints(m, 10, 10);
    EXPECT_EQ(m->Width(), 3);
    EXPECT_EQ(m->Height(), 4);
    EXPECT_EQ(m->OffsetX(), 0);
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_EQ(pts[0], (TScatterPoint{1, 9}));
    EXPECT_EQ(pts[3], (TScatterPoint{9, 1}));

    // Through the handle's object the same way.
    TDoubleMatrix& obj = *m;
    EXPECT_EQ(ScatterPoints(obj, 10, 10), pts);
    EXPECT_EQ(obj.Width(), 3);
}

TEST(ScatterPoints, FullViewAfterAnError) {
    // One column: the second axis cannot be viewed; the window set before must not survive.
    IMatrix m(new TDoubleMatrix(1, 10, 1.0));
    m->SetSubMatrix(0, 2, 1, 5);
    try {
        (void)ScatterPoints(m, 100, 100);
        FAIL() << "no exception for a one-column matrix";
    } catch (const EBaseMatrixException& e) {
        EXPECT_EQ(e.Message(), "Dimension x error");
    }
    EXPECT_EQ(m->Width(), 1);
    EXPECT_EQ(m->Height(), 10);
    EXPECT_EQ(m->OffsetY(), 0);
}

TEST(ScatterPoints, NotANumberHasNoPixel) {
    IMatrix m = Points({0.1, std::nan(""), 0.9}, {0.1, 0.5, 0.9});
    const std::vector<TScatterPoint> pts = ScatterPoints(m, 5, 7);
    EXPECT_EQ(pts[0], (TScatterPoint{0, 6}));
    EXPECT_EQ(pts[1].X, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(pts[1].Y, 4);
    EXPECT_EQ(pts[2], (TScatterPoint{4, 1}));
}

// ---- colours ---------------------------------------------------------------------------------

TEST(PointFillColor, FirstHalfRedRestBlue) {
    const TRGBColor red{255, 0, 0};
    const TRGBColor blue{0, 0, 255};
    // n, number of red points: an odd count gives the extra point to the blue group.
    const int32_t cases[][2] = {{100, 50}, {5, 2}, {2, 1}, {1, 0}};
    for (const auto& [n, reds] : cases)
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(PointFillColor(i, n), i < reds ? red : blue) << "point " << i << " of " << n;
    EXPECT_EQ(cPointOutlineColor, (TRGBColor{128, 128, 128}));
}
