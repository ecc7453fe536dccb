// General eigenproblem, before and after the QR iteration: balancing, the reduction to upper
// Hessenberg form by stabilised elimination, its accumulation, and the back-scaling.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "voralin/linalg/detail/EigensystemsSteps.h"

namespace voralin::eigen {

namespace {

double* Row(double* A, int32_t lw, int32_t r) noexcept {
    return RowAt(A, lw, r);
}

// One elimination step m of HessenbergElim, for the rows other than m.
struct TElimStep {
    double* A;
    int32_t lw;
    int32_t N;
    int32_t m;
    const double* mult;                 // y_i for the active rows i
    const double* before;               // A(m, m) before row i's step
    const std::vector<int32_t>& active; // rows i > m with a nonzero multiplier, ascending
    const double* zeros;                // N zeros, standing in for missing rows
};

// Up to four rows (ascending) through the sequence of step m: for each active i, row i's own
// step (when it is one of them) and then A(j, m) += y_i A(j, i). Four rows at a time keep four
// independent sums going.
void EliminateRows(const TElimStep& st, const int32_t* rows, int32_t count) {
    const int32_t m = st.m;
    const double* r[4];
    double* w[4];
    double acc[4] = {0.0, 0.0, 0.0, 0.0};
    for (int32_t k = 0; k < 4; ++k) {
        w[k] = k < count ? Row(st.A, st.lw, rows[k]) : nullptr;
        r[k] = w[k] != nullptr ? w[k] : st.zeros;
        if (w[k] != nullptr) acc[k] = w[k][m];
    }
    const double* am = Row(st.A, st.lw, m);
    const int32_t n = int32_t(st.active.size());
    auto columnSums = [&](int32_t from, int32_t to) {
        for (int32_t t = from; t < to; ++t) {
            const int32_t i = st.active[t];
            const double y = st.mult[i];
            acc[0] += y * r[0][i];
            acc[1] += y * r[1][i];
            acc[2] += y * r[2][i];
            acc[3] += y * r[3][i];
        }
    };
    int32_t t = 0;
    for (int32_t k = 0; k < count; ++k) {
        const auto it = std::lower_bound(st.active.begin() + t, st.active.end(), rows[k]);
        if (it == st.active.end() || *it != rows[k]) continue;
        const int32_t pos = int32_t(it - st.active.begin());
        columnSums(t, pos);
        t = pos;
        // Row j's own step: it loses y_j times row m, with A(m, m) as it stood before.
        const int32_t j = rows[k];
        const double y = st.mult[j];
        acc[k] -= y * st.before[j];
        double* rj = w[k];
        for (int32_t c = m + 1; c < st.N; ++c)
            rj[c] -= y * am[c];
    }
    columnSums(t, n);
    for (int32_t k = 0; k < count; ++k)
        w[k][m] = acc[k];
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

void HessenbergElim(double* A, int32_t LineWidthA, int32_t N, int32_t* perm) {
    perm[0] = 0;
    std::vector<double> mult(N), before(N), zeros(N);
    std::vector<int32_t> active;
    active.reserve(N);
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
        // Row i (a nonzero A(i, m-1)) loses y_i = A(i, m-1) / x times row m, then column m gains
        // y_i times column i, for i = m+1.. in turn. The multipliers are known up front (column
        // m-1 is not touched); A(m, m) before each row step is the only value carried from one
        // i to the next across rows, so every other row replays its own sequence alone.
        active.clear();
        for (i = m + 1; i < N; ++i) {
            double* ai = Row(A, LineWidthA, i);
            if (ai[m - 1] == 0.0) continue;
            mult[i] = ai[m - 1] / x;
            ai[m - 1] = mult[i];
            active.push_back(i);
        }
        const double* am = Row(A, LineWidthA, m);
        double amm = am[m];
        for (int32_t k : active) {
            before[k] = amm;
            amm += mult[k] * am[k];
        }
        Row(A, LineWidthA, m)[m] = amm;
        const TElimStep step{A, LineWidthA, N, m, mult.data(), before.data(), active, zeros.data()};
        constexpr int32_t kRows = 4;
        int32_t rows[kRows];
        int32_t count = 0;
        for (int32_t j = 0; j < N; ++j) {
            if (j == m) continue;
            rows[count++] = j;
            if (count == kRows) {
                EliminateRows(step, rows, count);
                count = 0;
            }
        }
        if (count > 0) EliminateRows(step, rows, count);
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
