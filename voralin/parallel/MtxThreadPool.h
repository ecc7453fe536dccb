// The process-wide thread pool: created and destroyed explicitly, used through task groups.
//
// Typical use by a threaded routine: create a group, AddTaskRec all shares but the last, run the
// last share on the calling thread, SyncAll when more than one share exists, release the group.
#pragma once

#include <memory>

#include "voralin/core/RefCounted.h"
#include "voralin/parallel/WinThreadPool.h"

namespace voralin {

// Creates the pool; EAssertionFailed "Error thread pool already initialized. Call
// FinalizeMtxThreadPool first" when it exists.
void InitMtxThreadPool();

// Stops the workers (each after its current task) and destroys the pool; EAssertionFailed
// "Error thread pool not initialized. Call InitMtxThreadPool first" when there is none. Groups
// still alive keep working: their later tasks run on the adding thread.
void FinalizeMtxThreadPool();

// A new, empty group on the pool; the not-initialised assertion when there is no pool.
TRef<IAsyncCallGroup> CreateTaskGroup();

// The pool, or null when none exists.
std::shared_ptr<TMtxThreadPool> GlobalThreadPool();

} // namespace voralin
