// How the fast t-SNE spreads its loops over the thread pool: contiguous ranges of a loop's
// indices, one per share, run by RunShares (the last on the calling thread).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "voralin/kernels/winCPUInfo.h"
#include "voralin/parallel/MtxThreadPool.h"
#include "voralin/parallel/detail/PoolShares.h"

namespace voralin {

// Shares for a requested thread count: 0 asks for every logical processor; without a pool
// everything runs on the calling thread.
inline int32_t TsneShareCount(int32_t threads) {
    if (threads == 1 || !GlobalThreadPool()) return 1;
    return std::max(1, threads > 0 ? threads : numCPUCores);
}

// Calls body(begin, end, share) for up to shares contiguous ranges covering [0, count). Ranges
// and their order depend only on count and shares.
template <class F>
void RunRanges(int32_t count, int32_t shares, const F& body) {
    shares = std::clamp(shares, 1, std::max(count, 1));
    struct TRange {
        const F* body;
        int32_t begin, end, share;
    };
    std::vector<TRange> ranges(static_cast<size_t>(shares));
    for (int32_t s = 0; s < shares; ++s)
        ranges[s] = {&body, static_cast<int32_t>(int64_t{count} * s / shares),
                     static_cast<int32_t>(int64_t{count} * (s + 1) / shares), s};
    RunShares(ranges.data(), shares, [](void* rec) {
        const auto* r = static_cast<const TRange*>(rec);
        (*r->body)(r->begin, r->end, r->share);
    });
}

} // namespace voralin
