// General eigenproblem on the upper Hessenberg form: Francis double-shift QR with exceptional
// shifts, with or without the Schur vectors, then the eigenvectors by back-substitution in the
// quasi-triangular form. The Schur vectors are kept transposed (row i of ZT is column i of Z),
// so that the column operations of each step on Z run along contiguous rows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "voralin/linalg/detail/EigensystemsSteps.h"

namespace voralin::eigen {

namespace {

// The Hessenberg matrix with its eigenvalue outputs.
struct THess {
    double* A;
    int32_t lw;
    int32_t N;
    double* wr;
    int32_t strideWr;
    double* wi;
    int32_t strideWi;

    double& operator()(int32_t r, int32_t c) const noexcept { return RowAt(A, lw, r)[c]; }
    double* Row(int32_t r) const noexcept { return RowAt(A, lw, r); }
    double& Wr(int32_t i) const noexcept { return VecAt(wr, strideWr, i); }
    double& Wi(int32_t i) const noexcept { return VecAt(wi, strideWi, i); }
};

// The transposed Schur vectors, or none.
struct TSchurT {
    double* ZT = nullptr;
    int32_t lw = 0;

    double* Row(int32_t r) const noexcept { return RowAt(ZT, lw, r); }
};

// Sum of |A(r, c)| over the Hessenberg part.
double HessenbergNorm(const THess& a) {
    double anorm = 0.0;
    for (int32_t i = 0; i < a.N; ++i) {
        const double* ai = a.Row(i);
        for (int32_t j = std::max(i - 1, 0); j < a.N; ++j)
            anorm += std::fabs(ai[j]);
    }
    return anorm;
}

// The split test: with vectors against EPS times the neighbourhood, without by whether adding
// the subdiagonal element changes it.
template <bool kVectors>
bool Negligible(double sub, double s) {
    if constexpr (kVectors)
        return std::fabs(sub) <= kEigVecEps * s;
    else
        return std::fabs(sub) + s == s;
}

// The rotation (q, p) of rows nn - 1 and nn from column nn - 1 on, and of columns nn - 1
// and nn in rows 0..nn and of the two rows of ZT, splitting a converged real pair.
void SplitRealPair(const THess& a, const TSchurT& z, int32_t nn, double p, double q) {
    const int32_t N = a.N;
    double* r0 = a.Row(nn - 1);
    double* r1 = a.Row(nn);
    for (int32_t j = nn - 1; j < N; ++j) {
        const double zz = r0[j];
        r0[j] = q * zz + p * r1[j];
        r1[j] = q * r1[j] - p * zz;
    }
    for (int32_t i = 0; i <= nn; ++i) {
        double* ai = a.Row(i);
        const double zz = ai[nn - 1];
        ai[nn - 1] = q * zz + p * ai[nn];
        ai[nn] = q * ai[nn] - p * zz;
    }
    double* z0 = z.Row(nn - 1);
    double* z1 = z.Row(nn);
    for (int32_t i = 0; i < N; ++i) {
        const double zz = z0[i];
        z0[i] = q * zz + p * z1[i];
        z1[i] = q * z1[i] - p * zz;
    }
}

// One Householder reflector of a double-shift sweep: I - (1, q, r) (x, y, z)^T in the
// published notation, acting on rows and columns k..k+2 (k..k+1 at the bottom, !three).
struct TReflector {
    double x, y, z, q, r;
    bool three;
    bool applied; // false when the step had nothing to reflect
};

// The column operation of one reflector on one row.
inline void ReflectColumns(double* ai, int32_t k, const TReflector& h) {
    double p = h.x * ai[k] + h.y * ai[k + 1];
    if (h.three) {
        p += h.z * ai[k + 2];
        ai[k + 2] -= p * h.r;
    }
    ai[k + 1] -= p * h.q;
    ai[k] -= p;
}

// Reflector k applied from the left to rows k..k+2 (columns k..jEnd), from the right to the
// rows k..min(nn, k+3) and, with vectors, to rows k..k+2 of ZT. Rows above k are no longer
// read by the sweep: their column operations wait for DeferredColumns.
template <bool kVectors>
void ApplyReflector(const THess& a, const TSchurT& zt, int32_t k, int32_t nn, const TReflector& h) {
    const int32_t N = a.N;
    double* rk = a.Row(k);
    double* rk1 = a.Row(k + 1);
    double* rk2 = h.three ? a.Row(k + 2) : nullptr;
    const int32_t jEnd = kVectors ? N - 1 : nn;
    for (int32_t j = k; j <= jEnd; ++j) {
        double p = rk[j] + h.q * rk1[j];
        if (h.three) {
            p += h.r * rk2[j];
            rk2[j] -= p * h.z;
        }
        rk1[j] -= p * h.y;
        rk[j] -= p * h.x;
    }
    for (int32_t i = k; i <= std::min(nn, k + 3); ++i)
        ReflectColumns(a.Row(i), k, h);
    if constexpr (kVectors) {
        double* z0 = zt.Row(k);
        double* z1 = zt.Row(k + 1);
        double* z2 = h.three ? zt.Row(k + 2) : nullptr;
        for (int32_t i = 0; i < N; ++i) {
            double p = h.x * z0[i] + h.y * z1[i];
            if (h.three) {
                p += h.z * z2[i];
                z2[i] -= p * h.r;
            }
            z1[i] -= p * h.q;
            z0[i] -= p;
        }
    }
}

// Reflectors kFrom..kTo-1 on up to four rows at once (independent chains); missing rows are
// taken by a scratch row.
void ReflectRows(double* const* rows, const TReflector* refl, int32_t kFrom, int32_t kTo) {
    for (int32_t k = kFrom; k < kTo; ++k) {
        const TReflector& h = refl[k];
        if (!h.applied) continue;
        ReflectColumns(rows[0], k, h);
        ReflectColumns(rows[1], k, h);
        ReflectColumns(rows[2], k, h);
        ReflectColumns(rows[3], k, h);
    }
}

// The column operations the sweep m..nn-1 deferred: row i (from iStart on) takes those of the
// reflectors after its last row step, k > i, in order.
void DeferredColumns(const THess& a, const TReflector* refl, int32_t iStart, int32_t m, int32_t nn,
                     double* spare) {
    double* rows[4];
    auto group = [&](int32_t i0, int32_t count) {
        for (int32_t g = 0; g < 4; ++g)
            rows[g] = g < count ? a.Row(i0 + g) : spare;
    };
    // Rows above the sweep take every reflector.
    for (int32_t i = iStart; i < m; i += 4) {
        group(i, std::min(4, m - i));
        ReflectRows(rows, refl, m, nn);
    }
    // Rows inside it start one reflector later each: lead the first three of a group in
    // alone, then go on together.
    const int32_t last = nn - 2;
    for (int32_t i = m; i <= last; i += 4) {
        const int32_t count = std::min(4, last - i + 1);
        for (int32_t g = 0; g + 1 < count; ++g) {
            double* one[4] = {a.Row(i + g), spare, spare, spare};
            ReflectRows(one, refl, i + g + 1, i + count);
        }
        group(i, count);
        ReflectRows(rows, refl, i + count, nn);
    }
}

// The QR iteration; with vectors the pairs are stored (+z, -z) and real pairs are split by a
// rotation, without them (-z, +z).
template <bool kVectors>
TEigenvalueConvergence FrancisQR(const THess& a, const TSchurT& zt, double anorm) {
    const int32_t N = a.N;
    int32_t nn = N - 1;
    double t = 0.0;
    std::vector<TReflector> refl(N);
    std::vector<double> spare(N);
    while (nn >= 0) {
        int32_t its = 0;
        int32_t l;
        do {
            for (l = nn; l >= 1; --l) {
                double s = std::fabs(a(l - 1, l - 1)) + std::fabs(a(l, l));
                if (s == 0.0) s = anorm;
                if (Negligible<kVectors>(a(l, l - 1), s)) {
                    a(l, l - 1) = 0.0;
                    break;
                }
            }
            double x = a(nn, nn);
            if (l == nn) {
                a.Wr(nn) = x + t;
                if constexpr (kVectors) a(nn, nn) = x + t;
                a.Wi(nn) = 0.0;
                --nn;
                break;
            }
            double y = a(nn - 1, nn - 1);
            double w = a(nn, nn - 1) * a(nn - 1, nn);
            if (l == nn - 1) {
                double p = 0.5 * (y - x);
                double q = p * p + w;
                double z = std::sqrt(std::fabs(q));
                x += t;
                if constexpr (kVectors) {
                    a(nn, nn) = x;
                    a(nn - 1, nn - 1) = y + t;
                }
                if (q >= 0.0) {
                    z = p + WithSign(z, p);
                    a.Wr(nn - 1) = a.Wr(nn) = x + z;
                    if (z != 0.0) a.Wr(nn) = x - w / z;
                    a.Wi(nn - 1) = a.Wi(nn) = 0.0;
                    if constexpr (kVectors) {
                        x = a(nn, nn - 1);
                        const double s = std::fabs(x) + std::fabs(z);
                        p = x / s;
                        q = z / s;
                        const double r = std::sqrt(p * p + q * q);
                        p /= r;
                        q /= r;
                        SplitRealPair(a, zt, nn, p, q);
                    }
                } else {
                    a.Wr(nn - 1) = a.Wr(nn) = x + p;
                    a.Wi(nn - 1) = kVectors ? z : -z;
                    a.Wi(nn) = kVectors ? -z : z;
                }
                nn -= 2;
                break;
            }
            if (its == kEigMaxIterations) return qlNoConverge;
            if (its == kEigExceptionalShift1 || its == kEigExceptionalShift2) {
                t += x;
                for (int32_t i = 0; i <= nn; ++i)
                    a(i, i) -= x;
                const double s = std::fabs(a(nn, nn - 1)) + std::fabs(a(nn - 1, nn - 2));
                x = y = kEigShiftScale * s;
                w = kEigShiftSquareScale * s * s;
            }
            ++its;
            // The start of the sweep: the first row below which the double shift's first column
            // is negligible against the subdiagonal.
            int32_t m;
            double p = 0.0, q = 0.0, r = 0.0, z = 0.0;
            for (m = nn - 2; m >= l; --m) {
                z = a(m, m);
                r = x - z;
                double s = y - z;
                p = (r * s - w) / a(m + 1, m) + a(m, m + 1);
                q = a(m + 1, m + 1) - z - r - s;
                r = a(m + 2, m + 1);
                s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                p /= s;
                q /= s;
                r /= s;
                if (m == l) break;
                const double u = std::fabs(a(m, m - 1)) * (std::fabs(q) + std::fabs(r));
                const double v = std::fabs(p) * (std::fabs(a(m - 1, m - 1)) + std::fabs(z) +
                                                 std::fabs(a(m + 1, m + 1)));
                if constexpr (kVectors) {
                    if (u <= kEigVecEps * v) break;
                } else {
                    if (u + v == v) break;
                }
            }
            for (int32_t i = m + 2; i <= nn; ++i) {
                a(i, i - 2) = 0.0;
                if (i != m + 2) a(i, i - 3) = 0.0;
            }
            for (int32_t k = m; k <= nn - 1; ++k) {
                const bool three = k != nn - 1;
                if (k != m) {
                    p = a(k, k - 1);
                    q = a(k + 1, k - 1);
                    r = three ? a(k + 2, k - 1) : 0.0;
                    x = std::fabs(p) + std::fabs(q) + std::fabs(r);
                    if (x != 0.0) {
                        p /= x;
                        q /= x;
                        r /= x;
                    }
                }
                const double s = WithSign(std::sqrt(p * p + q * q + r * r), p);
                refl[k].applied = false;
                if (s == 0.0) continue;
                if (k == m) {
                    if (l != m) a(k, k - 1) = -a(k, k - 1);
                } else {
                    a(k, k - 1) = -s * x;
                }
                p += s;
                x = p / s;
                y = q / s;
                z = r / s;
                q /= p;
                r /= p;
                refl[k] = TReflector{x, y, z, q, r, three, true};
                ApplyReflector<kVectors>(a, zt, k, nn, refl[k]);
            }
            DeferredColumns(a, refl.data(), kVectors ? 0 : l, m, nn, spare.data());
        } while (l < nn - 1);
    }
    return qlOk;
}

// The eigenvectors of the quasi-triangular T left in A, in place of T's upper triangle:
// column nn for a real eigenvalue, columns nn - 1 and nn (real and imaginary part) for a pair.
// The column being solved is worked on in a contiguous copy (cr, ci: N doubles each) and
// written back when done; T's own elements of that column, read by the rows' sums, stay in A
// until then.
void BackSubstitute(const THess& a, double anorm, double* cr, double* ci) {
    const int32_t N = a.N;
    double z = 0.0, r = 0.0, s = 0.0;
    auto load = [&](double* col, int32_t c, int32_t nn) {
        for (int32_t i = 0; i <= nn; ++i)
            col[i] = a(i, c);
    };
    auto store = [&](const double* col, int32_t c, int32_t nn) {
        for (int32_t i = 0; i <= nn; ++i)
            a(i, c) = col[i];
    };
    for (int32_t nn = N - 1; nn >= 0; --nn) {
        const double p = a.Wr(nn), q = a.Wi(nn);
        if (q == 0.0) {
            double* v = cr; // v[i] is A(i, nn)
            load(v, nn, nn);
            int32_t m = nn;
            v[nn] = 1.0;
            for (int32_t i = nn - 1; i >= 0; --i) {
                const double w = a(i, i) - p;
                const double* ai = a.Row(i);
                r = 0.0;
                for (int32_t j = m; j <= nn; ++j)
                    r += ai[j] * v[j];
                if (a.Wi(i) < 0.0) {
                    z = w;
                    s = r;
                    continue;
                }
                m = i;
                if (a.Wi(i) == 0.0) {
                    const double t = w != 0.0 ? w : kEigVecEps * anorm;
                    v[i] = -r / t;
                } else {
                    const double x = a(i, i + 1), y = a(i + 1, i);
                    const double dr = a.Wr(i) - p;
                    const double qq = dr * dr + a.Wi(i) * a.Wi(i);
                    const double t = (x * s - z * r) / qq;
                    v[i] = t;
                    v[i + 1] = std::fabs(x) > std::fabs(z) ? (-r - w * t) / x : (-s - y * t) / z;
                }
                const double t = std::fabs(v[i]);
                if (kEigVecEps * t * t > 1.0)
                    for (int32_t j = i; j <= nn; ++j)
                        v[j] /= t;
            }
            store(v, nn, nn);
        } else if (q < 0.0) {
            const int32_t na = nn - 1;
            double* ua = cr; // ua[i] is A(i, na), ub[i] is A(i, nn)
            double* ub = ci;
            load(ua, na, nn);
            load(ub, nn, nn);
            int32_t m = na;
            if (std::fabs(ua[nn]) > std::fabs(ub[na])) {
                ua[na] = q / ua[nn];
                ub[na] = -(ub[nn] - p) / ua[nn];
            } else {
                ComplexDiv(0.0, -ub[na], ua[na] - p, q, ua[na], ub[na]);
            }
            ua[nn] = 0.0;
            ub[nn] = 1.0;
            for (int32_t i = nn - 2; i >= 0; --i) {
                const double w = a(i, i) - p;
                const double* ai = a.Row(i);
                double ra = 0.0, sa = 0.0;
                for (int32_t j = m; j <= nn; ++j) {
                    ra += ai[j] * ua[j];
                    sa += ai[j] * ub[j];
                }
                if (a.Wi(i) < 0.0) {
                    z = w;
                    r = ra;
                    s = sa;
                    continue;
                }
                m = i;
                if (a.Wi(i) == 0.0) {
                    ComplexDiv(-ra, -sa, w, q, ua[i], ub[i]);
                } else {
                    const double x = a(i, i + 1), y = a(i + 1, i);
                    const double dr = a.Wr(i) - p;
                    double vr = dr * dr + a.Wi(i) * a.Wi(i) - q * q;
                    const double vi = 2.0 * q * dr;
                    if (vr == 0.0 && vi == 0.0)
                        vr = kEigVecEps * anorm *
                             (std::fabs(w) + std::fabs(q) + std::fabs(x) + std::fabs(y) +
                              std::fabs(z));
                    ComplexDiv(x * r - z * ra + q * sa, x * s - z * sa - q * ra, vr, vi, ua[i],
                               ub[i]);
                    if (std::fabs(x) > std::fabs(z) + std::fabs(q)) {
                        ua[i + 1] = (-ra - w * ua[i] + q * ub[i]) / x;
                        ub[i + 1] = (-sa - w * ub[i] - q * ua[i]) / x;
                    } else {
                        ComplexDiv(-r - y * ua[i], -s - y * ub[i], z, q, ua[i + 1], ub[i + 1]);
                    }
                }
                const double t = std::max(std::fabs(ua[i]), std::fabs(ub[i]));
                if (kEigVecEps * t * t > 1.0)
                    for (int32_t j = i; j <= nn; ++j) {
                        ua[j] /= t;
                        ub[j] /= t;
                    }
            }
            store(ua, na, nn);
            store(ub, nn, nn);
        }
    }
}

// Z(i, j) := sum_{k<=j} Z(i, k) T(k, j) for the Schur vectors held in ZT: column j of Z is the
// combination of ZT's rows 0..j with the factors of A's column j (k ascending per element).
void BackTransform(const THess& a, const TSchurT& zt, double* Z, int32_t LineWidthZ, double* acc) {
    // Four columns at a time, so that each row of ZT is read once for all four; acc holds 4 N.
    const int32_t N = a.N;
    for (int32_t j0 = 0; j0 < N; j0 += 4) {
        const int32_t count = std::min(4, N - j0);
        for (int32_t i = 0; i < 4 * N; ++i)
            acc[i] = 0.0;
        for (int32_t k = 0; k < j0 + count; ++k) {
            const double* zk = zt.Row(k);
            const double* ak = a.Row(k);
            // Column j0 + c takes rows k <= j0 + c.
            for (int32_t c = std::max(0, k - j0); c < count; ++c) {
                const double f = ak[j0 + c];
                double* out = acc + size_t(c) * N;
                for (int32_t i = 0; i < N; ++i)
                    out[i] += zk[i] * f;
            }
        }
        for (int32_t i = 0; i < N; ++i) {
            double* zi = RowAt(Z, LineWidthZ, i) + j0;
            for (int32_t c = 0; c < count; ++c)
                zi[c] = acc[size_t(c) * N + i];
        }
    }
}

} // namespace

TEigenvalueConvergence HessenbergQR(double* A, int32_t LineWidthA, int32_t N, double* wr,
                                    int32_t strideWr, double* wi, int32_t strideWi) {
    const THess a{A, LineWidthA, N, wr, strideWr, wi, strideWi};
    return FrancisQR<false>(a, TSchurT{}, HessenbergNorm(a));
}

TEigenvalueConvergence HessenbergQRVectors(double* A, int32_t LineWidthA, int32_t N, double* ZT,
                                           int32_t LineWidthZT, double* Z, int32_t LineWidthZ,
                                           double* wr, int32_t strideWr, double* wi,
                                           int32_t strideWi, double* scratch) {
    const THess a{A, LineWidthA, N, wr, strideWr, wi, strideWi};
    const TSchurT zt{ZT, LineWidthZT};
    const double anorm = HessenbergNorm(a);
    if (anorm == 0.0) return qlMatrixError;
    const TEigenvalueConvergence res = FrancisQR<true>(a, zt, anorm);
    if (res != qlOk) return res;
    BackSubstitute(a, anorm, scratch, scratch + N);
    BackTransform(a, zt, Z, LineWidthZ, scratch);
    return qlOk;
}

} // namespace voralin::eigen
