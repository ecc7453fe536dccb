// Instruction-set tests (processor identification, XCR0) and the caller's processor number.
#pragma once

#include <cstdint>

namespace voralin {

bool IsSSE3Present();             // leaf 1 ECX bit 0
bool IsAVXPresent();              // AVX and OS-saved AVX state
bool IsFMAPresent();              // FMA and OS-saved AVX state
bool IsAVX512Present();           // AVX-512 F, VL, DQ with FMA and OS-saved ZMM and opmask state
bool IsHardwareRNDSupport();      // RDRAND, leaf 1 ECX bit 30
int32_t CurrentProcessorNumber(); // initial APIC id of the executing processor (leaf 1 EBX 24..31)

// The identification bits the tests above decide on, kept apart from reading them so that the
// decisions hold for any processor, not only the one running.
struct TCPUFeatureBits {
    bool hasCPUID = false; // the identification instruction exists
    uint32_t maxLeaf = 0;  // highest standard leaf
    uint32_t leaf1ECX = 0; // feature bits of leaf 1 (0 when maxLeaf < 1)
    uint64_t xcr0 = 0; // extended control register 0; read only when OSXSAVE (ECX bit 27) is set
    uint32_t leaf7EBX = 0; // structured extended feature bits of leaf 7, subleaf 0 (0 below 7)
};

TCPUFeatureBits ReadCPUFeatureBits();
bool SSE3Supported(const TCPUFeatureBits& bits);
bool AVXSupported(const TCPUFeatureBits& bits);
bool FMASupported(const TCPUFeatureBits& bits);
bool AVX512Supported(const TCPUFeatureBits& bits);
bool RDRANDSupported(const TCPUFeatureBits& bits);

} // namespace voralin
