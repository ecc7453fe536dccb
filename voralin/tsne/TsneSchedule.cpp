/*
 * Validates the optimiser settings before a run, throwing at the first bad one.
 */
#include "voralin/tsne/TsneSchedule.h"

#include <cmath>
#include <stdexcept>

namespace voralin {

void TTSNESchedule::Check() const {
    // Auto is 0, so it must bypass the positivity test; NaN fails that test.
    if (LearningRate != kAutoLearningRate && !(LearningRate > 0.0 && std::isfinite(LearningRate)))
        throw std::runtime_error("t-SNE learning rate must be a positive number or auto");
    // The auto rate and the later rescaling of P divide by this.
    if (!(EarlyExaggeration > 0.0 && std::isfinite(EarlyExaggeration)))
        throw std::runtime_error("t-SNE early exaggeration must be a positive number");
    // Zero skips exaggeration entirely.
    if (ExaggerationIters < 0)
        throw std::runtime_error("t-SNE exaggeration iterations must not be negative");
    if (Init != tiRandom && Init != tiPCA) throw std::runtime_error("Unknown t-SNE start");
}

} // namespace voralin
