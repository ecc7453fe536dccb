// The enumerations and constants that the kernel interface shares with the rest of the library.
// Included by the SIMD families, so it includes fixed-width integers only.
#pragma once

#include <cstdint>

namespace voralin {

enum TCPUInstrSet : uint8_t { isGeneric, isSSE, isAVX, isFMA, isAVX512 };

// How a blocked product stores its result into dest.
enum TMatrixMultDestOperation : uint8_t { doNone, doAdd, doSub };

// Start values of the maximum and minimum searches: every finite double beats them, so the
// maximum of a block of -inf is kMaxSearchStart, as the operations document.
inline constexpr double kMaxSearchStart = -1.7e308;
inline constexpr double kMinSearchStart = 1.7e308;

} // namespace voralin
