/*
 * Draws uniform numbers from one of four sources and shapes them into ranges, shuffles and normal,
 * exponential, Erlang and Poisson variates. Choosing a method binds three callbacks, and the
 * public draws check their range and then go through those callbacks, so the variates above them
 * work with whichever source is bound. Each generator owns its LCG seed, twister words, OS engine
 * and one spare Gaussian value. Choosing a method comes before seeding, because Init acts on the
 * method in force. The process-wide functions at the end use a separate atomic seed and touch no
 * generator object.
 */
#include "voralin/random/RandomEng.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <immintrin.h>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/CPUFeatures.h"
#include "voralin/kernels/MtxTimer.h"

namespace voralin {

namespace {

// Scales a 32-bit word into [0, 1): the largest word, 2^32 - 1, gives 1 - 2^-32, so 1.0 is not
// reached.
constexpr double cTwoPowMinus32 = 2.3283064365386963e-10;
constexpr double cTwoPowMinus53 = 1.1102230246251565e-16;
constexpr double cTwoPow26 = 67108864.0;

constexpr uint32_t cLcgMul = 134775813; // 0x08088405
constexpr uint32_t cLcgInc = 1;

constexpr int32_t cMtN = 624;
constexpr int32_t cMtM = 397;
constexpr uint32_t cMtMatrixA = 0x9908B0DFu;
constexpr uint32_t cMtUpperMask = 0x80000000u;
constexpr uint32_t cMtLowerMask = 0x7FFFFFFFu;
constexpr uint32_t cMtTemperB = 0x9D2C5680u;
constexpr uint32_t cMtTemperC = 0xEFC60000u;
constexpr uint32_t cMtSeedMul = 1812433253u;
constexpr uint32_t cMtDefaultSeed = 5489u;
constexpr uint32_t cMtArrSeed = 19650218u;
constexpr uint32_t cMtArrMul1 = 1664525u;
constexpr uint32_t cMtArrMul2 = 1566083941u;

constexpr int cRdRandAttempts = 10;

// Up to this mean e^-mean is a normal double, so multiplying uniforms until the product falls
// below it is exact; above it the product method would stop near e^-745, the underflow.
constexpr double cPoissonMaxProductMean = 700.0;
// A draw must fit 32 bits: 2^31 - 1 lies over 3000 standard deviations above this mean.
constexpr double cPoissonMaxMean = 2e9;

// ln P(X = k) for X ~ Poisson(mean). Large k through Stirling's series, written so that the
// terms of size mean cancel before rounding: k ln(mean/k) + k - mean = k log1p(d/k) - d with
// d = mean - k.
double PoissonLogPmf(double mean, int32_t k) {
    // Stirling's series is asymptotic and divides by k, so it cannot serve k = 0 and is weak for
    // small k. Up to 9! = 362880 the factorial is exact in a double.
    if (k < 10) {
        double factorial = 1.0;
        for (int32_t i = 2; i <= k; ++i)
            factorial *= i;
        return -mean + k * std::log(mean) - std::log(factorial);
    }
    const double kk = k;
    const double d = mean - kk;
    const double r = 1.0 / kk, r2 = r * r;
    // Nested form of 1/(12k) - 1/(360k^3) + 1/(1260k^5) - 1/(1680k^7), the correction terms of ln
    // k!. At k = 10, the smallest k that gets here, the last term is only about 6e-11.
    const double series = r * (1.0 / 12 - r2 * (1.0 / 360 - r2 * (1.0 / 1260 - r2 / 1680)));
    constexpr double cLogTwoPi = 1.8378770664093453;
    return kk * std::log1p(d / kk) - d - 0.5 * (cLogTwoPi + std::log(kk)) - series;
}

const char* const cRangeCheckError = "Range check error";

// The recurrence is modulo 2^32 through unsigned wrap-around. From seed 0 it yields 1, then
// 134775814.
uint32_t LcgStep(uint32_t seed) {
    return seed * cLcgMul + cLcgInc;
}

// High word of the 64-bit product: maps the full 32-bit seed onto [0, range).
uint32_t LcgScale(uint32_t seed, uint32_t range) {
    // For example, seed 0x80000000 with range 10 gives 5. The result depends mainly on the high
    // bits of the seed; the low bits of an LCG with a power-of-two modulus repeat after short
    // periods.
    return static_cast<uint32_t>((static_cast<uint64_t>(seed) * range) >> 32);
}

// Only this function is compiled for the instruction; it runs only after the processor said
// it has RDRAND.
__attribute__((target("rdrnd"))) bool RdRandStep(uint32_t& value) {
    unsigned int v;
    // The intrinsic returns 0 when the processor had no random value ready; value is then left as
    // it was.
    if (_rdrand32_step(&v) == 0) return false;
    value = v;
    return true;
}

uint32_t LowTicks() {
    return static_cast<uint32_t>(MtxTimerTicks());
}

std::atomic<uint32_t> gProcessSeed{0};

// Advances the shared seed by one step without a lock. When another thread changes the seed first,
// the exchange fails, reloads cur, and the step is computed again from the new seed, so two
// callers never consume the same step. Relaxed order is enough because the seed publishes no other
// data.
uint32_t ProcessNext() {
    uint32_t cur = gProcessSeed.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = LcgStep(cur);
    } while (!gProcessSeed.compare_exchange_weak(cur, next, std::memory_order_relaxed));
    return next;
}

} // namespace

