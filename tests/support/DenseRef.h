// Independent dense references for the decomposition tests: a packed row-major matrix with the
// plain triple-loop product, the test matrices (random, rank-deficient, Hilbert-like, scaled)
// and the error measures the properties are checked with.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/GuardedBlock.h"

namespace voralin::testing {

struct TDense {
    int32_t w = 0, h = 0;
    std::vector<double> v;

    TDense() = default;
    TDense(int32_t width, int32_t height, double init = 0.0)
        : w(width), h(height), v(size_t(width) * size_t(height), init) {}
    double& operator()(int32_t x, int32_t y) { return v[size_t(y) * w + x]; }
    double operator()(int32_t x, int32_t y) const { return v[size_t(y) * w + x]; }
};

inline constexpr double kEps = std::numeric_limits<double>::epsilon();

inline TDense Eye(int32_t n) {
    TDense I(n, n);
    for (int32_t i = 0; i < n; ++i)
        I(i, i) = 1.0;
    return I;
}

// a * b, summed in long double so that the reference adds no rounding of its own to speak of.
inline TDense Mul(const TDense& a, const TDense& b) {
    TDense c(b.w, a.h);
    for (int32_t y = 0; y < a.h; ++y)
        for (int32_t x = 0; x < b.w; ++x) {
            long double s = 0;
            for (int32_t k = 0; k < a.w; ++k)
                s += static_cast<long double>(a(k, y)) * b(x, k);
            c(x, y) = static_cast<double>(s);
        }
    return c;
}

inline TDense Transposed(const TDense& a) {
    TDense t(a.h, a.w);
    for (int32_t y = 0; y < a.h; ++y)
        for (int32_t x = 0; x < a.w; ++x)
            t(y, x) = a(x, y);
    return t;
}

inline double MaxAbs(const TDense& a) {
    double m = 0;
    for (double x : a.v)
        m = std::max(m, std::fabs(x));
    return m;
}

inline double MaxAbsDiff(const TDense& a, const TDense& b) {
    double m = 0;
    for (size_t i = 0; i < a.v.size(); ++i)
        m = std::max(m, std::fabs(a.v[i] - b.v[i]));
    return m;
}

// max |Q^T Q - I| for the columns of q.
inline double ColumnOrthoError(const TDense& q) {
    return MaxAbsDiff(Mul(Transposed(q), q), Eye(q.w));
}
// max |Q Q^T - I| for the rows of q.
inline double RowOrthoError(const TDense& q) {
    return MaxAbsDiff(Mul(q, Transposed(q)), Eye(q.h));
}

inline TDense Scaled(TDense a, double f) {
    for (double& x : a.v)
        x *= f;
    return a;
}

inline TDense Random(int32_t w, int32_t h, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    TDense a(w, h);
    for (double& x : a.v)
        x = dist(rng);
    return a;
}

// Rank min(rank, w, h): the product of an h x rank and a rank x w random factor.
inline TDense RankDeficient(int32_t w, int32_t h, int32_t rank, uint64_t seed) {
    return Mul(Random(rank, h, seed), Random(w, rank, seed + 1));
}

// Hilbert-like 1 / (x + y + 1): condition numbers near 1/eps from about 12 columns on.
inline TDense Hilbert(int32_t w, int32_t h) {
    TDense a(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            a(x, y) = 1.0 / (x + y + 1.0);
    return a;
}

enum TTestMatrixKind { tmRandom, tmRankDeficient, tmHilbert, tmHuge, tmTiny };

inline const char* KindName(TTestMatrixKind kind) {
    switch (kind) {
    case tmRandom:
        return "random";
    case tmRankDeficient:
        return "rankdef";
    case tmHilbert:
        return "hilbert";
    case tmHuge:
        return "times1e150";
    case tmTiny:
        return "times1em150";
    }
    return "?";
}

inline TDense MakeTestMatrix(TTestMatrixKind kind, int32_t w, int32_t h, uint64_t seed) {
    switch (kind) {
    case tmRandom:
        return Random(w, h, seed);
    case tmRankDeficient:
        return RankDeficient(w, h, std::max(1, std::min(w, h) / 2), seed);
    case tmHilbert:
        return Hilbert(w, h);
    case tmHuge:
        return Scaled(Random(w, h, seed), 1e150);
    case tmTiny:
        return Scaled(Random(w, h, seed), 1e-150);
    }
    return {};
}

// Into and out of a guarded strided block.
inline void Store(TGuardedBlock& b, const TDense& a) {
    for (int32_t y = 0; y < a.h; ++y)
        for (int32_t x = 0; x < a.w; ++x)
            b(x, y) = a(x, y);
}
inline TDense Load(TGuardedBlock& b, int32_t w, int32_t h) {
    TDense a(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            a(x, y) = b(x, y);
    return a;
}

// Solves the square system a x = b by Gaussian elimination with partial pivoting (long double).
inline std::vector<double> SolveDense(const TDense& a, std::vector<double> b) {
    const int32_t n = a.w;
    std::vector<long double> m(a.v.begin(), a.v.end()), r(b.begin(), b.end());
    for (int32_t c = 0; c < n; ++c) {
        int32_t p = c;
        for (int32_t y = c + 1; y < n; ++y)
            if (std::fabs(m[size_t(y) * n + c]) > std::fabs(m[size_t(p) * n + c])) p = y;
        for (int32_t x = 0; x < n; ++x)
            std::swap(m[size_t(c) * n + x], m[size_t(p) * n + x]);
        std::swap(r[c], r[p]);
        for (int32_t y = c + 1; y < n; ++y) {
            const long double f = m[size_t(y) * n + c] / m[size_t(c) * n + c];
            for (int32_t x = c; x < n; ++x)
                m[size_t(y) * n + x] -= f * m[size_t(c) * n + x];
            r[y] -= f * r[c];
        }
    }
    std::vector<double> x(n);
    for (int32_t y = n - 1; y >= 0; --y) {
        long double s = r[y];
        for (int32_t k = y + 1; k < n; ++k)
            s -= m[size_t(y) * n + k] * x[k];
        x[y] = static_cast<double>(s / m[size_t(y) * n + y]);
    }
    return x;
}

} // namespace voralin::testing
