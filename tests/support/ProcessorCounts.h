// Sets the processor counts the threaded routines read, for the life of the object.
#pragma once

#include <cstdint>

#include "voralin/kernels/winCPUInfo.h"

namespace voralin::testing {

class TProcessorCounts {
public:
    // physMax3 < 0 leaves numPhysCoresMax3 as it is.
    TProcessorCounts(int32_t logical, int32_t physical, int32_t physMax3 = -1)
        : fLogical(numCPUCores), fPhysical(numPhysCores), fPhysMax3(numPhysCoresMax3) {
        numCPUCores = logical;
        numPhysCores = physical;
        if (physMax3 >= 0) numPhysCoresMax3 = physMax3;
    }
    ~TProcessorCounts() {
        numCPUCores = fLogical;
        numPhysCores = fPhysical;
        numPhysCoresMax3 = fPhysMax3;
    }
    TProcessorCounts(const TProcessorCounts&) = delete;
    TProcessorCounts& operator=(const TProcessorCounts&) = delete;

private:
    int32_t fLogical, fPhysical, fPhysMax3;
};

} // namespace voralin::testing
