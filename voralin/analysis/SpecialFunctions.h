// The special functions under the statistical tests and the correlation: log-gamma, the
// regularized incomplete beta and gamma functions, the complementary error function and the
// Kolmogorov-Smirnov tail series.
//
// Accuracy: LogGamma is the six-term Lanczos series (absolute error about 2e-10 for x > 0); the
// series and continued fractions stop once a step changes the result by less than 3e-7
// relative, after at most 100 steps. Arguments for which 100 steps do not suffice (very large
// parameters near the mean of the distribution) raise instead of returning a poor value.
#pragma once

namespace voralin {

// ln Γ(x) for x > 0 (no check: other x give meaningless values).
double LogGamma(double x);

// The regularized incomplete beta function I_x(a, b), a, b > 0. std::runtime_error
// "Bad x in beatI" for x outside [0, 1]; "a or b too big or cMaxIt too small in betacf" when the
// continued fraction does not converge.
double IncompleteBeta(double a, double b, double x);

// The regularized lower and upper incomplete gamma functions P(a, x) and Q(a, x) = 1 - P(a, x).
// std::runtime_error "Invalid arguments for gammap" for x < 0 or a <= 0. The series (x < a + 1)
// fails the assertion "a too large, itmax too small for gammaser", the continued fraction
// "A too large for maximum iteration", when 100 steps do not converge.
double GammaP(double a, double x);
double GammaQ(double a, double x);

// erfc(x) = 1 - erf(x), through Q(1/2, x²).
double ErrFuncC(double x);

// Q_KS(λ) = 2 Σ_{j≥1} (-1)^(j-1) exp(-2 j² λ²), the probability that the Kolmogorov statistic
// exceeds λ. The alternating series stops when a term falls below 0.001 of the previous one or
// below 1e-8 of the sum; where it does not settle within 100 terms (λ near 0) the answer is 1.
double KSProb(double lambda);

} // namespace voralin
