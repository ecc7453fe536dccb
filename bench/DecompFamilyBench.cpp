// QR, LU and Cholesky at N = 512 and 1024 on one thread, once with the FMA kernels and once with
// the AVX-512 kernels bound, so the gain of the wider family shows side by side in one run
// (a family the processor lacks falls back, and the family counter says which ran). Every
// iteration decomposes a fresh copy of the input, copied outside the timing. GFLOP/s by the
// usual counts: QR 4/3·N³, LU 2/3·N³, Cholesky 1/3·N³.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/BenchUtil.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/LinAlgCholesky.h"
#include "voralin/linalg/LinAlgLU.h"
#include "voralin/linalg/LinAlgQR.h"

namespace voralin::bench {
namespace {

enum TDecomp { dQR, dLU, dCholesky };

void BM_Decomp(benchmark::State& state, TDecomp kind, TCPUInstrSet family) {
    InitMathFunctions(family, false);
    state.SetLabel(InstrSetName(CurrentInstrSet()));
    const auto n = static_cast<int32_t>(state.range(0));
    TBenchMatrix src(n, n, 7), work(n, n, 0);
    if (kind != dQR) MakeDominant(src, kind == dCholesky);
    std::vector<double> tau(static_cast<size_t>(n));
    std::vector<int32_t> pivots(static_cast<size_t>(n));
    for (auto _ : state) {
        state.PauseTiming();
        MatrixCopy(work.Data(), work.LineWidth(), src.Data(), src.LineWidth(), n, n);
        state.ResumeTiming();
        switch (kind) {
        case dQR:
            benchmark::DoNotOptimize(QRDecomp(work.Data(), work.LineWidth(), n, n, tau.data(),
                                              nullptr, QRBlockSize, {}));
            break;
        case dLU:
            benchmark::DoNotOptimize(
                LUDecomp(work.Data(), work.LineWidth(), n, TLinEquProgress(), pivots.data()));
            break;
        case dCholesky:
            benchmark::DoNotOptimize(
                CholeskyDecomp(work.Data(), work.LineWidth(), n, TLinEquProgress()));
            break;
        }
        benchmark::ClobberMemory();
    }
    const double flops = (kind == dQR   ? 4.0 / 3
                          : kind == dLU ? 2.0 / 3
                                        : 1.0 / 3) *
                         n * double(n) * n;
    state.counters["GFLOP/s"] =
        benchmark::Counter(1e-9 * flops, benchmark::Counter::kIsIterationInvariantRate);
    InitMathFunctions(BestInstrSet(), false);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("n")->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Decomp, QR_FMA, dQR, isFMA)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Decomp, QR_AVX512, dQR, isAVX512)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Decomp, LU_FMA, dLU, isFMA)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Decomp, LU_AVX512, dLU, isAVX512)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Decomp, Cholesky_FMA, dCholesky, isFMA)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Decomp, Cholesky_AVX512, dCholesky, isAVX512)->Apply(Sizes);

} // namespace
} // namespace voralin::bench

int main(int argc, char** argv) {
    return voralin::bench::RunBenchmarks(argc, argv);
}
