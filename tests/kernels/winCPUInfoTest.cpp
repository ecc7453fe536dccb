/*
 * Checks how processor counts are derived and read. A table of logical and physical counts goes
 * through DeriveCPUCoreCounts, a temporary directory tree stands in for sysfs so
 * CountPhysicalCores can be given chosen topologies, and the library's globals are compared with
 * values recomputed on the running machine. Two namespace-scope constants copy those globals
 * during static initialization, and the last test compares the copies with the later values.
 */
#include "voralin/kernels/winCPUInfo.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace voralin {
namespace {

// What the library's own dynamic initializers would see: this one runs in the same phase.
const int32_t gCPUCoresAtStaticInit = numCPUCores;
const int32_t gPhysCoresAtStaticInit = numPhysCores;

struct TCountCase {
    const char* name;
    int32_t logical, physical;
    TCPUCoreCounts want;
};

// A physical count of 0 means unknown: {100, 0} expects the logical count cut to 64, the physical
// count to fall back to that 64, and a max-3 value of 0, not 3.
const TCountCase kCountCases[] = {
    {"SMTEightOnFour", 8, 4, {8, 4, 3}},
    {"NoSMT", 6, 6, {6, 6, 3}},
    {"TwoCores", 2, 2, {2, 2, 2}},
    {"OneCore", 1, 1, {1, 1, 1}},
    {"LogicalCappedAt64", 128, 64, {64, 64, 3}},
    {"CoreCountMissing", 8, 0, {8, 8, 0}},
    {"CoreCountMissingManyLogical", 100, 0, {64, 64, 0}},
    {"NoLogicalCountKeepsOne", 0, 0, {1, 1, 0}},
};

class CoreCounts : public ::testing::TestWithParam<TCountCase> {};

TEST_P(CoreCounts, KeepLimitsAndFallbacks) {
    const TCountCase& c = GetParam();
    const TCPUCoreCounts got = DeriveCPUCoreCounts(c.logical, c.physical);
    EXPECT_EQ(got.numCPUCores, c.want.numCPUCores);
    EXPECT_EQ(got.numPhysCores, c.want.numPhysCores);
    EXPECT_EQ(got.numPhysCoresMax3, c.want.numPhysCoresMax3);
}

INSTANTIATE_TEST_SUITE_P(Machines, CoreCounts, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A fake /sys/devices/system/cpu with the given (package, core) per logical processor;
// a negative package leaves that processor's topology out.
class FakeCpuTree : public ::testing::Test {
protected:
    void Make(const std::vector<std::pair<int, int>>& topology) {
        // mkdtemp overwrites the X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/voralin-cpuXXXXXX";
        // A failure here returns from Make only, leaving fRoot empty, which TearDown checks before
        // deleting.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        fRoot = tmpl;
        for (size_t i = 0; i < topology.size(); ++i) {
            // Skipping keeps the index, so later processors retain their own cpu numbers.
            if (topology[i].first < 0) continue;
            const auto dir = fRoot / ("cpu" + std::to_string(i)) / "topology";
            std::filesystem::create_directories(dir);
            std::ofstream(dir / "physical_package_id") << topology[i].first << "\n";
            std::ofstream(dir / "core_id") << topology[i].second << "\n";
        }
    }
    int32_t Count(std::vector<int32_t> cpus) {
        return CountPhysicalCores(fRoot.c_str(), cpus.data(), static_cast<int32_t>(cpus.size()));
    }
    void TearDown() override {
        if (!fRoot.empty()) std::filesystem::remove_all(fRoot);
    }
    std::filesystem::path fRoot;
};

TEST_F(FakeCpuTree, CountsDistinctPackageCorePairs) {
    // Two packages with the same core numbers, two hardware threads per core.
    Make({{0, 0}, {0, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 0}, {1, 1}, {1, 1}});
    // Core ids alone would give 2; paired with the package they give 4.
    EXPECT_EQ(Count({0, 1, 2, 3, 4, 5, 6, 7}), 4);
    // Only the processors the process may run on count.
    EXPECT_EQ(Count({0, 1, 2}), 2);
    EXPECT_EQ(Count({0, 1}), 1);
}

TEST_F(FakeCpuTree, UnreadableTopologyGivesZero) {
    Make({{0, 0}, {-1, 0}, {0, 1}});
    EXPECT_EQ(Count({0, 2}), 2);
    // One processor without topology turns the whole result into 0 instead of the partial count 2.
    EXPECT_EQ(Count({0, 1, 2}), 0);
    EXPECT_EQ(Count({5}), 0);
    // The temporary stream truncates the file and closes at the end of the statement, so Count
    // reads the new text.
    std::ofstream(fRoot / "cpu0" / "topology" / "core_id") << "garbage\n";
    EXPECT_EQ(Count({0}), 0);
}

TEST(CPUInfo, GlobalsComeFromThisMachine) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    // The expected count is the size of the affinity mask, not the number of installed processors.
    EXPECT_EQ(SystemProcessorCount(), CPU_COUNT(&set));
    const TCPUCoreCounts want =
        DeriveCPUCoreCounts(SystemProcessorCount(), SystemPhysicalCoreCount());
    EXPECT_EQ(numCPUCores, want.numCPUCores);
    EXPECT_EQ(numPhysCores, want.numPhysCores);
    EXPECT_EQ(numPhysCoresMax3, want.numPhysCoresMax3);
    EXPECT_LE(numPhysCores, numCPUCores);
}

TEST(CPUInfo, SetBeforeOrdinaryStaticInitializers) {
    // Initialization order across translation units is unspecified, so a global set by an ordinary
    // dynamic initializer could still have been zero when copied.
    EXPECT_EQ(gCPUCoresAtStaticInit, numCPUCores);
    EXPECT_EQ(gPhysCoresAtStaticInit, numPhysCores);
}

} // namespace
} // namespace voralin
