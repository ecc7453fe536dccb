/*
 * Serves text from memory by shrinking the view past each copied piece, until an empty view yields
 * 0.
 */
#include "voralin/datasets/ByteSource.h"

#include <algorithm>
#include <cstring>

namespace voralin {

size_t TTextSource::Read(char* buf, size_t size) {
    const size_t n = std::min(size, fText.size());
    std::memcpy(buf, fText.data(), n);
    fText.remove_prefix(n);
    return n;
}

} // namespace voralin
