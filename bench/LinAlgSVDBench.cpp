// SVD with both factors (SVDDecomp, the default panel) of random blocks: the tall block takes
// the QR pre-reduction, the square ones the direct path. Time per decomposition; the input
// copy is not timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/BenchUtil.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/LinAlgSVD.h"

namespace voralin::bench {
namespace {

void BM_SVDDecomp(benchmark::State& state) {
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    TBenchMatrix A(w, h, 1), U(w, h, 0), V(w, w, 0);
    std::vector<double> W(w);
    for (auto _ : state) {
        state.PauseTiming();
        MatrixCopy(U.Data(), U.LineWidth(), A.Data(), A.LineWidth(), w, h);
        state.ResumeTiming();
        benchmark::DoNotOptimize(SVDDecomp(U.Data(), U.LineWidth(), w, h, W.data(), V.Data(),
                                           V.LineWidth(), A.Data(), A.LineWidth(), SVDBlockSize,
                                           {}));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_SVDDecomp)
    ->ArgNames({"width", "height"})
    ->Args({100, 1000})
    ->Args({256, 256})
    ->Args({512, 512})
    ->Args({1024, 1024})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace voralin::bench

int main(int argc, char** argv) {
    return voralin::bench::RunBenchmarks(argc, argv);
}
