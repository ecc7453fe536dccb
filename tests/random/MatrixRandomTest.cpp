/*
 * These tests check matrices filled with random numbers at creation. Expected values are drawn
 * separately from a generator with the same algorithm and seed, then compared exactly with the
 * matrix read row by row. A parameterised suite repeats the size and range checks for four
 * algorithms, while the remaining tests cover seeds, the process-wide generator and creation
 * through class references. The process generator is shared state, so a test that needs known
 * numbers from it must seed it immediately before drawing. Each created matrix is owned by the
 * caller and held in a unique_ptr.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TaggedMatrix.h"
#include "voralin/kernels/MtxTimer.h"
#include "voralin/matrix/Matrix.h"
#include "voralin/random/RandomEng.h"

using namespace voralin;
using voralin::testing::kTaggedMatrixClass;
using voralin::testing::TTaggedMatrix;

namespace {

// Scales a 32-bit integer into [0, 1). As a power of two it only shifts the exponent, so products
// with 32-bit values are exact and can be compared with ==.
constexpr double kTwoPowMinus32 = 1.0 / 4294967296.0;

// The window row by row, read element by element through the checked accessor.
std::vector<double> RowMajor(const TDoubleMatrix& m) {
    // Rows form the outer loop and GetItems takes the column first, so in a matrix of width 5 the
    // element (0, 1) lands at index 5.
    std::vector<double> values;
    for (int32_t y = 0; y < m.Height(); ++y)
        for (int32_t x = 0; x < m.Width(); ++x)
            values.push_back(m.GetItems(x, y));
    return values;
}

// What a generator of the same algorithm and seed hands out, in drawing order.
std::vector<double> Draws(TRandomAlgorithm method, int32_t seed, int32_t count) {
    TRandomGenerator gen(method);
    // Seeding has to come before the first draw, as it fixes where the sequence starts.
    gen.Init(seed);
    std::vector<double> values;
    for (int32_t i = 0; i < count; ++i)
        values.push_back(gen.Random());
    return values;
}

// Spins until the tick counter moves, so that code before and after the call sees different tick
// values.
void WaitForNextTick() {
    const int64_t t = MtxTimerTicks();
    while (MtxTimerTicks() == t) {
    }
}

std::string AlgorithmName(const ::testing::TestParamInfo<TRandomAlgorithm>& info) {
    // Indexed by the enumerator's numeric value, so the order must match the enum, and an
    // algorithm added to the suite needs an entry here too. Names are kept alphanumeric because
    // they become part of the test name.
    static const char* const names[] = {"System", "MersenneTwister", "IntelRAND", "OS"};
    return names[info.param];
}

} // namespace

// ---- every algorithm -------------------------------------------------------------------------

class CreateRandByAlgorithm : public ::testing::TestWithParam<TRandomAlgorithm> {};

TEST_P(CreateRandByAlgorithm, ShapeAndValuesInTheUnitInterval) {
    // Widths around the 4-element row padding, and a column vector.
    const int32_t shapes[][2] = {{1, 7}, {2, 3}, {5, 4}, {17, 9}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape[0]) + "x" + std::to_string(shape[1]));
        std::unique_ptr<TDoubleMatrix> m(
            TDoubleMatrix::CreateRand(shape[0], shape[1], GetParam(), 12345));
        ASSERT_EQ(m->Width(), shape[0]);
        ASSERT_EQ(m->Height(), shape[1]);
        // The reported size leaves out row padding: a matrix of width 5 reports 5, although
        // padding to 4 elements makes its rows 8 long.
        EXPECT_EQ(m->FullWidth(), shape[0]);
        EXPECT_EQ(m->FullHeight(), shape[1]);
        const std::vector<double> values = RowMajor(*m);
        for (double v : values) {
            EXPECT_GE(v, 0.0);
            EXPECT_LT(v, 1.0);
        }
        // 32 or 53 random bits per element: a repeated value means a repeated draw.
        EXPECT_EQ(std::set<double>(values.begin(), values.end()).size(), values.size());
    }
}

TEST_P(CreateRandByAlgorithm, EmptySizeIsADimensionError) {
    // Each bad dimension is paired with a valid one, so a single zero or negative value must be
    // enough to raise the error.
    for (const auto& [w, h] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-1, 2}}) {
        try {
            std::unique_ptr<TDoubleMatrix> m(TDoubleMatrix::CreateRand(w, h, GetParam(), 7));
            FAIL() << "no exception for " << w << "x" << h;
        } catch (const EBaseMatrixException& e) {
            EXPECT_EQ(e.Message(), "Dimension error");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CreateRand, CreateRandByAlgorithm,
                         ::testing::Values(raSystem, raMersenneTwister, raIntelRAND, raOS),
                         AlgorithmName);

// ---- seeded forms ----------------------------------------------------------------------------

TEST(CreateRand, SeededFillIsTheGeneratorSequenceRowByRow) {
    // Width 5 has padded rows: each row must continue the sequence where the last one ended.
    for (TRandomAlgorithm method : {raSystem, raMersenneTwister}) {
        SCOPED_TRACE(static_cast<int>(method));
        std::unique_ptr<TDoubleMatrix> m(TDoubleMatrix::CreateRand(5, 3, method, 2024));
        // The 5x3 matrix takes 15 draws, and element (0, 1) must be the sixth. A fill that also
        // drew numbers for the padding would shift every row after the first.
        EXPECT_EQ(RowMajor(*m), Draws(method, 2024, 15));
    }
}

TEST(CreateRand, LcgSeedOneStartsWithItsFirstStep) {
    std::unique_ptr<TDoubleMatrix> m(TDoubleMatrix::CreateRand(2, 1, raSystem, 1));
    // One step multiplies the state by 134775813 and adds 1. From seed 1 that gives 134775814, and
    // the next step, wrapped modulo 2^32 by the unsigned arithmetic, gives 3698175007, or about
    // 0.861 after scaling.
    const uint32_t second = 134775814u * 134775813u + 1u;
    EXPECT_EQ(m->GetItems(0, 0), 134775814.0 * kTwoPowMinus32);
    EXPECT_EQ(m->GetItems(1, 0), second * kTwoPowMinus32);
}

TEST(CreateRand, SameSeedSameMatrixOtherSeedOtherMatrix) {
    std::unique_ptr<TDoubleMatrix> a(TDoubleMatrix::CreateRand(4, 4, raMersenneTwister, 99));
    std::unique_ptr<TDoubleMatrix> b(TDoubleMatrix::CreateRand(4, 4, raMersenneTwister, 99));
    std::unique_ptr<TDoubleMatrix> c(TDoubleMatrix::CreateRand(4, 4, raMersenneTwister, 100));
    EXPECT_EQ(RowMajor(*a), RowMajor(*b));
    const std::vector<double> va = RowMajor(*a), vc = RowMajor(*c);
    // Compares position by position, which is stricter than comparing whole vectors: those would
    // already differ through a single element. The seeds are fixed, so the outcome is repeatable.
    for (size_t i = 0; i < va.size(); ++i)
        EXPECT_NE(va[i], vc[i]) << "element " << i;
}

TEST(CreateRand, SeedZeroDrawsAFreshMatrixEachTime) {
    for (TRandomAlgorithm method : {raSystem, raMersenneTwister}) {
        SCOPED_TRACE(static_cast<int>(method));
        std::unique_ptr<TDoubleMatrix> a(TDoubleMatrix::CreateRand(3, 3, method, 0));
        // Without the wait, both matrices could be created within one tick, and a seed taken from
        // the clock would then repeat.
        WaitForNextTick();
        std::unique_ptr<TDoubleMatrix> b(TDoubleMatrix::CreateRand(3, 3, method, 0));
        EXPECT_NE(RowMajor(*a), RowMajor(*b));
    }
}

TEST(CreateRand, NegativeSeedOfTheLcgIsARangeError) {
    // The generator is rejected after the matrix exists: both are freed (checked under ASan).
    EXPECT_THROW(
        { std::unique_ptr<TDoubleMatrix> m(TDoubleMatrix::CreateRand(3, 3, raSystem, -1)); },
        std::out_of_range);
    EXPECT_THROW({ std::unique_ptr<TDoubleMatrix> m(TDoubleMatrix::CreateRand(3, 3, raOS, -1)); },
                 std::out_of_range);
}

// ---- the process-wide form -------------------------------------------------------------------

TEST(CreateRand, UnseededFormDrawsFromTheProcessGenerator) {
    ProcessRandSeed(777);
    std::vector<double> expected;
    for (int i = 0; i < 3 * 5; ++i)
        expected.push_back(ProcessRandom());

    // Rewinds the shared generator to the start of the sequence just recorded, so the matrix must
    // receive the same 15 numbers.
    ProcessRandSeed(777);
    std::unique_ptr<TDoubleMatrix> m(TDoubleMatrix::CreateRand(3, 5));
    EXPECT_EQ(RowMajor(*m), expected);
    // The next matrix continues the sequence instead of repeating it.
    std::unique_ptr<TDoubleMatrix> next(TDoubleMatrix::CreateRand(3, 5));
    // This matrix takes draws 16 to 30, because creating a matrix does not reseed the generator.
    EXPECT_NE(RowMajor(*next), expected);
    EXPECT_EQ(next->Width(), 3);
    EXPECT_EQ(next->Height(), 5);
}

// ---- class references ------------------------------------------------------------------------

TEST(CreateRand, ClassReferenceCreatesItsOwnClass) {
    // Creation goes through a pointer to a class object, so that object decides the type of the
    // result. The dynamic casts check the type, and the value checks show that the derived class
    // is filled with the same sequence.
    TDoubleMatrixClass cls = &kTaggedMatrixClass;
    std::unique_ptr<TDoubleMatrix> seeded(cls->CreateRand(4, 2, raMersenneTwister, 5));
    EXPECT_NE(dynamic_cast<TTaggedMatrix*>(seeded.get()), nullptr);
    EXPECT_EQ(RowMajor(*seeded), Draws(raMersenneTwister, 5, 8));

    ProcessRandSeed(31);
    // Records the first draw after seeding. Once the generator is rewound, that draw must turn up
    // in element (0, 0).
    const double first = ProcessRandom();
    ProcessRandSeed(31);
    std::unique_ptr<TDoubleMatrix> global(cls->CreateRand(2, 2));
    EXPECT_NE(dynamic_cast<TTaggedMatrix*>(global.get()), nullptr);
    EXPECT_EQ(global->GetItems(0, 0), first);

    // The base class reference gives the base class.
    std::unique_ptr<TDoubleMatrix> plain(DefaultMatrixClass->CreateRand(2, 2, raSystem, 3));
    EXPECT_EQ(dynamic_cast<TTaggedMatrix*>(plain.get()), nullptr);
    EXPECT_EQ(RowMajor(*plain), Draws(raSystem, 3, 4));
}
