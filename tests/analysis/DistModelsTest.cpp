/*
 * Fits distance models on one matrix and measures the rows of another against them: squared
 * distances to the column means, Mahalanobis forms, and city-block distances to an iteratively
 * fitted centre. Rows are observations, and elements are addressed as (column, row). Expected
 * values come mainly from naive loops over seeded random data or from small matrices worked by
 * hand. A test fits a TDistance with an Init call, then measures with the matching Dist call;
 * where it also uses a static one-call form, both must agree. The later tests pin the errors for a
 * missing fit or a wrong width, and what survives a trip through a byte stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/MatrixElements.h"
#include "support/Whitened.h"
#include "voralin/analysis/Dist.h"
#include "voralin/matrix/BinaryPersistence.h"
#include "voralin/random/RandomEng.h"

using namespace voralin;
using voralin::testing::ElementsOf;

namespace {

using TVec = std::vector<double>;

// n rows of d correlated, differently scaled features around a centre away from 0.
IMatrix Correlated(int32_t d, int32_t n, int32_t seed) {
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(seed);
    IMatrix X(new TDoubleMatrix(d, n, 0.0));
    for (int32_t y = 0; y < n; ++y) {
        double previous = 0;
        for (int32_t x = 0; x < d; ++x) {
            // The 0.7 share of the previous feature's z correlates neighbouring columns, and the
            // factor 1 + x gives them different spreads. The chain restarts at 0 for every row, so
            // rows stay independent of one another.
            const double z = rnd.RandGauss() * (1 + x) + 0.7 * previous;
            // The offset 2 + x is added after z is formed and is not carried in previous, so
            // column x is centred near 2 + x: about 2 for column 0 and 5 for column 3.
            X->SetItems(x, y, 2.0 + x + z);
            previous = z;
        }
    }
    return X;
}

// Every term is divided before it is added, so the last bits can differ from a sum divided once.
// Comparisons against these means therefore need a tolerance.
TVec ColumnMeans(const TDoubleMatrix& X) {
    TVec m(X.Width(), 0.0);
    for (int32_t y = 0; y < X.Height(); ++y)
        for (int32_t x = 0; x < X.Width(); ++x)
            m[x] += X.GetItems(x, y) / X.Height();
    return m;
}

// The unbiased covariance of X's columns, summed naively.
IMatrix NaiveCovariance(const TDoubleMatrix& X) {
    const TVec m = ColumnMeans(X);
    const int32_t d = X.Width(), n = X.Height();
    IMatrix C(new TDoubleMatrix(d, d, 0.0));
    for (int32_t a = 0; a < d; ++a)
        for (int32_t b = 0; b < d; ++b) {
            double s = 0;
            for (int32_t y = 0; y < n; ++y)
                s += (X.GetItems(a, y) - m[a]) * (X.GetItems(b, y) - m[b]);
            // The divisor n - 1 needs at least two rows; a single row would give 0 / 0.
            C->SetItems(b, a, s / (n - 1));
        }
    return C;
}

// (y - m)ᵀ M (y - m) for every row y of Y.
TVec QuadraticForms(const TDoubleMatrix& M, const TDoubleMatrix& Y, const TVec& m) {
    // The length of m sets the dimension, so M and the rows of Y must have at least that many
    // columns. No root is taken, which matches MahalDist returning squared distances.
    TVec q(Y.Height(), 0.0);
    for (int32_t y = 0; y < Y.Height(); ++y)
        for (size_t a = 0; a < m.size(); ++a)
            for (size_t b = 0; b < m.size(); ++b)
                q[y] += (Y.GetItems(int32_t(a), y) - m[a]) * M.GetItems(int32_t(b), int32_t(a)) *
                        (Y.GetItems(int32_t(b), y) - m[b]);
    return q;
}

// The tolerance is relative above 1 and absolute below: with relTol 1e-10 an expected 25 may be
// off by 2.5e-9, an expected 0.01 by 1e-10. A relTol of 0 demands equality. A failed ASSERT leaves
// this helper but not the calling test.
void ExpectColumnNear(const IMatrix& result, const TVec& expected, double relTol) {
    ASSERT_EQ(result->Width(), 1);
    ASSERT_EQ(result->Height(), int32_t(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(result->GetItems(0, int32_t(i)), expected[i],
                    relTol * std::max(1.0, std::fabs(expected[i])))
            << "row " << i;
}

// Returning "no error" makes a missing exception show up as a message mismatch. Exceptions not
// derived from std::runtime_error pass through and fail the test by themselves.
template <typename Fn>
std::string RuntimeMessage(Fn&& fn) {
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// ---- Euclidean ----

TEST(EuclidModel, SquaredDistancesToTheColumnMeans) {
    // The rows (1,1), (-1,-1), (3,-2), (-3,2) cancel in both columns, so the means are exactly 0
    // and the results are plain sums of squares: (3,4) gives 25 and (1,-1) gives 2. Small integers
    // leave no rounding, hence the tolerance 0.
    IMatrix X(new TDoubleMatrix({1, 1, -1, -1, 3, -2, -3, 2}, 2, 4));
    IMatrix Y(new TDoubleMatrix({3, 4, 0, 0, 1, -1}, 2, 3));
    TDistance model;
    model.InitEuclid(X);
    EXPECT_EQ(ElementsOf(*model.DistMean()), (TVec{0, 0}));
    ExpectColumnNear(model.EuclidDist(Y), {25, 0, 2}, 0);
    ExpectColumnNear(TDistance::Euclid(X, Y), {25, 0, 2}, 0);
}

// ---- Mahalanobis ----

TEST(MahalanobisModel, DefinitionWithTheInvertedCovariance) {
    for (int32_t d : {1, 2, 4, 9}) {
        SCOPED_TRACE("d " + std::to_string(d));
        // With 3d + 10 rows there are always more rows than columns, which the plain inversion of
        // the covariance below depends on.
        IMatrix X = Correlated(d, 3 * d + 10, d);
        IMatrix Y = Correlated(d, 7, 100 + d);
        IMatrix Cinv(NaiveCovariance(*X)->Invert());
        const TVec expected = QuadraticForms(*Cinv, *Y, ColumnMeans(*X));
        // Both inversion routes must reproduce the same reference, since for a regular covariance
        // the pseudo-inverse is the inverse.
        for (bool fast : {true, false}) {
            SCOPED_TRACE(fast ? "triangular inverse" : "pseudo-inverse");
            TDistance model;
            model.InitMahal(X, fast);
            EXPECT_EQ(model.Rx(), X->Height());
            ExpectColumnNear(model.MahalDist(Y), expected, 1e-10);
        }
        ExpectColumnNear(TDistance::Mahalonobis(X, Y), expected, 1e-10);
    }
}

// With an identity covariance the quadratic form reduces to a sum of squared differences, so the
// Euclidean model can serve as the reference for the Mahalanobis one.
TEST(MahalanobisModel, WhitenedTrainingDataGivesTheSquaredEuclideanDistances) {
    IMatrix Z = voralin::testing::Whitened(*Correlated(5, 40, 3), -4.0);
    ASSERT_TRUE(Z);
    IMatrix Y = Correlated(5, 9, 4);
    TDistance euclid;
    euclid.InitEuclid(Z);
    const TVec expected = ElementsOf(*euclid.EuclidDist(Y));
    ExpectColumnNear(TDistance::Mahalonobis(Z, Y), expected, 1e-11);
}

TEST(MahalanobisModel, SingularCovarianceUsesThePseudoInverse) {
    // A constant column (its QR column vanishes exactly) and fewer rows than columns (a
    // rectangular factor): both inversions end on the pseudo-inverse of the covariance.
    IMatrix constant = Correlated(3, 12, 7);
    for (int32_t y = 0; y < 12; ++y)
        constant->SetItems(1, y, 5.0);
    const struct {
        const char* what;
        // Three centred rows span at most two directions, so the 5 x 5 covariance of the second
        // case has rank 2 at most.
        IMatrix X;
    } cases[] = {{"a constant column", constant}, {"fewer rows than columns", Correlated(5, 3, 8)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IMatrix Cpinv;
        ASSERT_EQ(NaiveCovariance(*c.X)->PseudoInversion(Cpinv), srOk);
        IMatrix Y = Correlated(c.X->Width(), 6, 9);
        const TVec expected = QuadraticForms(*Cpinv, *Y, ColumnMeans(*c.X));
        for (bool fast : {true, false}) {
            TDistance model;
            model.InitMahal(c.X, fast);
            ExpectColumnNear(model.MahalDist(Y), expected, 1e-9);
        }
    }
}

TEST(MahalanobisModel, InitWithAStoredFitMeasuresTheSame) {
    IMatrix X = Correlated(3, 20, 11);
    IMatrix Y = Correlated(3, 5, 12);
    TDistance fitted;
    fitted.InitMahal(X, true);
    TDistance given;
    // The second model never sees X. It gets the mean, the whitening and the row count of the
    // first, and exact equality is expected because both then compute with the same numbers.
    given.Init(fitted.DistMean(), fitted.R(), fitted.Rx());
    EXPECT_EQ(ElementsOf(*given.MahalDist(Y)), ElementsOf(*fitted.MahalDist(Y)));
    // Copies: the source matrices may change afterwards.
    const TVec before = ElementsOf(*given.MahalDist(Y));
    // If the second model shared these matrices instead of holding copies, scaling the whitening
    // and shifting the mean would change its distances.
    fitted.R()->ScaleInPlace(2.0);
    fitted.DistMean()->AddInPlace(1.0);
    EXPECT_EQ(ElementsOf(*given.MahalDist(Y)), before);
}

// ---- L1 centre ----

double SumOfDistances(const IMatrix& X, const TVec& m) {
    double s = 0;
    for (int32_t y = 0; y < X->Height(); ++y) {
        double sq = 0;
        for (int32_t x = 0; x < X->Width(); ++x)
            sq += (X->GetItems(x, y) - m[x]) * (X->GetItems(x, y) - m[x]);
        s += std::sqrt(sq);
    }
    return s;
}

// One way of fitting the centre, in two forms: fit trains a given model on X, oneCall fits on X
// and measures Y at once. Both must carry the same parameters, or the comparison of the two forms
// fails.
struct TL1Fit {
    const char* name;
    std::function<void(TDistance&, const IMatrix&)> fit;
    std::function<IMatrix(const IMatrix&, const IMatrix&)> oneCall;
};

// The regularised fit takes its 10.0 right after X in the Init call but last in the one-call form.
// The names become test name suffixes, so they must stay alphanumeric, and "Reweighting" is also
// compared as text further down.
const TL1Fit kL1Fits[] = {
    {"Reweighting", [](TDistance& m, const IMatrix& X) { m.InitL1Dist(X, 200, 1e-10, 1e-5); },
     [](const IMatrix& X, const IMatrix& Y) { return TDistance::L1(X, Y, 200, 1e-10, 1e-5); }},
    {"Regularised", [](TDistance& m, const IMatrix& X) { m.InitL1DistReg(X, 10.0, 200, 1e-10); },
     [](const IMatrix& X, const IMatrix& Y) { return TDistance::L1Reg(X, Y, 200, 1e-10, 10.0); }},
};

// The parameterised tests are registered under Fits/L1Centre, so the plain TEST cases named
// L1Centre form a separate suite and do not clash with this fixture class.
class L1Centre : public ::testing::TestWithParam<TL1Fit> {};

TEST_P(L1Centre, OfSymmetricDataIsItsCentreOfSymmetry) {
    // Pairs c ± v_i of different lengths: every pass weighs both points of a pair alike.
    const TVec c = {1.5, -2.0, 4.0};
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(5);
    IMatrix X(new TDoubleMatrix(3, 14, 0.0));
    for (int32_t i = 0; i < 7; ++i)
        for (int32_t x = 0; x < 3; ++x) {
            // One v per pair and column is added to c and subtracted from it, so rows 2i and 2i +
            // 1 mirror each other. The column means are then already c up to rounding, and the
            // passes must not drift away from it.
            const double v = rnd.RandGauss() * (1 + i);
            X->SetItems(x, 2 * i, c[x] + v);
            X->SetItems(x, 2 * i + 1, c[x] - v);
        }
    TDistance model;
    GetParam().fit(model, X);
    EXPECT_GE(model.NumIter(), 1);
    // Staying below the limit of 200 passes shows that the tolerance ended the fit.
    EXPECT_LT(model.NumIter(), 200);
    const TVec m = ElementsOf(*model.DistMean());
    for (int32_t x = 0; x < 3; ++x)
        EXPECT_NEAR(m[x], c[x], 1e-9);
}

TEST_P(L1Centre, ReweightingConvergesToTheLeastSummedDistance) {
    // A triangle with all angles below 120 degrees: the centre is its Fermat point, where the
    // unit vectors towards the corners cancel, far from the mean (5/3, 1) and from the corners.
    IMatrix X(new TDoubleMatrix({0, 0, 4, 0, 1, 3}, 2, 3));
    TDistance model;
    GetParam().fit(model, X);
    EXPECT_LT(model.NumIter(), 200);
    const TVec m = ElementsOf(*model.DistMean());
    // The gradient of the summed distance is minus the sum of the unit vectors towards the rows,
    // so a vanishing (gx, gy) marks the minimum.
    double gx = 0, gy = 0;
    for (int32_t y = 0; y < 3; ++y) {
        const double dx = X->GetItems(0, y) - m[0], dy = X->GetItems(1, y) - m[1];
        const double r = std::hypot(dx, dy);
        // Keeps the divisions by r well away from 0 and rules out a centre sitting on a corner.
        ASSERT_GT(r, 0.5);
        gx += dx / r;
        gy += dy / r;
    }
    EXPECT_LT(std::hypot(gx, gy), 1e-7);
    const double best = SumOfDistances(X, m);
    // The sum is about 6.590 at the mean and 6.541 at the Fermat point, so the margin of 0.01
    // catches a fit that never left its start.
    EXPECT_LT(best, SumOfDistances(X, ColumnMeans(*X)) - 0.01);
    // The summed distance is convex, so being lower than its neighbours on both axes supports a
    // global minimum, not just a local one.
    for (const auto& [dx, dy] : {std::pair{1e-3, 0.0}, {-1e-3, 0.0}, {0.0, 1e-3}, {0.0, -1e-3}})
        EXPECT_LT(best, SumOfDistances(X, {m[0] + dx, m[1] + dy}));

    // L1Dist: the city-block distance to that centre; the one-call form agrees.
    IMatrix Y(new TDoubleMatrix({0, 0, 2, -1}, 2, 2));
    const TVec expected = {std::fabs(m[0]) + std::fabs(m[1]),
                           std::fabs(2 - m[0]) + std::fabs(-1 - m[1])};
    ExpectColumnNear(model.L1Dist(Y), expected, 1e-15);
    ExpectColumnNear(GetParam().oneCall(X, Y), expected, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Fits, L1Centre, ::testing::ValuesIn(kL1Fits),
                         [](const ::testing::TestParamInfo<TL1Fit>& info) {
                             return info.param.name;
                         });

TEST(L1Centre, EveryPassLowersTheSummedDistanceUntilTheToleranceStopsIt) {
    // Weiszfeld's step never increases the sum of distances (the centre stays clear of the
    // rows here, so the guard beta never applies); a coarse tolerance stops it early.
    IMatrix X = Correlated(3, 25, 13);
    double previous = SumOfDistances(X, ColumnMeans(*X));
    for (int32_t passes = 1; passes <= 12; ++passes) {
        TDistance model;
        // The tolerance 0.0 leaves the pass limit to end the fit. Every round refits from the
        // start with one more pass, so successive rounds compare successive states of the same
        // iteration.
        model.InitL1Dist(X, passes, 0.0, 1e-5);
        EXPECT_EQ(model.NumIter(), passes);
        const double sum = SumOfDistances(X, ElementsOf(*model.DistMean()));
        // Near convergence the sum barely moves, so a few units of rounding are allowed upwards.
        EXPECT_LE(sum, previous * (1 + 1e-15)) << "pass " << passes;
        previous = sum;
    }
    TDistance coarse, fine;
    coarse.InitL1Dist(X, 200, 1e-2, 1e-5);
    fine.InitL1Dist(X, 200, 1e-10, 1e-5);
    EXPECT_LT(coarse.NumIter(), fine.NumIter());
    EXPECT_LT(fine.NumIter(), 200);
    EXPECT_LE(SumOfDistances(X, ElementsOf(*fine.DistMean())), previous);
}

TEST(L1Centre, NoPassLeavesTheColumnMeans) {
    IMatrix X = Correlated(4, 10, 14);
    for (const auto& fit : kL1Fits) {
        SCOPED_TRACE(fit.name);
        TDistance model;
        // The table's fit functions have 200 passes built in, so a fit with 0 passes has to be
        // called directly. An entry added to the table would land in the else branch.
        if (std::string(fit.name) == "Reweighting")
            model.InitL1Dist(X, 0, 1e-6, 1e-5);
        else
            model.InitL1DistReg(X, 10.0, 0, 1e-6);
        EXPECT_EQ(model.NumIter(), 0);
        // Exact equality holds because Mean itself is the reference here, not the naive means.
        EXPECT_EQ(ElementsOf(*model.DistMean()), ElementsOf(*IMatrix(X->Mean(false))));
    }
}

// ---- what a model refuses ----

TEST(DistanceModels, MeasuringBeforeTheFitNamesTheFit) {
    IMatrix X = Correlated(2, 6, 1);
    // A case brings a fresh model into some state with prepare and then measures. The message is
    // compared word for word, including the InitAbs wording of the L1 case.
    const struct {
        const char* what;
        std::function<void(TDistance&)> prepare;
        std::function<IMatrix(TDistance&)> measure;
        const char* message;
    } cases[] = {
        {"Euclid unfitted", [](TDistance&) {}, [&](TDistance& m) { return m.EuclidDist(X); },
         "Error call InitEuclid first"},
        {"Mahalanobis unfitted", [](TDistance&) {}, [&](TDistance& m) { return m.MahalDist(X); },
         "Error call InitMahal first"},
        {"L1 unfitted", [](TDistance&) {}, [&](TDistance& m) { return m.L1Dist(X); },
         "Error call InitAbs first"},
        {"Mahalanobis with a mean only", [&](TDistance& m) { m.Init(IMatrix(X->Mean(false))); },
         [&](TDistance& m) { return m.MahalDist(X); }, "Error call InitMahal first"},
        // A later fit of another mean drops the whitening fitted around the earlier one.
        {"Mahalanobis after a Euclidean fit",
         [&](TDistance& m) {
             m.InitMahal(X, true);
             m.InitEuclid(X);
         },
         [&](TDistance& m) { return m.MahalDist(X); }, "Error call InitMahal first"},
        {"Mahalanobis after an L1 fit",
         [&](TDistance& m) {
             m.InitMahal(X, true);
             m.InitL1Dist(X, 5, 1e-6, 1e-5);
         },
         [&](TDistance& m) { return m.MahalDist(X); }, "Error call InitMahal first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDistance model;
        c.prepare(model);
        EXPECT_EQ(RuntimeMessage([&] { (void)c.measure(model); }), c.message);
    }
}

TEST(DistanceModels, RowsOfAnotherWidthAreADimensionError) {
    IMatrix X = Correlated(3, 8, 2);
    IMatrix narrow = Correlated(2, 4, 3);
    TDistance euclid, mahal, l1;
    euclid.InitEuclid(X);
    mahal.InitMahal(X, true);
    l1.InitL1Dist(X, 10, 1e-6, 1e-5);
    // The lambdas have distinct types, so they are wrapped in std::function to share one list.
    for (const auto& measure : {std::function<IMatrix()>([&] { return euclid.EuclidDist(narrow); }),
                                std::function<IMatrix()>([&] { return mahal.MahalDist(narrow); }),
                                std::function<IMatrix()>([&] { return l1.L1Dist(narrow); })}) {
        try {
            (void)measure();
            ADD_FAILURE() << "no error";
        } catch (const EBaseMatrixException& e) {
            EXPECT_EQ(e.Message(), "Arguments dimension error");
        }
    }
}

// ---- persistence ----

std::string Save(TBaseMathPersistence& obj) {
    std::ostringstream out;
    obj.SaveToStream(out, TBinaryWriter::ClassType());
    return out.str();
}

TRef<TBaseMathPersistence> Load(const std::string& bytes) {
    std::istringstream in(bytes);
    TBinaryReader reader;
    return TRef<TBaseMathPersistence>(reader.LoadFromStream(in));
}

// The reference is valid only while a handle keeps the object alive, so callers hold the loaded
// object in a local. A wrong class throws here instead of dereferencing a null pointer.
TDistance& AsDistance(const TRef<TBaseMathPersistence>& obj) {
    auto* d = dynamic_cast<TDistance*>(obj.get());
    if (d == nullptr) throw std::logic_error("not a distance object");
    return *d;
}

TEST(DistancePersistence, FittedModelsMeasureTheSameAfterALoad) {
    IMatrix X = Correlated(4, 30, 21);
    IMatrix Y = Correlated(4, 6, 22);
    TDistance mahal;
    mahal.InitMahal(X, true);
    const TRef<TBaseMathPersistence> mahalBack = Load(Save(mahal));
    EXPECT_EQ(AsDistance(mahalBack).Rx(), 30);
    // Exact equality: storing and loading must not lose a bit of the mean or the whitening.
    EXPECT_EQ(ElementsOf(*AsDistance(mahalBack).MahalDist(Y)), ElementsOf(*mahal.MahalDist(Y)));

    TDistance l1;
    l1.InitL1Dist(X, 50, 1e-8, 1e-5);
    const TRef<TBaseMathPersistence> l1Back = Load(Save(l1));
    EXPECT_EQ(ElementsOf(*AsDistance(l1Back).L1Dist(Y)), ElementsOf(*l1.L1Dist(Y)));
    // L1Dist and EuclidDist both measure from the stored centre, so an L1 fit can serve the two of
    // them, before and after the load.
    EXPECT_EQ(ElementsOf(*AsDistance(l1Back).EuclidDist(Y)), ElementsOf(*l1.EuclidDist(Y)));
    // No whitening was stored, so none comes back.
    EXPECT_FALSE(AsDistance(l1Back).R());
    EXPECT_EQ(RuntimeMessage([&] { (void)AsDistance(l1Back).MahalDist(Y); }),
              "Error call InitMahal first");

    TDistance empty;
    const TRef<TBaseMathPersistence> emptyBack = Load(Save(empty));
    EXPECT_FALSE(AsDistance(emptyBack).DistMean());
}

// Writes a "Distance" object with the properties the test chooses.
class TStoredDistance : public TBaseMathPersistence {
public:
    IMatrix R, mean;
    bool writeRx = true;
    std::string ClassIdentifier() const override { return "Distance"; }
    void DefineProps() override {
        if (R) AddObjectProperty("R", *R);
        if (writeRx) AddIntProperty("Rx", 10);
        if (mean) AddObjectProperty("DistMean", *mean);
    }
};

TEST(DistancePersistence, ContradictingPropertiesAreRefused) {
    const auto matrix = [](int32_t w, int32_t h) { return IMatrix(new TDoubleMatrix(w, h, 1.0)); };
    // The accepted cases outline the rules: the mean has one row, the whitening is as wide as the
    // mean, and the whitening and Rx appear together or not at all. The height of the whitening is
    // free, as the 3 x 2 case shows.
    const struct {
        const char* what;
        IMatrix R, mean;
        bool writeRx;
        bool accepted;
    } cases[] = {
        {"whitening and mean", matrix(3, 3), matrix(3, 1), true, true},
        {"a rectangular whitening", matrix(3, 2), matrix(3, 1), true, true},
        {"mean only", nullptr, matrix(3, 1), false, true},
        {"mean of two rows", nullptr, matrix(3, 2), false, false},
        {"whitening of another width", matrix(2, 2), matrix(3, 1), true, false},
        {"whitening without its row count", matrix(3, 3), matrix(3, 1), false, false},
        {"row count without a whitening", nullptr, matrix(3, 1), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TStoredDistance stored;
        stored.R = c.R;
        stored.mean = c.mean;
        stored.writeRx = c.writeRx;
        const std::string bytes = Save(stored);
        if (c.accepted)
            EXPECT_NO_THROW((void)Load(bytes));
        else
            EXPECT_THROW((void)Load(bytes), EPersistenceFormatError);
    }
}

} // namespace
