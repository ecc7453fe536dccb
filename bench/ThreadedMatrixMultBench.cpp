// Threaded products on the pool: A*B in the design this machine gets and in each design forced,
// At*B and A*Bt, on square sizes 256 ... 2048. Reports GFLOP/s of wall time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "bench/BenchUtil.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/parallel/MtxThreadPool.h"
#include "voralin/parallel/ThreadedMatrixOperations.h"

namespace voralin::bench {
namespace {

enum TDesign { dsMachine, dsSpinning, dsTaskSplit };

// The physical core count decides the design (equal to the logical count: spinning workers);
// it is process-wide and changed here only between benchmark runs.
class TDesignScope {
public:
    explicit TDesignScope(TDesign design) : fSaved(numPhysCores) {
        if (design == dsSpinning) numPhysCores = numCPUCores;
        if (design == dsTaskSplit) numPhysCores = std::max(1, numCPUCores / 2);
    }
    ~TDesignScope() { numPhysCores = fSaved; }

private:
    int32_t fSaved;
};

// Square operands: the orientation only changes how the product reads them.
void RunThreaded(benchmark::State& state, TMatrixBlockedMultfunc product, TDesign design) {
    const int32_t n = int32_t(state.range(0));
    TBenchMatrix A(n, n, 1), B(n, n, 2), C(n, n, 3);
    const TDesignScope scope(design);
    InitMtxThreadPool();
    for (auto _ : state) {
        product(C.Data(), C.LineWidth(), A.Data(), B.Data(), n, n, n, n, A.LineWidth(),
                B.LineWidth(), BlockedMultSize, doNone, nullptr);
        benchmark::ClobberMemory();
    }
    FinalizeMtxThreadPool();
    state.counters["GFLOP/s"] =
        benchmark::Counter(2e-9 * n * n * double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = numCPUCores;
}

void BM_ThreadedMult(benchmark::State& state) {
    RunThreaded(state, ThreadedMatrixMultEx, dsMachine);
}
void BM_ThreadedMultSpinning(benchmark::State& state) {
    RunThreaded(state, ThreadedMatrixMultEx, dsSpinning);
}
void BM_ThreadedMultTaskSplit(benchmark::State& state) {
    RunThreaded(state, ThreadedMatrixMultEx, dsTaskSplit);
}
void BM_ThreadedMultT1(benchmark::State& state) {
    RunThreaded(state, ThreadedMatrixMultT1Ex, dsMachine);
}
void BM_ThreadedMultT2(benchmark::State& state) {
    RunThreaded(state, ThreadedMatrixMultT2Ex, dsMachine);
}

void ThreadedSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"N"});
    for (int64_t n : {256, 512, 1024, 2048})
        b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ThreadedMult)->Apply(ThreadedSizes);
BENCHMARK(BM_ThreadedMultSpinning)->Apply(ThreadedSizes);
BENCHMARK(BM_ThreadedMultTaskSplit)->Apply(ThreadedSizes);
BENCHMARK(BM_ThreadedMultT1)->Apply(ThreadedSizes);
BENCHMARK(BM_ThreadedMultT2)->Apply(ThreadedSizes);

} // namespace
} // namespace voralin::bench

int main(int argc, char** argv) {
    return voralin::bench::RunBenchmarks(argc, argv);
}
