// Random numbers from four interchangeable sources and the variates built on them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "voralin/core/MatrixConst.h"
#include "voralin/random/winRandomGen.h"

namespace voralin {

enum TRandomAlgorithm : uint8_t { raSystem, raMersenneTwister, raIntelRAND, raOS };

struct TagRandomDouble {};
struct TagRandomInt {};
struct TagRandomLW {};

// The three primitives every algorithm provides, bound to its generator.
using TRandomDouble = TMethod<TagRandomDouble, double()>;
using TRandomInt = TMethod<TagRandomInt, int32_t(int32_t ARange)>;
using TRandomLW = TMethod<TagRandomLW, uint32_t(uint32_t ARange)>;

// One algorithm and its state. Not thread-safe: each thread uses its own generator.
//
// raSystem:          32-bit LCG, seed := seed * 134775813 + 1.
// raMersenneTwister: MT19937; used without Init it seeds itself with 5489.
// raIntelRAND:       the RDRAND instruction; falls back to raSystem on processors without it.
// raOS:              the operating system's cryptographic source (TWinRndEngine).
//
// Init(0) always draws a fresh seed from the tick counter, never a fixed sequence. Negative seeds
// raise std::out_of_range under raSystem and raOS. Switching the algorithm keeps the LCG seed and
// the cached Gaussian value, leaves the twister unseeded and creates a new OS engine.
class TRandomGenerator {
public:
    explicit TRandomGenerator(TRandomAlgorithm aRandMethod);
    ~TRandomGenerator();
    TRandomGenerator(const TRandomGenerator&) = delete;
    TRandomGenerator& operator=(const TRandomGenerator&) = delete;

    TRandomAlgorithm RandMethod() const noexcept { return fRandMethod; }
    void SetRandMethod(TRandomAlgorithm Value);

    void Init(int32_t Seed);
    // MT19937 array seeding; only under raMersenneTwister, key not empty.
    void InitMersenneByArr(const std::vector<uint32_t>& key);

    double Random();                  // uniform in [0, 1)
    int32_t RandInt();                // [0, 0x7FFFFFFF)
    int32_t RandInt(int32_t ARange);  // [0, ARange), ARange > 0
    uint32_t RandLW(uint32_t aRange); // [0, aRange), aRange > 0

    // Two 32-bit draws (high word first). RandInt64 results lie in [0, aRange).
    int64_t RandInt64(int64_t aRange);
    // Raises std::out_of_range when the result does not fit a signed 64-bit value.
    uint64_t RandUint64(uint64_t aRange);

    // aFrom, aFrom + 1, ..., aTo in random order (empty when aTo < aFrom).
    TIntegerDynArray RandIndexArr(int32_t aFrom, int32_t aTo);
    // Fisher-Yates shuffle in place: every permutation equally likely.
    void RandIndexArr(TIntegerDynArray& idx);

    // Standard normal, polar method: each accepted pair serves two calls.
    double RandGauss();
    // Exponential with mean 1.
    double RandExp();
    // Erlang of shape k (sum of k exponentials); NaN for k <= 0.
    double RandErlang(int32_t k);
    // Poisson with the given mean (finite, 1 <= mean <= 2e9): up to a mean of 700 by
    // multiplying uniforms until below e^-mean, above by transformed rejection.
    int32_t RandPoission(double mean);

private:
    int32_t PoissonByRejection(double mean);
    // The primitives behind the bound callbacks, one set per algorithm.
    double SysRandDbl();
    int32_t SysRandInt(int32_t ARange);
    uint32_t SysRandLW(uint32_t ARange);
    double MtRandDbl();
    int32_t MtRandInt(int32_t ARange);
    uint32_t MtRandLW(uint32_t ARange);
    double HwRandDbl();
    int32_t HwRandInt(int32_t ARange);
    uint32_t HwRandLW(uint32_t ARange);
    double OsRandDbl();
    int32_t OsRandInt(int32_t ARange);
    uint32_t OsRandLW(uint32_t ARange);

    uint32_t SysNext();
    void InitMersenne(uint32_t seed);
    uint32_t MtNext();

    bool fRandGFlag = false;
    double fRandG2 = 0.0;
    TRandomAlgorithm fRandMethod = raSystem;
    TRandomDouble fRandDbl;
    TRandomInt fRandInt;
    TRandomLW fRandLW;
    uint32_t fSysRandSeed = 0;
    std::unique_ptr<TOsRndEngine> fOsRndEngine;
    std::vector<uint32_t> fMt;
    std::array<uint32_t, 2> fmag01{0, 0x9908B0DFu};
    int32_t fMTi = 0;
};

// The process-wide uniform generator of the library (the counterpart of a language run-time's
// global Random): one 32-bit LCG with the raSystem recurrence, shared by every thread of the
// process and starting from seed 0, so a process that never reseeds it repeats its sequence.
// Updates are atomic, but callers that want a reproducible sequence must not share it between
// threads. Used by TDoubleMatrix::CreateRand(aWidth, aHeight) and the robust PCA.
double ProcessRandom();                // uniform in [0, 1)
int32_t ProcessRandom(int32_t ARange); // [0, ARange), ARange > 0
void ProcessRandSeed(uint32_t seed);
// Seeds the process-wide generator from the tick counter.
void ProcessRandomize();

namespace detail {
// One RDRAND attempt: true and the value when the instruction delivered one.
using TRdRandStep = bool (*)(uint32_t& value);
// Tries step up to 10 times; raises std::runtime_error "Error - RDRAND failed too often".
uint32_t RdRandWithRetry(TRdRandStep step);
} // namespace detail

} // namespace voralin
