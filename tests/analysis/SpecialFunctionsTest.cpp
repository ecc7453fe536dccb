// The special functions against values known independently of their methods: closed forms of
// the gamma function, the incomplete beta function at integer parameters (a binomial tail), the
// incomplete gamma function at integer and half-integer parameters (a Poisson tail, erf), the C
// library's erfc, and the Kolmogorov distribution in its Jacobi-theta form.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "support/ExpectAssertion.h"
#include "support/ExpectRuntimeError.h"
#include "voralin/analysis/SpecialFunctions.h"

using namespace voralin;
using voralin::testing::ExpectAssertion;
using voralin::testing::ExpectRuntimeError;

namespace {

// The Lanczos series is good to about 2e-10 in ln Γ; the series and continued fractions stop
// at a relative change of 3e-7.
constexpr double kLanczosTolerance = 2e-10;
constexpr double kSeriesTolerance = 3e-7;

const double kLnSqrtPi = 0.5 * std::log(std::numbers::pi);

void ExpectRelative(double got, double want, double tolerance, const std::string& what) {
    EXPECT_LE(std::fabs(got - want), tolerance * std::fabs(want))
        << what << ": got " << got << ", want " << want;
}

// P(X ≥ a) for X ~ Binomial(a + b - 1, x): equals I_x(a, b) for integer a, b.
double BinomialTail(int a, int b, double x) {
    const int n = a + b - 1;
    double sum = 0;
    for (int j = a; j <= n; ++j)
        sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(j + 1.0) - std::lgamma(n - j + 1.0) +
                        j * std::log(x) + (n - j) * std::log1p(-x));
    return sum;
}

// P(X < a) for X ~ Poisson(x): equals Q(a, x) for integer a. Terms in logarithms, so that
// large x does not underflow e^-x.
double PoissonHead(int a, double x) {
    double sum = 0;
    for (int k = 0; k < a; ++k)
        sum += std::exp(k * std::log(x) - x - std::lgamma(k + 1.0));
    return sum;
}

// 1 - K(λ) with K(λ) = √(2π)/λ Σ_{k≥1} exp(-(2k-1)² π² / (8 λ²)), the form that converges fast
// for small λ, independent of the alternating series under test.
double KolmogorovTail(double lambda) {
    double sum = 0;
    for (int k = 1; k <= 50; ++k) {
        const double odd = 2.0 * k - 1;
        sum += std::exp(-odd * odd * std::numbers::pi * std::numbers::pi / (8 * lambda * lambda));
    }
    return 1 - std::sqrt(2 * std::numbers::pi) / lambda * sum;
}

TEST(LogGamma, ClosedFormsOfIntegersAndHalves) {
    struct TCase {
        double x;
        double lnGamma;
    };
    const TCase cases[] = {
        {1, 0},
        {2, 0},
        {3, std::log(2.0)},
        {5, std::log(24.0)},
        {11, std::log(3628800.0)},
        {21, std::log(2432902008176640000.0)},
        {0.5, kLnSqrtPi},
        {1.5, kLnSqrtPi - std::log(2.0)},
        {2.5, kLnSqrtPi + std::log(0.75)},
        // Γ(10.5) = 19!! √π / 2^10.
        {10.5, kLnSqrtPi + std::log(654729075.0 / 1024)},
        {0.1, std::log(9.5135076986687318)},
        {101, std::lgamma(101.0)},
    };
    for (const TCase& c : cases)
        EXPECT_NEAR(LogGamma(c.x), c.lnGamma, kLanczosTolerance) << "x = " << c.x;
}

TEST(ErrFuncC, MatchesTheCLibraryOnBothSides) {
    for (double x : {0.0, 0.5, 1.0, 2.0, 3.0, -0.5, -1.0, -2.0})
        ExpectRelative(ErrFuncC(x), std::erfc(x), kSeriesTolerance, "x = " + std::to_string(x));
    EXPECT_EQ(ErrFuncC(0), 1);
}

TEST(IncompleteBeta, ClosedFormsAndBinomialTails) {
    struct TCase {
        double a, b, x;
        double want;
    };
    const double t = 2; // Student's t with one degree of freedom: two-sided 1 - (2/π) atan t.
    const TCase cases[] = {
        {2.5, 1, 0.3, std::pow(0.3, 2.5)},
        {1, 3.5, 0.6, 1 - std::pow(0.4, 3.5)},
        {0.5, 0.5, 1 / (1 + t * t), 1 - 2 / std::numbers::pi * std::atan(t)},
        {3, 4, 0.4, BinomialTail(3, 4, 0.4)},
        {4, 3, 0.4, BinomialTail(4, 3, 0.4)},
        {10, 12, 0.45, BinomialTail(10, 12, 0.45)},
        {12, 10, 0.7, BinomialTail(12, 10, 0.7)},
        {2, 30, 0.02, BinomialTail(2, 30, 0.02)},
        // Symmetric parameters at x = 1/2; the last takes 99 of the 100 fraction steps.
        {50, 50, 0.5, 0.5},
        {29000, 29000, 0.5, 0.5},
    };
    for (const TCase& c : cases)
        ExpectRelative(IncompleteBeta(c.a, c.b, c.x), c.want, kSeriesTolerance,
                       "I(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ", " +
                           std::to_string(c.x) + ")");
}

