// High-resolution tick counter: the monotonic clock in nanoseconds.
#pragma once

#include <cstdint>

namespace voralin {

// Monotonic ticks; only differences (and, for seeding, the low bits) are meaningful.
int64_t MtxTimerTicks();

// Ticks per second of MtxTimerTicks.
int64_t MtxTimerFrequency();

} // namespace voralin