uint32_t detail::RdRandWithRetry(TRdRandStep step) {
    uint32_t value = 0;
    // Success is judged by the returned flag, not by the value, since 0 is a valid random word.
    // After ten failed attempts in a row the exception passes through the draw to its caller.
    for (int i = 0; i < cRdRandAttempts; ++i)
        if (step(value)) return value;
    throw std::runtime_error("Error - RDRAND failed too often");
}

// ---------------------------------------------------------------------------------------------

TRandomGenerator::TRandomGenerator(TRandomAlgorithm aRandMethod) {
    SetRandMethod(aRandMethod);
}

TRandomGenerator::~TRandomGenerator() = default;

void TRandomGenerator::SetRandMethod(TRandomAlgorithm Value) {
    // Value itself is replaced, so RandMethod() later reports raSystem and Init applies the
    // raSystem rules, including the refusal of negative seeds.
    if (Value == raIntelRAND && !IsHardwareRNDSupport()) Value = raSystem;

    // Build the new engine first so that a failing OS source leaves the generator unchanged.
    std::unique_ptr<TOsRndEngine> engine;
    if (Value == raOS) engine = std::make_unique<TWinRndEngine>();

    switch (Value) {
    case raSystem:
        fRandDbl = TRandomDouble::Bind<&TRandomGenerator::SysRandDbl>(this);
        fRandInt = TRandomInt::Bind<&TRandomGenerator::SysRandInt>(this);
        fRandLW = TRandomLW::Bind<&TRandomGenerator::SysRandLW>(this);
        break;
    case raMersenneTwister:
        fRandDbl = TRandomDouble::Bind<&TRandomGenerator::MtRandDbl>(this);
        fRandInt = TRandomInt::Bind<&TRandomGenerator::MtRandInt>(this);
        fRandLW = TRandomLW::Bind<&TRandomGenerator::MtRandLW>(this);
        fMt.assign(cMtN, 0);
        // One past cMtN marks the twister as unseeded, which MtNext tells apart from cMtN, meaning
        // seeded but with no words generated yet. The assign above gives fMt the 624 words that
        // the seeding routines index without checking.
        fMTi = cMtN + 1;
        break;
    case raIntelRAND:
        fRandDbl = TRandomDouble::Bind<&TRandomGenerator::HwRandDbl>(this);
        fRandInt = TRandomInt::Bind<&TRandomGenerator::HwRandInt>(this);
        fRandLW = TRandomLW::Bind<&TRandomGenerator::HwRandLW>(this);
        break;
    case raOS:
        fRandDbl = TRandomDouble::Bind<&TRandomGenerator::OsRandDbl>(this);
        fRandInt = TRandomInt::Bind<&TRandomGenerator::OsRandInt>(this);
        fRandLW = TRandomLW::Bind<&TRandomGenerator::OsRandLW>(this);
        break;
    default:
        throw std::out_of_range(cRangeCheckError);
    }
    // For every method but raOS engine is null here, so this also frees the previous OS engine.
    // fOsRndEngine is therefore set exactly while the OsRand callbacks are bound.
    fOsRndEngine = std::move(engine);
    fRandMethod = Value;
}

