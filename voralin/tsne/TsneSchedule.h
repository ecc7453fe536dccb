// The gradient descent's settings, shared by the exact and the fast engine: learning rate, early
// exaggeration, momentum, gains and the start.
//
// Two sets exist. The classic one is the exact engine's default: learning rate 500,
// exaggeration 4 up to iteration 100, a uniform random start in [0, 1e-4). The scale one is
// current practice for large data: the learning rate set from n ("auto"), exaggeration 12 up to
// iteration 250, a PCA start scaled to standard deviation 1e-4. Both switch the momentum from
// 0.5 to 0.8 at the end of iteration 250 and adapt a gain per element (x 0.8 while gradient and
// step agree in sign, + 0.2 otherwise, at least 0.01).
#pragma once

#include <cstdint>
#include <limits>

namespace voralin {

// How the embedding starts: uniform random values in [0, 1e-4) from the Mersenne Twister (the
// engine's Seed), or the leading principal components scaled so that the first has standard
// deviation 1e-4.
enum TTSNEInit : uint8_t { tiRandom, tiPCA };

// The optimiser settings of a run: learning rate (or "auto"), early exaggeration and its length,
// the start. Classic() is the exact engine's default, Scale() the fast engine's.
struct TTSNESchedule {
    // The LearningRate that asks for "auto".
    static constexpr double kAutoLearningRate = 0.0;
    static constexpr double kClassicLearningRate = 500.0;
    static constexpr double kClassicExaggeration = 4.0;
    static constexpr int32_t kClassicExaggerationIters = 100;
    static constexpr double kScaleExaggeration = 12.0;
    static constexpr int32_t kScaleExaggerationIters = 250;
    static constexpr double kInitialMomentum = 0.5;
    static constexpr double kFinalMomentum = 0.8;
    static constexpr int32_t kMomentumSwitchIter = 250;
    static constexpr double kMinGain = 0.01;
    static constexpr double kGainDecrease = 0.8;
    static constexpr double kGainIncrease = 0.2;
    // Scale of the start: the random values' range, the PCA start's standard deviation.
    static constexpr double kInitialScale = 1e-4;
    // "auto" never goes below this rate, so that small data still moves.
    static constexpr double kMinAutoLearningRate = 50.0;

    // A positive rate, or kAutoLearningRate.
    double LearningRate = kClassicLearningRate;
    // P is multiplied by this factor up to the end of iteration ExaggerationIters (1: none).
    double EarlyExaggeration = kClassicExaggeration;
    int32_t ExaggerationIters = kClassicExaggerationIters;
    TTSNEInit Init = tiRandom;

    static constexpr TTSNESchedule Classic() noexcept { return {}; }
    static constexpr TTSNESchedule Scale() noexcept {
        return {kAutoLearningRate, kScaleExaggeration, kScaleExaggerationIters, tiPCA};
    }

    // The rate for n points. "auto" is max(n / (4 · exaggeration), 50): the step
    // n / exaggeration of the convention whose gradient lacks the factor 4 that ours carries.
    double LearningRateFor(int32_t n) const noexcept {
        if (LearningRate != kAutoLearningRate) return LearningRate;
        const double rate = static_cast<double>(n) / (4.0 * EarlyExaggeration);
        return rate > kMinAutoLearningRate ? rate : kMinAutoLearningRate;
    }

    // A std::runtime_error unless the rate is positive and finite (or auto), the exaggeration
    // positive and finite and its iteration count not negative.
    void Check() const;
};

// The momentum in effect during iteration iter (1-based).
constexpr double MomentumAt(int32_t iter) noexcept {
    return iter <= TTSNESchedule::kMomentumSwitchIter ? TTSNESchedule::kInitialMomentum
                                                      : TTSNESchedule::kFinalMomentum;
}

// One gain after a step: it grows while the step keeps reversing and shrinks while the step
// keeps its direction (the signs of gradient and previous update; 0 counts as its own sign).
constexpr double UpdatedGain(double gain, double grad, double inc) noexcept {
    const int sg = (grad > 0.0) - (grad < 0.0);
    const int si = (inc > 0.0) - (inc < 0.0);
    gain = sg == si ? gain * TTSNESchedule::kGainDecrease : gain + TTSNESchedule::kGainIncrease;
    return gain < TTSNESchedule::kMinGain ? TTSNESchedule::kMinGain : gain;
}

// Probabilities never fall below the smallest normal double, so their logarithms stay finite.
inline constexpr double kTsneProbabilityFloor = std::numeric_limits<double>::min();
// Progress is reported every this many iterations and at the last one.
inline constexpr int32_t kTsneReportPeriod = 10;

} // namespace voralin
