// How the threaded decompositions size their shares; RunShares runs them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "voralin/parallel/detail/PoolShares.h"

namespace voralin {

// Ranges of at least minCount of count items, about one per logical processor: the size of each
// but the last (which takes the rest); `ranges` receives their number.
inline int32_t ShareSize(int32_t count, int32_t processors, int32_t minCount, int32_t& ranges) {
    const int32_t per = std::max(minCount, (count + processors - 1) / processors);
    ranges = (count + per - 1) / per;
    return per;
}

} // namespace voralin
