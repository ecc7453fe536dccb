// Addressing inside a strided block (start, lineWidth in bytes, width, height), for baseline
// code. The SIMD families keep private copies: an inline helper compiled with their flags could
// be picked by the linker for baseline callers.
#pragma once

#include <cstdint>
#include <type_traits>

namespace voralin {

// Row y of a block, or element y of a vector whose elements are lineWidth bytes apart. The
// offset is formed in 64 bits, so large blocks cannot overflow it.
template <class T>
inline T* RowAt(T* start, int32_t lineWidth, int64_t y) noexcept {
    using TByte = std::conditional_t<std::is_const_v<T>, const char, char>;
    return reinterpret_cast<T*>(reinterpret_cast<TByte*>(start) + y * lineWidth);
}

// Line width check without 32-bit overflow of width * 8.
inline bool FitsLine(int32_t lineWidth, int32_t width) noexcept {
    return int64_t{lineWidth} >= int64_t{width} * 8;
}

} // namespace voralin