void TRandomGenerator::Init(int32_t Seed) {
    switch (fRandMethod) {
    case raSystem:
        if (Seed < 0) throw std::out_of_range(cRangeCheckError);
        fSysRandSeed = Seed == 0 ? LowTicks() : static_cast<uint32_t>(Seed);
        break;
    case raMersenneTwister:
        // The twister accepts negative seeds through their unsigned bit pattern: -1 seeds it with
        // 4294967295.
        InitMersenne(Seed == 0 ? LowTicks() : static_cast<uint32_t>(Seed));
        break;
    case raIntelRAND:
        break;
    case raOS:
        if (Seed < 0) throw std::out_of_range(cRangeCheckError);
        fOsRndEngine->Init(Seed == 0 ? LowTicks() : static_cast<uint32_t>(Seed));
        break;
    }
}

// Fills the state from one word, each entry derived from the one before plus its index. Needs fMt
// already sized by SetRandMethod. Setting fMTi to cMtN makes the next MtNext generate a fresh
// block before it hands out a word.
void TRandomGenerator::InitMersenne(uint32_t seed) {
    fMt[0] = seed;
    for (int32_t i = 1; i < cMtN; ++i)
        fMt[i] = cMtSeedMul * (fMt[i - 1] ^ (fMt[i - 1] >> 30)) + static_cast<uint32_t>(i);
    fMTi = cMtN;
    fmag01 = {0, cMtMatrixA};
}

void TRandomGenerator::InitMersenneByArr(const std::vector<uint32_t>& key) {
    // Under another method fMt may be empty or left over, and the callbacks would not read it.
    if (fRandMethod != raMersenneTwister)
        throw std::runtime_error(
            "Function can only be called if random method is Mersenne Twister");
    VORALIN_ASSERT(!key.empty(), "Error init by array needs at least one element");

    InitMersenne(cMtArrSeed);
    const int32_t keyLen = static_cast<int32_t>(key.size());
    int32_t i = 1;
    int32_t j = 0;
    // Runs max(624, key length) steps, so each key element is mixed in at least once; a short key
    // is cycled. With three elements j goes 0, 1, 2, 0 and so on, and after 624 steps i has
    // wrapped once and stands at 2, where the second pass carries on.
    for (int32_t k = cMtN > keyLen ? cMtN : keyLen; k > 0; --k) {
        fMt[i] = (fMt[i] ^ ((fMt[i - 1] ^ (fMt[i - 1] >> 30)) * cMtArrMul1)) + key[j] +
                 static_cast<uint32_t>(j);
        // Word 0 is never a target of the mixing; it serves as the predecessor of word 1. Copying
        // the last word there before i restarts at 1 keeps the chain unbroken.
        if (++i >= cMtN) {
            fMt[0] = fMt[cMtN - 1];
            i = 1;
        }
        if (++j >= keyLen) j = 0;
    }
    for (int32_t k = cMtN - 1; k > 0; --k) {
        fMt[i] =
            (fMt[i] ^ ((fMt[i - 1] ^ (fMt[i - 1] >> 30)) * cMtArrMul2)) - static_cast<uint32_t>(i);
        if (++i >= cMtN) {
            fMt[0] = fMt[cMtN - 1];
            i = 1;
        }
    }
    fMt[0] = 0x80000000u; // most significant bit set: the initial state is never all zero
}

