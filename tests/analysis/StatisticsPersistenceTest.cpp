// A prepared TStatTest through the binary writer and reader, and the stored states a load
// refuses.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/PropertyBox.h"
#include "support/RowMatrix.h"
#include "voralin/analysis/Statistics.h"
#include "voralin/matrix/BinaryPersistence.h"

using namespace voralin;
using voralin::testing::Row;

namespace {

// Both samples have 8 values because the paired test needs equal lengths, and both are unsorted.
const std::vector<double> kReference = {4.1, -0.3, 2.2, 7.5, 1.0, 3.3, 0.4, 5.8};
const std::vector<double> kSample = {3.9, 0.2, 2.5, 6.1, 1.7, 2.4, 1.1, 4.0};

// Writes the object to a memory stream with the binary writer and lets a new reader build a second
// object from it. The result has the base type, so the caller must cast it to reach the
// statistics.
TRef<TBaseMathPersistence> SavedAndLoaded(TStatTest& stat) {
    std::stringstream stream;
    stat.SaveToStream(stream, TBinaryWriter::ClassType());
    TBinaryReader reader;
    return TRef<TBaseMathPersistence>(reader.LoadFromStream(stream));
}

// Doubles are compared exactly, not within a tolerance: the binary round trip must not change a
// bit of the mean, the variance or the range.
void ExpectSameState(const TStatTest& a, const TStatTest& b) {
    EXPECT_EQ(a.N(), b.N());
    EXPECT_EQ(a.MeanVar().aMean, b.MeanVar().aMean);
    EXPECT_EQ(a.MeanVar().aVar, b.MeanVar().aVar);
    EXPECT_EQ(a.MinVal(), b.MinVal());
    EXPECT_EQ(a.MaxVal(), b.MaxVal());
    EXPECT_EQ(a.NumBins(), b.NumBins());
    // One side having reference data and the other none ends the helper here, so the block below
    // can dereference both pointers after testing only a.
    ASSERT_EQ(a.RefData() == nullptr, b.RefData() == nullptr);
    if (a.RefData()) {
        EXPECT_EQ(a.RefData()->Width(), b.RefData()->Width());
        EXPECT_EQ(a.RefData()->SubMatrix(), b.RefData()->SubMatrix());
    }
}

// Each preparation, and the test run against it; the loaded object must give the same result.
TEST(StatisticsPersistence, EveryPreparationSurvivesARoundTrip) {
    using TResult = std::vector<double>;
    struct TCase {
        const char* name;
        std::function<void(TStatTest&)> prepare;
        // Taking the object as const lets the same test run on the original and the loaded one
        // without changing either.
        std::function<TResult(const TStatTest&)> run;
    };
    const TCase cases[] = {
        {"t and F", [](TStatTest& s) { s.InitStudentTTest(Row(kReference)); },
         [](const TStatTest& s) {
             double t, pt, u, pu, f, pf;
             s.StudentTTest(Row(kSample), t, pt);
             s.StudentTUTest(Row(kSample), u, pu);
             s.FTest(Row(kSample), f, pf);
             return TResult{t, pt, u, pu, f, pf};
         }},
        {"paired", [](TStatTest& s) { s.InitStudentTPTest(Row(kReference)); },
         [](const TStatTest& s) {
             double t, prob;
             s.StudentTPTest(Row(kSample), t, prob);
             return TResult{t, prob};
         }},
        {"chi-square", [](TStatTest& s) { s.InitChisquareTest(Row(kReference), 3); },
         [](const TStatTest& s) {
             // Three bins over [-0.3, 7.5] have width 3.9 and count 5, 2 and 1 reference values.
             // None may be empty, because ChiSquare1 refuses a prepared histogram with an expected
             // count of 0.
             double df, chsq, prob, df2, chsq2, prob2;
             s.ChiSquare1(Row(kSample), 1, df, chsq, prob);
             s.ChiSquare2(Row(kSample), 1, df2, chsq2, prob2);
             return TResult{df, chsq, prob, df2, chsq2, prob2};
         }},
        {"Kolmogorov-Smirnov", [](TStatTest& s) { s.InitKolmogorv2Test(Row(kReference)); },
         [](const TStatTest& s) {
             double d, prob;
             s.KolmogorovSmirnov2(Row(kSample), d, prob);
             return TResult{d, prob};
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TStatTest stat;
        c.prepare(stat);
        // loaded must stay alive as long as back is used, since back only points into it.
        const TRef<TBaseMathPersistence> loaded = SavedAndLoaded(stat);
        const auto* back = dynamic_cast<const TStatTest*>(loaded.get());
        ASSERT_NE(back, nullptr);
        ExpectSameState(stat, *back);
        // Exact equality again: equal state and equal input must lead to identical statistics and
        // probabilities.
        EXPECT_EQ(c.run(*back), c.run(stat));
    }
}

// The stored name has to lead back to the class: a reader finds the registered entry by this
// string and creates the empty object to fill from it.
TEST(StatisticsPersistence, StoredAsStatisticsAndRegistered) {
    TStatTest stat;
    EXPECT_EQ(stat.ClassIdentifier(), "Statistics");
    ASSERT_NE(FindPersistentClass("Statistics"), nullptr);
    const TRef<TBaseMathPersistence> created(FindPersistentClass("Statistics")->CreateEmpty());
    EXPECT_NE(dynamic_cast<TStatTest*>(created.get()), nullptr);
    // A reader of this object also needs the matrix.
    EXPECT_NE(FindPersistentClass("MTX"), nullptr);
}

// The names match in any mix of cases but only as a whole: the bare prefix "Stat" gives pkNone.
TEST(StatisticsPersistence, PropertyKindsIgnoreCase) {
    const TStatTest stat;
    const struct {
        const char* name;
        TPersistPropType kind;
    } cases[] = {
        {"STATMEAN", pkDouble},   {"statvar", pkDouble}, {"StatMinVal", pkDouble},
        {"statMAXval", pkDouble}, {"StatN", pkInteger},  {"statnbins", pkInteger},
        {"STATDATA", pkObject},   {"Stat", pkNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stat.PropTypeOfName(c.name), c.kind) << c.name;
}

// Stored states that no preparation leaves are refused when the load finishes.
TEST(StatisticsPersistence, ContradictingStateIsRefused) {
    struct TCase {
        const char* what;
        int32_t n, numBins;
        std::vector<double> data; // empty: no "StatData"
    };
    // With bins, the data must hold one count per bin, so 5 values contradict 3 bins. Without
    // bins, it must hold as many values as the count says, so 3 contradict a count of 4 and 2 a
    // count of 0.
    const TCase cases[] = {
        {"negative count", -1, 0, {}},
        {"negative bins", 0, -2, {}},
        {"bins without histogram", 0, 3, {}},
        {"histogram of another size", 0, 3, {1, 2, 3, 4, 5}},
        {"reference of another length", 4, 0, {1, 2, 3}},
        {"reference without a count", 0, 0, {1, 2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TStatTest stat;
        // The setters accept each value by itself, even a negative one; the contradictions only
        // come out in OnLoadFinished, once all parts are there.
        stat.OnLoadIntProperty("StatN", c.n);
        stat.OnLoadIntProperty("StatNBins", c.numBins);
        if (!c.data.empty()) {
            const IMatrix data = Row(c.data);
            EXPECT_TRUE(stat.OnLoadObject("StatData", data.get()));
        }
        EXPECT_THROW(stat.OnLoadFinished(), EPersistenceFormatError);
    }
    // A reference stored as a column is no row either.
    TStatTest column;
    // The count of 2 matches the two values, so the shape, 1 wide and 2 high, is the only reason
    // left to refuse.
    column.OnLoadIntProperty("StatN", 2);
    const IMatrix data(new TDoubleMatrix({1, 2}, 1, 2));
    EXPECT_TRUE(column.OnLoadObject("StatData", data.get()));
    EXPECT_THROW(column.OnLoadFinished(), EPersistenceFormatError);
}

TEST(StatisticsPersistence, StatDataMustBeAMatrix) {
    TStatTest stat;
    const TRef<TBaseMathPersistence> box(new voralin::testing::TPropertyBox());
    // The property name is known but the object is no matrix, so the load throws and leaves the
    // reference unset. An unknown name with the same object is just reported as not handled, by
    // returning false.
    EXPECT_THROW((void)stat.OnLoadObject("StatData", box.get()), EPersistenceFormatError);
    EXPECT_EQ(stat.RefData(), nullptr);
    EXPECT_FALSE(stat.OnLoadObject("Other", box.get()));
}

} // namespace
