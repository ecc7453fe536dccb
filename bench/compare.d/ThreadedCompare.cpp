// dest := A*B on the same inputs through voralin's ThreadedMatrixMult on the pool and OpenBLAS's
// cblas_dgemm, both on all logical processors. voralin runs twice: in the design the library
// chooses for this machine (lock-step spinning workers when no two logical processors share a
// core) and in the task-split design. Prints GFLOP/s (best of the timed runs), the ratios to
// OpenBLAS and the largest element difference from OpenBLAS's result.
#include <cblas.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "CompareProduct.h"
#include "CompareUtil.h"
#include "bench/BenchMatrix.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/parallel/MtxThreadPool.h"
#include "voralin/parallel/ThreadedMatrixOperations.h"

using namespace voralin;
using namespace voralin::compare;

namespace {

// Runs body with the physical core count set so that PreferSpinningMult answers `spinning`
// for the shape (the count is process-wide; this program changes it only between runs).
template <class TFn>
double TimedInDesign(bool spinning, const TShape& s, double minTime, TFn&& body) {
    const int32_t saved = numPhysCores;
    numPhysCores = spinning ? numCPUCores : std::max(1, numCPUCores / 2);
    const bool got = PreferSpinningMult(s.K, s.M);
    const double t = BestSeconds(body, minTime);
    numPhysCores = saved;
    if (got != spinning)
        std::printf("(note: %s design not reachable for this shape)\n",
                    spinning ? "spinning" : "task-split");
    return t;
}

} // namespace

int main(int argc, char** argv) {
    double minTime = 0.5;
    std::vector<TShape> shapes;
    if (!ParseArgs(argc, argv, ParseShape, "SIZE|MxNxK ...", minTime, shapes)) return 2;
    if (shapes.empty()) shapes = {{512, 512, 512}, {1024, 1024, 1024}, {2048, 2048, 2048}};

    InitMathFunctions(BestInstrSet(), false);
    InitMtxThreadPool();
    openblas_set_num_threads(numCPUCores);
    const bool nativeSpinning = numCPUCores == numPhysCores;
    std::printf("voralin:  ThreadedMatrixMult, %s kernels, %d logical processors, %d physical "
                "cores, pool of %d workers; this machine's design: %s\n",
                voralin::bench::InstrSetName(CurrentInstrSet()), numCPUCores, numPhysCores,
                GlobalThreadPool()->NumThreads(), nativeSpinning ? "spinning" : "task split");
    std::printf("OpenBLAS: core %s, config %s, threads %d\n", openblas_get_corename(),
                openblas_get_config(), openblas_get_num_threads());
    std::printf("GFLOP/s = 2*M*N*K / best time of >= 2 runs (>= %.2f s per library and size)\n\n",
                minTime);
    std::printf("%-16s %10s %10s %10s %10s %10s %14s  %s\n", "M x N x K", "spinning", "split",
                "OpenBLAS", "spin/OB", "split/OB", "max|ours-OB|", "results");

    bool allAgree = true;
    for (const TShape& s : shapes) {
        TMatrix A(s.K, s.M, 1), B(s.N, s.K, 2);
        TMatrix Cspin(s.N, s.M, 0), Csplit(s.N, s.M, 0), Cblas(s.N, s.M, 0);
        const double flops = 2.0 * s.M * s.N * s.K;
        const auto ours = [&](TMatrix& C) {
            return [&] {
                ThreadedMatrixMult(C.Data(), C.LineWidth(), A.Data(), B.Data(), s.K, s.M, s.N, s.K,
                                   A.LineWidth(), B.LineWidth());
            };
        };
        const double tSpin = TimedInDesign(true, s, minTime, ours(Cspin));
        const double tSplit = TimedInDesign(false, s, minTime, ours(Csplit));
        const double tBlas = BestSeconds(
            [&] {
                cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, s.M, s.N, s.K, 1.0, A.Data(),
                            A.Ld(), B.Data(), B.Ld(), 0.0, Cblas.Data(), Cblas.Ld());
            },
            minTime);

        const double diff = std::max(MaxAbsDiff(Cspin, Cblas), MaxAbsDiff(Csplit, Cblas));
        // Entries lie in [-1, 1): every result element is a sum of K terms of size <= 1.
        const bool agree = diff <= 8.0 * s.K * std::numeric_limits<double>::epsilon() * s.K;
        allAgree = allAgree && agree;
        std::printf(
            "%-16s %10.2f %10.2f %10.2f %10.3f %10.3f %14.3e  %s\n",
            (std::to_string(s.M) + "x" + std::to_string(s.N) + "x" + std::to_string(s.K)).c_str(),
            1e-9 * flops / tSpin, 1e-9 * flops / tSplit, 1e-9 * flops / tBlas, tBlas / tSpin,
            tBlas / tSplit, diff, agree ? "agree" : "DIFFER");
        std::fflush(stdout);
    }
    FinalizeMtxThreadPool();
    return allAgree ? 0 : 1;
}