// Hands out one tempered word and, once the block of 624 is used up, renews the whole block in
// place first.
uint32_t TRandomGenerator::MtNext() {
    if (fMTi >= cMtN) {
        if (fMTi > cMtN) InitMersenne(cMtDefaultSeed);

        // Joins the top bit of word a with the low 31 bits of word b, shifts the result right by
        // one and adds the matrix constant by exclusive-or when the bit shifted out was 1.
        auto mix = [this](int32_t a, int32_t b, int32_t c) {
            uint32_t y = (fMt[a] & cMtUpperMask) | (fMt[b] & cMtLowerMask);
            fMt[a] = fMt[c] ^ (y >> 1) ^ fmag01[y & 1];
        };
        // The renewal is split so that no index needs a modulo. For k up to 226 the partner k +
        // 397 is still an old word; from 227 on it is k - 227, a word already renewed in this
        // round. The last word wraps round to word 0. The recurrence relies on this ascending
        // order.
        int32_t k = 0;
        for (; k < cMtN - cMtM; ++k)
            mix(k, k + 1, k + cMtM);
        for (; k < cMtN - 1; ++k)
            mix(k, k + 1, k + (cMtM - cMtN));
        mix(cMtN - 1, 0, cMtM - 1);
        fMTi = 0;
    }

    uint32_t y = fMt[fMTi++];
    // Tempering changes only the returned copy; the stored word must stay untempered because the
    // next renewal reads it.
    y ^= y >> 11;
    y ^= (y << 7) & cMtTemperB;
    y ^= (y << 15) & cMtTemperC;
    y ^= y >> 18;
    return y;
}

uint32_t TRandomGenerator::SysNext() {
    fSysRandSeed = LcgStep(fSysRandSeed);
    return fSysRandSeed;
}

// ---- bound primitives ------------------------------------------------------------------------

double TRandomGenerator::SysRandDbl() {
    return SysNext() * cTwoPowMinus32;
}

int32_t TRandomGenerator::SysRandInt(int32_t ARange) {
    return static_cast<int32_t>(LcgScale(SysNext(), static_cast<uint32_t>(ARange)));
}

uint32_t TRandomGenerator::SysRandLW(uint32_t ARange) {
    return LcgScale(SysNext(), ARange);
}

double TRandomGenerator::MtRandDbl() {
    // 27 + 26 bits: every double of the form k * 2^-53 in [0, 1).
    const uint32_t a = MtNext() >> 5;
    const uint32_t b = MtNext() >> 6;
    // The draws sit in separate statements so that their order is fixed: the first supplies the
    // high 27 bits. The sum stays below 2^53, so it is exact in a double.
    return (a * cTwoPow26 + b) * cTwoPowMinus53;
}

int32_t TRandomGenerator::MtRandInt(int32_t ARange) {
    // Clearing the top bit keeps the signed value from being negative, and with it the remainder.
    // For example, 0xFFFFFFFF becomes 2147483647, which with range 10 gives 7.
    return static_cast<int32_t>(MtNext() & 0x7FFFFFFFu) % ARange;
}

uint32_t TRandomGenerator::MtRandLW(uint32_t ARange) {
    return MtNext() % ARange;
}

double TRandomGenerator::HwRandDbl() {
    return detail::RdRandWithRetry(&RdRandStep) * cTwoPowMinus32;
}

int32_t TRandomGenerator::HwRandInt(int32_t ARange) {
    return static_cast<int32_t>(detail::RdRandWithRetry(&RdRandStep) & 0x7FFFFFFFu) % ARange;
}

uint32_t TRandomGenerator::HwRandLW(uint32_t ARange) {
    return detail::RdRandWithRetry(&RdRandStep) % ARange;
}

double TRandomGenerator::OsRandDbl() {
    return fOsRndEngine->Random() * cTwoPowMinus32;
}

int32_t TRandomGenerator::OsRandInt(int32_t ARange) {
    return static_cast<int32_t>(fOsRndEngine->Random() & 0x7FFFFFFFu) % ARange;
}

uint32_t TRandomGenerator::OsRandLW(uint32_t ARange) {
    return fOsRndEngine->Random() % ARange;
}

// ---- public draws ------------------------------------------------------------------------------

double TRandomGenerator::Random() {
    return fRandDbl();
}

