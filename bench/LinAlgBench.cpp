// The LU and Cholesky routines on one thread at N = 256, 512 and 1024: LUDecomp, CholeskyDecomp
// (default block size), LinEquSolve with one right-hand side and no refinement, MatrixInverse.
// Every iteration starts from a fresh copy of the input (the copy is N² against the routines'
// N³ work and is timed with them). Reports GFLOP/s by the usual counts: LU 2/3·N³, Cholesky
// 1/3·N³, solve 2/3·N³ + 2·N², inverse 2·N³.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/BenchUtil.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/LinAlgCholesky.h"
#include "voralin/linalg/LinAlgLU.h"

namespace voralin::bench {
namespace {

void SetFlops(benchmark::State& state, double flops) {
    state.counters["GFLOP/s"] =
        benchmark::Counter(1e-9 * flops, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LUDecomp(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    TBenchMatrix src(n, n, 1), work(n, n, 0);
    MakeDominant(src, false);
    std::vector<int32_t> pivots(static_cast<size_t>(n));
    for (auto _ : state) {
        MatrixCopy(work.Data(), work.LineWidth(), src.Data(), src.LineWidth(), n, n);
        benchmark::DoNotOptimize(
            LUDecomp(work.Data(), work.LineWidth(), n, TLinEquProgress(), pivots.data()));
        benchmark::ClobberMemory();
    }
    SetFlops(state, 2.0 / 3 * n * double(n) * n);
}

void BM_CholeskyDecomp(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    TBenchMatrix src(n, n, 2), work(n, n, 0);
    MakeDominant(src, true);
    for (auto _ : state) {
        MatrixCopy(work.Data(), work.LineWidth(), src.Data(), src.LineWidth(), n, n);
        benchmark::DoNotOptimize(
            CholeskyDecomp(work.Data(), work.LineWidth(), n, TLinEquProgress()));
        benchmark::ClobberMemory();
    }
    SetFlops(state, 1.0 / 3 * n * double(n) * n);
}

void BM_LinEquSolve(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    TBenchMatrix a(n, n, 3), b(1, n, 4), x(1, n, 0);
    MakeDominant(a, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LinEquSolve(a.Data(), a.LineWidth(), n, x.Data(), x.LineWidth(),
                                             b.Data(), b.LineWidth(), 1, 0, TLinEquProgress()));
        benchmark::ClobberMemory();
    }
    SetFlops(state, 2.0 / 3 * n * double(n) * n + 2.0 * n * n);
}

void BM_MatrixInverse(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    TBenchMatrix src(n, n, 5), work(n, n, 0);
    MakeDominant(src, false);
    for (auto _ : state) {
        MatrixCopy(work.Data(), work.LineWidth(), src.Data(), src.LineWidth(), n, n);
        benchmark::DoNotOptimize(
            MatrixInverse(work.Data(), work.LineWidth(), n, TLinEquProgress()));
        benchmark::ClobberMemory();
    }
    SetFlops(state, 2.0 * n * double(n) * n);
}

void LinAlgSizes(benchmark::internal::Benchmark* b) {
    b->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LUDecomp)->Apply(LinAlgSizes);
BENCHMARK(BM_CholeskyDecomp)->Apply(LinAlgSizes);
BENCHMARK(BM_LinEquSolve)->Apply(LinAlgSizes);
BENCHMARK(BM_MatrixInverse)->Apply(LinAlgSizes);

} // namespace
} // namespace voralin::bench

int main(int argc, char** argv) {
    return voralin::bench::RunBenchmarks(argc, argv);
}
