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
#include "voralin/matrix/ThreadedMatrix.h"
#include "voralin/random/RandomEng.h"
#include "voralin/tsne/tSNE.h"

namespace voralin::bench {
namespace {

struct TLastCost {
    double cost = 0.0;
    void OnProgress(TtSNE*, int32_t, double c, const IMatrix&) { cost = c; }
};

void RunTsne(benchmark::State& state, const TTsneWorkload& w, IMatrix (*data)(), bool progress,
             TDoubleMatrixClass cls = TDoubleMatrix::ClassType()) {
    IMatrix X = data();
    TLastCost last;
    for (auto _ : state) {
        TtSNE engine(w.initDims, w.perplexity, w.numIter, dfEuclid);
        engine.SetSeed(kTsneStartSeed);
        engine.SetMatrixClass(cls);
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

// The same run on the threaded class, on every processor of the affinity set (the same
// embedding as the plain run, bit for bit).
void BM_TsneClusters1000ThreadedProgress(benchmark::State& s) {
    TThreadedMatrix::InitThreadPool();
    RunTsne(s, kTsneClusters, TsneClusterData, true, TThreadedMatrix::ClassType());
    TThreadedMatrix::FinalizeThreadPool();
}

BENCHMARK(BM_TsneDemo100Silent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TsneDemo100Progress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TsneClusters1000Silent)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TsneClusters1000Progress)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TsneClusters1000ThreadedProgress)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// ---- one optimizer iteration, operation by operation ----
// Each benchmark runs one kind of operation over every row band of the n x n work, as the engine
// does (bands of at most 2^16 elements, below the blocked products' threshold): together they
// are the n x n part of one iteration, each figure the share of its operation.

struct TIterationState {
    int32_t n, band;
    IMatrix Y, P, K, T, denom, left, right, YaugT;
    explicit TIterationState(int32_t size) : n(size) {
        const int64_t limit = int64_t{BlockedMultThreshold} * BlockedMultThreshold;
        band = int32_t(std::clamp<int64_t>(std::min<int64_t>(1 << 16, limit - 1) / n, 1, n));
        Y = IMatrix(TDoubleMatrix::CreateRand(2, n, raMersenneTwister, 1));
        Y->AddInPlace(-0.5);
        Y->ScaleInPlace(20.0);
        P = IMatrix(TDoubleMatrix::CreateRand(n, n, raMersenneTwister, 2));
        P->ScaleInPlace(1.0 / (double(n) * n));
        K = IMatrix(new TDoubleMatrix(n, n, 1.0));
        T = IMatrix(new TDoubleMatrix(n, band, 0.0));
        IMatrix S(Y->ElementWiseMult(*Y));
        S->SumInPlace(true);
        IMatrix ones(new TDoubleMatrix(1, n, 1.0));
        left = IMatrix(Y->Scale(-2.0));
        left->Append(*S, true);
        left->Append(*ones, true);
        right = IMatrix(Y->Clone());
        right->Append(*ones, true);
        right->Append(*S, true);
        denom = IMatrix(left->MultT2(*right));
        denom->AddInPlace(1.0);
        IMatrix Yaug(Y->Clone());
        Yaug->Append(*ones, true);
        YaugT = IMatrix(Yaug->Transpose());
    }
    // f(r, h) for the bands of rows r .. r + h - 1, with K, P and denom viewing them and T
    // viewing its first h rows; every view is whole again afterwards.
    template <typename F>
    void ForBands(F&& f) {
        for (int32_t r = 0; r < n; r += band) {
            const int32_t h = std::min(band, n - r);
            K->SetSubMatrix(0, r, n, h);
            P->SetSubMatrix(0, r, n, h);
            denom->SetSubMatrix(0, r, n, h);
            T->SetSubMatrix(0, 0, n, h);
            f(r, h);
        }
        for (TDoubleMatrix* m : {K.get(), P.get(), denom.get(), T.get()})
            m->UseFullMatrix();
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

// op(s, r, h) on every band, the views set as ForBands sets them.
template <typename TOp>
void EachBand(benchmark::State& state, TOp op) {
    IterationOp(state, [&op](TIterationState& s) {
        s.ForBands([&](int32_t r, int32_t h) { op(s, r, h); });
    });
}

void BM_StepDenominators(benchmark::State& state) {
    IterationOp(state, [](TIterationState& s) {
        s.ForBands([&s](int32_t r, int32_t h) {
            s.left->SetSubMatrix(0, r, 4, h);
            s.left->MultT2To(*s.right, *s.K);
        });
        s.left->UseFullMatrix();
    });
}
void BM_StepKernelReciprocal(benchmark::State& state) {
    // The denominators (all at least 1) and their reciprocals in turn.
    EachBand(state, [](TIterationState& s, int32_t, int32_t) { s.denom->ReciprocalInPlace(); });
}
void BM_StepKernelSum(benchmark::State& state) {
    EachBand(state, [](TIterationState& s, int32_t, int32_t) {
        IMatrix rows(s.K->Sum(true));
        IMatrix total(rows->Sum(false));
        benchmark::DoNotOptimize(total->StartElement());
    });
}
void BM_StepWeights(benchmark::State& state) {
    EachBand(state, [](TIterationState& s, int32_t, int32_t) {
        s.T->AssignScaledDiffMult(1.0, *s.K, *s.P, *s.K);
    });
}
void BM_StepGradientProduct(benchmark::State& state) {
    IterationOp(state, [](TIterationState& s) {
        IMatrix WY(new TDoubleMatrix(3, s.n, 0.0));
        s.ForBands([&](int32_t r, int32_t h) {
            WY->SetSubMatrix(0, r, 3, h);
            s.T->MultT2To(*s.YaugT, *WY);
        });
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

#define VORALIN_STEP(name) BENCHMARK(name)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)
VORALIN_STEP(BM_StepDenominators);
VORALIN_STEP(BM_StepKernelReciprocal);
VORALIN_STEP(BM_StepKernelSum);
VORALIN_STEP(BM_StepWeights);
VORALIN_STEP(BM_StepGradientProduct);
VORALIN_STEP(BM_StepSmallOps);

} // namespace
} // namespace voralin::bench

int main(int argc, char** argv) {
    return voralin::bench::RunBenchmarks(argc, argv);
}
