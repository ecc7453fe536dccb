#include "voralin/linalg/Eigensystems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "support/DenseRef.h"
#include "support/ExpectAssertion.h"
#include "support/GuardedBlock.h"
#include "support/LinAlgMatrices.h"

namespace voralin {
namespace {

using testing::ExpectAssertion;
using testing::Eye;
using testing::kEps;
using testing::Load;
using testing::MaxAbs;
using testing::MaxAbsDiff;
using testing::Mul;
using testing::Random;
using testing::RandomOrthogonal;
using testing::Store;
using testing::TDense;
using testing::TGuardedBlock;
using testing::TGuardedLayout;
using testing::Transposed;

using TComplex = std::complex<double>;

constexpr double kGuard = -6.5e13;

// Bit for bit, so that NaNs compare equal to themselves.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

double Frobenius(const TDense& a) {
    double s = 0;
    for (double x : a.v)
        s += x * x;
    return std::sqrt(s);
}

double Trace(const TDense& a) {
    double t = 0;
    for (int32_t i = 0; i < a.w; ++i)
        t += a(i, i);
    return t;
}

TDense Symmetrised(TDense a) {
    for (int32_t y = 0; y < a.h; ++y)
        for (int32_t x = 0; x < y; ++x)
            a(y, x) = a(x, y);
    return a;
}

// Q diag(lambda) Q^T with a random orthogonal Q.
TDense WithSpectrum(const std::vector<double>& lambda, uint64_t seed) {
    const int32_t n = int32_t(lambda.size());
    const TDense q = RandomOrthogonal(n, seed);
    TDense qd = q;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            qd(x, y) *= lambda[x];
    return Symmetrised(Mul(qd, Transposed(q)));
}

// ---- the symmetric routine ----

struct TSymResult {
    TEigenvalueConvergence res;
    std::vector<double> d;
    TDense Z;
};

// SymEigDecomp on a guarded copy of a whose upper triangle holds garbage (the routine reads
// the lower one), d written with a stride of two doubles; input and guards must survive.
TSymResult RunSym(const TDense& a) {
    const int32_t n = a.w;
    TGuardedBlock A(n, n, TGuardedLayout{kGuard}), Z(n, n, TGuardedLayout{kGuard});
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            A(x, y) = x <= y ? a(x, y) : 1e300;
    const std::vector<double> before = A.Raw();
    std::vector<double> d(2 * size_t(n) + 1, kGuard);
    TSymResult r;
    r.res = SymEigDecomp(Z.Start(), Z.LineWidth(), A.Start(), A.LineWidth(), d.data(), 16, n);
    EXPECT_TRUE(SameBits(A.Raw(), before)) << "the input changed";
    EXPECT_TRUE(Z.GuardsIntact());
    for (int32_t i = 0; i < n; ++i) {
        r.d.push_back(d[2 * size_t(i)]);
        EXPECT_EQ(d[2 * size_t(i) + 1], kGuard) << "d written between its elements";
    }
    EXPECT_EQ(d.back(), kGuard);
    r.Z = Load(Z, n, n);
    return r;
}

// A Z = Z diag(d) and Z^T Z = I to n eps |A|, and the eigenvalues add up to the trace.
void ExpectSymProperties(const TDense& a, const TSymResult& r, double factor = 10) {
    const int32_t n = a.w;
    ASSERT_EQ(r.res, qlOk);
    const double normA = std::max(Frobenius(a), std::numeric_limits<double>::min());
    TDense zd = r.Z;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            zd(x, y) *= r.d[x];
    EXPECT_LE(MaxAbsDiff(Mul(a, r.Z), zd), factor * n * kEps * normA);
    EXPECT_LE(MaxAbsDiff(Mul(Transposed(r.Z), r.Z), Eye(n)), factor * n * kEps);
    double sum = 0;
    for (double x : r.d)
        sum += x;
    EXPECT_NEAR(sum, Trace(a), factor * n * kEps * normA);
}

struct TSymCase {
    std::string name;
    TDense a;
};

std::string SymName(const ::testing::TestParamInfo<TSymCase>& info) {
    return info.param.name;
}

class SymEigProperties : public ::testing::TestWithParam<TSymCase> {};

TEST_P(SymEigProperties, VectorsAreOrthonormalAndSatisfyTheEigenEquation) {
    ExpectSymProperties(GetParam().a, RunSym(GetParam().a));
}

std::vector<TSymCase> SymCases() {
    std::vector<TSymCase> cases;
    for (int32_t n : {1, 2, 3, 5, 17, 64})
        cases.push_back({"random" + std::to_string(n), Symmetrised(Random(n, n, n))});
    cases.push_back({"hilbert12", testing::Hilbert(12, 12)});
    cases.push_back({"times1e150", testing::Scaled(Symmetrised(Random(20, 20, 3)), 1e150)});
    cases.push_back({"times1em150", testing::Scaled(Symmetrised(Random(20, 20, 4)), 1e-150)});
    // Repeated eigenvalues: the vectors of a multiple eigenvalue still come out orthonormal.
    cases.push_back({"repeated", WithSpectrum({2, 2, 2, -1, -1, 5, 0, 0}, 5)});
    // Eigenvalues spread over 30 orders of magnitude.
    cases.push_back({"graded", WithSpectrum({1e15, 1, 1e-15, -1e5, 1e-5, 3}, 6)});
    // Rows already reduced: zero rows left of the diagonal skip their reflector.
    TDense sparse(6, 6);
    sparse(0, 0) = 1;
    sparse(2, 2) = 4;
    sparse(2, 4) = sparse(4, 2) = 1;
    sparse(5, 1) = sparse(1, 5) = -3;
    cases.push_back({"sparse", sparse});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrices, SymEigProperties, ::testing::ValuesIn(SymCases()), SymName);

TEST(SymEigDecomp, DiagonalMatrixKeepsItsOrderAndUnitVectors) {
    const std::vector<double> diag{3, -1, 7, 0, 2};
    TDense a(5, 5);
    for (int32_t i = 0; i < 5; ++i)
        a(i, i) = diag[i];
    const TSymResult r = RunSym(a);
    ASSERT_EQ(r.res, qlOk);
    EXPECT_EQ(r.d, diag);
    EXPECT_EQ(r.Z.v, Eye(5).v);
}

TEST(SymEigDecomp, KnownSpectra) {
    // tridiag(-1, 2, -1) of size n: 2 - 2 cos(k pi / (n + 1)), k = 1..n.
    const int32_t n = 40;
    TDense t(n, n);
    for (int32_t i = 0; i < n; ++i) {
        t(i, i) = 2;
        if (i > 0) t(i - 1, i) = t(i, i - 1) = -1;
    }
    TSymResult r = RunSym(t);
    ExpectSymProperties(t, r);
    std::sort(r.d.begin(), r.d.end());
    for (int32_t k = 1; k <= n; ++k)
        EXPECT_NEAR(r.d[k - 1], 2 - 2 * std::cos(k * std::numbers::pi / (n + 1)), 20 * n * kEps);

    // [[a, b], [b, a]]: a - b and a + b with (1, -1) / sqrt 2 and (1, 1) / sqrt 2.
    const TDense two(2, 2);
    TDense p = two;
    p(0, 0) = p(1, 1) = 3;
    p(0, 1) = p(1, 0) = 2;
    r = RunSym(p);
    ExpectSymProperties(p, r);
    std::vector<double> d = r.d;
    std::sort(d.begin(), d.end());
    EXPECT_NEAR(d[0], 1, 4 * kEps);
    EXPECT_NEAR(d[1], 5, 8 * kEps);
    EXPECT_NEAR(std::fabs(r.Z(0, 0)), std::sqrt(0.5), 4 * kEps);

    // Prescribed spectrum through a random orthogonal similarity.
    const std::vector<double> lambda{-4, -1.5, 0.25, 1, 9, 12};
    const TDense s = WithSpectrum(lambda, 9);
    r = RunSym(s);
    ExpectSymProperties(s, r);
    std::sort(r.d.begin(), r.d.end());
    for (size_t i = 0; i < lambda.size(); ++i)
        EXPECT_NEAR(r.d[i], lambda[i], 50 * kEps * 12);
}

TEST(SymEigDecomp, ZeroMatrixAndOneByOne) {
    const TSymResult z = RunSym(TDense(4, 4));
    ASSERT_EQ(z.res, qlOk);
    EXPECT_EQ(z.d, std::vector<double>(4, 0.0));
    EXPECT_EQ(z.Z.v, Eye(4).v);
    TDense one(1, 1);
    one(0, 0) = -2.5;
    const TSymResult r = RunSym(one);
    ASSERT_EQ(r.res, qlOk);
    EXPECT_EQ(r.d, std::vector<double>{-2.5});
    EXPECT_EQ(r.Z.v, std::vector<double>{1.0});
}

TEST(SymEigDecomp, NaNIsReportedAsNoConvergence) {
    TDense a = Symmetrised(Random(6, 6, 2));
    a(2, 3) = a(3, 2) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(RunSym(a).res, qlNoConverge);
}

// ---- the general routines ----

struct TGenResult {
    TEigenvalueConvergence res;
    std::vector<double> wr, wi;
    TDense Z;
};

// EigDecomp (balancing as asked) on a guarded copy of a, wr and wi interleaved in one array the
// way a 2-column matrix holds them.
TGenResult RunGen(const TDense& a, bool balance = true) {
    const int32_t n = a.w;
    TGuardedBlock A(n, n, TGuardedLayout{kGuard}), Z(n, n, TGuardedLayout{kGuard});
    Store(A, a);
    Z.Fill(0.0);
    std::vector<double> w(2 * size_t(n), kGuard);
    TGenResult r;
    r.res = EigDecomp(A.Start(), A.LineWidth(), n, balance, Z.Start(), Z.LineWidth(), w.data(), 16,
                      w.data() + 1, 16);
    EXPECT_TRUE(A.GuardsIntact());
    EXPECT_TRUE(Z.GuardsIntact());
    for (int32_t i = 0; i < n; ++i) {
        r.wr.push_back(w[2 * size_t(i)]);
        r.wi.push_back(w[2 * size_t(i) + 1]);
    }
    r.Z = Load(Z, n, n);
    return r;
}

TGenResult RunValues(const TDense& a) {
    const int32_t n = a.w;
    TGuardedBlock A(n, n, TGuardedLayout{kGuard});
    Store(A, a);
    const std::vector<double> before = A.Raw();
    std::vector<double> wr(n, kGuard), wi(n, kGuard);
    TGenResult r;
    r.res = EigValues(A.Start(), A.LineWidth(), n, wr.data(), 8, wi.data(), 8);
    EXPECT_TRUE(SameBits(A.Raw(), before)) << "the input changed";
    r.wr = wr;
    r.wi = wi;
    return r;
}

// The eigenvector of eigenvalue i as complex numbers (a pair's second member is the conjugate
// of the first's).
std::vector<TComplex> Vector(const TGenResult& r, int32_t i) {
    const int32_t n = r.Z.w;
    std::vector<TComplex> v(n);
    for (int32_t k = 0; k < n; ++k) {
        if (r.wi[i] == 0)
            v[k] = r.Z(i, k);
        else if (r.wi[i] > 0)
            v[k] = {r.Z(i, k), r.Z(i + 1, k)};
        else
            v[k] = {r.Z(i - 1, k), -r.Z(i, k)};
    }
    return v;
}

// |A v - lambda v| <= factor n eps |A| |v| for every pair, pairs laid out (+z, -z) with equal
// real parts, the values adding up to the trace.
void ExpectGenProperties(const TDense& a, const TGenResult& r, double factor = 20) {
    const int32_t n = a.w;
    ASSERT_EQ(r.res, qlOk);
    const double normA = Frobenius(a);
    double sumRe = 0, sumIm = 0;
    for (int32_t i = 0; i < n; ++i) {
        sumRe += r.wr[i];
        sumIm += r.wi[i];
        if (r.wi[i] > 0) {
            ASSERT_LT(i + 1, n);
            EXPECT_EQ(r.wi[i + 1], -r.wi[i]) << i;
            EXPECT_EQ(r.wr[i + 1], r.wr[i]) << i;
        } else if (r.wi[i] < 0) {
            ASSERT_GT(i, 0);
            EXPECT_EQ(r.wi[i - 1], -r.wi[i]) << i;
        }
        const TComplex lambda(r.wr[i], r.wi[i]);
        const std::vector<TComplex> v = Vector(r, i);
        double normV = 0, res = 0;
        for (int32_t y = 0; y < n; ++y) {
            TComplex av = 0;
            for (int32_t x = 0; x < n; ++x)
                av += a(x, y) * v[x];
            res = std::max(res, std::abs(av - lambda * v[y]));
            normV = std::max(normV, std::abs(v[y]));
        }
        EXPECT_GT(normV, 0) << "zero eigenvector " << i;
        EXPECT_LE(res, factor * n * kEps * normA * normV) << "eigenpair " << i;
    }
    EXPECT_NEAR(sumRe, Trace(a), factor * n * kEps * normA);
    EXPECT_NEAR(sumIm, 0.0, factor * n * kEps * normA);
}

// The eigenvalues as a sorted list of complex numbers.
std::vector<TComplex> Spectrum(const TGenResult& r) {
    std::vector<TComplex> s;
    for (size_t i = 0; i < r.wr.size(); ++i)
        s.emplace_back(r.wr[i], r.wi[i]);
    std::sort(s.begin(), s.end(), [](TComplex a, TComplex b) {
        return a.real() != b.real() ? a.real() < b.real() : a.imag() < b.imag();
    });
    return s;
}

void ExpectSpectrum(const TGenResult& r, std::vector<TComplex> want, double tol) {
    const std::vector<TComplex> got = Spectrum(r);
    std::sort(want.begin(), want.end(), [](TComplex a, TComplex b) {
        return a.real() != b.real() ? a.real() < b.real() : a.imag() < b.imag();
    });
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_LE(std::abs(got[i] - want[i]), tol) << got[i] << " vs " << want[i];
}

// A matrix with entries spread over many orders of magnitude: D a D^-1.
TDense BadlyScaled(int32_t n, uint64_t seed) {
    TDense a = Random(n, n, seed);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            a(x, y) *= std::pow(10.0, 2.0 * (y - x));
    return a;
}

struct TGenCase {
    const char* name;
    TDense a;
};

class EigDecompProperties : public ::testing::TestWithParam<TGenCase> {};

TEST_P(EigDecompProperties, PairsSatisfyTheEigenEquationAndValuesAgreeWithEigValues) {
    const TDense& a = GetParam().a;
    const TGenResult r = RunGen(a);
    ExpectGenProperties(a, r);
    // The routine without vectors finds the same spectrum, pairs stored (-z, +z).
    const TGenResult v = RunValues(a);
    ASSERT_EQ(v.res, qlOk);
    for (int32_t i = 0; i < a.w; ++i)
        if (v.wi[i] < 0) {
            EXPECT_EQ(v.wi[i + 1], -v.wi[i]);
            EXPECT_EQ(v.wr[i + 1], v.wr[i]);
        }
    std::vector<TComplex> want = Spectrum(r);
    ExpectSpectrum(v, want, 1e3 * a.w * kEps * std::max(1.0, Frobenius(a)));
}

std::vector<TGenCase> GenCases() {
    std::vector<TGenCase> cases{{"random1", Random(1, 1, 1)},
                                {"random2", Random(2, 2, 2)},
                                {"random3", Random(3, 3, 3)},
                                {"random7", Random(7, 7, 7)},
                                {"random30", Random(30, 30, 8)},
                                {"random101", Random(101, 101, 9)},
                                {"symmetric", Symmetrised(Random(12, 12, 10))},
                                {"times1e150", testing::Scaled(Random(15, 15, 11), 1e150)},
                                {"times1em150", testing::Scaled(Random(15, 15, 12), 1e-150)}};
    // The cyclic shift stalls the plain double shift: only the exceptional shifts move it.
    TDense cyclic(5, 5);
    for (int32_t i = 0; i < 5; ++i)
        cyclic((i + 4) % 5, i) = 1;
    cases.push_back({"cyclic", cyclic});
    TDense upper = Random(6, 6, 13);
    for (int32_t y = 1; y < 6; ++y)
        for (int32_t x = 0; x < y; ++x)
            upper(x, y) = 0;
    cases.push_back({"upper", upper});
    return cases;
}

std::string GenName(const ::testing::TestParamInfo<TGenCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Matrices, EigDecompProperties, ::testing::ValuesIn(GenCases()), GenName);

TEST(EigDecomp, BalancingKeepsTheEigenvaluesOfABadlyScaledMatrixAccurate) {
    // a = D r D^-1 has the eigenvalues of r, while |a| is about 1e14 |r|: unbalanced, errors of
    // eps |a| would be near 1e-2.
    const TDense a = BadlyScaled(8, 3);
    const TGenResult r = RunGen(a);
    ASSERT_EQ(r.res, qlOk);
    ExpectSpectrum(r, Spectrum(RunGen(Random(8, 8, 3))), 1e-12);
    // Without it the pairs are still backward stable against |a|.
    const TGenResult plain = RunGen(a, false);
    ASSERT_EQ(plain.res, qlOk);
    ExpectGenProperties(a, plain);
}

TEST(EigDecomp, KnownSpectra) {
    // Companion matrix of (x - 1)(x - 2)(x - 3)(x^2 + 1) = x^5 - 6x^4 + 12x^3 - 12x^2 + 11x - 6.
    const double coef[] = {-6, 11, -12, 12, -6}; // c0 .. c4 of the monic polynomial
    TDense comp(5, 5);
    for (int32_t i = 1; i < 5; ++i)
        comp(i - 1, i) = 1;
    for (int32_t i = 0; i < 5; ++i)
        comp(4, i) = -coef[i];
    TGenResult r = RunGen(comp);
    ExpectGenProperties(comp, r);
    ExpectSpectrum(r, {1, 2, 3, {0, 1}, {0, -1}}, 1e-12);

    // Rotation by angle phi: cos phi +- i sin phi.
    const double phi = 0.7;
    TDense rot(2, 2);
    rot(0, 0) = rot(1, 1) = std::cos(phi);
    rot(1, 0) = -std::sin(phi);
    rot(0, 1) = std::sin(phi);
    r = RunGen(rot);
    ExpectGenProperties(rot, r);
    EXPECT_NEAR(r.wr[0], std::cos(phi), 4 * kEps);
    EXPECT_NEAR(r.wi[0], std::sin(phi), 4 * kEps);
    TGenResult v = RunValues(rot);
    ASSERT_EQ(v.res, qlOk);
    EXPECT_NEAR(v.wi[0], -std::sin(phi), 4 * kEps);
    EXPECT_NEAR(v.wi[1], std::sin(phi), 4 * kEps);

    // A defective Jordan block: the triple eigenvalue comes out exactly, every column solves
    // the eigen equation.
    TDense jordan(3, 3);
    for (int32_t i = 0; i < 3; ++i) {
        jordan(i, i) = 4;
        if (i > 0) jordan(i, i - 1) = 1;
    }
    r = RunGen(jordan);
    ExpectGenProperties(jordan, r);
    EXPECT_EQ(r.wr, std::vector<double>(3, 4.0));
    EXPECT_EQ(r.wi, std::vector<double>(3, 0.0));

    // An upper triangular matrix keeps its diagonal as eigenvalues.
    TDense tri(4, 4);
    const double diag[] = {5, -2, 0.5, 3};
    for (int32_t y = 0; y < 4; ++y) {
        tri(y, y) = diag[y];
        for (int32_t x = y + 1; x < 4; ++x)
            tri(x, y) = x - 2.0 * y;
    }
    r = RunGen(tri);
    ExpectGenProperties(tri, r);
    ExpectSpectrum(r, {5, -2, 0.5, 3}, 0);
}

TEST(EigDecomp, ComplexStartCasesGiveTheDocumentedVectors) {
    struct TCase {
        double upper, lower; // [[0, upper], [lower, 0]]
        double vre0;         // eigenvector (vre0, i) of i sqrt(-upper lower)
    };
    const TCase cases[] = {{-1, 2, -std::sqrt(0.5)}, {-2, 1, -std::sqrt(2.0)}};
    for (const TCase& c : cases) {
        TDense a(2, 2);
        a(1, 0) = c.upper;
        a(0, 1) = c.lower;
        // Balancing leaves both rows as they are: their norms are within a factor of 2.
        const TGenResult r = RunGen(a);
        ASSERT_EQ(r.res, qlOk);
        EXPECT_EQ(r.wr, std::vector<double>(2, 0.0));
        EXPECT_NEAR(r.wi[0], std::sqrt(2.0), 4 * kEps);
        EXPECT_NEAR(r.wi[1], -std::sqrt(2.0), 4 * kEps);
        EXPECT_NEAR(r.Z(0, 0), c.vre0, 4 * kEps);
        EXPECT_NEAR(r.Z(1, 0), 0, 4 * kEps);
        EXPECT_NEAR(r.Z(0, 1), 0, 4 * kEps);
        EXPECT_NEAR(r.Z(1, 1), 1, 4 * kEps);
        ExpectGenProperties(a, r);
    }
}

TEST(EigDecomp, ZeroMatrixAndOneByOne) {
    for (int32_t n : {1, 4}) {
        EXPECT_EQ(RunGen(TDense(n, n)).res, qlMatrixError) << n;
        const TGenResult v = RunValues(TDense(n, n));
        ASSERT_EQ(v.res, qlOk);
        EXPECT_EQ(v.wr, std::vector<double>(n, 0.0));
        EXPECT_EQ(v.wi, std::vector<double>(n, 0.0));
    }
    TDense one(1, 1);
    one(0, 0) = -7;
    const TGenResult r = RunGen(one);
    ASSERT_EQ(r.res, qlOk);
    EXPECT_EQ(r.wr, std::vector<double>{-7});
    EXPECT_EQ(r.wi, std::vector<double>{0});
    EXPECT_EQ(r.Z.v, std::vector<double>{1});
    EXPECT_EQ(RunValues(one).wr, std::vector<double>{-7});
}

TEST(EigDecomp, NonFiniteInputEndsAsNoConvergence) {
    // Balancing stops on infinite norms instead of halving them for ever.
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        TDense a = Random(5, 5, 4);
        a(1, 3) = bad;
        EXPECT_EQ(RunGen(a).res, qlNoConverge) << bad;
        EXPECT_EQ(RunValues(a).res, qlNoConverge) << bad;
    }
}

// ---- normalisation ----

TEST(NormalizeEigVecs, LargestComponentBecomesOne) {
    // Columns: real (-4, 2, 1), a pair (re, im) = columns 1, 2, then a zero real vector.
    TDense z(4, 3);
    const double rows[3][4] = {{-4, 1, 1, 0}, {2, 0, 3, 0}, {1, -1, 0.5, 0}};
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            z(x, y) = rows[y][x];
    // Only 3 columns are eigenvectors here (N = 3); column 3 is outside.
    TGuardedBlock b(3, 3, TGuardedLayout{kGuard});
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            b(x, y) = z(x, y);
    const double wi[3] = {0, 1, -1};
    NormalizeEigVecs(b.Start(), b.LineWidth(), 3, wi, 8);
    EXPECT_TRUE(b.GuardsIntact());
    EXPECT_EQ(b(0, 0), 1.0);
    EXPECT_EQ(b(0, 1), -0.5);
    EXPECT_EQ(b(0, 2), -0.25);
    // The pair's largest modulus is row 1 (0 + 3i): (1 + i)/(3i), 1, (-1 + 0.5i)/(3i).
    const TComplex got[3] = {{b(1, 0), b(2, 0)}, {b(1, 1), b(2, 1)}, {b(1, 2), b(2, 2)}};
    const TComplex want[3] = {TComplex(1, 1) / TComplex(0, 3), 1.0,
                              TComplex(-1, 0.5) / TComplex(0, 3)};
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_LE(std::abs(got[k] - want[k]), 2 * kEps) << k;

    TGuardedBlock zero(2, 2, TGuardedLayout{kGuard});
    zero.Fill(0.0);
    const double wr[2] = {0, 0};
    NormalizeEigVecs(zero.Start(), zero.LineWidth(), 2, wr, 8);
    EXPECT_EQ(zero.Values(), std::vector<double>(4, 0.0));
}

TEST(NormalizeEigVecs, NormalisedVectorsStillSolveTheEigenEquation) {
    const TDense a = Random(9, 9, 21);
    TGenResult r = RunGen(a);
    ASSERT_EQ(r.res, qlOk);
    TGuardedBlock b(9, 9, TGuardedLayout{kGuard});
    Store(b, r.Z);
    NormalizeEigVecs(b.Start(), b.LineWidth(), 9, r.wi.data(), 8);
    r.Z = Load(b, 9, 9);
    ExpectGenProperties(a, r);
    for (int32_t i = 0; i < 9; ++i) {
        double best = 0;
        for (const TComplex& c : Vector(r, i))
            best = std::max(best, std::abs(c));
        EXPECT_NEAR(best, 1.0, 4 * kEps) << i;
    }
}

// ---- argument checks ----

TEST(Eigensystems, ArgumentChecksAreAssertions) {
    TGuardedBlock A(3, 3, TGuardedLayout{kGuard}), Z(3, 3, TGuardedLayout{kGuard});
    double w[6] = {};
    double* a = A.Start();
    double* z = Z.Start();
    const int32_t lw = A.LineWidth();
    struct TCase {
        const char* what;
        std::function<void()> call;
        const char* msg;
    };
    const TCase cases[] = {
        {"sym N 0", [&] { SymEigDecomp(z, lw, a, lw, w, 8, 0); }, "Dimension Error"},
        {"sym Z line", [&] { SymEigDecomp(z, 16, a, lw, w, 8, 3); }, "Dimension error"},
        {"sym A line", [&] { SymEigDecomp(z, lw, a, 16, w, 8, 3); }, "Dimension error"},
        {"sym stride", [&] { SymEigDecomp(z, lw, a, lw, w, 4, 3); }, "Dimension error"},
        {"values N -1", [&] { EigValues(a, lw, -1, w, 8, w, 8); }, "Dimension Error"},
        {"values line", [&] { EigValues(a, 16, 3, w, 8, w, 8); }, "Dimension error"},
        {"values wi", [&] { EigValues(a, lw, 3, w, 8, w, 0); }, "Dimension error"},
        {"decomp N 0", [&] { EigDecomp(a, lw, 0, true, z, lw, w, 8, w, 8); }, "Dimension Error"},
        {"decomp Z line", [&] { EigDecomp(a, lw, 3, true, z, 8, w, 8, w, 8); }, "Dimension error"},
        {"decomp wr", [&] { EigDecomp(a, lw, 3, true, z, lw, w, 7, w, 8); }, "Dimension error"},
        {"norm N 0", [&] { NormalizeEigVecs(z, lw, 0, w, 8); }, "Dimension Error"},
        {"norm line", [&] { NormalizeEigVecs(z, 16, 3, w, 8); }, "Dimension error"},
        {"norm stride", [&] { NormalizeEigVecs(z, lw, 3, w, -8); }, "Dimension error"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectAssertion(c.call, c.msg);
    }
    EXPECT_TRUE(A.GuardsIntact());
    EXPECT_TRUE(Z.GuardsIntact());
}

} // namespace
} // namespace voralin
