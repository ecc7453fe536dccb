// LU, Cholesky, solve and inverse on the same inputs through voralin (LUDecomp, CholeskyDecomp,
// LinEquSolve, MatrixInverse) and OpenBLAS's LAPACK in its native column-major layout (dgetrf,
// dpotrf, dgesv, dgetrf + dgetri through LAPACKE's _work layer, which passes column-major
// arguments straight to the Fortran routines), one thread each, then the Thr forms on the pool
// against OpenBLAS on all logical processors. Every timed run starts from a fresh copy of the
// input, made untimed: row-major for voralin, column-major for LAPACK; dgetri's workspace is
// queried and allocated outside the clock. LinEquSolve copies its matrix itself, timed. Prints
// milliseconds (best of the timed runs), the ratio OpenBLAS / voralin (1 = as fast) and the
// largest element difference of the results, and whether that is within rounding.
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "CompareUtil.h"
#include "LapackLayout.h"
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
using voralin::compare::ToColumnMajor;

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

struct TRow {
    const char* op;
    int n;
    double ours = 0, blas = 0;
    int threads = 1;
    double diff = 0, scale = 0; // largest |ours - LAPACK| and largest |LAPACK| element
};

// ours (row-major) against LAPACK's column-major result col over the elements both hold;
// lowerOnly compares the lower triangle.
void Compare(TRow& r, TMatrix& ours, TMatrix& col, bool lowerOnly = false) {
    for (int y = 0; y < ours.Height(); ++y)
        for (int x = 0; x < (lowerOnly ? y + 1 : ours.Width()); ++x) {
            r.diff = std::max(r.diff, std::fabs(ours.At(x, y) - col.At(y, x)));
            r.scale = std::max(r.scale, std::fabs(col.At(y, x)));
        }
}

// The inputs are diagonally dominant, so both libraries' results agree to rounding: a few
// hundred units in the last place of the largest element, growing with N.
bool Agree(const TRow& r) {
    return r.diff <= 100.0 * r.n * std::numeric_limits<double>::epsilon() * r.scale;
}

void Print(const TRow& r) {
    std::printf("%-10s %6d %8d %12.2f %12.2f %10.3f %14.3e  %s\n", r.op, r.n, r.threads,
                1e3 * r.ours, 1e3 * r.blas, r.blas / r.ours, r.diff, Agree(r) ? "agree" : "DIFFER");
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

// The four rows of one size and thread count; false when a result differs beyond rounding.
bool RunSize(const TOurs& set, int n, double minTime) {
    TMatrix a(n, n, 11), spd(n, n, 12), b(1, n, 13);
    MakeDominant(a, false);
    MakeDominant(spd, true);
    // Ours row-major; LAPACK's operands column-major (an N x 1 column is one row of N).
    TMatrix ours(n, n, 0), xOurs(1, n, 0);
    TMatrix aCol(n, n, 0), spdCol(n, n, 0), bCol(n, 1, 0), blas(n, n, 0), xBlas(n, 1, 0);
    ToColumnMajor(aCol, a);
    ToColumnMajor(spdCol, spd);
    ToColumnMajor(bCol, b);
    std::vector<int32_t> piv(static_cast<size_t>(n));
    std::vector<lapack_int> ipiv(static_cast<size_t>(n));

    TRow lu{"LU", n, 0, 0, set.threads};
    lu.ours = BestSeconds(
        [&] { Copy(ours, a); },
        [&] { set.lu(ours.Data(), ours.LineWidth(), n, TLinEquProgress(), piv.data()); }, minTime);
    lu.blas = BestSeconds(
        [&] { Copy(blas, aCol); },
        [&] { LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, n, n, blas.Data(), blas.Ld(), ipiv.data()); },
        minTime);
    Compare(lu, ours, blas);
    Print(lu);

    TRow chol{"Cholesky", n, 0, 0, set.threads};
    chol.ours = BestSeconds([&] { Copy(ours, spd); },
                            [&] { set.chol(ours.Data(), ours.LineWidth(), n, TLinEquProgress()); },
                            minTime);
    chol.blas = BestSeconds(
        [&] { Copy(blas, spdCol); },
        [&] { LAPACKE_dpotrf_work(LAPACK_COL_MAJOR, 'L', n, blas.Data(), blas.Ld()); }, minTime);
    Compare(chol, ours, blas, true);
    Print(chol);

    TRow solve{"solve", n, 0, 0, set.threads};
    solve.ours =
        BestSeconds([] {},
                    [&] {
                        set.solve(a.Data(), a.LineWidth(), n, xOurs.Data(), xOurs.LineWidth(),
                                  b.Data(), b.LineWidth(), 1, 0, TLinEquProgress());
                    },
                    minTime);
    solve.blas = BestSeconds(
        [&] {
            Copy(blas, aCol);
            Copy(xBlas, bCol);
        },
        [&] {
            LAPACKE_dgesv_work(LAPACK_COL_MAJOR, n, 1, blas.Data(), blas.Ld(), ipiv.data(),
                               xBlas.Data(), xBlas.Ld());
        },
        minTime);
    Compare(solve, xOurs, xBlas);
    Print(solve);

    // dgetri's workspace: the size LAPACK asks for, allocated once.
    double lworkQuery = 0;
    LAPACKE_dgetri_work(LAPACK_COL_MAJOR, n, blas.Data(), blas.Ld(), ipiv.data(), &lworkQuery, -1);
    std::vector<double> work(std::max<size_t>(static_cast<size_t>(lworkQuery), 1));
    TRow inv{"inverse", n, 0, 0, set.threads};
    inv.ours = BestSeconds(
        [&] { Copy(ours, a); },
        [&] { set.inverse(ours.Data(), ours.LineWidth(), n, TLinEquProgress()); }, minTime);
    inv.blas = BestSeconds(
        [&] { Copy(blas, aCol); },
        [&] {
            LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, n, n, blas.Data(), blas.Ld(), ipiv.data());
            LAPACKE_dgetri_work(LAPACK_COL_MAJOR, n, blas.Data(), blas.Ld(), ipiv.data(),
                                work.data(), lapack_int(work.size()));
        },
        minTime);
    Compare(inv, ours, blas);
    Print(inv);
    return Agree(lu) && Agree(chol) && Agree(solve) && Agree(inv);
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
    std::printf("OpenBLAS: core %s, config %s\n", openblas_get_corename(), openblas_get_config());
    std::printf("LAPACK:   dgetrf from %s, column-major, copies and workspace outside the clock\n",
                voralin::compare::Provider("dgetrf_"));
    std::printf("ms = best time of >= 2 runs (>= %.2f s per library, operation and size)\n",
                minTime);

    const TOurs sets[] = {
        {1, static_cast<TLUDecompFn>(&LUDecomp), &PlainCholesky, &LinEquSolve, &MatrixInverse},
        {numCPUCores, &ThrLUDecomp, &ThrCholesky, &ThrLinEquSolve, &ThrMatrixInverse}};
    bool allAgree = true;
    for (const TOurs& set : sets) {
        openblas_set_num_threads(set.threads);
        std::printf("\nOpenBLAS threads: %d\n", openblas_get_num_threads());
        std::printf("%-10s %6s %8s %12s %12s %10s %14s  %s\n", "operation", "N", "threads",
                    "voralin ms", "OpenBLAS ms", "OB/ours", "max|ours-OB|", "results");
        for (const int n : sizes)
            allAgree = RunSize(set, n, minTime) && allAgree;
    }
    FinalizeMtxThreadPool();
    return allAgree ? 0 : 1;
}