TEST(IncompleteBeta, EndsOfTheRangeAndErrors) {
    EXPECT_EQ(IncompleteBeta(2, 3, 0), 0);
    EXPECT_EQ(IncompleteBeta(2, 3, 1), 1);
    for (double x : {1.5, -0.1})
        ExpectRuntimeError([&] { (void)IncompleteBeta(2, 3, x); }, "Bad x in beatI");
    // Near the mean of a narrow distribution 100 fraction steps are not enough (102 needed).
    ExpectRuntimeError([] { (void)IncompleteBeta(32000, 32000, 0.5); },
                       "a or b too big or cMaxIt too small in betacf");
}

TEST(IncompleteGamma, PoissonTailsAndErf) {
    struct TCase {
        double a, x;
        double q; // Q(a, x)
        double tolerance = kSeriesTolerance;
    };
    const double sqrtPi = std::sqrt(std::numbers::pi);
    // The first of each pair takes the series (x < a + 1), the second the continued fraction.
    const TCase cases[] = {
        {1, 0.5, std::exp(-0.5)},
        {1, 3, std::exp(-3.0)},
        {1, 20, std::exp(-20.0)},
        {3, 1, PoissonHead(3, 1)},
        {3, 7, PoissonHead(3, 7)},
        {10, 5, PoissonHead(10, 5)},
        {10, 15, PoissonHead(10, 15)},
        {40, 30, PoissonHead(40, 30)},
        {40, 55, PoissonHead(40, 55)},
        {0.5, 0.2, std::erfc(std::sqrt(0.2))},
        {0.5, 4, std::erfc(2.0)},
        // Q(3/2, x) = erfc √x + 2 √(x/π) e^-x.
        {1.5, 0.3, std::erfc(std::sqrt(0.3)) + 2 * std::sqrt(0.3) / sqrtPi * std::exp(-0.3)},
        {1.5, 6, std::erfc(std::sqrt(6.0)) + 2 * std::sqrt(6.0) / sqrtPi * std::exp(-6.0)},
        // At x near a the series takes 99 of its 100 steps, the fraction 99. The series' terms
        // shrink slowly there (by about 0.8 a step), so the tail it drops is a few times its
        // last term.
        {380, 380, PoissonHead(380, 380), 2e-6},
        {6800, 6801, PoissonHead(6800, 6801)},
    };
    for (const TCase& c : cases) {
        const std::string what = "a = " + std::to_string(c.a) + ", x = " + std::to_string(c.x);
        ExpectRelative(GammaQ(c.a, c.x), c.q, c.tolerance, "Q, " + what);
        ExpectRelative(GammaP(c.a, c.x), 1 - c.q, c.tolerance, "P, " + what);
    }
}

TEST(IncompleteGamma, ZeroArgumentAndErrors) {
    EXPECT_EQ(GammaP(2, 0), 0);
    EXPECT_EQ(GammaQ(2, 0), 1);
    for (const auto& [a, x] : {std::pair{0.0, 1.0}, {-1.0, 1.0}, {1.0, -0.5}}) {
        ExpectRuntimeError([&] { (void)GammaP(a, x); }, "Invalid arguments for gammap");
        ExpectRuntimeError([&] { (void)GammaQ(a, x); }, "Invalid arguments for gammap");
    }
    // A little further out neither expansion settles within 100 steps (101 and 102 needed).
    ExpectAssertion([] { (void)GammaP(400, 400); }, "a too large, itmax too small for gammaser");
    ExpectAssertion([] { (void)GammaQ(7400, 7401); }, "A too large for maximum iteration");
}

TEST(KSProb, KolmogorovDistributionTail) {
    for (double lambda : {0.35, 0.5, 0.8, 1.0, 1.36, 2.0})
        EXPECT_NEAR(KSProb(lambda), KolmogorovTail(lambda), 1e-10) << "lambda = " << lambda;
    // The series does not settle near 0, where the tail is 1.
    EXPECT_EQ(KSProb(0), 1);
    EXPECT_EQ(KSProb(0.01), 1);
}

} // namespace
