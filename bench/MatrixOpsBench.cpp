// Element-wise and reduction entry routines on square blocks; reports GB/s of operand traffic
// (every operand read once, every result written once).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/BenchUtil.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin::bench {
namespace {

void SetBytes(benchmark::State& state, double bytesPerCall) {
    state.counters["GB/s"] =
        benchmark::Counter(1e-9 * bytesPerCall, benchmark::Counter::kIsIterationInvariantRate);
}

double Elements(const benchmark::State& state) {
    return double(state.range(0)) * double(state.range(0));
}

// dest := A + B: two reads and one write per element.
void BM_MatrixAdd(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    TBenchMatrix A(n, n, 1), B(n, n, 2), C(n, n, 3);
    for (auto _ : state) {
        MatrixAdd(C.Data(), C.LineWidth(), A.Data(), B.Data(), n, n, A.LineWidth(), B.LineWidth());
        benchmark::ClobberMemory();
    }
    SetBytes(state, 3 * 8 * Elements(state));
}

// In place x := (x + offset) * scale: one read and one write. Offset and scale keep the values
// bounded over any number of iterations.
void BM_MatrixAddAndScale(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    TBenchMatrix A(n, n, 1);
    for (auto _ : state) {
        MatrixAddAndScale(A.Data(), A.LineWidth(), n, n, 0.5, 0.5);
        benchmark::ClobberMemory();
    }
    SetBytes(state, 2 * 8 * Elements(state));
}

// Row sums: one read per element.
void BM_MatrixSumRows(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    TBenchMatrix A(n, n, 1), S(1, n, 2);
    for (auto _ : state) {
        MatrixSum(S.Data(), S.LineWidth(), A.Data(), A.LineWidth(), n, n, true);
        benchmark::ClobberMemory();
    }
    SetBytes(state, 8 * Elements(state));
}

// Column sums: one read per element, the sums along one row.
void BM_MatrixSumColumns(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    TBenchMatrix A(n, n, 1), S(n, 1, 2);
    for (auto _ : state) {
        MatrixSum(S.Data(), S.LineWidth(), A.Data(), A.LineWidth(), n, n, false);
        benchmark::ClobberMemory();
    }
    SetBytes(state, 8 * Elements(state));
}

void BM_MatrixElementwiseNorm2(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    TBenchMatrix A(n, n, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(MatrixElementwiseNorm2(A.Data(), A.LineWidth(), n, n, true));
    SetBytes(state, 8 * Elements(state));
}

void BlockSizes(benchmark::internal::Benchmark* b) {
    b->ArgName("n");
    for (int64_t n : {64, 256, 1024, 2048})
        b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_MatrixAdd)->Apply(BlockSizes);
BENCHMARK(BM_MatrixAddAndScale)->Apply(BlockSizes);
BENCHMARK(BM_MatrixSumRows)->Apply(BlockSizes);
BENCHMARK(BM_MatrixSumColumns)->Apply(BlockSizes);
BENCHMARK(BM_MatrixElementwiseNorm2)->Apply(BlockSizes);

} // namespace
} // namespace voralin::bench

int main(int argc, char** argv) {
    return voralin::bench::RunBenchmarks(argc, argv);
}
