// The intrusive handle: counting, conversions, and the last handle deleting the object.
#include <gtest/gtest.h>

#include <type_traits>

#include "voralin/core/RefCounted.h"

namespace voralin {
namespace {

// Reports its own destruction through a counter owned by the test, which must outlive the object.
// Counting, rather than setting a flag, would also reveal a second deletion.
struct TBase : TRefCountedObject {
    explicit TBase(int* deleted) : fDeleted(deleted) {}
    ~TBase() override { ++*fDeleted; }
    int* fDeleted;
};
struct TDerived : TBase {
    using TBase::TBase;
};
struct TUnrelated : TRefCountedObject {};

// Upcasts convert; downcasts and unrelated classes do not compile.
static_assert(std::is_constructible_v<TRef<TBase>, TRef<TDerived>>);
// is_convertible covers implicit conversion, while is_constructible also accepts explicit
// construction, so both are checked.
static_assert(std::is_convertible_v<TRef<TDerived>, TRef<TBase>>);
static_assert(!std::is_constructible_v<TRef<TDerived>, TRef<TBase>>);
static_assert(!std::is_convertible_v<TRef<TBase>, TRef<TDerived>>);
static_assert(!std::is_constructible_v<TRef<TUnrelated>, TRef<TBase>>);

TEST(RefCounted, HandlesShareOneCountAndTheLastDeletes) {
    int deleted = 0;
    {
        TRef<TDerived> derived(new TDerived(&deleted));
        EXPECT_EQ(derived->RefCount(), 1);
        // Converting to the base handle adds a reference to the same object, taking the count from
        // 1 to 2.
        TRef<TBase> base = derived;
        EXPECT_EQ(base->RefCount(), 2);
        EXPECT_EQ(base.get(), derived.get());
        derived = nullptr;
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(base->RefCount(), 1);
        // A move hands the reference over: the source becomes empty and the count stays 1.
        TRef<TBase> moved = std::move(base);
        EXPECT_FALSE(base);
        EXPECT_EQ(moved->RefCount(), 1);
    }
    // Leaving the block destroyed the last non-empty handle, moved.
    EXPECT_EQ(deleted, 1);
}

} // namespace
} // namespace voralin
