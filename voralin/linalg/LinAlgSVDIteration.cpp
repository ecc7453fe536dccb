// The implicit zero-shift / shifted QR iteration on an upper bidiagonal matrix (Demmel-Kahan),
// its 2 x 2 building blocks and the final sign fix and sort.
#include <algorithm>
#include <cmath>
#include <utility>

#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/LinAlgSVD.h"
#include "voralin/linalg/detail/LinAlgBlock.h"

namespace voralin {

namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr double kTol = 2.0097e-14;               // tolerance multiple eps^(-1/8) * eps
constexpr int32_t kMaxItr = 6;                    // inner steps per singular value, squared
constexpr double kUnfl = 4.9406564584124654e-324; // underflow guard
constexpr double kHndrth = 0.01;                  // shift suppression factor
// Rotation scaling: 2^-456 and 2^456 (6.718e-138 and 1.4885e137 rounded), exact powers of two
// so that scaling and rescaling lose nothing.
constexpr double kSafMn2 = 0x1p-456;
constexpr double kSafMx2 = 0x1p456;
// Ends the scaling loops of GenerateRotation also for infinite arguments.
constexpr int32_t kMaxRotationScalings = 20;

// The sign bit of b decides, so b = -0.0 yields a negative result and b = 0.0 a positive one; a
// contributes its magnitude alone.
double Sign(double a, double b) {
    return std::copysign(std::fabs(a), b);
}

// Maps the iteration onto 40..95 percent as M falls from n - 1 to 0: with n = 5, M = 4 gives 40, M
// = 3 gives 53 by integer division and M = 0 gives 95. The n > 1 test keeps the divisor nonzero.
void ReportIteration(const TMtxSVDDecompData& data, int32_t n, int32_t M) {
    if (data.Progress && n > 1) data.Progress(40 + 55 * (n - 1 - M) / (n - 1));
}

} // namespace

// f and g are taken by value, which lets Sweep use cs inside an argument and as an output of the
// same call. The two early returns for a zero g or f also guarantee that the scaling below starts
// from a nonzero scale.
void GenerateRotation(double f, double g, double& cs, double& sn, double& r) {
    if (g == 0.0) {
        cs = 1.0;
        sn = 0.0;
        r = f;
        return;
    }
    if (f == 0.0) {
        cs = 0.0;
        sn = 1.0;
        r = g;
        return;
    }
    double f1 = f, g1 = g;
    double scale = std::max(std::fabs(f1), std::fabs(g1));
    int32_t count = 0;
    double rescale = 1.0;
    if (scale >= kSafMx2) {
        // Scaling brings the squares into range: 2^1000 becomes 2^544, then 2^88 with count = 2,
        // and r is multiplied by 2^456 twice afterwards. cs and sn are ratios and need no
        // rescaling.
        while (scale >= kSafMx2 && count < kMaxRotationScalings) {
            ++count;
            f1 *= kSafMn2;
            g1 *= kSafMn2;
            scale = std::max(std::fabs(f1), std::fabs(g1));
        }
        rescale = kSafMx2;
    } else if (scale <= kSafMn2) {
        // Arguments as small as 2^-1074 take two rounds, to 2^-618 and then 2^-162; unscaled,
        // their squares would underflow and r would be a zero divisor.
        while (scale <= kSafMn2 && count < kMaxRotationScalings) {
            ++count;
            f1 *= kSafMx2;
            g1 *= kSafMx2;
            scale = std::max(std::fabs(f1), std::fabs(g1));
        }
        rescale = kSafMn2;
    }
    r = std::sqrt(f1 * f1 + g1 * g1);
    cs = f1 / r;
    sn = g1 / r;
    for (int32_t i = 0; i < count; ++i)
        r *= rescale;
    // A rotation is determined up to a common sign; when f dominates, cs is made positive. For f =
    // -4, g = 3 the values -0.8, 0.6, 5 become 0.8, -0.6, -5, and cs f + sn g = r still holds.
    if (std::fabs(f) > std::fabs(g) && cs < 0.0) {
        cs = -cs;
        sn = -sn;
        r = -r;
    }
}

