// Test matrices of known properties for the decompositions, and the few reference operations
// their checks need (plain loops, independent of the library's kernels).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/GuardedBlock.h"

namespace voralin::testing {

// A row-major n x m matrix (n rows, m columns).
struct TDense {
    int32_t rows = 0, cols = 0;
    std::vector<double> v;

    TDense(int32_t r, int32_t c, double init = 0.0)
        : rows(r), cols(c), v(static_cast<size_t>(r) * c, init) {}
    double& operator()(int32_t y, int32_t x) { return v[static_cast<size_t>(y) * cols + x]; }
    double operator()(int32_t y, int32_t x) const { return v[static_cast<size_t>(y) * cols + x]; }

    static TDense Identity(int32_t n) {
        TDense I(n, n);
        for (int32_t i = 0; i < n; ++i)
            I(i, i) = 1.0;
        return I;
    }
    TDense operator*(const TDense& b) const {
        TDense c(rows, b.cols);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t k = 0; k < cols; ++k)
                for (int32_t j = 0; j < b.cols; ++j)
                    c(i, j) += (*this)(i, k) * b(k, j);
        return c;
    }
    TDense Transposed() const {
        TDense t(cols, rows);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j)
                t(j, i) = (*this)(i, j);
        return t;
    }
    double MaxAbs() const {
        double m = 0;
        for (double x : v)
            m = std::max(m, std::fabs(x));
        return m;
    }
    // Largest |a - b| over all elements.
    double MaxDiff(const TDense& b) const {
        double m = 0;
        for (size_t i = 0; i < v.size(); ++i)
            m = std::max(m, std::fabs(v[i] - b.v[i]));
        return m;
    }
    double Norm2() const {
        double s = 0;
        for (double x : v)
            s += x * x;
        return std::sqrt(s);
    }

    void CopyTo(TGuardedBlock& b) const {
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cols; ++x)
                b(x, y) = (*this)(y, x);
    }
    static TDense Of(TGuardedBlock& b) {
        TDense d(b.Height(), b.Width());
        for (int32_t y = 0; y < d.rows; ++y)
            for (int32_t x = 0; x < d.cols; ++x)
                d(y, x) = b(x, y);
        return d;
    }
};

inline TDense RandomDense(int32_t rows, int32_t cols, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    TDense m(rows, cols);
    for (double& x : m.v)
        x = dist(rng);
    return m;
}

// Q = (I - 2 u1 u1^T)(I - 2 u2 u2^T)(I - 2 u3 u3^T), orthogonal, from random unit vectors.
inline TDense RandomOrthogonal(int32_t n, uint64_t seed) {
    TDense q = TDense::Identity(n);
    for (int r = 0; r < 3; ++r) {
        TDense u = RandomDense(n, 1, seed * 7 + r);
        const double norm = u.Norm2();
        for (double& x : u.v)
            x /= norm;
        // q := q (I - 2 u u^T)
        for (int32_t i = 0; i < n; ++i) {
            double s = 0;
            for (int32_t k = 0; k < n; ++k)
                s += q(i, k) * u(k, 0);
            for (int32_t j = 0; j < n; ++j)
                q(i, j) -= 2 * s * u(j, 0);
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
    return RandomOrthogonal(n, seed) * s * RandomOrthogonal(n, seed + 1000).Transposed();
}

// M * M^T + n * I: symmetric positive definite and well conditioned.
inline TDense RandomSpd(int32_t n, uint64_t seed) {
    const TDense m = RandomDense(n, n, seed);
    TDense a = m * m.Transposed();
    for (int32_t i = 0; i < n; ++i)
        a(i, i) += n;
    return a;
}

} // namespace voralin::testing
