// Eigenproblems on the same inputs through voralin (SymEigDecomp; EigDecomp with balancing, as
// the matrix class runs it; EigValues) and OpenBLAS's LAPACK called in its native column-major
// layout (dsyev and dsyevd with vectors, dgeev with right vectors and without vectors), one
// thread each, in one process. Every timed run starts from a fresh copy of the input made
// outside the clock, in each library's own layout; the workspace is queried and allocated
// outside the clock too. Prints milliseconds (best of the timed runs), the ratio LAPACK /
// voralin (above 1: voralin is faster) and the largest difference of the sorted eigenvalues.
#include <cblas.h>
#include <dlfcn.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CompareUtil.h"
#include "bench/BenchMatrix.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/Eigensystems.h"

namespace {

using namespace voralin;
using TMatrix = voralin::bench::TBenchMatrix;
using TComplex = std::complex<double>;

// Best of at least two runs and as many as fit into minTime seconds; prepare() is not timed.
template <class TPrep, class TFn>
double BestSeconds(TPrep&& prepare, TFn&& run, double minTime) {
    return voralin::compare::BestSeconds(prepare, run, minTime, 2);
}

const char* Provider(const char* symbol) {
    Dl_info info;
    void* p = dlsym(RTLD_DEFAULT, symbol);
    return p != nullptr && dladdr(p, &info) != 0 ? info.dli_fname : "?";
}

// The n x n block a in column-major order (leading dimension n).
std::vector<double> ColumnMajor(TMatrix& a) {
    const int n = a.Width();
    std::vector<double> c(size_t(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            c[size_t(x) * n + y] = a.At(x, y);
    return c;
}

double MaxSortedDiff(std::vector<double> a, std::vector<double> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// Eigenvalues of a real matrix sorted by real, then imaginary part; pairs make the order of
// equal real parts well defined.
double MaxSortedDiff(const std::vector<double>& wr1, const std::vector<double>& wi1,
                     const std::vector<double>& wr2, const std::vector<double>& wi2) {
    auto sorted = [](const std::vector<double>& re, const std::vector<double>& im) {
        std::vector<TComplex> v;
        for (size_t i = 0; i < re.size(); ++i)
            v.emplace_back(re[i], im[i]);
        std::sort(v.begin(), v.end(), [](TComplex a, TComplex b) {
            return a.real() != b.real() ? a.real() < b.real() : a.imag() < b.imag();
        });
        return v;
    };
    const std::vector<TComplex> a = sorted(wr1, wi1), b = sorted(wr2, wi2);
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

void Print(const char* ours, const char* lapack, int n, double tOurs, double tLapack, double diff) {
    std::printf("%-22s %-22s %6d %12.2f %12.2f %10.3f %14.3e\n", ours, lapack, n, 1e3 * tOurs,
                1e3 * tLapack, tLapack / tOurs, diff);
    std::fflush(stdout);
}

void RunSymmetric(int n, double minTime) {
    TMatrix a(n, n, 21), z(n, n, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < y; ++x)
            a.At(y, x) = a.At(x, y);
    std::vector<double> d(n);
    const double tOurs = BestSeconds(
        [] {},
        [&] { SymEigDecomp(z.Data(), z.LineWidth(), a.Data(), a.LineWidth(), d.data(), 8, n); },
        minTime);
    const std::vector<double> colMajor = ColumnMajor(a);
    std::vector<double> w(colMajor.size()), e(n);
    for (const bool divide : {false, true}) {
        // Workspace query, then the same sizes for every run.
        double lworkQuery = 0;
        lapack_int iworkQuery = 0;
        const lapack_int qn = -1;
        if (divide)
            LAPACKE_dsyevd_work(LAPACK_COL_MAJOR, 'V', 'L', n, w.data(), n, e.data(), &lworkQuery,
                                qn, &iworkQuery, qn);
        else
            LAPACKE_dsyev_work(LAPACK_COL_MAJOR, 'V', 'L', n, w.data(), n, e.data(), &lworkQuery,
                               qn);
        std::vector<double> work(static_cast<size_t>(lworkQuery));
        std::vector<lapack_int> iwork(std::max<lapack_int>(iworkQuery, 1));
        const double tLapack =
            BestSeconds([&] { std::copy(colMajor.begin(), colMajor.end(), w.begin()); },
                        [&] {
                            if (divide)
                                LAPACKE_dsyevd_work(LAPACK_COL_MAJOR, 'V', 'L', n, w.data(), n,
                                                    e.data(), work.data(), lapack_int(work.size()),
                                                    iwork.data(), lapack_int(iwork.size()));
                            else
                                LAPACKE_dsyev_work(LAPACK_COL_MAJOR, 'V', 'L', n, w.data(), n,
                                                   e.data(), work.data(), lapack_int(work.size()));
                        },
                        minTime);
        Print("SymEigDecomp", divide ? "dsyevd V" : "dsyev V", n, tOurs, tLapack,
              MaxSortedDiff(d, e));
    }
}

void RunGeneral(int n, double minTime) {
    TMatrix a(n, n, 22), work(n, n, 0), z(n, n, 0);
    std::vector<double> wr(n), wi(n);
    const double tVectors = BestSeconds(
        [&] {
            MatrixCopy(work.Data(), work.LineWidth(), a.Data(), a.LineWidth(), n, n);
            MtxMemZero(z.Data(), int64_t{z.LineWidth()} * n);
        },
        [&] {
            EigDecomp(work.Data(), work.LineWidth(), n, true, z.Data(), z.LineWidth(), wr.data(), 8,
                      wi.data(), 8);
        },
        minTime);
    std::vector<double> vr(n), vi(n);
    const double tValues = BestSeconds(
        [] {}, [&] { EigValues(a.Data(), a.LineWidth(), n, vr.data(), 8, vi.data(), 8); }, minTime);

    const std::vector<double> colMajor = ColumnMajor(a);
    std::vector<double> g(colMajor.size()), lr(n), li(n), right(colMajor.size());
    for (const bool vectors : {true, false}) {
        const char jobvr = vectors ? 'V' : 'N';
        double lworkQuery = 0;
        LAPACKE_dgeev_work(LAPACK_COL_MAJOR, 'N', jobvr, n, g.data(), n, lr.data(), li.data(),
                           nullptr, 1, right.data(), n, &lworkQuery, -1);
        std::vector<double> lwork(static_cast<size_t>(lworkQuery));
        const double tLapack =
            BestSeconds([&] { std::copy(colMajor.begin(), colMajor.end(), g.begin()); },
                        [&] {
                            LAPACKE_dgeev_work(LAPACK_COL_MAJOR, 'N', jobvr, n, g.data(), n,
                                               lr.data(), li.data(), nullptr, 1, right.data(), n,
                                               lwork.data(), lapack_int(lwork.size()));
                        },
                        minTime);
        if (vectors)
            Print("EigDecomp (balanced)", "dgeev N V", n, tVectors, tLapack,
                  MaxSortedDiff(wr, wi, lr, li));
        else
            Print("EigValues", "dgeev N N", n, tValues, tLapack, MaxSortedDiff(vr, vi, lr, li));
    }
}

} // namespace

int main(int argc, char** argv) {
    double minTime = 0.5;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--min-time=", 0) == 0)
            minTime = std::atof(arg.c_str() + 11);
        else if (std::atoi(arg.c_str()) > 0)
            sizes.push_back(std::atoi(arg.c_str()));
        else {
            std::fprintf(stderr, "usage: %s [--min-time=SECONDS] N ...\n", argv[0]);
            return 2;
        }
    }
    if (sizes.empty()) sizes = {100, 256, 512, 1024};

    openblas_set_num_threads(1);
    InitMathFunctions(BestInstrSet(), false);
    std::printf("voralin:  %s kernels, one thread\n",
                voralin::bench::InstrSetName(CurrentInstrSet()));
    std::printf("LAPACK:   dsyev from %s, dgeev from %s, column-major\n", Provider("dsyev_"),
                Provider("dgeev_"));
    std::printf("OpenBLAS: core %s, config %s, threads %d\n", openblas_get_corename(),
                openblas_get_config(), openblas_get_num_threads());
    std::printf("ms = best time of >= 2 runs (>= %.2f s per library, routine and size)\n\n",
                minTime);
    std::printf("%-22s %-22s %6s %12s %12s %10s %14s\n", "voralin", "LAPACK", "N", "voralin ms",
                "LAPACK ms", "LAPACK/ours", "max|dlambda|");
    for (const int n : sizes) {
        RunSymmetric(n, minTime);
        RunGeneral(n, minTime);
    }
    return 0;
}
