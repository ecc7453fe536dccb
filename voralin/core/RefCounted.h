// Intrusive reference counting: the one base of every counted object and the handle that holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace voralin {

// The count starts at 0; the first handle makes it 1 and the last handle deletes the object.
class TRefCountedObject {
public:
    TRefCountedObject() = default;
    TRefCountedObject(const TRefCountedObject&) : fRefCount(0) {}
    TRefCountedObject& operator=(const TRefCountedObject&) { return *this; }
    virtual ~TRefCountedObject() = default;

    int32_t AddRef() noexcept { return fRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t Release() noexcept {
        const int32_t left = fRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }
    int32_t RefCount() const noexcept { return fRefCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> fRefCount{0};
};

// Handle to a counted object (or to an interface class derived from it).
template <typename T>
class TRef {
public:
    TRef() noexcept = default;
    TRef(std::nullptr_t) noexcept {}
    explicit TRef(T* obj) noexcept : fObj(obj) {
        if (fObj) fObj->AddRef();
    }
    TRef(const TRef& other) noexcept : TRef(other.fObj) {}
    TRef(TRef&& other) noexcept : fObj(std::exchange(other.fObj, nullptr)) {}
    // Upcasts only: a TRef<Base> never turns into a TRef<Derived> silently.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    TRef(const TRef<U>& other) noexcept : TRef(static_cast<T*>(other.get())) {}
    ~TRef() { reset(); }

    TRef& operator=(const TRef& other) noexcept {
        TRef(other).swap(*this);
        return *this;
    }
    TRef& operator=(TRef&& other) noexcept {
        TRef(std::move(other)).swap(*this);
        return *this;
    }
    TRef& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    void reset() noexcept {
        if (T* old = std::exchange(fObj, nullptr)) old->Release();
    }
    void swap(TRef& other) noexcept { std::swap(fObj, other.fObj); }

    T* get() const noexcept { return fObj; }
    T* operator->() const noexcept { return fObj; }
    T& operator*() const noexcept { return *fObj; }
    explicit operator bool() const noexcept { return fObj != nullptr; }
    friend bool operator==(const TRef& a, const TRef& b) noexcept { return a.fObj == b.fObj; }
    friend bool operator==(const TRef& a, std::nullptr_t) noexcept { return a.fObj == nullptr; }

private:
    T* fObj = nullptr;
};

} // namespace voralin
