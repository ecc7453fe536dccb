// LU, Cholesky, solve and inverse on the same inputs through voralin (LUDecomp, CholeskyDecomp,
// LinEquSolve, MatrixInverse) and OpenBLAS's LAPACK through LAPACKE (dgetrf, dpotrf, dgesv,
// dgetrf + dgetri), one thread each, then the Thr forms on the pool against OpenBLAS on all
// logical processors. Every timed run starts from a fresh copy of the input, made
// untimed (LinEquSolve copies its matrix itself, timed; so does LAPACKE's row-major layer, which
// transposes in and out). Prints milliseconds (best of the timed runs), the ratio OpenBLAS /
// voralin (1 = as fast) and the largest element difference of the results.
#include <cblas.h>
#include <dlfcn.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "CompareUtil.h"
#include "bench/BenchMatrix.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/linalg/LinAlgCholesky.h"
#include "voralin/linalg/LinAlgLU.h"
#include "voralin/parallel/MtxThreadPool.h"

namespace {

using namespace voralin;
using TMatrix = voralin::bench::TBenchMatrix;

using voralin::bench::MakeDominant;

// Best time of at least two runs and of as many as fit into minTime seconds; prepare() (the
// copy of the input) is not timed.
template <class TPrep, class TFn>
double BestSeconds(TPrep&& prepare, TFn&& run, double minTime) {
    return voralin::compare::BestSeconds(prepare, run, minTime, 2);
}

void Copy(TMatrix& dest, TMatrix& src) {
    MatrixCopy(dest.Data(), dest.LineWidth(), src.Data(), src.LineWidth(), src.Width(),
               src.Height());
}

// Largest difference over the elements both hold; lowerOnly compares the lower triangle.
double MaxAbsDiff(TMatrix& a, TMatrix& b, bool lowerOnly = false) {
    double worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < (lowerOnly ? y + 1 : a.Width()); ++x)
            worst = std::max(worst, std::fabs(a.At(x, y) - b.At(x, y)));
    return worst;
}

struct TRow {
    const char* op;
    int n;
    double ours, blas, diff;
    int threads = 1;
};

void Print(const TRow& r) {
    std::printf("%-10s %6d %8d %12.2f %12.2f %10.3f %14.3e\n", r.op, r.n, r.threads, 1e3 * r.ours,
                1e3 * r.blas, r.blas / r.ours, r.diff);
    std::fflush(stdout);
}

using TLUDecompFn = TLinEquResult (*)(double*, int32_t, int32_t, TLinEquProgress, int32_t*);
using TCholeskyFn = TCholeskyResult (*)(double*, int32_t, int32_t, TLinEquProgress);
using TSolveFn = TLinEquResult (*)(const double*, int32_t, int32_t, double*, int32_t, const double*,
                                   int32_t, int32_t, int32_t, TLinEquProgress);
using TInverseFn = TLinEquResult (*)(double*, int32_t, int32_t, TLinEquProgress);

// Our routines of one row set: the single-threaded ones or the Thr forms.
struct TOurs {
    int threads;
    TLUDecompFn lu;
    TCholeskyFn chol;
    TSolveFn solve;
    TInverseFn inverse;
};

TCholeskyResult PlainCholesky(double* A, int32_t lw, int32_t n, TLinEquProgress progress) {
    return CholeskyDecomp(A, lw, n, progress);
}
TCholeskyResult ThrCholesky(double* A, int32_t lw, int32_t n, TLinEquProgress progress) {
    return ThrCholeskyDecomp(A, lw, n, progress);
}