// Works on magnitudes, so both results are non-negative whatever the signs of the entries;
// BidiagSVDIteration takes ssmin as its shift.
void SingularValues2x2(double f, double g, double h, double& ssmin, double& ssmax) {
    const double fa = std::fabs(f), ga = std::fabs(g), ha = std::fabs(h);
    const double fhmn = std::min(fa, ha), fhmx = std::max(fa, ha);
    if (fhmn == 0.0) {
        ssmin = 0.0;
        if (fhmx == 0.0) {
            ssmax = ga;
        } else {
            // With one diagonal entry zero the other value is the length of (fhmx, ga), formed
            // with the larger one factored out so that no large number is squared: 3 and 4 give 4
            // * sqrt(1 + 0.5625) = 5.
            const double mx = std::max(fhmx, ga), mn = std::min(fhmx, ga);
            ssmax = mx * std::sqrt(1.0 + (mn / mx) * (mn / mx));
        }
        return;
    }
    // Ratios are taken against the largest entry and stay at most 1 before squaring. For f = 3, g
    // = 0, h = 2: as = 5/3, at = 1/3, c = 1, which returns 2 and 3. Multiplying by c and dividing
    // by c keeps the product of the results at |f h|.
    if (ga < fhmx) {
        const double as = 1.0 + fhmn / fhmx;
        const double at = (fhmx - fhmn) / fhmx;
        const double au = (ga / fhmx) * (ga / fhmx);
        const double c = 2.0 / (std::sqrt(as * as + au) + std::sqrt(at * at + au));
        ssmin = fhmn * c;
        ssmax = fhmx / c;
        return;
    }
    const double au = fhmx / ga;
    if (au == 0.0) {
        // Avoid underflow: fhmn * fhmx / ga without forming fhmn * fhmx first.
        ssmin = (fhmn * fhmx) / ga;
        ssmax = ga;
        return;
    }
    // Here g is at least as large as both diagonal entries, so au = fhmx / ga carries the scaling.
    // This c is half of its counterpart in the branch above, hence the doubling of ssmin and the c
    // + c under ssmax.
    const double as = 1.0 + fhmn / fhmx;
    const double at = (fhmx - fhmn) / fhmx;
    const double c =
        1.0 / (std::sqrt(1.0 + (as * au) * (as * au)) + std::sqrt(1.0 + (at * au) * (at * au)));
    ssmin = (fhmn * c) * au;
    ssmin = ssmin + ssmin;
    ssmax = ga / (c + c);
}

void SVD2x2(double f, double g, double h, double& ssmin, double& ssmax, double& snr, double& csr,
            double& snl, double& csl) {
    double ft = f, fa = std::fabs(f), ht = h, ha = std::fabs(h);
    // pmax: which of f, g, h has the largest magnitude (1, 2, 3)
    int32_t pmax = 1;
    // The formulas below need |ft| >= |ht|. Exchanging the diagonal entries amounts to transposing
    // the problem, which is undone at the end by exchanging the left and right vectors.
    const bool swap = ha > fa;
    if (swap) {
        pmax = 3;
        std::swap(ft, ht);
        std::swap(fa, ha);
    }
    const double gt = g, ga = std::fabs(g);
    double clt, crt, slt, srt;
    if (ga == 0.0) {
        ssmin = ha;
        ssmax = fa;
        clt = 1.0;
        crt = 1.0;
        slt = 0.0;
        srt = 0.0;
    } else {
        bool gasmal = true;
        if (ga > fa) {
            pmax = 2;
            // This branch also catches fa = 0, because g is nonzero here; the division gt / ft
            // further down therefore never meets a zero ft.
            if (fa / ga < kEps) {
                // g is very large compared with the diagonal
                gasmal = false;
                ssmax = ga;
                // Both forms equal fa * ha / ga. For ha > 1, fa / ga might underflow before ha
                // could enlarge it; for ha <= 1, ga / ha might overflow.
                ssmin = ha > 1.0 ? fa / (ga / ha) : (fa / ga) * ha;
                clt = 1.0;
                slt = ht / gt;
                srt = 1.0;
                crt = ft / gt;
            }
        }
        if (gasmal) {
            const double dd = fa - ha;
            // l is the relative gap of the diagonal, between 0 for equal magnitudes and 1 for ha =
            // 0. Trace for f = h = 1, g = 1.5: l = 0, m = 1.5, s = 2.5, r = 1.5, a = 2, so the
            // values are 0.5 and 2; then t = 4, crt = 0.447 and srt = 0.894.
            double l = dd == fa ? 1.0 : dd / fa;
            const double m = gt / ft;
            double t = 2.0 - l;
            const double mm = m * m, tt = t * t;
            const double s = std::sqrt(tt + mm);
            const double r = l == 0.0 ? std::fabs(m) : std::sqrt(l * l + mm);
            const double a = 0.5 * (s + r);
            ssmin = ha / a;
            ssmax = fa * a;
            // m * m has underflowed, so t comes from its limit for tiny m. With equal diagonal
            // magnitudes that limit is 2 or -2, a rotation by 45 degrees, since crt and |srt| both
            // become 2 / sqrt(8).
            if (mm == 0.0) {
                t = l == 0.0 ? Sign(2.0, ft) * Sign(1.0, gt) : gt / Sign(dd, ft) + m / t;
            } else {
                t = (m / (s + t) + m / (r + l)) * (1.0 + a);
            }
            l = std::sqrt(t * t + 4.0);
            crt = 2.0 / l;
            srt = t / l;
            clt = (crt + srt * m) / a;
            slt = (ht / ft) * srt / a;
        }
    }
    if (swap) {
        csl = srt;
        snl = crt;
        csr = slt;
        snr = clt;
    } else {
        csl = clt;
        snl = slt;
        csr = crt;
        snr = srt;
    }
    // The sign of ssmax is read off the entry of largest magnitude, which pmax has tracked,
    // together with the two vector components that multiply it.
    double tsign = 1.0;
    if (pmax == 1) tsign = Sign(1.0, csr) * Sign(1.0, csl) * Sign(1.0, f);
    if (pmax == 2) tsign = Sign(1.0, snr) * Sign(1.0, csl) * Sign(1.0, g);
    if (pmax == 3) tsign = Sign(1.0, snr) * Sign(1.0, snl) * Sign(1.0, h);
    ssmax = Sign(ssmax, tsign);
    // The product of both results must carry the sign of the determinant f h. For f = 2, g = 0, h
    // = -3 this gives ssmax = -3 and ssmin = 2; SignAndSort removes negative signs at the end of
    // the iteration.
    ssmin = Sign(ssmin, tsign * Sign(1.0, f) * Sign(1.0, h));
}

