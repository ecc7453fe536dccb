#include "voralin/kernels/winCPUInfo.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace voralin {

int32_t numCPUCores = 1;
int32_t numPhysCores = 1;
int32_t numPhysCoresMax3 = 0;

namespace {

constexpr int32_t cMaxPhysCoresForMedians = 3;
constexpr const char* cSysCpuRoot = "/sys/devices/system/cpu";

// Reads one non-negative decimal from a small sysfs file; false when absent or malformed.
bool ReadTopologyValue(const char* cpuRoot, int32_t cpu, const char* name, long& value) {
    char path[512];
    const int len = std::snprintf(path, sizeof(path), "%s/cpu%d/topology/%s", cpuRoot,
                                  static_cast<int>(cpu), name);
    if (len < 0 || len >= static_cast<int>(sizeof(path))) return false;
    std::FILE* f = std::fopen(path, "r");
    if (!f) return false;
    const bool ok = std::fscanf(f, "%ld", &value) == 1 && value >= 0;
    std::fclose(f);
    return ok;
}

// The logical processors in the affinity set; empty when it cannot be read.
std::vector<int32_t> AffinityProcessors() {
    std::vector<int32_t> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
    for (int32_t i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) cpus.push_back(i);
    return cpus;
}

// Runs before every ordinary dynamic initializer of the program (priority 101 is the first
// available to programs), so no library code ever sees the counts unset.
__attribute__((constructor(101))) void InitCPUCoreCounts() {
    try {
        const TCPUCoreCounts counts =
            DeriveCPUCoreCounts(SystemProcessorCount(), SystemPhysicalCoreCount());
        numCPUCores = counts.numCPUCores;
        numPhysCores = counts.numPhysCores;
        numPhysCoresMax3 = counts.numPhysCoresMax3;
    } catch (...) {
        // Out of memory this early: keep the single-processor defaults.
    }
}

} // namespace

TCPUCoreCounts DeriveCPUCoreCounts(int32_t logicalProcessors, int32_t physicalCores) {
    TCPUCoreCounts c;
    c.numCPUCores = std::clamp(logicalProcessors, 1, cMaxCPUCores);
    const int32_t phys = std::max(physicalCores, 0);
    c.numPhysCoresMax3 = std::min(phys, cMaxPhysCoresForMedians);
    c.numPhysCores = phys == 0 ? c.numCPUCores : phys;
    return c;
}

int32_t SystemProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int32_t>(std::min<long>(online, INT32_MAX)) : 1;
}

int32_t CountPhysicalCores(const char* cpuRoot, const int32_t* cpus, int32_t numCpus) {
    std::set<std::pair<long, long>> cores;
    for (int32_t i = 0; i < numCpus; ++i) {
        long package = 0, core = 0;
        if (!ReadTopologyValue(cpuRoot, cpus[i], "physical_package_id", package) ||
            !ReadTopologyValue(cpuRoot, cpus[i], "core_id", core))
            return 0;
        cores.emplace(package, core);
    }
    return static_cast<int32_t>(cores.size());
}

int32_t SystemPhysicalCoreCount() {
    const std::vector<int32_t> cpus = AffinityProcessors();
    return CountPhysicalCores(cSysCpuRoot, cpus.data(), static_cast<int32_t>(cpus.size()));
}

} // namespace voralin
