// Helpers shared by the benchmark programs: aligned operands and the run's context line.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin::bench {

// A matrix block from the library's aligned allocator (rows 32-byte aligned and padded),
// filled with uniform values in [-1, 1).
class TBenchMatrix {
public:
    TBenchMatrix(int32_t width, int32_t height, uint64_t seed) : fWidth(width), fHeight(height) {
        fData = MtxAllocMatrix(width, height, fLineWidth, fMem);
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                At(x, y) = dist(rng);
    }
    ~TBenchMatrix() { MtxFree(fMem); }
    TBenchMatrix(const TBenchMatrix&) = delete;
    TBenchMatrix& operator=(const TBenchMatrix&) = delete;

    double* Data() { return fData; }
    int32_t LineWidth() const { return fLineWidth; }
    int32_t Width() const { return fWidth; }
    int32_t Height() const { return fHeight; }
    double& At(int32_t x, int32_t y) {
        return *reinterpret_cast<double*>(reinterpret_cast<char*>(fData) + int64_t(y) * fLineWidth +
                                          int64_t(x) * 8);
    }

private:
    int32_t fWidth;
    int32_t fHeight;
    int32_t fLineWidth = 0;
    void* fMem = nullptr;
    double* fData = nullptr;
};

inline const char* InstrSetName(TCPUInstrSet set) {
    switch (set) {
    case isGeneric:
        return "generic";
    case isSSE:
        return "SSE";
    case isAVX:
        return "AVX";
    case isFMA:
        return "FMA";
    }
    return "?";
}

// Runs the registered benchmarks with the bound kernel family in the context header.
inline int RunBenchmarks(int argc, char** argv) {
    InitMathFunctions(isFMA, false);
    benchmark::AddCustomContext("voralin kernels", InstrSetName(CurrentInstrSet()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace voralin::bench
