#include "voralin/analysis/SpecialFunctions.h"

#include <cmath>
#include <stdexcept>

#include "voralin/core/Check.h"

namespace voralin {

namespace {

// Every series and continued fraction below: at most kMaxIterations steps, stop at relative
// change kEpsilon; kTiny keeps the Lentz denominators away from zero.
constexpr int kMaxIterations = 100;
constexpr double kEpsilon = 3e-7;
constexpr double kTiny = 1e-30;
constexpr double kHuge = 1e30;

// Lanczos series for γ = 5, N = 6: Γ(x) ≈ √(2π) (x + 5.5)^(x + 0.5) e^-(x + 5.5) · ser / x.
constexpr double kLanczosStart = 1.000000000190015;
constexpr double kSqrtTwoPi = 2.5066282746310005;
constexpr double kLanczosCoefficients[] = {76.18009172947146,    -86.50532032941678,
                                           24.01409824083091,    -1.231739572450155,
                                           0.001208650973866179, -5.395239384953e-06};

// Kolmogorov-Smirnov series: stop at this fraction of the previous term or of the sum.
constexpr double kKSTermTolerance = 0.001;
constexpr double kKSSumTolerance = 1e-8;

double AwayFromZero(double v) noexcept {
    return std::fabs(v) < kTiny ? kTiny : v;
}

// The continued fraction of I_x(a, b) (modified Lentz); converges fast for x < (a + 1)/(a + b + 2).
double BetaContFrac(double a, double b, double x) {
    const double qab = a + b;
    const double qap = a + 1;
    const double qam = a - 1;
    double c = 1;
    double d = 1 / AwayFromZero(1 - qab * x / qap);
    double h = d;
    for (int m = 1; m <= kMaxIterations; ++m) {
        const int m2 = 2 * m;
        // Even step.
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = 1 / AwayFromZero(1 + aa * d);
        c = AwayFromZero(1 + aa / c);
        h = h * d * c;
        // Odd step.
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = 1 / AwayFromZero(1 + aa * d);
        c = AwayFromZero(1 + aa / c);
        const double del = d * c;
        h = h * del;
        if (std::fabs(del - 1) < kEpsilon) return h;
    }
    throw std::runtime_error("a or b too big or cMaxIt too small in betacf");
}

// P(a, x) by its power series; converges fast for x < a + 1.
double GammaSeries(double a, double x) {
    const double gln = LogGamma(a);
    if (x <= 0) {
        VORALIN_ASSERT(!(x < 0), "error x less than 0 in gammaser");
        return 0;
    }
    double ap = a;
    double del = 1 / a;
    double sum = del;
    for (int n = 1; n <= kMaxIterations; ++n) {
        ap = ap + 1;
        del = del * x / ap;
        sum = sum + del;
        if (std::fabs(del) < std::fabs(sum) * kEpsilon)
            return sum * std::exp(-x + a * std::log(x) - gln);
    }
    VORALIN_ASSERT(false, "a too large, itmax too small for gammaser");
    return 0; // not reached
}

// Q(a, x) by its continued fraction (modified Lentz); converges fast for x ≥ a + 1.
double GammaContFrac(double a, double x) {
    const double gln = LogGamma(a);
    double b = x + 1 - a;
    double c = kHuge;
    double d = 1 / b;
    double h = d;
    for (int i = 1; i <= kMaxIterations; ++i) {
        const double an = -i * (i - a);
        b = b + 2;
        d = 1 / AwayFromZero(an * d + b);
        c = AwayFromZero(b + an / c);
        const double del = d * c;
        h = h * del;
        if (std::fabs(del - 1) < kEpsilon) return std::exp(-x + a * std::log(x) - gln) * h;
    }
    VORALIN_ASSERT(false, "A too large for maximum iteration");
    return 0; // not reached
}

void CheckGammaArguments(double a, double x) {
    if (x < 0 || a <= 0) throw std::runtime_error("Invalid arguments for gammap");
}

} // namespace

double LogGamma(double x) {
    double tmp = x + 5.5;
    tmp = tmp - (x + 0.5) * std::log(tmp);
    double ser = kLanczosStart;
    double y = x;
    for (double c : kLanczosCoefficients) {
        y = y + 1;
        ser = ser + c / y;
    }
    return std::log(kSqrtTwoPi * ser / x) - tmp;
}

double IncompleteBeta(double a, double b, double x) {
    if (x < 0 || x > 1) throw std::runtime_error("Bad x in beatI");
    // The factor x^a (1-x)^b / (a B(a, b)) of both continued fractions.
    const double bt = (x == 0 || x == 1) ? 0.0
                                         : std::exp(LogGamma(a + b) - LogGamma(a) - LogGamma(b) +
                                                    a * std::log(x) + b * std::log(1 - x));
    // I_x(a, b) = 1 - I_(1-x)(b, a): use the side where the fraction converges fast.
    if (x < (a + 1) / (a + b + 2)) return bt * BetaContFrac(a, b, x) / a;
    return 1 - bt * BetaContFrac(b, a, 1 - x) / b;
}

double GammaP(double a, double x) {
    CheckGammaArguments(a, x);
    if (x < a + 1) return GammaSeries(a, x);
    return 1 - GammaContFrac(a, x);
}

double GammaQ(double a, double x) {
    CheckGammaArguments(a, x);
    if (x < a + 1) return 1 - GammaSeries(a, x);
    return GammaContFrac(a, x);
}

double ErrFuncC(double x) {
    return x >= 0 ? GammaQ(0.5, x * x) : 1 + GammaP(0.5, x * x);
}

double KSProb(double lambda) {
    const double a2 = -2 * lambda * lambda;
    double fac = 2;
    double sum = 0;
    double prev = 0;
    for (int j = 1; j <= kMaxIterations; ++j) {
        const double term = fac * std::exp(a2 * j * j);
        sum = sum + term;
        if (std::fabs(term) <= kKSTermTolerance * prev || std::fabs(term) <= kKSSumTolerance * sum)
            return sum;
        fac = -fac;
        prev = std::fabs(term);
    }
    return 1;
}

} // namespace voralin
