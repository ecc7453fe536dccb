// Eigenproblems of random N x N blocks: the symmetric one with vectors (SymEigDecomp), the
// general one with vectors (EigDecomp with balancing, as the matrix class runs it) and its
// eigenvalues alone (EigValues). Time per call; the input copy EigDecomp destroys is not timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/BenchUtil.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/Eigensystems.h"

namespace voralin::bench {
namespace {

// A random symmetric block (the lower triangle mirrored).
void Symmetrise(TBenchMatrix& a) {
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < y; ++x)
            a.At(y, x) = a.At(x, y);
}

void BM_SymEigDecomp(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    TBenchMatrix A(n, n, 1), Z(n, n, 0);
    Symmetrise(A);
    std::vector<double> d(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SymEigDecomp(Z.Data(), Z.LineWidth(), A.Data(), A.LineWidth(), d.data(), 8, n));
        benchmark::ClobberMemory();
    }
}

void BM_EigDecomp(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    TBenchMatrix A(n, n, 2), W(n, n, 0), Z(n, n, 0);
    std::vector<double> wr(n), wi(n);
    for (auto _ : state) {
        state.PauseTiming();
        MatrixCopy(W.Data(), W.LineWidth(), A.Data(), A.LineWidth(), n, n);
        MtxMemZero(Z.Data(), int64_t{Z.LineWidth()} * n);
        state.ResumeTiming();
        benchmark::DoNotOptimize(EigDecomp(W.Data(), W.LineWidth(), n, true, Z.Data(),
                                           Z.LineWidth(), wr.data(), 8, wi.data(), 8));
        benchmark::ClobberMemory();
    }
}

void BM_EigValues(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    TBenchMatrix A(n, n, 3);
    std::vector<double> wr(n), wi(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EigValues(A.Data(), A.LineWidth(), n, wr.data(), 8, wi.data(), 8));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_SymEigDecomp)->Arg(100)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigDecomp)->Arg(100)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigValues)->Arg(100)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace voralin::bench

int main(int argc, char** argv) {
    return voralin::bench::RunBenchmarks(argc, argv);
}
