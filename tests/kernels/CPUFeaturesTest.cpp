/*
 * Tests how raw processor identification bits become decisions about usable instruction sets,
 * first on made-up bits and then on the running machine. Each table row goes through the five
 * predicates as its own test, so processors and operating systems that are not at hand can be
 * described by their bits. On x86 builds, further tests read the real bits, compare the resulting
 * answers with the compiler's built-ins, and pin a worker thread to one processor after another to
 * compare the processor numbers it sees.
 */
#include "voralin/kernels/CPUFeatures.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cctype>
#include <set>
#include <string>
#include <thread>

namespace voralin {
namespace {

constexpr uint32_t kSSE3 = 1u << 0;
constexpr uint32_t kFMA = 1u << 12;
constexpr uint32_t kOSXSAVE = 1u << 27;
constexpr uint32_t kAVX = 1u << 28;
constexpr uint32_t kRDRAND = 1u << 30;
// Every leaf 1 bit used here, so a row can take away a single one, as kAll & ~kFMA does, and leave
// the others set.
constexpr uint32_t kAll = kSSE3 | kFMA | kOSXSAVE | kAVX | kRDRAND;
// Leaf 7 EBX: AVX512F, AVX512DQ, AVX512VL.
constexpr uint32_t kAVX512F = 1u << 16, kAVX512DQ = 1u << 17, kAVX512VL = 1u << 31;
// All three bits are required together: the rows that drop only VL or only DQ expect AVX-512 to be
// refused.
constexpr uint32_t kAVX512 = kAVX512F | kAVX512DQ | kAVX512VL;
// XCR0 with the SSE, AVX, opmask and both ZMM upper states.
constexpr uint64_t kZMMState = 0xE7;

struct TFeatureCase {
    const char* name;
    TCPUFeatureBits bits;
    // Only avx512 has a default, so a row with four expected values also states that AVX-512 must
    // be refused.
    bool sse3, avx, fma, rdrand, avx512 = false;
};

// The fourth value in bits is XCR0. With 0x3 the AVX state (bit 2) is absent, so AVX and FMA fall
// away while SSE3 and RDRAND stay; 0x6 is enough although bit 0 is clear. 0x67 lacks bit 7 and
// 0xC7 lacks bit 5, and either gap rules out AVX-512 alone. The highest leaf matters too: 0
// refuses AVX, 6 allows AVX but not AVX-512.
const TFeatureCase kFeatureCases[] = {
    {"everything", {true, 13, kAll, 0x7}, true, true, true, true},
    {"no identification instruction", {false, 13, kAll, 0x7}, false, false, false, false},
    {"nothing", {true, 13, 0, 0}, false, false, false, false},
    {"SSE3 only", {true, 13, kSSE3, 0}, true, false, false, false},
    {"RDRAND only", {true, 13, kRDRAND, 0}, false, false, false, true},
    {"AVX bit without OSXSAVE", {true, 13, kAVX | kFMA | kSSE3, 0x7}, true, false, false, false},
    {"OS saves SSE state only", {true, 13, kAll, 0x3}, true, false, false, true},
    {"OS saves AVX state only", {true, 13, kAll, 0x5}, true, false, false, true},
    {"exactly SSE and AVX state", {true, 13, kAll, 0x6}, true, true, true, true},
    {"AVX without FMA", {true, 13, kAVX | kOSXSAVE | kSSE3, 0x7}, true, true, false, false},
    // The OS test reads the AVX bit too, so an FMA bit alone does not make FMA usable.
    {"FMA bit without AVX bit",
     {true, 13, kFMA | kOSXSAVE | kSSE3, 0x7},
     true,
     false,
     false,
     false},
    {"highest leaf 0", {true, 0, kAll, 0x7}, true, false, false, true},
    {"AVX-512 with ZMM state", {true, 13, kAll, kZMMState, kAVX512}, true, true, true, true, true},
    {"AVX-512 without upper ZMM16-31 state",
     {true, 13, kAll, 0x67, kAVX512},
     true,
     true,
     true,
     true,
     false},
    {"AVX-512 without opmask state", {true, 13, kAll, 0xC7, kAVX512}, true, true, true, true},
    {"AVX-512 without VL",
     {true, 13, kAll, kZMMState, kAVX512F | kAVX512DQ},
     true,
     true,
     true,
     true},
    {"AVX-512 without DQ",
     {true, 13, kAll, kZMMState, kAVX512F | kAVX512VL},
     true,
     true,
     true,
     true},
    {"AVX-512 without FMA",
     {true, 13, kAll & ~kFMA, kZMMState, kAVX512},
     true,
     true,
     false,
     true,
     false},
    {"AVX-512 bits below leaf 7", {true, 6, kAll, kZMMState, kAVX512}, true, true, true, true},
};

class FeatureDecision : public ::testing::TestWithParam<TFeatureCase> {};

TEST_P(FeatureDecision, FollowsTheIdentificationBits) {
    const TFeatureCase& c = GetParam();
    EXPECT_EQ(SSE3Supported(c.bits), c.sse3);
    EXPECT_EQ(AVXSupported(c.bits), c.avx);
    EXPECT_EQ(FMASupported(c.bits), c.fma);
    EXPECT_EQ(RDRANDSupported(c.bits), c.rdrand);
    EXPECT_EQ(AVX512Supported(c.bits), c.avx512);
}

INSTANTIATE_TEST_SUITE_P(Bits, FeatureDecision, ::testing::ValuesIn(kFeatureCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, so two rows must differ in more
                             // than punctuation.
                             std::string n = info.param.name;
                             // The cast keeps std::isalnum defined where char is signed and holds
                             // a negative value.
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

#if defined(__x86_64__) || defined(__i386__)

// The compiler's own run-time detection (which also checks XCR0 for AVX and FMA) is an
// independent reference for this machine.
TEST(CPUFeatures, AgreeWithTheCompilersDetectionOnThisMachine) {
    __builtin_cpu_init();
    EXPECT_EQ(IsSSE3Present(), __builtin_cpu_supports("sse3") != 0);
    EXPECT_EQ(IsAVXPresent(), __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(IsFMAPresent(), __builtin_cpu_supports("fma") != 0);
    EXPECT_EQ(IsHardwareRNDSupport(), __builtin_cpu_supports("rdrnd") != 0);
    // FMA is part of the expected answer because AVX512Supported refuses a processor without it,
    // as the table row without FMA demands.
    EXPECT_EQ(IsAVX512Present(),
              __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                  __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("fma"));
}

TEST(CPUFeatures, ReadBitsAreThoseTheTestsUse) {
    const TCPUFeatureBits bits = ReadCPUFeatureBits();
    EXPECT_TRUE(bits.hasCPUID);
    EXPECT_GE(bits.maxLeaf, 1u);
    // XCR0 is read only when the operating system enabled XSAVE; x87 state (bit 0) is then
    // always part of it.
    if (bits.leaf1ECX & kOSXSAVE)
        EXPECT_EQ(bits.xcr0 & 1u, 1u);
    else
        EXPECT_EQ(bits.xcr0, 0u);
}

// Initial APIC ids are distinct per logical processor; pinning the thread to each processor in
// turn must show as many distinct numbers as processors (up to the 8-bit field's 256).
TEST(CPUFeatures, CurrentProcessorNumberDistinguishesProcessors) {
    cpu_set_t allowed;
    // Process id 0 means the calling thread. The mask limits the loop below to processors this
    // thread may run on.
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    const int count = CPU_COUNT(&allowed);
    if (count > 256) GTEST_SKIP() << "more processors than the 8-bit APIC id field";

    std::set<int32_t> ids;
    int pinned = 0;
    // Pinning happens in a thread of its own, so the changed affinity ends with that thread and
    // the test runner keeps its own mask.
    std::thread worker([&] {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            // A processor that refuses the pin is left out of both counts, so the final comparison
            // stays valid.
            if (sched_setaffinity(0, sizeof(one), &one) != 0) continue;
            ++pinned;
            const int32_t id = CurrentProcessorNumber();
            EXPECT_GE(id, 0);
            EXPECT_LE(id, 255);
            ids.insert(id);
        }
    });
    // The worker writes pinned and ids without a lock; they may be read only after the join.
    worker.join();
    if (pinned == 0) GTEST_SKIP() << "the thread cannot be pinned here";
    // The set drops duplicates: eight successful pins with two equal ids would give 7 against 8.
    EXPECT_EQ(static_cast<int>(ids.size()), pinned);
}

#endif

} // namespace
} // namespace voralin
