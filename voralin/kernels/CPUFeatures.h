// Instruction-set tests (processor identification, XCR0) and the caller's processor number.
#pragma once

#include <cstdint>

namespace voralin {

bool IsSSE3Present();             // leaf 1 ECX bit 0
bool IsAVXPresent();              // AVX and OS-saved AVX state
bool IsFMAPresent();              // FMA and OS-saved AVX state
bool IsHardwareRNDSupport();      // RDRAND, leaf 1 ECX bit 30
int32_t CurrentProcessorNumber(); // initial APIC id of the executing processor (leaf 1 EBX 24..31)

} // namespace voralin
