#include "voralin/kernels/MtxTimer.h"

#include <time.h>

namespace voralin {

namespace {
constexpr int64_t cNanoPerSecond = 1000000000;
}

int64_t MtxTimerTicks() {
    timespec ts;
    // CLOCK_MONOTONIC cannot fail with a valid timespec pointer.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * cNanoPerSecond + ts.tv_nsec;
}

int64_t MtxTimerFrequency() {
    return cNanoPerSecond;
}

} // namespace voralin
