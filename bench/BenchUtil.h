// The shared start of the benchmark programs.
#pragma once

#include <benchmark/benchmark.h>

#include "bench/BenchMatrix.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin::bench {

// Runs the registered benchmarks with the bound kernel family in the context header.
inline int RunBenchmarks(int argc, char** argv) {
    InitMathFunctions(BestInstrSet(), false);
    benchmark::AddCustomContext("voralin kernels", InstrSetName(CurrentInstrSet()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace voralin::bench
