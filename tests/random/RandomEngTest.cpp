/*
 * Tests TRandomGenerator and the process-wide random functions in two ways. Sequences that repeat
 * from a seed are compared exactly: the LCG with RefLcg, the twister with std::mt19937 or known
 * outputs, and many variates with a second generator whose uniforms go through the formula again.
 * Such pairs agree only while both sides take the same raw draws in the same order, so an extra or
 * missing draw shows up as a mismatch later in the loop. Distributions are checked by range,
 * moments, shares and a chi-square sum, with limits of several standard errors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/AllocationCap.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/CPUFeatures.h"
#include "voralin/kernels/MtxTimer.h"
#include "voralin/random/RandomEng.h"

using namespace voralin;

namespace {

// Maps a 32-bit state to [0, 1). A product with a power of two is exact here, so the tests can
// compare doubles for equality.
constexpr double kTwoPowMinus32 = 1.0 / 4294967296.0;
constexpr double kTwoPowMinus53 = 1.0 / 9007199254740992.0;

// The LCG written out from its recurrence, independent of the library.
struct RefLcg {
    uint32_t seed;
    // Unsigned arithmetic wraps modulo 2^32, which is the recurrence's modulus. From seed 0 the
    // states are 1, then 134775814.
    uint32_t Next() { return seed = seed * 134775813u + 1u; }
    uint32_t Scaled(uint32_t range) {
        // Advances the state once, then takes the high word of the 64-bit product, which is always
        // below range. State 0x80000000 with range 10 gives 5. Without the widening to uint64_t
        // the high word would be lost.
        return static_cast<uint32_t>((uint64_t{Next()} * range) >> 32);
    }
};

// Raw 32-bit twister outputs are visible through RandLW(0xFFFFFFFF) (output mod 2^32 - 1).
uint32_t RefLW(std::mt19937& ref) {
    // Only the raw output 0xFFFFFFFF changes, to 0; every smaller one passes through unchanged.
    return static_cast<uint32_t>(ref() % 0xFFFFFFFFu);
}

// Compares Message(), not what(). FAIL() returns from this helper alone, so the calling test goes
// on. An exception of another type is not caught here and fails the test through GoogleTest.
template <typename Fn>
void ExpectAssertion(Fn&& fn, const std::string& msg) {
    try {
        fn();
        FAIL() << "no assertion, expected \"" << msg << "\"";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), msg);
    }
}

// E comes first so that callers name it and Fn is deduced. Exceptions derived from E are accepted
// too, but the text must match in full.
template <typename E, typename Fn>
void ExpectError(Fn&& fn, const std::string& msg) {
    try {
        fn();
        FAIL() << "no exception, expected \"" << msg << "\"";
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), msg);
    }
}

std::string AlgorithmName(const ::testing::TestParamInfo<TRandomAlgorithm>& info) {
    // Indexed by the enumerator's value, so a reordered or extended enum needs this table changed
    // with it. Test names may hold only letters, digits and underscores.
    static const char* const names[] = {"System", "MersenneTwister", "IntelRAND", "OS"};
    return names[info.param];
}

// Spins until the tick counter moves, so two Init(0) calls cannot read the same ticks.
void WaitForNextTick() {
    const int64_t t = MtxTimerTicks();
    while (MtxTimerTicks() == t) {
    }
}

} // namespace

// ---- Mersenne Twister ------------------------------------------------------------------------

TEST(MersenneTwister, PublishedOutputsOfTheDefaultSeed) {
    const uint32_t first[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};

    TRandomGenerator seeded(raMersenneTwister);
    seeded.Init(5489);
    TRandomGenerator unseeded(raMersenneTwister); // seeds itself with 5489
    for (uint32_t v : first) {
        EXPECT_EQ(seeded.RandLW(0xFFFFFFFFu), v);
        EXPECT_EQ(unseeded.RandLW(0xFFFFFFFFu), v);
    }
    // Five outputs are already drawn. The loop drops 9994 more (6 to 9999), so the next call
    // returns number 10000.
    for (int i = 6; i < 10000; ++i)
        unseeded.RandLW(0xFFFFFFFFu);
    EXPECT_EQ(unseeded.RandLW(0xFFFFFFFFu), 4123659995u) << "10000th output";
}

TEST(MersenneTwister, InitByArrayPublishedOutputs) {
    TRandomGenerator g(raMersenneTwister);
    g.Init(77);
    g.RandLW(100); // earlier state must not matter
    // The key and the outputs below are those published with the twister's reference
    // implementation.
    g.InitMersenneByArr({0x123, 0x234, 0x345, 0x456});
    for (uint32_t v : {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u})
        EXPECT_EQ(g.RandLW(0xFFFFFFFFu), v);
}

TEST(MersenneTwister, InitMatchesTheStandardSeedingForAnySeedPattern) {
    // Negative seeds are used as their 32-bit pattern.
    for (int32_t seed : {1, 42, 5489, 0x7FFFFFFF, -1, std::numeric_limits<int32_t>::min()}) {
        TRandomGenerator g(raMersenneTwister);
        g.Init(seed);
        std::mt19937 ref(static_cast<uint32_t>(seed));
        // 2000 outputs cover several regenerations of the state.
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(g.RandLW(0xFFFFFFFFu), RefLW(ref)) << "seed " << seed << " output " << i;
    }
}

TEST(MersenneTwister, PrimitivesFromTheRawOutputs) {
    TRandomGenerator g(raMersenneTwister);
    g.Init(2024);
    std::mt19937 ref(2024);
    // Each round takes five raw outputs: two for Random and one for each of the other three calls.
    // The reference must draw in the same order.
    for (int i = 0; i < 500; ++i) {
        const uint32_t a = ref(), b = ref();
        // Takes 27 bits from a and 26 from b. 67108864 is 2^26, so the sum is a 53-bit integer
        // that a double holds exactly. Declarators run left to right, which makes a the earlier
        // output.
        const double expected = ((a >> 5) * 67108864.0 + (b >> 6)) * kTwoPowMinus53;
        ASSERT_EQ(g.Random(), expected);
        // The top bit is masked off before the modulo, so the result cannot be negative: raw
        // 0x80000005 gives 5.
        ASSERT_EQ(g.RandInt(1000), static_cast<int32_t>((ref() & 0x7FFFFFFFu) % 1000u));
        // Without an argument the divisor is 0x7FFFFFFF, so a masked value equal to it becomes 0.
        ASSERT_EQ(g.RandInt(), static_cast<int32_t>((ref() & 0x7FFFFFFFu) % 0x7FFFFFFFu));
        ASSERT_EQ(g.RandLW(3000000000u), ref() % 3000000000u);
    }
}

TEST(MersenneTwister, InitByArrayErrors) {
    TRandomGenerator g(raSystem);
    ExpectError<std::runtime_error>(
        [&] {
            g.InitMersenneByArr({1, 2});
        },
        "Function can only be called if random method is Mersenne Twister");
    // With the twister selected the method check passes, and the empty list reaches its own check.
    g.SetRandMethod(raMersenneTwister);
    ExpectAssertion([&] { g.InitMersenneByArr({}); },
                    "Error init by array needs at least one element");
}

// ---- LCG --------------------------------------------------------------------------------------

TEST(SystemLcg, FollowsTheRecurrence) {
    TRandomGenerator g(raSystem);
    g.Init(1);
    EXPECT_EQ(g.Random(), 134775814.0 * kTwoPowMinus32);

    // The draw above already moved the generator from 1 to 1 * 134775813 + 1, so the reference
    // starts from that state.
    RefLcg ref{134775814u};
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(g.Random(), ref.Next() * kTwoPowMinus32);
        ASSERT_EQ(g.RandInt(12345), static_cast<int32_t>(ref.Scaled(12345)));
        ASSERT_EQ(g.RandLW(0xFFFFFFFFu), ref.Scaled(0xFFFFFFFFu));
    }
}

TEST(SystemLcg, UnseededStartsFromSeedZero) {
    TRandomGenerator g(raSystem);
    RefLcg ref{0};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(g.Random(), ref.Next() * kTwoPowMinus32);
}

TEST(SystemLcg, SwitchingKeepsTheSeedAndRestartsTheTwister) {
    TRandomGenerator g(raSystem);
    g.Init(99);
    RefLcg ref{99};
    EXPECT_EQ(g.Random(), ref.Next() * kTwoPowMinus32);

    g.SetRandMethod(raMersenneTwister);
    EXPECT_EQ(g.RandMethod(), raMersenneTwister);
    // This is the first output for seed 5489, so the Init(99) made under the LCG has not seeded
    // the twister.
    EXPECT_EQ(g.RandLW(0xFFFFFFFFu), 3499211612u) << "twister starts unseeded";
    g.SetRandMethod(raSystem);
    // The second value for seed 99: drawing from the twister did not advance the LCG.
    EXPECT_EQ(g.Random(), ref.Next() * kTwoPowMinus32) << "LCG seed kept across the switch";

    g.SetRandMethod(raMersenneTwister);
    // The twister had already given this value once. Getting it again shows that selecting the
    // twister resets its state.
    EXPECT_EQ(g.RandLW(0xFFFFFFFFu), 3499211612u) << "twister unseeded again after a switch";
}

// ---- seeding ----------------------------------------------------------------------------------

TEST(Seeding, SeedZeroDrawsAFreshSeedEachTime) {
    for (TRandomAlgorithm alg : {raSystem, raMersenneTwister}) {
        TRandomGenerator a(alg), b(alg);
        a.Init(0);
        WaitForNextTick();
        b.Init(0);
        std::vector<uint32_t> va, vb;
        for (int i = 0; i < 16; ++i) {
            va.push_back(a.RandLW(0xFFFFFFFFu));
            vb.push_back(b.RandLW(0xFFFFFFFFu));
        }
        // Whole sequences are compared, so a single equal value at the same position does no harm.
        EXPECT_NE(va, vb) << "algorithm " << int(alg);
    }
}

TEST(Seeding, NegativeSeedIsARangeErrorForLcgAndOs) {
    for (TRandomAlgorithm alg : {raSystem, raOS}) {
        TRandomGenerator g(alg);
        ExpectError<std::out_of_range>([&] { g.Init(-1); }, "Range check error");
        // The refused seed leaves the generator usable: the same object accepts 0 and 7
        // afterwards.
        EXPECT_NO_THROW(g.Init(0));
        EXPECT_NO_THROW(g.Init(7));
    }
    TRandomGenerator hw(raIntelRAND);
    EXPECT_NO_THROW(hw.Init(-1)); // nothing to seed
}

// ---- all algorithms ---------------------------------------------------------------------------

class AllAlgorithms : public ::testing::TestWithParam<TRandomAlgorithm> {};

TEST_P(AllAlgorithms, UniformAndRangedDrawsStayInRangeWithTheRightMoments) {
    TRandomGenerator g(GetParam());
    g.Init(4711);
    constexpr int n = 100000;
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; ++i) {
        const double u = g.Random();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        sum += u;
        sum2 += u * u;
    }
    // With n = 100000 the limits below are about 0.0091 for the mean and 0.0024 for the variance.
    const double mean = sum / n, var = sum2 / n - mean * mean;
    // Standard errors: sqrt(1/12 / n) for the mean, sqrt(1/180 / n) for the variance; 10 of them.
    EXPECT_NEAR(mean, 0.5, 10 * std::sqrt(1.0 / 12 / n));
    // The uniform's fourth central moment is 1/80, and 1/80 - (1/12)^2 = 1/180.
    EXPECT_NEAR(var, 1.0 / 12, 10 * std::sqrt(1.0 / 180 / n));

    // Every residue of a small range appears, and none outside it.
    for (int32_t range : {1, 2, 7}) {
        std::vector<int> hitsInt(range), hitsLW(range);
        for (int i = 0; i < 2000; ++i) {
            const int32_t r = g.RandInt(range);
            const uint32_t w = g.RandLW(static_cast<uint32_t>(range));
            // These bounds use ASSERT because r and w index the vectors just below.
            ASSERT_GE(r, 0);
            ASSERT_LT(r, range);
            ASSERT_LT(w, static_cast<uint32_t>(range));
            ++hitsInt[r];
            ++hitsLW[w];
        }
        for (int k = 0; k < range; ++k) {
            EXPECT_GT(hitsInt[k], 0) << "range " << range;
            EXPECT_GT(hitsLW[k], 0) << "range " << range;
        }
    }
    for (int i = 0; i < 1000; ++i) {
        const int32_t r = g.RandInt();
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 0x7FFFFFFF);
    }
    // Consecutive draws: the LCG's lowest bit alternates, so skipping draws could hide it.
    uint32_t orAll = 0;
    for (int i = 0; i < 1000; ++i)
        orAll |= g.RandLW(0xFFFFFFFFu);
    EXPECT_EQ(orAll, 0xFFFFFFFFu) << "RandLW must reach the high bits";
}

INSTANTIATE_TEST_SUITE_P(RandomEng, AllAlgorithms,
                         ::testing::Values(raSystem, raMersenneTwister, raIntelRAND, raOS),
                         AlgorithmName);

TEST(IntelRand, FallsBackToTheLcgWithoutTheInstruction) {
    TRandomGenerator g(raIntelRAND);
    if (IsHardwareRNDSupport()) {
        EXPECT_EQ(g.RandMethod(), raIntelRAND);
    } else {
        // The constructor replaces the requested algorithm, and RandMethod() reports the one in
        // use. The LCG then starts from seed 0.
        EXPECT_EQ(g.RandMethod(), raSystem);
        RefLcg ref{0};
        EXPECT_EQ(g.Random(), ref.Next() * kTwoPowMinus32);
    }
}

namespace {
// StubStep is a plain function and captures nothing, so a test steers it through these two globals
// and must reset the counter before each run.
int gStepCalls = 0;
int gStepSucceedAt = 0; // 0: never
// Succeeds on exactly one call, the one numbered gStepSucceedAt. Other calls return false and
// leave value untouched.
bool StubStep(uint32_t& value) {
    ++gStepCalls;
    if (gStepCalls != gStepSucceedAt) return false;
    value = 0xC0FFEEu;
    return true;
}
} // namespace

TEST(IntelRand, RetriesTenTimesThenFails) {
    gStepCalls = 0;
    gStepSucceedAt = 10;
    EXPECT_EQ(detail::RdRandWithRetry(&StubStep), 0xC0FFEEu);
    EXPECT_EQ(gStepCalls, 10);

    gStepCalls = 0;
    gStepSucceedAt = 11;
    ExpectError<std::runtime_error>([] { detail::RdRandWithRetry(&StubStep); },
                                    "Error - RDRAND failed too often");
    // An eleventh call would have succeeded, so the count of 10 shows that the limit ended the
    // loop.
    EXPECT_EQ(gStepCalls, 10);
}

// ---- variates ---------------------------------------------------------------------------------

TEST(Gauss, ReturnsBothValuesOfOnePolarPairSecondFirst) {
    TRandomGenerator g(raMersenneTwister), src(raMersenneTwister);
    g.Init(31337);
    src.Init(31337);
    for (int pair = 0; pair < 200; ++pair) {
        double x1, x2, s;
        // Rejects points outside the unit circle, and also the origin, where log(s) / s is
        // undefined. Each rejected point costs two uniforms on both sides.
        do {
            x1 = 2 * src.Random() - 1;
            x2 = 2 * src.Random() - 1;
            s = x1 * x1 + x2 * x2;
        } while (s <= 0 || s >= 1);
        // Uniforms 0.75 and 0.5 give x1 = 0.5, x2 = 0, s = 0.25 and f of about 3.3302, so the
        // generator returns 0 first and then about 1.6651.
        const double f = std::sqrt(-2 * std::log(s) / s);
        // Equality to the last bit holds only while the library groups the operations in the same
        // way.
        ASSERT_EQ(g.RandGauss(), x2 * f);
        ASSERT_EQ(g.RandGauss(), x1 * f);
    }
}

TEST(Gauss, CachedValueSurvivesAnAlgorithmSwitch) {
    TRandomGenerator g(raMersenneTwister), twin(raMersenneTwister);
    g.Init(5);
    twin.Init(5);
    twin.RandGauss();
    const double second = twin.RandGauss();

    g.RandGauss(); // odd count: one value left in the cache
    g.SetRandMethod(raSystem);
    // The value comes from the cache, so the LCG now selected has no part in it.
    EXPECT_EQ(g.RandGauss(), second);
}

TEST(Variates, ErlangOfNonPositiveShapeIsNaNAndPoissonNeedsMeanOne) {
    TRandomGenerator g(raMersenneTwister);
    EXPECT_TRUE(std::isnan(g.RandErlang(0)));
    EXPECT_TRUE(std::isnan(g.RandErlang(-3)));
    ExpectAssertion([&] { g.RandPoission(0); }, "mean < 1");
    // Just below the limit; the next call shows that a mean of exactly 1 is accepted.
    ExpectAssertion([&] { g.RandPoission(0.999); }, "mean < 1");
    EXPECT_GE(g.RandPoission(1), 0);
}

TEST(Variates, ExponentialAndErlangFromTheUniforms) {
    TRandomGenerator g(raSystem), src(raSystem);
    g.Init(8);
    src.Init(8);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(g.RandExp(), -std::log(src.Random()));
        // Erlang(3) takes one logarithm of the product of three uniforms, in the order drawn.
        // Summing three separate logarithms could round differently and break the equality.
        const double u1 = src.Random(), u2 = src.Random(), u3 = src.Random();
        ASSERT_EQ(g.RandErlang(3), -std::log(u1 * u2 * u3));
    }
}

namespace {
struct Moments {
    double mean, var;
};
// Gathers both sums in one pass and returns the unbiased variance, so n must be at least 2. Draws
// 1, 2, 3 give sum 6 and sum2 14, hence mean 2 and variance (14 - 12) / 2 = 1.
template <typename Draw>
Moments Sample(int n, Draw&& draw) {
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; ++i) {
        const double x = draw();
        sum += x;
        sum2 += x * x;
    }
    const double mean = sum / n;
    return {mean, (sum2 - n * mean * mean) / (n - 1)};
}
} // namespace

class Distributions : public ::testing::TestWithParam<TRandomAlgorithm> {
protected:
    static constexpr int n = 200000;
    static constexpr double k = 6; // standard errors allowed: fixed seeds, never a chance miss

    // Checks sample mean and variance against the distribution's, from its fourth central moment.
    static void ExpectMoments(Moments m, double mean, double var, double mu4, const char* what) {
        EXPECT_NEAR(m.mean, mean, k * std::sqrt(var / n)) << what;
        // The variance of a sample variance is close to (mu4 - var^2) / n. For the Gaussian that
        // allows 6 * sqrt(2 / 200000), about 0.019.
        EXPECT_NEAR(m.var, var, k * std::sqrt((mu4 - var * var) / n)) << what;
    }
};

TEST_P(Distributions, MeanAndVarianceOfTheVariates) {
    TRandomGenerator g(GetParam());
    g.Init(20240601);

    // All checks below draw from the same generator, so adding or reordering one changes the
    // numbers the later ones see.
    ExpectMoments(Sample(n, [&] { return g.RandGauss(); }), 0, 1, 3, "gauss");
    ExpectMoments(Sample(n, [&] { return g.RandExp(); }), 1, 1, 9, "exponential");
    // Erlang(3): mean 3, variance 3, fourth central moment 3k^2 + 6k.
    ExpectMoments(Sample(n, [&] { return g.RandErlang(3); }), 3, 3, 45, "erlang");
    for (double lambda : {1.0, 4.0, 20.0}) {
        int negative = 0;
        const Moments m = Sample(n, [&] {
            const int32_t x = g.RandPoission(lambda);
            // Counted here and checked after the loop, because ASSERT macros need a function that
            // returns void.
            negative += x < 0;
            return double(x);
        });
        EXPECT_EQ(negative, 0);
        ExpectMoments(m, lambda, lambda, lambda * (1 + 3 * lambda), "poisson");
    }

    // The share within one standard deviation tells a normal from other unit-variance shapes.
    int inside = 0;
    for (int i = 0; i < n; ++i)
        inside += std::fabs(g.RandGauss()) < 1;
    // The limit is about 0.0062. A uniform of unit variance would have a share of 1 / sqrt(3),
    // about 0.577, and fail clearly.
    const double p = 0.6826894921370859;
    EXPECT_NEAR(double(inside) / n, p, k * std::sqrt(p * (1 - p) / n));
}

INSTANTIATE_TEST_SUITE_P(RandomEng, Distributions, ::testing::Values(raSystem, raMersenneTwister),
                         AlgorithmName);

// Poisson draws above the mean where e^-mean stays a normal double: the distribution itself,
// not only its moments, must be the Poisson one.
class LargePoisson : public ::testing::TestWithParam<double> {
protected:
    // ln P(X = k) for X ~ Poisson(lambda).
    static double LogPmf(double lambda, int64_t k) {
        // Works in logarithms because lambda^k and k! overflow a double at these means. lgamma(k +
        // 1) is ln k!.
        return -lambda + double(k) * std::log(lambda) - std::lgamma(double(k) + 1);
    }
};

TEST_P(LargePoisson, MomentsAndShapeMatchThePoissonDistribution) {
    const double lambda = GetParam();
    TRandomGenerator g(raMersenneTwister);
    g.Init(977);
    constexpr int n = 50000;
    const double sd = std::sqrt(lambda);
    // Bins of half a standard deviation over +-4 sd, plus the two tails.
    constexpr int kInner = 16;
    std::vector<int64_t> edges; // bin b holds edges[b] <= k < edges[b + 1]
    for (int j = -kInner / 2; j <= kInner / 2; ++j)
        edges.push_back(static_cast<int64_t>(std::floor(lambda + j * sd / 2)));
    std::vector<int> counts(kInner + 2, 0);
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t x = g.RandPoission(lambda);
        sum += x;
        // Widened before multiplying: the square of a draw near 1e9 does not fit in 32 bits.
        sum2 += double(x) * x;
        // The bin number is the count of edges at or below x. For a mean of 700 the edges run from
        // 594 to 805, so 593 falls in bin 0, 594 in bin 1 and 805 in bin 17. Inner bin b thus
        // covers edges[b - 1] up to but not including edges[b], the same layout as the sums for p.
        const auto bin = std::upper_bound(edges.begin(), edges.end(), int64_t{x}) - edges.begin();
        ++counts[bin];
    }
    const double mean = sum / n;
    const double var = (sum2 - n * mean * mean) / (n - 1);
    EXPECT_NEAR(mean, lambda, 6 * std::sqrt(lambda / n));
    // For a mean of 700 the sample variance may be off by about 26.6.
    EXPECT_NEAR(var, lambda, 6 * std::sqrt((lambda * (1 + 3 * lambda) - lambda * lambda) / n));

    std::vector<double> p(kInner + 2, 0.0);
    for (int b = 1; b <= kInner; ++b)
        for (int64_t k = edges[b - 1]; k < edges[b]; ++k)
            p[b] += std::exp(LogPmf(lambda, k));
    double inner = 0;
    // Beyond 12 sd the terms are below e^-72.
    for (int64_t k = std::max<int64_t>(0, std::llround(lambda - 12 * sd)); k < edges.front(); ++k)
        p[0] += std::exp(LogPmf(lambda, k));
    for (int b = 0; b <= kInner; ++b)
        inner += p[b];
    // The upper tail takes what is left, so the probabilities add up to 1 without an endless sum.
    p[kInner + 1] = 1 - inner;
    double chi2 = 0;
    for (int b = 0; b < kInner + 2; ++b) {
        const double expected = n * p[b];
        chi2 += (counts[b] - expected) * (counts[b] - expected) / expected;
    }
    // 18 bins whose counts must add up to n leave 17 degrees of freedom. A chi-square has variance
    // 2 * dof, so the limit is about 52.
    const double dof = kInner + 1;
    EXPECT_LT(chi2, dof + 6 * std::sqrt(2 * dof)) << "mean " << mean;
}

INSTANTIATE_TEST_SUITE_P(RandomEng, LargePoisson,
                         ::testing::Values(700.0, 701.0, 800.0, 1000.0, 1e5, 1e9, 2e9),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "Mean" + std::to_string(static_cast<int64_t>(info.param));
                         });

// Up to a mean of 700, e^-mean is a normal double and the multiplication method is exact: the
// draws are the ones it gives.
TEST(Variates, PoissonUpToMean700MultipliesUniforms) {
    for (double lambda : {1.0, 37.5, 700.0}) {
        TRandomGenerator g(raSystem), src(raSystem);
        g.Init(31);
        src.Init(31);
        const double limit = std::exp(-lambda);
        for (int i = 0; i < 200; ++i) {
            // The loop counts the factor that ends it, hence k - 1 below. For a mean of 1 the
            // limit is about 0.368: uniforms 0.5 and 0.6 take prod from 1 to 0.5 to 0.3, k ends at
            // 2 and the draw is 1.
            int32_t k = 0;
            for (double prod = 1; prod > limit; prod *= src.Random())
                ++k;
            ASSERT_EQ(g.RandPoission(lambda), k - 1) << lambda;
        }
    }
}

TEST(Variates, PoissonMeanMustBeFiniteAndFitADraw) {
    TRandomGenerator g(raMersenneTwister);
    const double inf = std::numeric_limits<double>::infinity();
    // Minus infinity is also below 1, yet it must get this message, so finiteness has to be tested
    // before the lower limit.
    for (double mean : {inf, -inf, std::numeric_limits<double>::quiet_NaN()})
        ExpectAssertion([&] { g.RandPoission(mean); }, "Poisson mean is not finite");
    // The first value lies just above 2e9, a mean that LargePoisson draws from successfully.
    for (double mean : {2.0000001e9, 1e300})
        ExpectAssertion([&] { g.RandPoission(mean); }, "Poisson mean too large");
}

// ---- permutations -----------------------------------------------------------------------------

TEST(Permutation, RangeIsAPermutation) {
    TRandomGenerator g(raMersenneTwister);
    g.Init(3);
    struct Case {
        int32_t from, to;
    };
    for (Case c : {Case{3, 7}, Case{0, 0}, Case{-5, 5}, Case{0, 999}, Case{5, 4}}) {
        TIntegerDynArray idx = g.RandIndexArr(c.from, c.to);
        // Both ends are included: 3 to 7 gives five indices. When to is below from, as in 5 to 4,
        // the array is empty.
        const int32_t len = c.to >= c.from ? c.to - c.from + 1 : 0;
        ASSERT_EQ(static_cast<int32_t>(idx.size()), len);
        // Once sorted, a permutation must equal the consecutive run, which rules out duplicates
        // and gaps together.
        std::sort(idx.begin(), idx.end());
        for (int32_t i = 0; i < len; ++i)
            ASSERT_EQ(idx[i], c.from + i);
    }
}

// A range of more indices than a 32-bit length counts is refused before any memory is taken
// (the full int32 range would ask for 16 GiB).
TEST(Permutation, RangeTooLongFailsBeforeAllocating) {
    TRandomGenerator g(raMersenneTwister);
    // Limits single requests to 1 MiB until the end of the test. A routine that allocated first
    // would throw std::bad_alloc, which ExpectAssertion does not catch.
    const voralin::testing::TAllocationCap cap(std::size_t{1} << 20);
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        int32_t from, to;
    };
    // The last two ranges hold 2^31 + 1 indices each, two more than an int32_t can count.
    for (Case c : {Case{kMin, kMax}, Case{-1, kMax}, Case{kMin, 0}}) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        ExpectAssertion([&] { (void)g.RandIndexArr(c.from, c.to); }, "Index array too long");
    }
}

TEST(Permutation, EveryOrderOfThreeEquallyLikely) {
    TRandomGenerator g(raMersenneTwister);
    g.Init(11);
    constexpr int n = 60000;
    std::map<TIntegerDynArray, int> counts;
    for (int i = 0; i < n; ++i) {
        // Each trial starts from the same order, so the counts describe a single shuffle.
        TIntegerDynArray idx{0, 1, 2};
        g.RandIndexArr(idx);
        ++counts[idx];
    }
    // The loop below visits only orders that occurred, so a missing one has to be caught here.
    ASSERT_EQ(counts.size(), 6u);
    // Each order is expected 10000 times with a standard error of about 91, so the limit is about
    // 548.
    const double expected = n / 6.0, se = std::sqrt(n * (1.0 / 6) * (5.0 / 6));
    for (const auto& [perm, c] : counts)
        EXPECT_NEAR(c, expected, 6 * se);
}

// ---- 64-bit ranges ----------------------------------------------------------------------------

TEST(Range64, UnsignedFromTwoWordsHighFirst) {
    TRandomGenerator g(raMersenneTwister);
    g.Init(5489);
    const uint64_t value = (uint64_t{3499211612u} << 32) | 581869302u;
    // The high word has its top bit set, so the value exceeds the int64_t maximum, yet no error is
    // raised. What must fit is the result after the modulo, here below 1000003.
    EXPECT_EQ(g.RandUint64(1000003), value % 1000003);

    g.Init(777);
    std::mt19937 ref(777);
    int errors = 0, values = 0;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t v = (uint64_t{RefLW(ref)} << 32) | RefLW(ref);
        if (v > uint64_t(std::numeric_limits<int64_t>::max())) {
            ExpectError<std::out_of_range>([&] { g.RandUint64(UINT64_MAX); }, "Range check error");
            ++errors;
        } else {
            // A value up to the int64_t maximum is unchanged by the modulo UINT64_MAX. Agreement
            // after an error also shows that the failing call consumed its two words.
            ASSERT_EQ(g.RandUint64(UINT64_MAX), v);
            ++values;
        }
    }
    EXPECT_GT(errors, 0);
    EXPECT_GT(values, 0);
}

TEST(Range64, SignedStaysInRangeAndKeepsTheResidue) {
    for (int64_t range :
         {int64_t{1}, int64_t{1000003}, int64_t{1} << 40, std::numeric_limits<int64_t>::max()}) {
        TRandomGenerator g(raMersenneTwister);
        g.Init(4242);
        std::mt19937 ref(4242);
        int negativeValues = 0;
        for (int i = 0; i < 2000; ++i) {
            // The high word can reach 0x8FFFFFFE, and from 0x80000000 on the combined value is
            // negative as an int64_t. That is one raw output in sixteen, about 125 of the 2000.
            const uint64_t hi = ref() % 0x8FFFFFFFu;
            const uint64_t lo = RefLW(ref);
            const int64_t v = static_cast<int64_t>((hi << 32) | lo);
            negativeValues += v < 0;
            // A negative value must land in [0, range) within its residue class: -1 with range
            // 1000003 gives 1000002. The class check widens to __int128 because r - v can exceed
            // an int64_t.
            const int64_t r = g.RandInt64(range);
            ASSERT_GE(r, 0);
            ASSERT_LT(r, range);
            // Same residue class as the drawn value.
            ASSERT_EQ((static_cast<__int128>(r) - v) % range, 0) << "value " << v;
        }
        EXPECT_GT(negativeValues, 0) << "the high-word case above 2^31 was not exercised";
    }
}

TEST(Range, NonPositiveRangesAreRejected) {
    TRandomGenerator g(raMersenneTwister);
    ExpectAssertion([&] { g.RandInt(0); }, "Random range must be positive");
    ExpectAssertion([&] { g.RandInt(-5); }, "Random range must be positive");
    ExpectAssertion([&] { g.RandLW(0); }, "Random range must be positive");
    ExpectAssertion([&] { g.RandInt64(0); }, "Random range must be positive");
    ExpectAssertion([&] { g.RandUint64(0); }, "Random range must be positive");
    ExpectAssertion([] { ProcessRandom(0); }, "Random range must be positive");
}

// ---- process-wide generator -------------------------------------------------------------------

TEST(ProcessRandom, LcgSequenceFromItsSeed) {
    // The state is shared by the whole process, so the test sets the seed itself and does not
    // depend on earlier draws.
    ProcessRandSeed(1);
    EXPECT_EQ(ProcessRandom(), 134775814.0 * kTwoPowMinus32);
    RefLcg ref{134775814u};
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(ProcessRandom(), ref.Next() * kTwoPowMinus32);
        ASSERT_EQ(ProcessRandom(10), static_cast<int32_t>(ref.Scaled(10)));
    }
    // The sequence is unknown from here on, so only the range can be checked.
    ProcessRandomize();
    for (int i = 0; i < 1000; ++i) {
        const double u = ProcessRandom();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}
