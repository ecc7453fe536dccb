// Processor counts, computed once before any other code of the library runs.
#pragma once

#include <cstdint>

namespace voralin {

// Logical processors the process may run on, at most 64.
extern int32_t numCPUCores;
// Physical cores among them; numCPUCores when the count is not available (equality with
// numCPUCores therefore also means: no two logical processors share a core).
extern int32_t numPhysCores;
// min(physical cores, 3); 0 when the count is not available.
extern int32_t numPhysCoresMax3;

inline constexpr int32_t cMaxCPUCores = 64;

// The three processor counts, as derived from what the operating system reports.
struct TCPUCoreCounts {
    int32_t numCPUCores;
    int32_t numPhysCores;
    int32_t numPhysCoresMax3;
};

// The three values from the operating system's logical processor count and the physical core
// count (0 when it could not be read).
TCPUCoreCounts DeriveCPUCoreCounts(int32_t logicalProcessors, int32_t physicalCores);

// Logical processors in the process's affinity set (the online count when that is unreadable),
// not capped.
int32_t SystemProcessorCount();

// Distinct (package, core) pairs of the given logical processors, read from
// <cpuRoot>/cpu<i>/topology/{physical_package_id,core_id}; 0 when any of them is unreadable.
int32_t CountPhysicalCores(const char* cpuRoot, const int32_t* cpus, int32_t numCpus);

// The physical cores among the processors of the affinity set, from the system's topology
// (0 when unreadable).
int32_t SystemPhysicalCoreCount();

} // namespace voralin
