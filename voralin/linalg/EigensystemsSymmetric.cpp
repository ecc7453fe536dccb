// Symmetric eigenproblem: Householder tridiagonalisation keeping the transformation, then QL
// with implicit shifts. Where the published procedures sum down columns, the sums here run along
// rows with each element's terms added in the same order, so the results are the same; the QL
// rotations turn rows of the transposed eigenvector matrix.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/detail/EigensystemsSteps.h"

namespace voralin::eigen {

namespace {

double* Row(double* Z, int32_t lw, int32_t r) noexcept {
    return RowAt(Z, lw, r);
}

// e[j] := sum_{k<=j} Z(j, k) v[k] for j < n, k ascending; four rows at a time, so that four
// independent sums run side by side.
void LowerRowDots(double* Z, int32_t lw, const double* v, int32_t n, double* e) {
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const double* z0 = Row(Z, lw, j);
        const double* z1 = Row(Z, lw, j + 1);
        const double* z2 = Row(Z, lw, j + 2);
        const double* z3 = Row(Z, lw, j + 3);
        double g0 = 0.0, g1 = 0.0, g2 = 0.0, g3 = 0.0;
        for (int32_t k = 0; k <= j; ++k) {
            g0 += z0[k] * v[k];
            g1 += z1[k] * v[k];
            g2 += z2[k] * v[k];
            g3 += z3[k] * v[k];
        }
        g1 += z1[j + 1] * v[j + 1];
        g2 += z2[j + 1] * v[j + 1];
        g2 += z2[j + 2] * v[j + 2];
        g3 += z3[j + 1] * v[j + 1];
        g3 += z3[j + 2] * v[j + 2];
        g3 += z3[j + 3] * v[j + 3];
        e[j] = g0;
        e[j + 1] = g1;
        e[j + 2] = g2;
        e[j + 3] = g3;
    }
    for (; j < n; ++j) {
        const double* zj = Row(Z, lw, j);
        double g = 0.0;
        for (int32_t k = 0; k <= j; ++k)
            g += zj[k] * v[k];
        e[j] = g;
    }
}

// One Householder step on row i (l = i - 1 >= 1), after row i was scaled to zi and h, f, g
// set: the reflector u = zi[0..l], p = A u / h in e[0..l], K = u^T p / 2h, q = p - K u and the
// rank-2 update A -= q u^T + u q^T on the lower triangle. Column i above the diagonal keeps
// u / h for the accumulation.
void ReflectRow(double* Z, int32_t lw, int32_t i, double h, double* e) {
    const int32_t l = i - 1;
    double* zi = Row(Z, lw, i);
    // e[j] := sum_{k<=j} Z(j,k) zi[k] + sum_{j<k<=l} Z(k,j) zi[k], the second sum gathered row
    // by row (rows k ascending, so each e[j] receives its terms in order).
    for (int32_t j = 0; j <= l; ++j)
        Row(Z, lw, j)[i] = zi[j] / h;
    LowerRowDots(Z, lw, zi, l + 1, e);
    for (int32_t k = 1; k <= l; ++k) {
        const double* zk = Row(Z, lw, k);
        const double f = zi[k];
        for (int32_t j = 0; j < k; ++j)
            e[j] += zk[j] * f;
    }
    double f = 0.0;
    for (int32_t j = 0; j <= l; ++j) {
        e[j] /= h;
        f += e[j] * zi[j];
    }
    const double hh = f / (h + h);
    for (int32_t j = 0; j <= l; ++j) {
        const double fj = zi[j];
        const double g = e[j] - hh * fj;
        e[j] = g;
        double* zj = Row(Z, lw, j);
        for (int32_t k = 0; k <= j; ++k)
            zj[k] -= fj * e[k] + g * zi[k];
    }
}

// Z := the product of the reflectors kept by the reduction; d[i] := the diagonal. g: N doubles.
void AccumulateReflectors(double* Z, int32_t lw, int32_t N, double* d, int32_t strideD, double* g) {
    for (int32_t i = 0; i < N; ++i) {
        double* zi = Row(Z, lw, i);
        if (VecAt(d, strideD, i) != 0.0) {
            // g[j] := sum_{k<i} Z(i,k) Z(k,j) (k ascending), then Z(k,j) -= g[j] Z(k,i).
            for (int32_t j = 0; j < i; ++j)
                g[j] = 0.0;
            for (int32_t k = 0; k < i; ++k) {
                const double* zk = Row(Z, lw, k);
                const double f = zi[k];
                for (int32_t j = 0; j < i; ++j)
                    g[j] += f * zk[j];
            }
            for (int32_t k = 0; k < i; ++k) {
                double* zk = Row(Z, lw, k);
                const double f = zk[i];
                for (int32_t j = 0; j < i; ++j)
                    zk[j] -= g[j] * f;
            }
        }
        VecAt(d, strideD, i) = zi[i];
        zi[i] = 1.0;
        for (int32_t j = 0; j < i; ++j) {
            Row(Z, lw, j)[i] = 0.0;
            zi[j] = 0.0;
        }
    }
}

// The rotations first..last - 1 of one QL sweep (rotation i acts on rows i and i + 1 of ZT, the
// last one first), in strips of columns that stay in cache across the whole sweep.
void RotateSweep(double* ZT, int32_t lw, int32_t N, int32_t first, int32_t last, const double* cs,
                 const double* sn) {
    constexpr int32_t kStrip = 64;
    if (first >= last) return;
    double* top = Row(ZT, lw, first);
    for (int32_t x = 0; x < N; x += kStrip)
        RotateRowPairsBackward(std::min(kStrip, N - x), last - first + 1, top + x, lw, cs + first,
                               sn + first);
}

} // namespace

