/*
 * Checks Householder reflectors against their definitions. A single reflector is rebuilt from the
 * alpha, tau and strided tail that GenerateHouseholder leaves behind and applied to the original
 * vector; the triangular factor T of a block of reflectors is compared with the product of the
 * single ones. The expected values are computed in place, in long double or as small dense
 * matrices, so there is no stored reference data. Marker values between strided elements and below
 * the diagonal of T reveal stray writes.
 */
#include "voralin/linalg/HouseholderReflectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/DenseRef.h"
#include "voralin/core/MatrixExceptions.h"

namespace voralin::testing {
namespace {

TEST(SafeMinOverEps, IsTheReciprocalSafeMinimumOverEpsilon) {
    // The ratio turns the tolerance into a relative one; an absolute difference near 1e-293 would
    // pass for almost anything small. The reciprocal, about 3.8e292, still fits into a double.
    EXPECT_NEAR(SafeMinOverEps / 2.649e-293, 1.0, 1e-3);
    EXPECT_TRUE(std::isfinite(1.0 / SafeMinOverEps));
}

struct TReflectorCase {
    const char* name;
    double alpha;
    std::vector<double> x;
    double scale; // applied to alpha and x
};

// H = I - tau v v^T with v = [1; x'] must map [alpha; x] to [beta; 0] and be orthogonal
// (tau (2 - tau v^T v) = 0 up to rounding, i.e. tau v^T v = 2).
TEST(GenerateHouseholder, MapsTheVectorOntoTheFirstAxis) {
    // The scales 1e-300 and 1e-305 both put the norm below SafeMinOverEps, about 2.6e-293, while
    // at 1e200 the squares overflow a double.
    const TReflectorCase cases[] = {
        {"positive alpha", 3.0, {4.0}, 1.0},
        {"negative alpha", -1.0, {2.0, -2.0}, 1.0},
        {"zero alpha", 0.0, {1.0, 1.0, 1.0}, 1.0},
        {"tiny", 1.0, {0.5, -0.25}, 1e-300},
        {"below the safe minimum", 2.0, {1.0, 1.0}, 1e-305},
        {"huge", 1.0, {-3.0, 2.0}, 1e200},
    };
    for (const TReflectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t n = int32_t(c.x.size()) + 1;
        std::vector<double> orig(n);
        orig[0] = c.alpha * c.scale;
        for (int32_t i = 1; i < n; ++i)
            orig[i] = c.x[i - 1] * c.scale;
        // strided storage: every second double
        std::vector<double> strided(2 * (n - 1), -9.0);
        for (int32_t i = 1; i < n; ++i)
            strided[2 * (i - 1)] = orig[i];
        // On return alpha holds beta and the strided array holds the tail of v. For [3; 4] the
        // norm is 5, so beta = -5, the tail is 4 / (3 + 5) = 0.5 and tau = 8 / 5 = 1.6; then tau
        // v^T v = 1.6 * 1.25 = 2.
        double alpha = orig[0], tau = -1;
        ASSERT_TRUE(GenerateHouseholder(alpha, strided.data(), 16, n, tau));
        std::vector<long double> v(n);
        v[0] = 1;
        for (int32_t i = 1; i < n; ++i) {
            v[i] = strided[2 * (i - 1)];
            EXPECT_EQ(strided[2 * (i - 1) + 1], -9.0) << "wrote between the strided elements";
        }
        // Squares of elements near 1e200 or 1e-305 leave the range of double, so these sums rely
        // on a long double with a wider exponent range.
        long double vx = 0, vv = 0, norm = 0;
        for (int32_t i = 0; i < n; ++i) {
            vx += v[i] * orig[i];
            vv += v[i] * v[i];
            norm += (long double)orig[i] * orig[i];
        }
        const long double beta = alpha;
        EXPECT_NEAR(double(std::fabs(beta) / std::sqrt(norm)), 1.0, 8 * kEps);
        // Beta takes the sign opposite to alpha, with zero counted as positive, so alpha - beta
        // adds magnitudes and cannot cancel.
        EXPECT_EQ(std::signbit(beta), !std::signbit(orig[0]) || orig[0] == 0.0);
        EXPECT_NEAR(double(tau * vv), 2.0, 16 * kEps);
        for (int32_t i = 0; i < n; ++i) {
            // Row i of H applied to the original vector, without forming H. Dividing by the norm
            // lets one tolerance serve every scale.
            const long double hx = orig[i] - tau * v[i] * vx;
            EXPECT_NEAR(double(hx / std::sqrt(norm)), i == 0 ? double(beta / std::sqrt(norm)) : 0.0,
                        16 * kEps)
                << "element " << i;
        }
    }
}

TEST(GenerateHouseholder, ShortAndReducedColumnsGiveTheIdentity) {
    double alpha = -2.0, tau = 5.0;
    double x[2] = {0.0, 0.0};
    EXPECT_TRUE(GenerateHouseholder(alpha, x, 8, 1, tau));
    EXPECT_EQ(tau, 0.0);
    EXPECT_EQ(alpha, -2.0);
    // Tau is set again so that the second call has to write the 0 itself. Both calls give H = I,
    // but length 1 returns true and a tail of zeros returns false.
    tau = 5.0;
    EXPECT_FALSE(GenerateHouseholder(alpha, x, 8, 3, tau));
    EXPECT_EQ(tau, 0.0);
    EXPECT_EQ(alpha, -2.0);
}

TEST(BlockReflectorFactor, RefusesMoreReflectorsThanTheirLength) {
    std::vector<double> V(16, 0.0), T(16), tau(4, 0.5);
    // Both calls describe 4 reflectors of length 3; the row-wise form takes the length first and
    // the count second.
    for (bool rowWise : {false, true}) {
        try {
            if (rowWise)
                BlockReflectorFactorRowWise(V.data(), 32, 3, 4, tau.data(), T.data(), 32);
            else
                BlockReflectorFactor(V.data(), 32, 4, 3, tau.data(), T.data(), 32);
            FAIL() << "no assertion";
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), "Error k needs to be smaller than n");
        }
    }
}

