#include "voralin/tsne/FftRepulsion.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "voralin/tsne/detail/TsneShares.h"

namespace voralin {

namespace {

constexpr int32_t kP = kFftNodesPerInterval;

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex gPlannerLock;

// The smallest m >= v whose prime factors are all 2, 3, 5 or 7: sizes FFTW transforms fastest.
int32_t SmoothAtLeast(int32_t v) {
    for (int32_t m = std::max(v, 1);; ++m) {
        int32_t r = m;
        for (int32_t f : {2, 3, 5, 7})
            while (r % f == 0)
                r /= f;
        if (r == 1) return m;
    }
}

// The Lagrange weights of the interval's nodes (at (a + 1/2) / kP) at position u in [0, 1].
std::array<double, kP> LagrangeWeights(double u) {
    std::array<double, kP> w;
    for (int32_t a = 0; a < kP; ++a) {
        const double ta = (a + 0.5) / kP;
        double v = 1.0;
        for (int32_t b = 0; b < kP; ++b)
            if (b != a) {
                const double tb = (b + 0.5) / kP;
                v *= (u - tb) / (ta - tb);
            }
        w[a] = v;
    }
    return w;
}

template <class T>
struct TFftwFree {
    void operator()(T* p) const noexcept { fftw_free(p); }
};
template <class T>
using TFftwArray = std::unique_ptr<T[], TFftwFree<T>>;

template <class T>
TFftwArray<T> FftwAlloc(size_t count) {
    auto* p = static_cast<T*>(fftw_malloc(sizeof(T) * std::max<size_t>(count, 1)));
    if (!p) throw std::bad_alloc();
    return TFftwArray<T>(p);
}

} // namespace

// Grids of side M = 2 N (N = intervals x kP nodes), the padded room of the circular convolution:
// one real grid and one spectrum per charge, and the kernel's spectrum.
struct TFftRepulsion::TPlans {
    int32_t M = 0;
    int32_t terms = 0;
    size_t real = 0, spectral = 0;
    std::vector<TFftwArray<double>> grids;
    std::vector<TFftwArray<fftw_complex>> spectra;
    TFftwArray<double> kernel;
    TFftwArray<fftw_complex> kernelSpectrum;
    fftw_plan forward = nullptr, backward = nullptr;