void Tridiagonalize(double* Z, int32_t LineWidthZ, int32_t N, double* d, int32_t strideD, double* e,
                    double* scratch) {
    for (int32_t i = N - 1; i >= 1; --i) {
        const int32_t l = i - 1;
        double* zi = Row(Z, LineWidthZ, i);
        double h = 0.0;
        if (l > 0) {
            double scale = 0.0;
            for (int32_t k = 0; k <= l; ++k)
                scale += std::fabs(zi[k]);
            if (scale == 0.0) {
                e[i] = zi[l];
            } else {
                for (int32_t k = 0; k <= l; ++k) {
                    zi[k] /= scale;
                    h += zi[k] * zi[k];
                }
                const double f = zi[l];
                const double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
                e[i] = scale * g;
                h -= f * g;
                zi[l] = f - g;
                ReflectRow(Z, LineWidthZ, i, h, e);
            }
        } else {
            e[i] = zi[l];
        }
        VecAt(d, strideD, i) = h;
    }
    VecAt(d, strideD, 0) = 0.0;
    e[0] = 0.0;
    AccumulateReflectors(Z, LineWidthZ, N, d, strideD, scratch);
}

TEigenvalueConvergence TridiagonalQL(double* ZT, int32_t LineWidthZT, int32_t N, double* dv,
                                     int32_t strideD, double* e, double* cs, double* sn) {
    auto d = [&](int32_t i) -> double& { return VecAt(dv, strideD, i); };
    for (int32_t i = 1; i < N; ++i)
        e[i - 1] = e[i];
    e[N - 1] = 0.0;
    for (int32_t l = 0; l < N; ++l) {
        int32_t iter = 0;
        int32_t m;
        do {
            for (m = l; m < N - 1; ++m) {
                const double dd = std::fabs(d(m)) + std::fabs(d(m + 1));
                if (std::fabs(e[m]) + dd == dd) break;
            }
            if (m == l) break;
            if (++iter == kEigMaxIterations) return qlNoConverge;
            double g = (d(l + 1) - d(l)) / (2.0 * e[l]);
            double r = Pythag(g, 1.0);
            g = d(m) - d(l) + e[l] / (g + WithSign(r, g));
            double s = 1.0, c = 1.0, p = 0.0;
            int32_t i = m - 1;
            bool underflow = false;
            for (; i >= l; --i) {
                const double f = s * e[i];
                const double b = c * e[i];
                r = Pythag(f, g);
                e[i + 1] = r;
                if (r == 0.0) {
                    d(i + 1) -= p;
                    e[m] = 0.0;
                    underflow = true;
                    break;
                }
                s = f / r;
                c = g / r;
                g = d(i + 1) - p;
                r = (d(i) - g) * s + 2.0 * c * b;
                p = s * r;
                d(i + 1) = g + p;
                g = c * r - b;
                // Columns i and i + 1 of Z (rows of ZT) turn by (c, -s); Z feeds nothing back,
                // so the sweep's rotations are applied together below.
                cs[i] = c;
                sn[i] = -s;
            }
            RotateSweep(ZT, LineWidthZT, N, i + 1, m, cs, sn);
            if (underflow) continue;
            d(l) -= p;
            e[l] = g;
            e[m] = 0.0;
        } while (m != l);
    }
    return qlOk;
}

} // namespace voralin::eigen
