// Blocked QR (QRDecomp, the default panel) of square random blocks; reports GFLOP/s of the
// 4/3 n^3 flops of the decomposition (the input copy is not timed).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/BenchUtil.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/LinAlgQR.h"

namespace voralin::bench {
namespace {

void BM_QRDecomp(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    TBenchMatrix A(n, n, 1), Work(n, n, 0);
    std::vector<double> tau(n);
    for (auto _ : state) {
        state.PauseTiming();
        MatrixCopy(Work.Data(), Work.LineWidth(), A.Data(), A.LineWidth(), n, n);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            QRDecomp(Work.Data(), Work.LineWidth(), n, n, tau.data(), nullptr, QRBlockSize, {}));
        benchmark::ClobberMemory();
    }
    state.counters["GFLOP/s"] = benchmark::Counter(1e-9 * 4.0 / 3.0 * double(n) * n * n,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_QRDecomp)->ArgName("n")->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace voralin::bench

int main(int argc, char** argv) {
    return voralin::bench::RunBenchmarks(argc, argv);
}
