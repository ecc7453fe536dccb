// What the window's progress label says about a running calculation, free of the window toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace voralin::demo {

// The label's two lines (carriage return and line feed between them).
inline constexpr char cProgressFormat[] = "iter: %d, cost: %.4f \r\nelapsed: %.3fms";

// cProgressFormat filled in, every decimal point written as decimalSeparator (the user's, which
// the caller takes from the window toolkit's locale); the process's C locale plays no part.
std::string ProgressText(int32_t iter, double cost, double elapsedMs,
                         std::string_view decimalSeparator);

// Milliseconds between two counter readings at freq ticks per second: the tick difference times
// 1000 in 64-bit integers, then divided in floating point. A difference too large for that
// product (beyond about 100 days of nanosecond ticks) is scaled in floating point instead.
double ElapsedMilliseconds(int64_t start, int64_t end, int64_t freq);

} // namespace voralin::demo
