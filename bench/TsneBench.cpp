// Whole t-SNE runs: the demo's 100 points at perplexity 10 for 2000 iterations, and 1000 points
// in ten 10-dimensional clusters at perplexity 30 for 1000 iterations, from a fixed start.
// "silent" runs without a progress receiver (no cost is computed); "progress" has one, as the
// window does, and reports the final KL divergence (the cost at the last iteration).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "bench/BenchUtil.h"
#include "bench/TsneData.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/random/RandomEng.h"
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

// ---- one optimizer iteration, operation by operation (the engine's sequence) ----

// The matrices one iteration works on, at the size of the benchmark argument.
struct TIterationState {
    int32_t n;
    IMatrix Y, P, K, denom, left, right, Yaug;
    explicit TIterationState(int32_t size) : n(size) {
        Y = IMatrix(TDoubleMatrix::CreateRand(2, n, raMersenneTwister, 1));
        Y->AddInPlace(-0.5);
        Y->ScaleInPlace(20.0);
        P = IMatrix(TDoubleMatrix::CreateRand(n, n, raMersenneTwister, 2));
        P->ScaleInPlace(1.0 / (double(n) * n));
        K = IMatrix(new TDoubleMatrix(n, n, 1.0));
        IMatrix S(Y->ElementWiseMult(*Y));
        S->SumInPlace(true);
        IMatrix ones(new TDoubleMatrix(1, n, 1.0));
        left = IMatrix(Y->Scale(-2.0));
        left->Append(*S, true);
        left->Append(*ones, true);
        right = IMatrix(Y->Clone());
        right->Append(*ones, true);
        right->Append(*S, true);
        IMatrix rightT(right->Transpose());
        denom = IMatrix(left->Mult(*rightT));
        denom->AddInPlace(1.0);
        Yaug = IMatrix(Y->Clone());
        Yaug->Append(*ones, true);
    }
};

template <typename TOp>
void IterationOp(benchmark::State& state, TOp op) {
    TIterationState s(int32_t(state.range(0)));
    for (auto _ : state) {
        op(s);
        benchmark::ClobberMemory();
    }
}

void BM_StepDenominators(benchmark::State& state) {
    IterationOp(state, [](TIterationState& s) {
        IMatrix rightT(s.right->Transpose());
        IMatrix d(s.left->Mult(*rightT));
    });
}
void BM_StepKernelOnes(benchmark::State& state) {
    IterationOp(state, [](TIterationState& s) { s.K->SetValue(1.0); });
}
void BM_StepKernelDivide(benchmark::State& state) {
    IterationOp(state, [](TIterationState& s) { s.K->ElementWiseDivInPlace(*s.denom); });
}
void BM_StepKernelSum(benchmark::State& state) {
    IterationOp(state, [](TIterationState& s) {
        IMatrix rows(s.K->Sum(true));
        IMatrix total(rows->Sum(false));
        benchmark::DoNotOptimize(total->StartElement());
    });
}
void BM_StepScale(benchmark::State& state) {
    IterationOp(state, [](TIterationState& s) { s.K->ScaleInPlace(1.0); });
}
void BM_StepSubP(benchmark::State& state) {
    IterationOp(state, [](TIterationState& s) { s.K->SubInPlace(*s.P); });
}
void BM_StepGradientProduct(benchmark::State& state) {
    // In row bands below the blocked products' threshold, as the engine does.
    IterationOp(state, [](TIterationState& s) {
        const int32_t band = std::max<int32_t>(
            1, int32_t((int64_t{BlockedMultThreshold} * BlockedMultThreshold - 1) / s.n));
        IMatrix WY(new TDoubleMatrix(3, s.n, 0.0));
        for (int32_t r = 0; r < s.n; r += band) {
            s.K->SetSubMatrix(0, r, s.n, std::min(band, s.n - r));
            IMatrix part(s.K->Mult(*s.Yaug));
            WY->AssignSubMatrix(*part, 0, r);
        }
        s.K->UseFullMatrix();
    });
}
// Everything n x 2: norms, the two small factors, gains, step, centring.
void BM_StepSmallOps(benchmark::State& state) {
    IterationOp(state, [](TIterationState& s) {
        IMatrix S(s.Y->ElementWiseMult(*s.Y));
        S->SumInPlace(true);
        IMatrix l(s.Y->Scale(-2.0));
        l->Append(*S, true);
        IMatrix r(s.Y->Clone());
        r->Append(*S, true);
        IMatrix g(s.Y->Clone());
        g->SubInPlace(*s.Y);
        IMatrix step(g->ElementWiseMult(*s.Y));
        step->ScaleInPlace(500.0);
        IMatrix means(s.Y->Mean(false));
        s.Y->SubVecInPlace(*means, true);
    });
}

BENCHMARK(BM_StepDenominators)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepKernelOnes)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepKernelDivide)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepKernelSum)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepScale)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepSubP)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepGradientProduct)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepSmallOps)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
} // namespace
} // namespace voralin::bench

int main(int argc, char** argv) {
    return voralin::bench::RunBenchmarks(argc, argv);
}