int32_t TRandomGenerator::RandInt() {
    return RandInt(0x7FFFFFFF);
}

int32_t TRandomGenerator::RandInt(int32_t ARange) {
    // The bound primitives do not check the range themselves, and those that take a remainder
    // would divide by zero.
    VORALIN_ASSERT(ARange > 0, "Random range must be positive");
    return fRandInt(ARange);
}

uint32_t TRandomGenerator::RandLW(uint32_t aRange) {
    VORALIN_ASSERT(aRange > 0, "Random range must be positive");
    return fRandLW(aRange);
}

int64_t TRandomGenerator::RandInt64(int64_t aRange) {
    VORALIN_ASSERT(aRange > 0, "Random range must be positive");
    const uint64_t hi = RandLW(0x8FFFFFFFu);
    const uint64_t lo = RandLW(0xFFFFFFFFu);
    // High words from 2^31 on give a negative value; fold its remainder back into [0, aRange).
    const int64_t value = static_cast<int64_t>((hi << 32) | lo);
    int64_t r = value % aRange;
    // The C++ remainder takes the sign of the dividend: -7 % 5 is -2, and adding 5 gives 3.
    if (r < 0) r += aRange;
    return r;
}

uint64_t TRandomGenerator::RandUint64(uint64_t aRange) {
    VORALIN_ASSERT(aRange > 0, "Random range must be positive");
    const uint64_t hi = RandLW(0xFFFFFFFFu);
    const uint64_t lo = RandLW(0xFFFFFFFFu);
    const uint64_t r = ((hi << 32) | lo) % aRange;
    // Only a range above 2^63 can lead here, since the remainder is smaller than aRange. Both
    // draws have been consumed by then.
    if (r > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw std::out_of_range(cRangeCheckError);
    return r;
}

TIntegerDynArray TRandomGenerator::RandIndexArr(int32_t aFrom, int32_t aTo) {
    TIntegerDynArray idx;
    if (aTo < aFrom) return idx;
    // The length is checked before the array exists: the widest range would take 16 GiB.
    const int64_t count = static_cast<int64_t>(aTo) - aFrom + 1;
    VORALIN_ASSERT(count <= std::numeric_limits<int32_t>::max(), "Index array too long");
    idx.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < idx.size(); ++i)
        idx[i] = static_cast<int32_t>(aFrom + static_cast<int64_t>(i));
    RandIndexArr(idx);
    return idx;
}

void TRandomGenerator::RandIndexArr(TIntegerDynArray& idx) {
    VORALIN_ASSERT(idx.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()),
                   "Index array too long");
    // Position i receives an element from 0 to i, itself included; leaving out i would make some
    // orders impossible. Three elements give 3 * 2 = 6 paths, one for each permutation. Empty and
    // one-element arrays use no draw.
    for (int32_t i = static_cast<int32_t>(idx.size()) - 1; i >= 1; --i) {
        const int32_t j = RandInt(i + 1);
        std::swap(idx[i], idx[j]);
    }
}

double TRandomGenerator::RandGauss() {
    if (fRandGFlag) {
        fRandGFlag = false;
        return fRandG2;
    }
    double x1, x2, s;
    // Points outside the unit circle are redrawn, as is the origin, where the logarithm and the
    // division would fail. About pi/4 of the pairs are accepted.
    do {
        x1 = 2.0 * Random() - 1.0;
        x2 = 2.0 * Random() - 1.0;
        s = x1 * x1 + x2 * x2;
    } while (!(s > 0.0 && s < 1.0));
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    // With x1 = 0.6 and x2 = -0.4, s is 0.52 and f about 1.586: this call returns -0.634 and the
    // next one 0.952 without drawing.
    fRandG2 = x1 * f;
    fRandGFlag = true;
    return x2 * f;
}

double TRandomGenerator::RandExp() {
    double u;
    do {
        u = Random();
    } while (u == 0.0);
    // Inverse transform: u = 0.5 gives 0.693. A zero was redrawn above because its logarithm is
    // infinite.
    return -std::log(u);
}

