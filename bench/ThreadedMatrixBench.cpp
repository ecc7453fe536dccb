// The threaded matrix class against the plain one: element-wise methods on n x n matrices, and
// the SVD with both factors and the QR of the threaded decompositions. Wall-clock time (the
// work runs on the pool's threads); the same-named plain benchmark is the one-thread figure.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "bench/BenchUtil.h"
#include "voralin/matrix/ThreadedMatrix.h"
#include "voralin/parallel/MtxThreadPool.h"

namespace voralin::bench {
namespace {

using TOwned = std::unique_ptr<TDoubleMatrix>;

// The pool for the threaded runs; the plain runs do not need it.
struct TPoolScope {
    explicit TPoolScope(bool threaded) : fThreaded(threaded) {
        if (fThreaded) TThreadedMatrix::InitThreadPool();
    }
    // Tied to the same flag as the constructor, so a plain run neither starts nor finalizes a
    // pool.
    ~TPoolScope() {
        if (fThreaded) TThreadedMatrix::FinalizeThreadPool();
    }
    bool fThreaded;
};

// Returns a matrix of class cls that the caller owns. The same seed gives the plain and the
// threaded class identical values, so both time the same input. The copy passes each side's own
// line width, since the two allocations may pad their rows differently.
TOwned Filled(TDoubleMatrixClass cls, int32_t w, int32_t h, uint64_t seed) {
    TBenchMatrix src(w, h, seed);
    TOwned m(cls->Create(w, h));
    MatrixCopy(m->StartElement(), m->LineWidth(), src.Data(), src.LineWidth(), w, h);
    return m;
}

TDoubleMatrixClass ClassOf(bool threaded) {
    return threaded ? TThreadedMatrix::ClassType() : TDoubleMatrix::ClassType();
}

// The argument of the root is at least 1, so no NaN can arise over repeated passes. The square
// grows by 1 per call: 0.5 becomes about 10.01 after 100 calls.
void Root(double& v) {
    v = std::sqrt(v * v + 1.0);
}

template <class TOp>
void RunElementwise(benchmark::State& state, bool threaded, TOp op) {
    // Declared before the matrices and so destroyed after them: the pool outlives everything that
    // may use it.
    const TPoolScope pool(threaded);
    const int32_t n = int32_t(state.range(0));
    TOwned a = Filled(ClassOf(threaded), n, n, 1), b = Filled(ClassOf(threaded), n, n, 2);
    for (auto _ : state) {
        // Works on the result of the previous iteration; a is not refilled, so op must keep its
        // values finite over any number of passes.
        op(*a, *b);
        benchmark::ClobberMemory();
    }
}

void BM_Add(benchmark::State& s, bool thr) {
    RunElementwise(s, thr, [](TDoubleMatrix& a, TDoubleMatrix& b) { a.AddInplace(b); });
}
void BM_AddAndScale(benchmark::State& s, bool thr) {
    // Each pass halves the distance to the fixed point 0.5: -1 goes to -0.25, 0.125, 0.3125.
    RunElementwise(s, thr,
                   [](TDoubleMatrix& a, TDoubleMatrix&) { a.AddAndScaleInPlace(0.5, 0.5); });
}
void BM_Func(benchmark::State& s, bool thr) {
    RunElementwise(s, thr,
                   [](TDoubleMatrix& a, TDoubleMatrix&) { a.ElementwiseFuncInPlace(&Root); });
}

void BM_SVD(benchmark::State& state, bool threaded) {
    const TPoolScope pool(threaded);
    TOwned a = Filled(ClassOf(threaded), int32_t(state.range(0)), int32_t(state.range(1)), 3);
    for (auto _ : state) {
        TDoubleMatrix *u = nullptr, *v = nullptr, *w = nullptr;
        a->SVD(u, v, w);
        // Takes ownership of the factors inside the loop, so memory does not grow with the
        // iterations; their release is part of the measured time.
        TOwned U(u), V(v), W(w);
    }
}

void BM_QR(benchmark::State& state, bool threaded) {
    const TPoolScope pool(threaded);
    const int32_t n = int32_t(state.range(0));
    TOwned a = Filled(ClassOf(threaded), n, n, 4);
    for (auto _ : state) {
        TDoubleMatrix *r = nullptr, *tau = nullptr;
        a->QR(r, tau);
        TOwned R(r), T(tau);
    }
}

// Real time is needed because the main thread's CPU time would miss the work done by the pool's
// threads.
BENCHMARK_CAPTURE(BM_Add, Plain, false)->Arg(2000)->UseRealTime();
BENCHMARK_CAPTURE(BM_Add, Threaded, true)->Arg(2000)->UseRealTime();
BENCHMARK_CAPTURE(BM_AddAndScale, Plain, false)->Arg(2000)->UseRealTime();
BENCHMARK_CAPTURE(BM_AddAndScale, Threaded, true)->Arg(2000)->UseRealTime();
BENCHMARK_CAPTURE(BM_Func, Plain, false)->Arg(2000)->UseRealTime();
BENCHMARK_CAPTURE(BM_Func, Threaded, true)->Arg(2000)->UseRealTime();
// Width comes first, so 2000, 500 is a wide matrix of 500 rows.
BENCHMARK_CAPTURE(BM_SVD, Plain, false)
    ->Args({1024, 1024})
    ->Args({2000, 500})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SVD, Threaded, true)
    ->Args({1024, 1024})
    ->Args({2000, 500})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_QR, Plain, false)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_QR, Threaded, true)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace voralin::bench

int main(int argc, char** argv) {
    return voralin::bench::RunBenchmarks(argc, argv);
}
