/*
 * Tests the buffered engine that draws 32-bit values from the operating system, mostly through
 * byte sources supplied by the tests. The engine reads 4000 bytes at a time, hands the words out
 * in order, and reads again when they run out or Init is called. A source returns 0 for success or
 * an error number, which the engine raises as std::system_error. The tests on the real source can
 * check only statistical properties.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

#include "voralin/random/winRandomGen.h"

using namespace voralin;

namespace {

// A byte source that writes a running counter and records every call.
struct CountingSource {
    int calls = 0;
    uint32_t next = 1;
    std::vector<std::size_t> lengths;

    // The returned function keeps a pointer to this object, so the source must outlive the engine
    // that uses it.
    TOsRandomBytes Reader() {
        return [this](void* buf, std::size_t len) {
            ++calls;
            lengths.push_back(len);
            auto* p = static_cast<uint32_t*>(buf);
            for (std::size_t i = 0; i < len / sizeof(uint32_t); ++i)
                p[i] = next++;
            return 0;
        };
    }
};

} // namespace

TEST(WinRndEngine, BuffersOneFillAndRefillsOnThe1001stValue) {
    CountingSource src;
    TWinRndEngine eng(src.Reader());
    EXPECT_EQ(src.calls, 0) << "a fresh engine must not read yet";

    // One fill of 4000 bytes holds 1000 four-byte values.
    for (uint32_t i = 1; i <= 1000; ++i)
        ASSERT_EQ(eng.Random(), i);
    EXPECT_EQ(src.calls, 1);
    ASSERT_EQ(src.lengths.size(), 1u);
    EXPECT_EQ(src.lengths[0], 4000u);

    EXPECT_EQ(eng.Random(), 1001u);
    EXPECT_EQ(src.calls, 2);
}

TEST(WinRndEngine, InitDiscardsTheRestWhateverTheSeed) {
    for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        CountingSource src;
        TWinRndEngine eng(src.Reader());
        EXPECT_EQ(eng.Random(), 1u);
        EXPECT_EQ(eng.Random(), 2u);
        eng.Init(seed);
        // Init reads at once instead of waiting for the next draw. The 998 values left are
        // dropped, so 1001 follows.
        EXPECT_EQ(src.calls, 2);
        EXPECT_EQ(eng.Random(), 1001u) << "seed " << seed;
    }
}

TEST(WinRndEngine, FailingSourceRaisesTheSystemErrorAndRetriesNextTime) {
    bool fail = true;
    int calls = 0;
    TWinRndEngine eng([&](void* buf, std::size_t len) {
        ++calls;
        if (fail) return EIO;
        std::memset(buf, 0xAB, len);
        return 0;
    });

    try {
        eng.Random();
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EIO);
        EXPECT_EQ(e.code().category(), std::system_category());
        EXPECT_NE(std::string(e.what()).find(std::strerror(EIO)), std::string::npos) << e.what();
    }
    // Init fails as well, because it fills the buffer itself.
    EXPECT_THROW(eng.Init(0), std::system_error);

    // The failed fills must not leave values behind that could be handed out.
    fail = false;
    EXPECT_EQ(eng.Random(), 0xABABABABu);
    // Two failed reads and one good one.
    EXPECT_EQ(calls, 3);
}

TEST(WinRndEngine, OperatingSystemSourceGivesVaryingValues) {
    TWinRndEngine eng;
    std::set<uint32_t> seen;
    uint32_t orAll = 0, andAll = 0xFFFFFFFFu;
    // 3000 values cross two refills.
    for (int i = 0; i < 3000; ++i) {
        uint32_t v = eng.Random();
        seen.insert(v);
        orAll |= v;
        andAll &= v;
    }
    // 3000 uniform 32-bit values collide with probability ~1e-3 per pair set; allow a few.
    EXPECT_GT(seen.size(), 2990u);
    EXPECT_EQ(orAll, 0xFFFFFFFFu) << "some bit never set";
    EXPECT_EQ(andAll, 0u) << "some bit never cleared";
}

TEST(WinRndEngine, TwoEnginesDrawDifferentStreams) {
    InitRandLib();
    InitRandLib(); // a second call keeps the chosen source
    TWinRndEngine a, b;
    int equal = 0;
    for (int i = 0; i < 64; ++i)
        equal += a.Random() == b.Random();
    // A few chance matches are tolerated; identical streams would give 64.
    EXPECT_LT(equal, 4);
}
