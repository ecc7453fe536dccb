// Refuses large heap requests for a while, so that a test can show that a routine checks its
// arguments before it allocates: with the cap set, a routine that allocates first fails with
// std::bad_alloc instead of taking gigabytes.
//
// The cap works through replacements of the global operator new and delete. A test program
// that uses it has one source file of its own that defines VORALIN_ALLOCATION_CAP_OPERATORS and
// includes this header, and nothing else (so that no call site sees the operators' bodies).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace voralin::testing {

// The largest request operator new grants; 0 grants everything.
inline std::atomic<std::size_t> gAllocationCap{0};

class TAllocationCap {
public:
    explicit TAllocationCap(std::size_t maxBytes) noexcept { gAllocationCap = maxBytes; }
    ~TAllocationCap() { gAllocationCap = 0; }
    TAllocationCap(const TAllocationCap&) = delete;
    TAllocationCap& operator=(const TAllocationCap&) = delete;
};

} // namespace voralin::testing

#ifdef VORALIN_ALLOCATION_CAP_OPERATORS
void* operator new(std::size_t count) {
    const std::size_t cap = voralin::testing::gAllocationCap.load(std::memory_order_relaxed);
    if (cap != 0 && count > cap) throw std::bad_alloc();
    if (void* p = std::malloc(count != 0 ? count : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif
