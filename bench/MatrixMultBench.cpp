// Products: direct, blocked and Strassen-Winograd A*B, and the blocked At*B and A*Bt, on square
// sizes 64 ... 2048 and a tall 4000 x 100 result with inner size 100, and MatrixMult per SIMD
// family. Reports GFLOP/s.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/BenchUtil.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin::bench {
namespace {

// A result of M rows and N columns with inner size K: 2 * M * N * K floating-point operations.
struct TProductShape {
    int32_t M, N, K;
};

TProductShape Shape(const benchmark::State& state) {
    return {int32_t(state.range(0)), int32_t(state.range(1)), int32_t(state.range(2))};
}

void SetFlops(benchmark::State& state, TProductShape s) {
    state.counters["GFLOP/s"] =
        benchmark::Counter(2e-9 * s.M * s.N * s.K, benchmark::Counter::kIsIterationInvariantRate);
}

// dest := A*B through the table's MatrixMultDirect entry, bound with or without Strassen.
void RunDirectEntry(benchmark::State& state, bool strassen) {
    const TProductShape s = Shape(state);
    TBenchMatrix A(s.K, s.M, 1), B(s.N, s.K, 2), C(s.N, s.M, 3);
    InitMathFunctions(BestInstrSet(), strassen);
    const TMatrixMultFunc mult = MathFunctions().MatrixMultDirect;
    for (auto _ : state) {
        mult(C.Data(), C.LineWidth(), A.Data(), B.Data(), s.K, s.M, s.N, s.K, A.LineWidth(),
             B.LineWidth());
        benchmark::ClobberMemory();
    }
    InitMathFunctions(BestInstrSet(), false);
    SetFlops(state, s);
}

void BM_MultDirect(benchmark::State& state) {
    RunDirectEntry(state, false);
}
void BM_MultStrassen(benchmark::State& state) {
    RunDirectEntry(state, true);
}

// The blocked products share one signature; each gets its operands as it stores them: A is
// K x M (width x height) or, transposed, M x K; B is N x K or, transposed, K x N.
using TBlockedProduct = decltype(&MatrixMultEx);

void RunBlocked(benchmark::State& state, TBlockedProduct product, bool aTransposed,
                bool bTransposed) {
    const TProductShape s = Shape(state);
    TBenchMatrix A(aTransposed ? s.M : s.K, aTransposed ? s.K : s.M, 1);
    TBenchMatrix B(bTransposed ? s.K : s.N, bTransposed ? s.N : s.K, 2);
    TBenchMatrix C(s.N, s.M, 3);
    for (auto _ : state) {
        product(C.Data(), C.LineWidth(), A.Data(), B.Data(), A.Width(), A.Height(), B.Width(),
                B.Height(), A.LineWidth(), B.LineWidth(), BlockedMultSize, doNone, nullptr);
        benchmark::ClobberMemory();
    }
    SetFlops(state, s);
}

void BM_MultBlocked(benchmark::State& state) {
    RunBlocked(state, MatrixMultEx, false, false);
}
// dest := At*B.
void BM_MultT1(benchmark::State& state) {
    RunBlocked(state, MatrixMultT1Ex, true, false);
}
// dest := A*Bt.
void BM_MultT2(benchmark::State& state) {
    RunBlocked(state, MatrixMultT2Ex, false, true);
}

// dest := A*B through MatrixMult with the family of the fourth argument bound (the library's own
// choice of direct or blocked product), so every family's speed shows side by side.
void BM_MatrixMultFamily(benchmark::State& state) {
    const TProductShape s = Shape(state);
    const auto family = TCPUInstrSet(state.range(3));
    InitMathFunctions(family, false);
    if (CurrentInstrSet() != family) {
        InitMathFunctions(BestInstrSet(), false);
        state.SkipWithError("family not bound on this machine");
        return;
    }
    TBenchMatrix A(s.K, s.M, 1), B(s.N, s.K, 2), C(s.N, s.M, 3);
    for (auto _ : state) {
        MatrixMult(C.Data(), C.LineWidth(), A.Data(), B.Data(), s.K, s.M, s.N, s.K, A.LineWidth(),
                   B.LineWidth());
        benchmark::ClobberMemory();
    }
    InitMathFunctions(BestInstrSet(), false);
    SetFlops(state, s);
    state.SetLabel(InstrSetName(family));
}

void FamilySizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"M", "N", "K", "family"});
    for (int64_t family : {isSSE, isAVX, isFMA}) {
        for (int64_t n : {64, 128, 256, 512, 1024, 2048})
            b->Args({n, n, n, family});
        b->Args({4000, 100, 100, family});
    }
    // The generic kernels up to 512 only: larger sizes take minutes.
    for (int64_t n : {64, 128, 256, 512})
        b->Args({n, n, n, isGeneric});
    b->Unit(benchmark::kMillisecond);
}

void ProductSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"M", "N", "K"});
    for (int64_t n : {64, 128, 256, 512, 1024, 2048})
        b->Args({n, n, n});
    b->Args({4000, 100, 100});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MultDirect)->Apply(ProductSizes);
BENCHMARK(BM_MultBlocked)->Apply(ProductSizes);
BENCHMARK(BM_MultStrassen)->Apply(ProductSizes);
BENCHMARK(BM_MultT1)->Apply(ProductSizes);
BENCHMARK(BM_MultT2)->Apply(ProductSizes);
BENCHMARK(BM_MatrixMultFamily)->Apply(FamilySizes);

// MatrixMult (direct or blocked by size, as the library decides) with one SIMD family bound,
// whatever the process binds by default; a family the processor lacks is reported, not run.
void BM_MultFamily(benchmark::State& state) {
    const TProductShape s = Shape(state);
    const auto family = TCPUInstrSet(state.range(3));
    TBenchMatrix A(s.K, s.M, 1), B(s.N, s.K, 2), C(s.N, s.M, 3);
    InitMathFunctions(family, false);
    if (CurrentInstrSet() != family) {
        state.SkipWithError("the processor does not run this family");
    } else {
        for (auto _ : state) {
            MatrixMult(C.Data(), C.LineWidth(), A.Data(), B.Data(), s.K, s.M, s.N, s.K,
                       A.LineWidth(), B.LineWidth());
            benchmark::ClobberMemory();
        }
        SetFlops(state, s);
    }
    state.SetLabel(InstrSetName(family));
    InitMathFunctions(BestInstrSet(), false);
}

// The MatrixMultDirect entry of one family, plain (strassen 0) or Strassen-Winograd (1), at
// every size.
void BM_MultFamilyDirect(benchmark::State& state) {
    const TProductShape s = Shape(state);
    const auto family = TCPUInstrSet(state.range(3));
    TBenchMatrix A(s.K, s.M, 1), B(s.N, s.K, 2), C(s.N, s.M, 3);
    InitMathFunctions(family, state.range(4) != 0);
    if (CurrentInstrSet() != family) {
        state.SkipWithError("the processor does not run this family");
    } else {
        const TMatrixMultFunc mult = MathFunctions().MatrixMultDirect;
        for (auto _ : state) {
            mult(C.Data(), C.LineWidth(), A.Data(), B.Data(), s.K, s.M, s.N, s.K, A.LineWidth(),
                 B.LineWidth());
            benchmark::ClobberMemory();
        }
        SetFlops(state, s);
    }
    state.SetLabel(InstrSetName(family));
    InitMathFunctions(BestInstrSet(), false);
}

void FamilyDirectSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"M", "N", "K", "family", "strassen"});
    for (int64_t family : {isSSE, isAVX, isFMA})
        for (int64_t strassen : {0, 1})
            for (int64_t n : {64, 128, 256, 512, 1024, 2048})
                b->Args({n, n, n, family, strassen});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MultFamilyDirect)->Apply(FamilyDirectSizes);

// One family's blocked A*B at a given block size, to measure the block size for the family.
void BM_MultFamilyBlockSize(benchmark::State& state) {
    const TProductShape s = Shape(state);
    const auto family = TCPUInstrSet(state.range(3));
    const auto blockSize = int32_t(state.range(4));
    TBenchMatrix A(s.K, s.M, 1), B(s.N, s.K, 2), C(s.N, s.M, 3);
    InitMathFunctions(family, false);
    if (CurrentInstrSet() != family) {
        state.SkipWithError("the processor does not run this family");
    } else {
        const TMatrixBlockedMultfunc mult = MathFunctions().BlockedMatrixMult;
        for (auto _ : state) {
            mult(C.Data(), C.LineWidth(), A.Data(), B.Data(), s.K, s.M, s.N, s.K, A.LineWidth(),
                 B.LineWidth(), blockSize, doNone, nullptr);
            benchmark::ClobberMemory();
        }
        SetFlops(state, s);
    }
    state.SetLabel(InstrSetName(family));
    InitMathFunctions(BestInstrSet(), false);
}

void FamilyBlockSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"M", "N", "K", "family", "bs"});
    for (int64_t family : {isSSE, isAVX, isFMA})
        for (int64_t n : {512, 1024, 2048})
            for (int64_t bs : {64, 96, 128, 192, 256})
                b->Args({n, n, n, family, bs});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MultFamilyBlockSize)->Apply(FamilyBlockSizes);

void FamilyProductSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"M", "N", "K", "family"});
    for (int64_t family : {isSSE, isAVX, isFMA}) {
        for (int64_t n : {64, 128, 256, 512, 1024, 2048})
            b->Args({n, n, n, family});
        b->Args({4000, 100, 100, family});
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MultFamily)->Apply(FamilyProductSizes);

} // namespace
} // namespace voralin::bench

int main(int argc, char** argv) {
    return voralin::bench::RunBenchmarks(argc, argv);
}