double TRandomGenerator::RandErlang(int32_t k) {
    if (k <= 0) return std::numeric_limits<double>::quiet_NaN();
    double prod = 1.0;
    for (int32_t i = 0; i < k;) {
        const double u = Random();
        if (u == 0.0) continue;
        // The logarithm of a product is the sum of the logarithms, so one call to log serves all k
        // exponentials. Uniforms 0.5 and 0.25 with k = 2 give -ln 0.125 = 2.079. A zero is skipped
        // without counting towards k.
        prod *= u;
        ++i;
    }
    return -std::log(prod);
}

int32_t TRandomGenerator::RandPoission(double mean) {
    VORALIN_ASSERT(std::isfinite(mean), "Poisson mean is not finite");
    VORALIN_ASSERT(mean >= 1.0, "mean < 1");
    VORALIN_ASSERT(mean <= cPoissonMaxMean, "Poisson mean too large");
    if (mean > cPoissonMaxProductMean) return PoissonByRejection(mean);
    const double L = std::exp(-mean);
    int32_t k = 0;
    double p = 1.0;
    // Counts how many uniforms can be multiplied before the product falls to L or below. With mean
    // 1, L is 0.368; uniforms 0.8, 0.5 and 0.7 give 0.8, 0.4 and 0.28, so k ends at 3 and the
    // result is 2.
    while (p > L) {
        ++k;
        p *= Random();
    }
    return k - 1;
}

// Hoermann's transformed rejection with squeeze (PTRS, 1993): a pair of uniforms proposes k
// from a hat over the whole Poisson distribution; most proposals pass the cheap squeeze, the
// rest are accepted exactly by comparing with the log-probability. Two to three uniforms per
// draw, whatever the mean.
int32_t TRandomGenerator::PoissonByRejection(double mean) {
    // These constants belong to the published method and fit together. The caller passes only
    // means above 700, where b is at least about 67.8, so both divisors below stay positive.
    const double b = 0.931 + 2.53 * std::sqrt(mean);
    const double a = -0.059 + 0.02483 * b;
    const double logInvAlpha = std::log(1.1239 + 1.1328 / (b - 3.4));
    const double vr = 0.9277 - 3.6224 / (b - 2.0);
    for (;;) {
        const double u = Random() - 0.5;
        const double v = Random();
        // Distance of u from the nearer end of its interval. Small values belong to the tails,
        // where 2a / us stretches the proposal far from the mean.
        const double us = 0.5 - std::fabs(u);
        // us = 0 (u = -0.5) proposes nothing; a proposal outside [0, 2^31) is rejected by the
        // exact test anyway, and must not reach the integer conversion.
        if (us <= 0.0) continue;
        const double kd = std::floor((2.0 * a / us + b) * u + mean + 0.43);
        if (!(kd >= 0.0 && kd <= double(std::numeric_limits<int32_t>::max()))) continue;
        const auto k = static_cast<int32_t>(kd);
        // The squeeze accepts in the central part without computing a logarithm; the next line
        // discards part of the tails just as cheaply.
        if (us >= 0.07 && v <= vr) return k;
        if (us < 0.013 && v > us) continue;
        if (std::log(v) + logInvAlpha - std::log(a / (us * us) + b) <= PoissonLogPmf(mean, k))
            return k;
    }
}
// ---- process-wide generator -----------------------------------------------------------------

double ProcessRandom() {
    return ProcessNext() * cTwoPowMinus32;
}

int32_t ProcessRandom(int32_t ARange) {
    VORALIN_ASSERT(ARange > 0, "Random range must be positive");
    return static_cast<int32_t>(LcgScale(ProcessNext(), static_cast<uint32_t>(ARange)));
}

// The seed is stored as given, 0 included, and the next draw returns its successor rather than the
// seed itself. A draw running at the same moment either finishes before the store or retries from
// the new seed.
void ProcessRandSeed(uint32_t seed) {
    gProcessSeed.store(seed, std::memory_order_relaxed);
}

void ProcessRandomize() {
    ProcessRandSeed(LowTicks());
}

} // namespace voralin
