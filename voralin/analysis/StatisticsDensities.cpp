// The densities of TStatTest: one value per element of x, 0 where the distribution has no mass.
#include <cmath>
#include <numbers>

#include "voralin/analysis/Statistics.h"
#include "voralin/matrix/detail/Owned.h"

namespace voralin {

namespace {

// A value within this distance of an integer counts as that integer.
constexpr double kIntegralTolerance = 1e-6;

const double kSqrtTwoPi = std::sqrt(2 * std::numbers::pi);

// A new row of x's length holding density(v) at each element v of x (row by row) for which
// density answers true.
template <typename TDensity>
TDoubleMatrix* DensityRow(const TDoubleMatrix& x, TDensity density) {
    const TDoubleDynArray values = x.SubMatrix();
    TOwned result(x.ResultClass()->Create(static_cast<int32_t>(values.size()), 1));
    double* r = result->StartElement();
    for (size_t i = 0; i < values.size(); ++i) {
        double value = 0;
        if (density(values[i], value)) r[i] = value;
    }
    return result.release();
}

// k when v is a non-negative integer k (within the tolerance).
bool IsCount(double v, double& k) {
    if (!(v >= 0)) return false;
    k = std::round(v);
    return std::fabs(v - k) <= kIntegralTolerance;
}

// k ln p, with 0 ln 0 = 0 (p^0 = 1 also for p = 0).
double PowerLog(double k, double p) {
    return k == 0 ? 0 : k * std::log(p);
}

} // namespace

TDoubleMatrix* TStatTest::UniformPDF(const TDoubleMatrix& x, double a, double b) {
    return DensityRow(x, [=](double v, double& r) {
        r = 1 / (b - a);
        return a <= v && v < b;
    });
}

TDoubleMatrix* TStatTest::NormalPDF(const TDoubleMatrix& x, double mu, double sigma) {
    return DensityRow(x, [=](double v, double& r) {
        const double z = (v - mu) / sigma;
        r = std::exp(-z * z / 2) / (sigma * kSqrtTwoPi);
        return true;
    });
}

TDoubleMatrix* TStatTest::LogNormalPDF(const TDoubleMatrix& X, double mu, double sigma) {
    return DensityRow(X, [=](double v, double& r) {
        if (!(v > 0)) return false;
        const double z = (std::log(v) - mu) / sigma;
        r = std::exp(-z * z / 2) / (sigma * kSqrtTwoPi * v);
        return true;
    });
}

TDoubleMatrix* TStatTest::PoissonPDF(const TDoubleMatrix& x, double lambda) {
    return DensityRow(x, [=](double v, double& r) {
        double k = 0;
        if (!IsCount(v, k)) return false;
        r = std::exp(PowerLog(k, lambda) - lambda - LogGamma(k + 1));
        return true;
    });
}

TDoubleMatrix* TStatTest::RayleighPDF(const TDoubleMatrix& x, double sigma) {
    const double s2 = sigma * sigma;
    return DensityRow(x, [=](double v, double& r) {
        if (!(v >= 0)) return false;
        r = v / s2 * std::exp(-v * v / (2 * s2));
        return true;
    });
}

TDoubleMatrix* TStatTest::WeibullPDF(const TDoubleMatrix& x, double lambda, double k) {
    VORALIN_ASSERT(lambda > 0, "lambda needs to be > 0");
    VORALIN_ASSERT(k > 0, "k needs to be > 0");
    return DensityRow(x, [=](double v, double& r) {
        if (!(v > 0)) return false;
        const double y = lambda * v;
        r = lambda * k * std::pow(y, k - 1) * std::exp(-std::pow(y, k));
        return true;
    });
}

TDoubleMatrix* TStatTest::ExpPDF(const TDoubleMatrix& x, double lambda) {
    VORALIN_ASSERT(lambda > 0, "lambda needs to be > 0");
    return DensityRow(x, [=](double v, double& r) {
        if (!(v >= 0)) return false;
        r = 1 / lambda * std::exp(-v / lambda);
        return true;
    });
}

TDoubleMatrix* TStatTest::BinomPDF(const TDoubleMatrix& x, int32_t n, double p) {
    VORALIN_ASSERT(p >= 0 && p <= 1, "Error has to be in [0, 1]");
    VORALIN_ASSERT(n >= 0, "Error n needs to be >= 0");
    return DensityRow(x, [=](double v, double& r) {
        double k = 0;
        // No mass beyond n trials (the formula's Γ(n - k + 1) has no meaning there).
        if (!IsCount(v, k) || k > n) return false;
        r = std::exp(LogGamma(n + 1.0) - LogGamma(k + 1) - LogGamma(n - k + 1) + PowerLog(k, p) +
                     PowerLog(n - k, 1 - p));
        return true;
    });
}

} // namespace voralin