// I - V T V^T must equal the product H_0 H_1 ... H_(kb-1) of the single reflectors.
TEST(BlockReflectorFactor, CompactFormEqualsTheProductOfReflectors) {
    const int32_t m = 9, kb = 4;
    for (bool rowWise : {false, true}) {
        SCOPED_TRACE(rowWise ? "row-wise" : "column-wise");
        TDense v = Random(kb, m, 7); // column-wise storage, unit lower trapezoid
        for (int32_t j = 0; j < kb; ++j) {
            for (int32_t i = 0; i < j; ++i)
                v(j, i) = 0.0;
            v(j, j) = 1.0;
        }
        // The product formula holds for any tau, so these need not make the reflectors orthogonal.
        // The 0 makes H_1 the identity, which T must represent too.
        std::vector<double> tau = {1.2, 0.0, 1.7, 1.05};
        TDense T(kb, kb, -3.0);
        if (rowWise) {
            const TDense vr = Transposed(v);
            BlockReflectorFactorRowWise(vr.v.data(), m * 8, m, kb, tau.data(), T.v.data(), kb * 8);
        } else {
            BlockReflectorFactor(v.v.data(), kb * 8, kb, m, tau.data(), T.v.data(), kb * 8);
        }
        TDense prod = Eye(m);
        for (int32_t j = 0; j < kb; ++j) {
            TDense H = Eye(m);
            for (int32_t y = 0; y < m; ++y)
                for (int32_t x = 0; x < m; ++x)
                    H(x, y) -= tau[j] * v(j, y) * v(j, x);
            // Multiplying from the right keeps the order H_0 H_1 ...; for two reflectors it gives
            // T(1, 0) = -tau_0 tau_1 v_0^T v_1, and the reverse order would need a lower
            // triangular T.
            prod = Mul(prod, H);
        }
        // Row-wise reflectors are combined the same way: H_0 ... H_(kb-1) = I - V^T T V.
        TDense upperT = T;
        // Below its diagonal T still holds the -3 markers, which must not enter the product.
        for (int32_t y = 1; y < kb; ++y)
            for (int32_t x = 0; x < y; ++x)
                upperT(x, y) = 0.0;
        TDense compact = Eye(m);
        const TDense vtv = Mul(Mul(v, upperT), Transposed(v));
        for (size_t i = 0; i < compact.v.size(); ++i)
            compact.v[i] -= vtv.v[i];
        EXPECT_LE(MaxAbsDiff(compact, prod), 20 * kEps);
        for (int32_t y = 1; y < kb; ++y)
            for (int32_t x = 0; x < y; ++x)
                EXPECT_EQ(T(x, y), -3.0) << "wrote below the diagonal of T";
    }
}

} // namespace
} // namespace voralin::testing
