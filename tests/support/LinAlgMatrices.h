// Test matrices of known condition and definiteness for the LU and Cholesky tests, on the dense
// references of DenseRef.h.
#pragma once

#include <cmath>
#include <cstdint>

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

} // namespace voralin::testing
