// Chunk arithmetic shared by the threaded products.
#pragma once

#include <cstdint>

namespace voralin::productargs {

inline int32_t RoundUpEven(int32_t n) {
    return n + (n & 1);
}

inline int32_t CeilDiv(int32_t a, int32_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

} // namespace voralin::productargs
