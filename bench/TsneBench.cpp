// Whole t-SNE runs: the demo's 100 points at perplexity 10 for 2000 iterations, and 1000 points
// in ten 10-dimensional clusters at perplexity 30 for 1000 iterations, from a fixed start.
// "silent" runs without a progress receiver (no cost is computed); "progress" has one, as the
// window does, and reports the final KL divergence (the cost at the last iteration).
#include <benchmark/benchmark.h>

#include "bench/BenchUtil.h"
#include "bench/TsneData.h"
#include "voralin/tsne/tSNE.h"

namespace voralin::bench {
namespace {

struct TLastCost {
    double cost = 0.0;
    void OnProgress(TtSNE*, int32_t, double c, const IMatrix&) { cost = c; }
};

void RunTsne(benchmark::State& state, const TTsneWorkload& w, IMatrix (*data)(), bool progress) {
    IMatrix X = data();
    TLastCost last;
    for (auto _ : state) {
        TtSNE engine(w.initDims, w.perplexity, w.numIter, dfEuclid);
        engine.SetSeed(kTsneStartSeed);
        if (progress) engine.SetOnProgress(TTSNEProgress::Bind<&TLastCost::OnProgress>(&last));
        IMatrix Y = engine.SymTSNE(X, 2);
        benchmark::DoNotOptimize(Y->StartElement());
    }
    if (progress) state.counters["KL"] = last.cost;
}

void BM_TsneDemo100Silent(benchmark::State& s) {
    RunTsne(s, kTsneDemo, TsneDemoData, false);
}
void BM_TsneDemo100Progress(benchmark::State& s) {
    RunTsne(s, kTsneDemo, TsneDemoData, true);
}
void BM_TsneClusters1000Silent(benchmark::State& s) {
    RunTsne(s, kTsneClusters, TsneClusterData, false);
}
void BM_TsneClusters1000Progress(benchmark::State& s) {
    RunTsne(s, kTsneClusters, TsneClusterData, true);
}

BENCHMARK(BM_TsneDemo100Silent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TsneDemo100Progress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TsneClusters1000Silent)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TsneClusters1000Progress)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace voralin::bench

int main(int argc, char** argv) {
    return voralin::bench::RunBenchmarks(argc, argv);
}