    TPlans(int32_t dims, int32_t side, int32_t chargeTerms) : M(side), terms(chargeTerms) {
        real = dims == 1 ? size_t(M) : size_t(M) * M;
        spectral = dims == 1 ? size_t(M / 2 + 1) : size_t(M) * (M / 2 + 1);
        for (int32_t t = 0; t < terms; ++t) {
            grids.push_back(FftwAlloc<double>(real));
            spectra.push_back(FftwAlloc<fftw_complex>(spectral));
        }
        kernel = FftwAlloc<double>(real);
        kernelSpectrum = FftwAlloc<fftw_complex>(spectral);
        std::lock_guard<std::mutex> lock(gPlannerLock);
        if (dims == 1) {
            forward = fftw_plan_dft_r2c_1d(M, grids[0].get(), spectra[0].get(), FFTW_ESTIMATE);
            backward = fftw_plan_dft_c2r_1d(M, spectra[0].get(), grids[0].get(), FFTW_ESTIMATE);
        } else {
            forward = fftw_plan_dft_r2c_2d(M, M, grids[0].get(), spectra[0].get(), FFTW_ESTIMATE);
            backward = fftw_plan_dft_c2r_2d(M, M, spectra[0].get(), grids[0].get(), FFTW_ESTIMATE);
        }
        if (!forward || !backward) {
            Destroy();
            throw std::runtime_error("FFTW could not plan the t-SNE grid transform");
        }
    }
    ~TPlans() { Destroy(); }
    void Destroy() noexcept {
        std::lock_guard<std::mutex> lock(gPlannerLock);
        if (forward) fftw_destroy_plan(forward);
        if (backward) fftw_destroy_plan(backward);
        forward = backward = nullptr;
    }
};

TFftRepulsion::TFftRepulsion(int32_t dims, int32_t minIntervals)
    : fDims(dims), fMinIntervals(std::max(minIntervals, 1)) {
    if (dims != 1 && dims != 2)
        throw std::runtime_error("FFT-accelerated t-SNE embeds in 1 or 2 dimensions");
}

TFftRepulsion::~TFftRepulsion() = default;

double TFftRepulsion::Repulsion(const double* Y, int32_t n, double* rep, int32_t shares) {
    const int32_t D = fDims;
    const int32_t terms = D + 2; // 1, the coordinates, |y|^2
    double lo = INFINITY, hi = -INFINITY;
    for (int64_t e = 0; e < int64_t{n} * D; ++e) {
        lo = std::min(lo, Y[e]);
        hi = std::max(hi, Y[e]);
    }
    const double range = std::max(hi - lo, 1e-12);
    const auto wanted = static_cast<int32_t>(std::ceil(range / kFftIntervalWidth));
    fIntervals = SmoothAtLeast(std::max(fMinIntervals, wanted));
    const int32_t N = fIntervals * kP;
    const int32_t M = 2 * N;
    const double width = range / fIntervals;
    const double h = width / kP;
    if (!fPlans || fPlans->M != M) {
        fPlans.reset();
        fPlans = std::make_unique<TPlans>(D, M, terms);
    }
    TPlans& pl = *fPlans;

    // The kernel at every node offset, wrapped around: offset a - M for a > N (index N is never
    // reached by a result node).
    auto offset = [&](int32_t a) { return (a <= N ? a : a - M) * h; };
    RunRanges(D == 1 ? 1 : M, shares, [&](int32_t begin, int32_t end, int32_t) {
        for (int32_t a = begin; a < end; ++a)
            for (int32_t b = 0; b < M; ++b) {
                const double da = D == 1 ? 0.0 : offset(a);
                const double db = offset(b);
                const double w = 1.0 / (1.0 + da * da + db * db);
                pl.kernel[size_t(a) * M + b] = w * w;
            }
    });
    fftw_execute_dft_r2c(pl.forward, pl.kernel.get(), pl.kernelSpectrum.get());

    // Each point's first node and its interpolation weights per coordinate.
    std::vector<int32_t> node(static_cast<size_t>(n) * D);
    std::vector<double> weight(static_cast<size_t>(n) * D * kP);
    RunRanges(n, shares, [&](int32_t begin, int32_t end, int32_t) {
        for (int32_t i = begin; i < end; ++i)
            for (int32_t c = 0; c < D; ++c) {
                const double x = (Y[int64_t{i} * D + c] - lo) / width;
                const int32_t box = std::min(static_cast<int32_t>(x), fIntervals - 1);
                node[size_t(i) * D + c] = box * kP;
                const std::array<double, kP> w = LagrangeWeights(x - box);
                std::copy(w.begin(), w.end(), weight.begin() + (int64_t{i} * D + c) * kP);
            }
    });
    // Grid index and weight of node (a, b) of point i.
    auto gridIndex = [&](int32_t i, int32_t a, int32_t b) {
        return D == 1 ? size_t(node[i] + b)
                      : size_t(node[size_t(i) * 2 + 1] + a) * M + size_t(node[size_t(i) * 2] + b);
    };
    auto nodeWeight = [&](int32_t i, int32_t a, int32_t b) {
        return D == 1 ? weight[size_t(i) * kP + b]
                      : weight[(size_t(i) * 2 + 1) * kP + a] * weight[size_t(i) * 2 * kP + b];
    };
    auto charge = [&](int32_t i, int32_t t) {
        const double* y = Y + int64_t{i} * D;
        if (t == 0) return 1.0;
        if (t <= D) return y[t - 1];
        double s = 0.0;
        for (int32_t c = 0; c < D; ++c)
            s += y[c] * y[c];
        return s;
    };
    const int32_t rowsA = D == 1 ? 1 : kP;

    // One share per charge: spread, transform, multiply by the kernel's spectrum, transform back.
    // (FFTW's own threads, run as shares on the pool, made a 70,000-point run 2.4 times slower:
    // its many small parallel loops cost more in hand-overs than the grids gain.)
    const double norm = 1.0 / static_cast<double>(pl.real);
    RunRanges(terms, std::min(shares, terms), [&](int32_t begin, int32_t end, int32_t) {
        for (int32_t t = begin; t < end; ++t) {
            double* grid = pl.grids[t].get();
            std::fill(grid, grid + pl.real, 0.0);
            for (int32_t i = 0; i < n; ++i) {
                const double q = charge(i, t);
                for (int32_t a = 0; a < rowsA; ++a)
                    for (int32_t b = 0; b < kP; ++b)
                        grid[gridIndex(i, a, b)] += q * nodeWeight(i, a, b);
            }
            fftw_complex* spectrum = pl.spectra[t].get();
            fftw_execute_dft_r2c(pl.forward, grid, spectrum);
            for (size_t e = 0; e < pl.spectral; ++e) {
                const double re = spectrum[e][0], im = spectrum[e][1];
                const double kr = pl.kernelSpectrum[e][0], ki = pl.kernelSpectrum[e][1];
                spectrum[e][0] = (re * kr - im * ki) * norm;
                spectrum[e][1] = (re * ki + im * kr) * norm;
            }
            fftw_execute_dft_c2r(pl.backward, spectrum, grid);
        }
    });

    // Back to the points: phi_t(y_i), then rep_i = y_i phi_0 - (phi_1 .. phi_D) and the share of
    // Z, (1 + |y_i|^2) phi_0 - 2 <y_i, phi_1..D> + phi_{D+1}, less the point itself (K(0) = 1).
    std::vector<double> z(static_cast<size_t>(n));
    RunRanges(n, shares, [&](int32_t begin, int32_t end, int32_t) {
        for (int32_t i = begin; i < end; ++i) {
            std::array<double, 4> phi{};
            for (int32_t a = 0; a < rowsA; ++a)
                for (int32_t b = 0; b < kP; ++b) {
                    const size_t g = gridIndex(i, a, b);
                    const double w = nodeWeight(i, a, b);
                    for (int32_t t = 0; t < terms; ++t)
                        phi[t] += w * pl.grids[t][g];
                }
            const double* y = Y + int64_t{i} * D;
            double zi = (1.0 + charge(i, D + 1)) * phi[0] + phi[D + 1] - 1.0;
            for (int32_t c = 0; c < D; ++c) {
                rep[int64_t{i} * D + c] = y[c] * phi[0] - phi[c + 1];
                zi -= 2.0 * y[c] * phi[c + 1];
            }
            z[i] = zi;
        }
    });
    double Z = 0.0;
    for (double v : z)
        Z += v;
    return Z;
}

} // namespace voralin
