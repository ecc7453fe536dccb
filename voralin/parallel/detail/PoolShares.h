// Work split over the pool as every threaded routine splits it: shares 0 .. n-2 go to the pool,
// the last runs on the calling thread, then the group is waited for (a share's exception is
// raised again here). Shares must write disjoint memory; their records must outlive the call.
#pragma once

#include <cstdint>

#include "voralin/core/RefCounted.h"
#include "voralin/parallel/MtxThreadPool.h"

namespace voralin {

template <class TRec>
void RunShares(TRec* recs, int32_t n, TMtxRecProc proc) {
    if (n <= 0) return;
    if (n == 1) {
        proc(&recs[0]);
        return;
    }
    TRef<IAsyncCallGroup> group = CreateTaskGroup();
    for (int32_t i = 0; i + 1 < n; ++i)
        group->AddTaskRec(proc, &recs[i]);
    proc(&recs[n - 1]);
    group->SyncAll();
}

} // namespace voralin