std::string LibraryOf(void* symbol) {
    Dl_info info{};
    return dladdr(symbol, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "?";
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
    if (sizes.empty()) sizes = {256, 512, 1024};

    openblas_set_num_threads(1);
    InitMathFunctions(BestInstrSet(), false);
    InitMtxThreadPool();
    std::printf("voralin:  %s kernels; one thread, then the Thr forms on a pool of %d workers\n",
                voralin::bench::InstrSetName(CurrentInstrSet()), GlobalThreadPool()->NumThreads());
    std::printf("OpenBLAS: core %s, threads 1, then %d; dgetrf from %s\n", openblas_get_corename(),
                numCPUCores, LibraryOf(dlsym(RTLD_DEFAULT, "dgetrf_")).c_str());
    std::printf("ms = best time of >= 2 runs (>= %.2f s per library, operation and size)\n\n",
                minTime);
    std::printf("%-10s %6s %8s %12s %12s %10s %14s\n", "operation", "N", "threads", "voralin ms",
                "OpenBLAS ms", "OB/ours", "max|ours-OB|");

    const TOurs sets[] = {
        {1, static_cast<TLUDecompFn>(&LUDecomp), &PlainCholesky, &LinEquSolve, &MatrixInverse},
        {numCPUCores, &ThrLUDecomp, &ThrCholesky, &ThrLinEquSolve, &ThrMatrixInverse}};
    for (const TOurs& set : sets) {
        openblas_set_num_threads(set.threads);
        for (const int n : sizes) {
            TMatrix a(n, n, 11), spd(n, n, 12), b(1, n, 13);
            MakeDominant(a, false);
            MakeDominant(spd, true);
            TMatrix ours(n, n, 0), blas(n, n, 0), xOurs(1, n, 0), xBlas(1, n, 0);
            std::vector<int32_t> piv(static_cast<size_t>(n));
            std::vector<lapack_int> ipiv(static_cast<size_t>(n));

            TRow lu{"LU", n, 0, 0, 0, set.threads};
            lu.ours = BestSeconds(
                [&] { Copy(ours, a); },
                [&] { set.lu(ours.Data(), ours.LineWidth(), n, TLinEquProgress(), piv.data()); },
                minTime);
            lu.blas = BestSeconds([&] { Copy(blas, a); },
                                  [&] {
                                      LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, blas.Data(), blas.Ld(),
                                                     ipiv.data());
                                  },
                                  minTime);
            lu.diff = MaxAbsDiff(ours, blas);
            Print(lu);

            TRow chol{"Cholesky", n, 0, 0, 0, set.threads};
            chol.ours = BestSeconds(
                [&] { Copy(ours, spd); },
                [&] { set.chol(ours.Data(), ours.LineWidth(), n, TLinEquProgress()); }, minTime);
            chol.blas = BestSeconds(
                [&] { Copy(blas, spd); },
                [&] { LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', n, blas.Data(), blas.Ld()); }, minTime);
            chol.diff = MaxAbsDiff(ours, blas, true);
            Print(chol);

            TRow solve{"solve", n, 0, 0, 0, set.threads};
            solve.ours = BestSeconds([] {},
                                     [&] {
                                         set.solve(a.Data(), a.LineWidth(), n, xOurs.Data(),
                                                   xOurs.LineWidth(), b.Data(), b.LineWidth(), 1, 0,
                                                   TLinEquProgress());
                                     },
                                     minTime);
            solve.blas = BestSeconds(
                [&] {
                    Copy(blas, a);
                    Copy(xBlas, b);
                },
                [&] {
                    LAPACKE_dgesv(LAPACK_ROW_MAJOR, n, 1, blas.Data(), blas.Ld(), ipiv.data(),
                                  xBlas.Data(), xBlas.Ld());
                },
                minTime);
            solve.diff = MaxAbsDiff(xOurs, xBlas);
            Print(solve);

            TRow inv{"inverse", n, 0, 0, 0, set.threads};
            inv.ours = BestSeconds(
                [&] { Copy(ours, a); },
                [&] { set.inverse(ours.Data(), ours.LineWidth(), n, TLinEquProgress()); }, minTime);
            inv.blas = BestSeconds(
                [&] { Copy(blas, a); },
                [&] {
                    LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, blas.Data(), blas.Ld(), ipiv.data());
                    LAPACKE_dgetri(LAPACK_ROW_MAJOR, n, blas.Data(), blas.Ld(), ipiv.data());
                },
                minTime);
            inv.diff = MaxAbsDiff(ours, blas);
            Print(inv);
        }
    }
    FinalizeMtxThreadPool();
    return 0;
}
