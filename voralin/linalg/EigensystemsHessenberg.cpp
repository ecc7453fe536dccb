// General eigenproblem, before and after the QR iteration: balancing, the reduction to upper
// Hessenberg form by stabilised elimination, its accumulation, and the back-scaling.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "voralin/linalg/EigensystemsSteps.h"

namespace voralin::eigen {

namespace {

double* Row(double* A, int32_t lw, int32_t r) noexcept {
    return RowAt(A, lw, r);
}

} // namespace

void BalanceMatrix(double* A, int32_t LineWidthA, int32_t N, double* scale) {
    constexpr double sqrdx = kBalanceRadix * kBalanceRadix;
    for (int32_t i = 0; i < N; ++i)
        scale[i] = 1.0;
    bool changed = true;
    while (changed) {
        changed = false;
        for (int32_t i = 0; i < N; ++i) {
            double c = 0.0, r = 0.0;
            const double* ai = Row(A, LineWidthA, i);
            for (int32_t j = 0; j < N; ++j)
                if (j != i) {
                    c += std::fabs(Row(A, LineWidthA, j)[i]);
                    r += std::fabs(ai[j]);
                }
            // An infinite or NaN norm would keep the power-of-2 search below going for ever:
            // such a row is left unscaled like an empty one.
            if (c == 0.0 || r == 0.0 || !std::isfinite(c) || !std::isfinite(r)) continue;
            double g = r / kBalanceRadix;
            double f = 1.0;
            const double s = c + r;
            while (c < g) {
                f *= kBalanceRadix;
                c *= sqrdx;
            }
            g = r * kBalanceRadix;
            while (c > g) {
                f /= kBalanceRadix;
                c /= sqrdx;
            }
            if ((c + r) / f < kBalanceAcceptance * s) {
                changed = true;
                scale[i] *= f;
                double* row = Row(A, LineWidthA, i);
                for (int32_t j = 0; j < N; ++j)
                    row[j] /= f;
                for (int32_t j = 0; j < N; ++j)
                    Row(A, LineWidthA, j)[i] *= f;
            }
        }
    }
}

void BalanceBack(double* Z, int32_t LineWidthZ, int32_t N, const double* scale) {
    for (int32_t i = 0; i < N; ++i) {
        double* zi = Row(Z, LineWidthZ, i);
        for (int32_t j = 0; j < N; ++j)
            zi[j] *= scale[i];
    }
}

void HessenbergElim(double* A, int32_t LineWidthA, int32_t N, int32_t* perm, double* /*scratch*/) {
    perm[0] = 0;
    for (int32_t m = 1; m < N - 1; ++m) {
        double x = 0.0;
        int32_t i = m;
        for (int32_t j = m; j < N; ++j) {
            const double v = Row(A, LineWidthA, j)[m - 1];
            if (std::fabs(v) > std::fabs(x)) {
                x = v;
                i = j;
            }
        }
        perm[m] = i;
        if (i != m) {
            double* ai = Row(A, LineWidthA, i);
            double* am = Row(A, LineWidthA, m);
            for (int32_t j = m - 1; j < N; ++j)
                std::swap(ai[j], am[j]);
            for (int32_t j = 0; j < N; ++j) {
                double* aj = Row(A, LineWidthA, j);
                std::swap(aj[i], aj[m]);
            }
        }
        if (x == 0.0) continue;
        const double* am = Row(A, LineWidthA, m);
        for (i = m + 1; i < N; ++i) {
            double* ai = Row(A, LineWidthA, i);
            double y = ai[m - 1];
            if (y == 0.0) continue;
            y /= x;
            ai[m - 1] = y;
            for (int32_t j = m; j < N; ++j)
                ai[j] -= y * am[j];
            for (int32_t j = 0; j < N; ++j) {
                double* aj = Row(A, LineWidthA, j);
                aj[m] += y * aj[i];
            }
        }
    }
}

void HessenbergAccumulateT(double* ZT, int32_t LineWidthZT, const double* A, int32_t LineWidthA,
                           int32_t N, const int32_t* perm) {
    // ZT(c, r) holds Z(r, c).
    auto zt = [&](int32_t r, int32_t c) -> double& { return Row(ZT, LineWidthZT, c)[r]; };
    for (int32_t i = 0; i < N; ++i)
        zt(i, i) = 1.0;
    for (int32_t mp = N - 2; mp >= 1; --mp) {
        for (int32_t k = mp + 1; k < N; ++k)
            zt(k, mp) = RowAt(A, LineWidthA, k)[mp - 1];
        const int32_t i = perm[mp];
        if (i != mp) {
            for (int32_t j = mp; j < N; ++j) {
                zt(mp, j) = zt(i, j);
                zt(i, j) = 0.0;
            }
            zt(i, mp) = 1.0;
        }
    }
}

} // namespace voralin::eigen
