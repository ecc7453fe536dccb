// Test matrices of known condition and definiteness for the LU and Cholesky tests, on the dense
// references of DenseRef.h.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/DenseRef.h"

namespace voralin::testing {

// Frobenius norm.
inline double Norm2(const TDense& a) {
    double s = 0;
    for (double x : a.v)
        s += x * x;
    return std::sqrt(s);
}

// (I - 2 u1 u1^T)(I - 2 u2 u2^T)(I - 2 u3 u3^T), orthogonal, from random unit vectors.
inline TDense RandomOrthogonal(int32_t n, uint64_t seed) {
    TDense q = Eye(n);
    for (int r = 0; r < 3; ++r) {
        TDense u = Random(1, n, seed * 7 + r);
        const double norm = Norm2(u);
        for (double& x : u.v)
            x /= norm;
        // q := q (I - 2 u u^T)
        for (int32_t i = 0; i < n; ++i) {
            double s = 0;
            for (int32_t k = 0; k < n; ++k)
                s += q(k, i) * u(0, k);
            for (int32_t j = 0; j < n; ++j)
                q(j, i) -= 2 * s * u(0, j);
        }
    }
    return q;
}

// U * diag(sigma) * V^T with singular values from 1 down to 1 / kappa (geometric): the 2-norm
// condition number is kappa.
inline TDense WithCondition(int32_t n, double kappa, uint64_t seed) {
    TDense s(n, n);
    for (int32_t i = 0; i < n; ++i)
        s(i, i) = n == 1 ? 1.0 : std::pow(kappa, -double(i) / (n - 1));
    return Mul(Mul(RandomOrthogonal(n, seed), s), Transposed(RandomOrthogonal(n, seed + 1000)));
}

// M * M^T + n * I: symmetric positive definite and well conditioned.
inline TDense RandomSpd(int32_t n, uint64_t seed) {
    const TDense m = Random(n, n, seed);
    TDense a = Mul(m, Transposed(m));
    for (int32_t i = 0; i < n; ++i)
        a(i, i) += n;
    return a;
}

// A matrix whose determinant lies in the double range although the running product of its
// pivots does not, with that determinant from an independent source.
struct TDeterminantCase {
    std::string what;
    TDense a;
    double det;
};

// diag(values) and its determinant as an extended-precision product (exponent range 1e4932).
inline TDeterminantCase DiagonalCase(std::string what, const std::vector<double>& values) {
    const int32_t n = static_cast<int32_t>(values.size());
    TDeterminantCase c{std::move(what), TDense(n, n), 1.0};
    long double product = 1.0L;
    for (int32_t i = 0; i < n; ++i) {
        c.a(i, i) = values[size_t(i)];
        product *= values[size_t(i)];
    }
    c.det = static_cast<double>(product);
    return c;
}

// The tridiagonal (1, 2, 1) matrix, determinant n + 1, with rows 0 .. n/2 - 1 scaled by
// 2^rowExp and columns 0 .. n/2 - 1 by 2^colExp, the other halves by the reciprocals: the
// scaling is exact and leaves the determinant n + 1 (n even).
inline TDeterminantCase GradedCase(std::string what, int32_t n, int rowExp, int colExp) {
    TDeterminantCase c{std::move(what), TDense(n, n), double(n + 1)};
    const auto sign = [n](int32_t i) { return i < n / 2 ? 1 : -1; };
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = std::max(0, y - 1); x <= std::min(n - 1, y + 1); ++x)
            c.a(x, y) = std::ldexp(x == y ? 2.0 : 1.0, sign(y) * rowExp + sign(x) * colExp);
    return c;
}

inline std::vector<TDeterminantCase> DeterminantRangeCases() {
    std::vector<double> geometric;
    for (int32_t e = -160; e <= 160; e += 10)
        geometric.push_back(std::pow(10.0, e));
    return {
        DiagonalCase("tiny pivots first", {1e-200, 1e-200, 1e200, 1e200}),
        DiagonalCase("huge pivots first", {1e200, 1e200, 1e-200, 1e-200}),
        DiagonalCase("negative, huge first", {-1e300, 1e300, 1e-300, 3e-300}),
        DiagonalCase("1e-160 ... 1e160", geometric),
        DiagonalCase("a subnormal determinant", {std::ldexp(1.0, -1000), std::ldexp(1.0, -70)}),
        DiagonalCase("beyond the range", {1e200, 1e200}),
        DiagonalCase("below the range", {1e-200, 1e-200}),
        GradedCase("graded 8 x 8, huge pivots first", 8, 300, 600),
        GradedCase("graded 8 x 8, tiny pivots first", 8, 300, -600),
        GradedCase("graded 300 x 300", 300, 8, 0),
    };
}

} // namespace voralin::testing
