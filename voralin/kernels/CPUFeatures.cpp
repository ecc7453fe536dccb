#include "voralin/kernels/CPUFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#define VORALIN_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace voralin {

namespace {

constexpr uint32_t kECXSSE3 = 1u << 0;
constexpr uint32_t kECXFMA = 1u << 12;
constexpr uint32_t kECXOSXSAVE = 1u << 27;
constexpr uint32_t kECXAVX = 1u << 28;
constexpr uint32_t kECXRDRAND = 1u << 30;
// XCR0 bits 1 and 2: the operating system saves the SSE and the AVX register state.
constexpr uint64_t kXCR0SSEAndAVX = 0x6;
// XCR0 bits 5, 6 and 7: the opmask registers, the upper halves of ZMM0-15 and ZMM16-31.
constexpr uint64_t kXCR0AVX512State = 0xE0;
// Leaf 7 EBX: AVX512F (16), AVX512DQ (17), AVX512VL (31).
constexpr uint32_t kEBXAVX512FDQVL = (1u << 16) | (1u << 17) | (1u << 31);

bool HasBits(uint32_t value, uint32_t mask) {
    return (value & mask) == mask;
}

// The processor has AVX and the operating system saves its register state: the common part of
// the AVX and FMA tests. XGETBV faults when OSXSAVE is clear; ReadCPUFeatureBits reads XCR0 only
// after seeing OSXSAVE, so no fault guard is needed.
bool OSSavesAVXState(const TCPUFeatureBits& bits) {
    return bits.maxLeaf > 0 && HasBits(bits.leaf1ECX, kECXOSXSAVE | kECXAVX) &&
           (bits.xcr0 & kXCR0SSEAndAVX) == kXCR0SSEAndAVX;
}

#ifdef VORALIN_X86
bool HasCPUID() {
#if defined(__x86_64__)
    // Every x86-64 processor has CPUID; toggling the flags register's bit 21 matters on i386 only.
    return true;
#else
    return __get_cpuid_max(0, nullptr) != 0; // toggles EFLAGS.ID and answers 0 without CPUID
#endif
}

// Compiled for XSAVE alone so that baseline code never contains the instruction.
__attribute__((target("xsave"), noinline)) uint64_t ReadXCR0() {
    return _xgetbv(0);
}
#endif

} // namespace

TCPUFeatureBits ReadCPUFeatureBits() {
    TCPUFeatureBits bits;
#ifdef VORALIN_X86
    if (!HasCPUID()) return bits;
    bits.hasCPUID = true;
    bits.maxLeaf = __get_cpuid_max(0, nullptr);
    if (bits.maxLeaf >= 1) {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        __cpuid(1, eax, ebx, ecx, edx);
        bits.leaf1ECX = ecx;
    }
    if (bits.maxLeaf >= 7) {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        bits.leaf7EBX = ebx;
    }
    if (HasBits(bits.leaf1ECX, kECXOSXSAVE)) bits.xcr0 = ReadXCR0();
#endif
    return bits;
}

bool SSE3Supported(const TCPUFeatureBits& bits) {
    return bits.hasCPUID && HasBits(bits.leaf1ECX, kECXSSE3);
}

bool AVXSupported(const TCPUFeatureBits& bits) {
    return bits.hasCPUID && OSSavesAVXState(bits);
}

bool FMASupported(const TCPUFeatureBits& bits) {
    return bits.hasCPUID && HasBits(bits.leaf1ECX, kECXFMA) && OSSavesAVXState(bits);
}

bool AVX512Supported(const TCPUFeatureBits& bits) {
    return FMASupported(bits) && bits.maxLeaf >= 7 && HasBits(bits.leaf7EBX, kEBXAVX512FDQVL) &&
           (bits.xcr0 & kXCR0AVX512State) == kXCR0AVX512State;
}

bool RDRANDSupported(const TCPUFeatureBits& bits) {
    return bits.hasCPUID && HasBits(bits.leaf1ECX, kECXRDRAND);
}

bool IsSSE3Present() {
    return SSE3Supported(ReadCPUFeatureBits());
}
bool IsAVXPresent() {
    return AVXSupported(ReadCPUFeatureBits());
}
bool IsFMAPresent() {
    return FMASupported(ReadCPUFeatureBits());
}
bool IsAVX512Present() {
    return AVX512Supported(ReadCPUFeatureBits());
}
bool IsHardwareRNDSupport() {
    return RDRANDSupported(ReadCPUFeatureBits());
}

int32_t CurrentProcessorNumber() {
#ifdef VORALIN_X86
    if (!HasCPUID() || __get_cpuid_max(0, nullptr) < 1) return 0;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    return static_cast<int32_t>(ebx >> 24);
#else
    return 0;
#endif
}

} // namespace voralin