namespace {

// One implicit QR sweep over the block ll..M (0-based, ll < M - 1), chasing the bulge top to
// bottom (forward) or bottom to top; zero shift keeps the small singular values to full
// relative accuracy.
void Sweep(double* d, double* e, int32_t ll, int32_t M, bool forward, double shift, double thresh,
           double* VT, int32_t LineWidthVT, int32_t ncvt, double* U, int32_t LineWidthU,
           int32_t nru, const TRotationWork& w, const TMtxSVDDecompData& data) {
    // The block has mm rows and mm - 1 rotations per sequence, stored from index 0 of the work
    // arrays; the vector pointers are moved to row ll of VT and column ll of U to match.
    const int32_t mm = M - ll + 1;
    double* vtRow = ncvt > 0 ? ElemPtr(VT, LineWidthVT, 0, ll) : VT;
    double* uCol = nru > 0 ? U + ll : U;
    double r;
    if (shift == 0.0 && forward) {
        double cs = 1.0, oldcs = 1.0, sn = 0.0, oldsn = 0.0;
        // New entries arise from products and rotation lengths without subtraction, so nothing
        // cancels. First step for d = 3, e = 4, next d = 15: cs = 0.6, sn = 0.8, r = 5, then the
        // pair (5, 12) makes the new d[ll] 13.
        for (int32_t i = ll; i < M; ++i) {
            GenerateRotation(d[i] * cs, e[i], cs, sn, r);
            // At i = ll there is no superdiagonal entry inside the block to the left; writing one
            // would touch the neighbouring block or index -1.
            if (i > ll) e[i - 1] = oldsn * r;
            GenerateRotation(oldcs * r, d[i + 1] * sn, oldcs, oldsn, d[i]);
            w.w1[i - ll] = cs;
            w.w2[i - ll] = sn;
            w.w3[i - ll] = oldcs;
            w.w4[i - ll] = oldsn;
        }
        // The last diagonal entry has no successor, so the two pending rotations are applied to it
        // here.
        const double h = d[M] * cs;
        d[M] = h * oldcs;
        e[M - 1] = h * oldsn;
        data.MatrixRotateUpdF(uCol, LineWidthU, vtRow, LineWidthVT, mm, nru, ncvt, w.w1, w.w2, w.w3,
                              w.w4);
        if (std::fabs(e[M - 1]) <= thresh) e[M - 1] = 0.0;
    } else if (shift == 0.0) {
        double cs = 1.0, oldcs = 1.0, sn = 0.0, oldsn = 0.0;
        for (int32_t i = M; i >= ll + 1; --i) {
            GenerateRotation(d[i] * cs, e[i - 1], cs, sn, r);
            if (i < M) e[i] = oldsn * r;
            GenerateRotation(oldcs * r, d[i - 1] * sn, oldcs, oldsn, d[i]);
            w.w1[i - ll - 1] = cs;
            // The rotation was built for the pair (i, i - 1); the sine is negated to express it
            // for the ascending pair (i - 1, i).
            w.w2[i - ll - 1] = -sn;
            w.w3[i - ll - 1] = oldcs;
            w.w4[i - ll - 1] = -oldsn;
        }
        const double h = d[ll] * cs;
        d[ll] = h * oldcs;
        e[ll] = h * oldsn;
        // Going upward, the first rotation of a step acts on U and the second on VT, the reverse
        // of the forward sweep, so the pairs are handed over exchanged.
        data.MatrixRotateUpdB(uCol, LineWidthU, vtRow, LineWidthVT, mm, nru, ncvt, w.w3, w.w4, w.w1,
                              w.w2);
        if (std::fabs(e[ll]) <= thresh) e[ll] = 0.0;
    } else if (forward) {
        // Equals (d^2 - shift^2) / d without squaring: d = 5, shift = 3 gives 2 * 1.6 = 3.2. The
        // division needs d[ll] != 0, which the caller ensures: a zero diagonal entry makes sminl
        // zero and with it the shift.
        double f = (std::fabs(d[ll]) - shift) * (Sign(1.0, d[ll]) + shift / d[ll]);
        double g = e[ll];
        double cosr, sinr, cosl, sinl;
        for (int32_t i = ll; i < M; ++i) {
            GenerateRotation(f, g, cosr, sinr, r);
            if (i > ll) e[i - 1] = r;
            f = cosr * d[i] + sinr * e[i];
            e[i] = cosr * e[i] - sinr * d[i];
            g = sinr * d[i + 1];
            d[i + 1] = cosr * d[i + 1];
            GenerateRotation(f, g, cosl, sinl, r);
            d[i] = r;
            f = cosl * e[i] + sinl * d[i + 1];
            d[i + 1] = cosl * d[i + 1] - sinl * e[i];
            // The left rotation spills g into the next row, where the next right rotation removes
            // it; the last step has no further entry to spill into.
            if (i < M - 1) {
                g = sinl * e[i + 1];
                e[i + 1] = cosl * e[i + 1];
            }
            w.w1[i - ll] = cosr;
            w.w2[i - ll] = sinr;
            w.w3[i - ll] = cosl;
            w.w4[i - ll] = sinl;
        }
        e[M - 1] = f;
        data.MatrixRotateUpdF(uCol, LineWidthU, vtRow, LineWidthVT, mm, nru, ncvt, w.w1, w.w2, w.w3,
                              w.w4);
        if (std::fabs(e[M - 1]) <= thresh) e[M - 1] = 0.0;
    } else {
        double f = (std::fabs(d[M]) - shift) * (Sign(1.0, d[M]) + shift / d[M]);
        double g = e[M - 1];
        double cosr, sinr, cosl, sinl;
        for (int32_t i = M; i >= ll + 1; --i) {
            GenerateRotation(f, g, cosr, sinr, r);
            if (i < M) e[i] = r;
            f = cosr * d[i] + sinr * e[i - 1];
            e[i - 1] = cosr * e[i - 1] - sinr * d[i];
            g = sinr * d[i - 1];
            d[i - 1] = cosr * d[i - 1];
            GenerateRotation(f, g, cosl, sinl, r);
            d[i] = r;
            f = cosl * e[i - 1] + sinl * d[i - 1];
            d[i - 1] = cosl * d[i - 1] - sinl * e[i - 1];
            if (i > ll + 1) {
                g = sinl * e[i - 2];
                e[i - 2] = cosl * e[i - 2];
            }
            w.w1[i - ll - 1] = cosr;
            w.w2[i - ll - 1] = -sinr;
            w.w3[i - ll - 1] = cosl;
            w.w4[i - ll - 1] = -sinl;
        }
        e[ll] = f;
        if (std::fabs(e[ll]) <= thresh) e[ll] = 0.0;
        data.MatrixRotateUpdB(uCol, LineWidthU, vtRow, LineWidthVT, mm, nru, ncvt, w.w3, w.w4, w.w1,
                              w.w2);
    }
}

// Non-negative values (negating the matching rows of VT), then a selection sort to descending
// order that moves the last of equal minima, swapping rows of VT and columns of U alike.
void SignAndSort(int32_t n, double* d, double* VT, int32_t LineWidthVT, int32_t ncvt, double* U,
                 int32_t LineWidthU, int32_t nru) {
    for (int32_t i = 0; i < n; ++i)
        if (d[i] < 0.0) {
            // Negating a value and its row of VT together leaves the product U * diag(d) * VT
            // unchanged.
            d[i] = -d[i];
            if (ncvt > 0)
                MatrixScaleAndAdd(ElemPtr(VT, LineWidthVT, 0, i), ncvt * kContiguous, ncvt, 1, 0.0,
                                  -1.0);
        }
    // Fills positions from the end with the smallest remaining value: (2, 1, 3) becomes (2, 3, 1),
    // then (3, 2, 1). At most n - 1 exchanges of whole vectors take place.
    for (int32_t i = 0; i < n - 1; ++i) {
        const int32_t last = n - 1 - i;
        int32_t isub = 0;
        double smin = d[0];
        for (int32_t j = 1; j <= last; ++j)
            if (d[j] <= smin) {
                isub = j;
                smin = d[j];
            }
        if (isub == last) continue;
        std::swap(d[isub], d[last]);
        if (ncvt > 0)
            MatrixRowSwap(ElemPtr(VT, LineWidthVT, 0, isub), ElemPtr(VT, LineWidthVT, 0, last),
                          ncvt);
        for (int32_t y = 0; y < nru; ++y) {
            double* row = ElemPtr(U, LineWidthU, 0, y);
            std::swap(row[isub], row[last]);
        }
    }
}

} // namespace

