// The LU and Cholesky routines at N = 256, 512 and 1024, on one thread and (the Thr rows) on all
// logical processors through the pool: LUDecomp, CholeskyDecomp (default block size), LinEquSolve
// with one right-hand side and no refinement, MatrixInverse, and their Thr forms. Wall time.
// Every iteration starts from a fresh copy of the input (the copy is N² against the routines'
// N³ work and is timed with them). Reports GFLOP/s by the usual counts: LU 2/3·N³, Cholesky
// 1/3·N³, solve 2/3·N³ + 2·N², inverse 2·N³.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/BenchUtil.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/linalg/LinAlgCholesky.h"
#include "voralin/linalg/LinAlgLU.h"
#include "voralin/parallel/MtxThreadPool.h"

namespace voralin::bench {
namespace {

void SetFlops(benchmark::State& state, double flops) {
    state.counters["GFLOP/s"] =
        benchmark::Counter(1e-9 * flops, benchmark::Counter::kIsIterationInvariantRate);
}

// The pool for the threaded rows, for the time of one benchmark; the thread count in the row.
class TPoolScope {
public:
    explicit TPoolScope(benchmark::State& state, bool threaded) : fThreaded(threaded) {
        if (fThreaded) InitMtxThreadPool();
        state.counters["threads"] = threaded ? numCPUCores : 1;
    }
    ~TPoolScope() {
        if (fThreaded) FinalizeMtxThreadPool();
    }
    TPoolScope(const TPoolScope&) = delete;
    TPoolScope& operator=(const TPoolScope&) = delete;

private:
    bool fThreaded;
};

void BM_LUDecomp(benchmark::State& state, bool threaded) {
    const auto n = static_cast<int32_t>(state.range(0));
    TBenchMatrix src(n, n, 1), work(n, n, 0);
    MakeDominant(src, false);
    std::vector<int32_t> pivots(static_cast<size_t>(n));
    const TPoolScope pool(state, threaded);
    using TDecomp = TLinEquResult (*)(double*, int32_t, int32_t, TLinEquProgress, int32_t*);
    const TDecomp decomp = threaded ? &ThrLUDecomp : static_cast<TDecomp>(&LUDecomp);
    for (auto _ : state) {
        MatrixCopy(work.Data(), work.LineWidth(), src.Data(), src.LineWidth(), n, n);
        benchmark::DoNotOptimize(
            decomp(work.Data(), work.LineWidth(), n, TLinEquProgress(), pivots.data()));
        benchmark::ClobberMemory();
    }
    SetFlops(state, 2.0 / 3 * n * double(n) * n);
}

void BM_CholeskyDecomp(benchmark::State& state, bool threaded) {
    const auto n = static_cast<int32_t>(state.range(0));
    TBenchMatrix src(n, n, 2), work(n, n, 0);
    MakeDominant(src, true);
    const TPoolScope pool(state, threaded);
    for (auto _ : state) {
        MatrixCopy(work.Data(), work.LineWidth(), src.Data(), src.LineWidth(), n, n);
        benchmark::DoNotOptimize(
            threaded ? ThrCholeskyDecomp(work.Data(), work.LineWidth(), n, TLinEquProgress())
                     : CholeskyDecomp(work.Data(), work.LineWidth(), n, TLinEquProgress()));
        benchmark::ClobberMemory();
    }
    SetFlops(state, 1.0 / 3 * n * double(n) * n);
}

void BM_LinEquSolve(benchmark::State& state, bool threaded) {
    const auto n = static_cast<int32_t>(state.range(0));
    TBenchMatrix a(n, n, 3), b(1, n, 4), x(1, n, 0);
    MakeDominant(a, false);
    const TPoolScope pool(state, threaded);
    const auto solve = threaded ? &ThrLinEquSolve : &LinEquSolve;
    for (auto _ : state) {
        benchmark::DoNotOptimize(solve(a.Data(), a.LineWidth(), n, x.Data(), x.LineWidth(),
                                       b.Data(), b.LineWidth(), 1, 0, TLinEquProgress()));
        benchmark::ClobberMemory();
    }
    SetFlops(state, 2.0 / 3 * n * double(n) * n + 2.0 * n * n);
}

void BM_MatrixInverse(benchmark::State& state, bool threaded) {
    const auto n = static_cast<int32_t>(state.range(0));
    TBenchMatrix src(n, n, 5), work(n, n, 0);
    MakeDominant(src, false);
    const TPoolScope pool(state, threaded);
    const auto invert = threaded ? &ThrMatrixInverse : &MatrixInverse;
    for (auto _ : state) {
        MatrixCopy(work.Data(), work.LineWidth(), src.Data(), src.LineWidth(), n, n);
        benchmark::DoNotOptimize(invert(work.Data(), work.LineWidth(), n, TLinEquProgress()));
        benchmark::ClobberMemory();
    }
    SetFlops(state, 2.0 * n * double(n) * n);
}

void LinAlgSizes(benchmark::internal::Benchmark* b) {
    b->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_LUDecomp, OneThread, false)->Apply(LinAlgSizes);
BENCHMARK_CAPTURE(BM_LUDecomp, Thr, true)->Apply(LinAlgSizes);
BENCHMARK_CAPTURE(BM_CholeskyDecomp, OneThread, false)->Apply(LinAlgSizes);
BENCHMARK_CAPTURE(BM_CholeskyDecomp, Thr, true)->Apply(LinAlgSizes);
BENCHMARK_CAPTURE(BM_LinEquSolve, OneThread, false)->Apply(LinAlgSizes);
BENCHMARK_CAPTURE(BM_LinEquSolve, Thr, true)->Apply(LinAlgSizes);
BENCHMARK_CAPTURE(BM_MatrixInverse, OneThread, false)->Apply(LinAlgSizes);
BENCHMARK_CAPTURE(BM_MatrixInverse, Thr, true)->Apply(LinAlgSizes);

} // namespace
} // namespace voralin::bench

int main(int argc, char** argv) {
    return voralin::bench::RunBenchmarks(argc, argv);
}