// Overwrites e. A return with srNoConvergence skips SignAndSort, leaving d possibly negative and
// unsorted, with the rotations so far already in VT and U.
TSVDResult BidiagSVDIteration(int32_t n, double* d, double* e, double* VT, int32_t LineWidthVT,
                              int32_t ncvt, double* U, int32_t LineWidthU, int32_t nru,
                              const TRotationWork& work, const TMtxSVDDecompData& data) {
    if (n <= 0) return srOk;
    if (n > 1) {
        // Relative threshold from an estimate of the smallest singular value.
        double smax = 0.0;
        for (int32_t i = 0; i < n; ++i)
            smax = std::max(smax, std::fabs(d[i]));
        for (int32_t i = 0; i < n - 1; ++i)
            smax = std::max(smax, std::fabs(e[i]));
        double sminoa = std::fabs(d[0]);
        // mu shrinks along the diagonal as the couplings grow: d = (4, 3), e = (4) gives 4, then 3
        // * 4 / 8 = 1.5. The loop stops at zero because a further step could compute 0 / 0.
        if (sminoa != 0.0) {
            double mu = sminoa;
            for (int32_t i = 1; i < n; ++i) {
                mu = std::fabs(d[i]) * (mu / (mu + std::fabs(e[i - 1])));
                sminoa = std::min(sminoa, mu);
                if (sminoa == 0.0) break;
            }
        }
        sminoa = sminoa / std::sqrt(double(n));
        const double nn = double(n) * double(n);
        // The second term keeps the threshold positive when the estimate is zero, so an entry set
        // to exactly zero always passes the split test.
        const double thresh = std::max(kTol * sminoa, kMaxItr * nn * kUnfl);

        const double maxit = kMaxItr * nn;
        double iter = 0;
        int32_t M = n - 1;
        // With -1 the first block satisfies ll > oldm, so a direction is chosen before it is used;
        // later it is kept while the block overlaps the previous one.
        int32_t oldll = -1, oldm = -1;
        bool forward = true;
        // Passes that end in continue do not count as steps, yet they cannot repeat forever: they
        // either lower M or set a superdiagonal entry above thresh to zero.
        while (M >= 1) {
            if (iter > maxit) return srNoConvergence;
            // Find the unsplit block ll..M at the bottom.
            smax = std::fabs(d[M]);
            int32_t l = M - 1;
            bool split = false;
            for (; l >= 0; --l) {
                const double abss = std::fabs(d[l]), abse = std::fabs(e[l]);
                if (abse <= thresh) {
                    split = true;
                    break;
                }
                smax = std::max({smax, abss, abse});
            }
            if (split) {
                e[l] = 0.0;
                // Nothing couples d[M] to the rest any more, so it is final up to sign and order.
                if (l == M - 1) {
                    --M;
                    ReportIteration(data, n, M);
                    continue;
                }
            }
            const int32_t ll = split ? l + 1 : 0;

            if (ll == M - 1) {
                double sigmn, sigmx, sinr, cosr, sinl, cosl;
                SVD2x2(d[M - 1], e[M - 1], d[M], sigmn, sigmx, sinr, cosr, sinl, cosl);
                d[M - 1] = sigmx;
                e[M - 1] = 0.0;
                d[M] = sigmn;
                data.MatrixRotate(U, LineWidthU, VT, LineWidthVT, M, nru, ncvt, cosl, sinl, cosr,
                                  sinr);
                // M becomes 0 or -1 when the block was at the top; both end the loop, and the test
                // below keeps them out of the percentage.
                M -= 2;
                if (M >= 1) ReportIteration(data, n, M);
                continue;
            }

            // A new block: chase the bulge from the larger end.
            if (ll > oldm || M < oldll) forward = std::fabs(d[ll]) >= std::fabs(d[M]);

            double sminl;
            bool converged = false;
            if (forward) {
                if (std::fabs(e[M - 1]) <= kTol * std::fabs(d[M])) {
                    e[M - 1] = 0.0;
                    continue;
                }
                double mu = std::fabs(d[ll]);
                sminl = mu;
                // Compares the couplings with the running mu rather than with thresh, which
                // respects small values. The flag is needed because the outer loop must look for
                // the new split, and a continue here would act on the inner loop.
                for (int32_t j = ll; j < M; ++j) {
                    if (std::fabs(e[j]) <= kTol * mu) {
                        e[j] = 0.0;
                        converged = true;
                        break;
                    }
                    mu = std::fabs(d[j + 1]) * (mu / (mu + std::fabs(e[j])));
                    sminl = std::min(sminl, mu);
                }
            } else {
                if (std::fabs(e[ll]) <= kTol * std::fabs(d[ll])) {
                    e[ll] = 0.0;
                    continue;
                }
                double mu = std::fabs(d[M]);
                sminl = mu;
                for (int32_t j = M - 1; j >= ll; --j) {
                    if (std::fabs(e[j]) <= kTol * mu) {
                        e[j] = 0.0;
                        converged = true;
                        break;
                    }
                    mu = std::fabs(d[j]) * (mu / (mu + std::fabs(e[j])));
                    sminl = std::min(sminl, mu);
                }
            }
            if (converged) continue;
            oldll = ll;
            oldm = M;

            double shift = 0.0;
            // Shifts are used when the block is not too badly scaled. kEps is the larger bound, so
            // the condition is sminl / smax > about 0.011 / n, or 1.1e-4 for n = 100; otherwise
            // the zero-shift sweep runs.
            if (n * kTol * (sminl / smax) > std::max(kEps, kHndrth * kTol)) {
                double sll, r;
                if (forward) {
                    sll = std::fabs(d[ll]);
                    // The shift comes from the 2 x 2 block at the end the bulge is chased towards,
                    // while sll is taken at the end where it starts.
                    SingularValues2x2(d[M - 1], e[M - 1], d[M], shift, r);
                } else {
                    sll = std::fabs(d[M]);
                    SingularValues2x2(d[ll], e[ll], d[ll + 1], shift, r);
                }
                // Below a ratio of about 1.5e-8 the square of the shift is lost in rounding
                // against sll^2, so the zero-shift sweep is taken instead.
                if (sll > 0.0 && (shift / sll) * (shift / sll) < kEps) shift = 0.0;
            }
            iter += M - ll;
            Sweep(d, e, ll, M, forward, shift, thresh, VT, LineWidthVT, ncvt, U, LineWidthU, nru,
                  work, data);
        }
    }
    // Reached for n = 1 as well, where a negative d[0] still has to be turned positive.
    SignAndSort(n, d, VT, LineWidthVT, ncvt, U, LineWidthU, nru);
    return srOk;
}

} // namespace voralin
