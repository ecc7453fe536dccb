// Callback kinds: routines bound to an object (delegates) and reference-counted closures.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

#include "voralin/core/RefCounted.h"

namespace voralin {

using PDouble = double*;

// A routine bound to an object: object pointer plus a thunk that calls the member function.
// The Tag keeps callback kinds with equal signatures distinct types.
template <typename Tag, typename Sig>
class TMethod;

// The delegate proper, for a routine returning R and taking Args.
template <typename Tag, typename R, typename... Args>
class TMethod<Tag, R(Args...)> {
public:
    TMethod() noexcept = default;

    // TMethod<...>::Bind<&C::Member>(obj)
    template <auto Member, typename C>
    static TMethod Bind(C* obj) noexcept {
        TMethod m;
        m.fObj = obj;
        m.fCall = [](void* o, Args... args) -> R {
            return (static_cast<C*>(o)->*Member)(std::forward<Args>(args)...);
        };
        return m;
    }

    // TMethod<...>::Of(callable): any callable object, a lambda with captures among them, that
    // the caller keeps alive as long as the delegate is set (as with Bind's object). A
    // temporary would be gone before the first call, so it is refused at compile time.
    template <typename F>
    requires std::is_invocable_r_v<R, F&, Args...>
    static TMethod Of(F& callable) noexcept {
        TMethod m;
        m.fObj = const_cast<void*>(static_cast<const void*>(&callable));
        m.fCall = [](void* o, Args... args) -> R {
            return (*static_cast<F*>(o))(std::forward<Args>(args)...);
        };
        return m;
    }
    template <typename F>
    static TMethod Of(F&& callable) requires(!std::is_lvalue_reference_v<F>) = delete;

    R operator()(Args... args) const { return fCall(fObj, std::forward<Args>(args)...); }
    bool Assigned() const noexcept { return fCall != nullptr; }
    explicit operator bool() const noexcept { return Assigned(); }
    void* Obj() const noexcept { return fObj; }

private:
    void* fObj = nullptr;
    R (*fCall)(void*, Args...) = nullptr;
};

// A reference-counted closure; the handle kinds below keep it alive while it runs.
template <typename Tag, typename Sig>
class TClosure : public TRefCountedObject {
public:
    explicit TClosure(std::function<Sig> fn) : fFn(std::move(fn)) {}
    template <typename... Args>
    decltype(auto) operator()(Args&&... args) const {
        return fFn(std::forward<Args>(args)...);
    }

private:
    std::function<Sig> fFn;
};

// The handle kind of a closure callback: copies share one closure.
template <typename Tag, typename Sig>
class TClosureRef : public TRef<TClosure<Tag, Sig>> {
public:
    using TRef<TClosure<Tag, Sig>>::TRef;
    TClosureRef() = default;
    // Wraps any callable in a fresh counted closure.
    template <typename F>
    static TClosureRef Make(F&& fn) {
        return TClosureRef(new TClosure<Tag, Sig>(std::function<Sig>(std::forward<F>(fn))));
    }
};

struct TagObjFunc {};
struct TagMtxRefObjFunc {};
struct TagFuncRef {};
struct TagMtxRefFuncRef {};
struct TagLinEquProgress {};
struct TagMtxProgress {};

// Element callbacks: value only, or value plus the block start, line width, column and row.
using TMatrixFunc = void (*)(double& Value);
using TMatrixObjFunc = TMethod<TagObjFunc, void(double& Value)>;
using TMatrixMtxRefFunc = void (*)(double& Value, const PDouble data, int32_t LineWidth, int32_t x,
                                   int32_t y);
using TMatrixMtxRefObjFunc =
    TMethod<TagMtxRefObjFunc,
            void(double& Value, const PDouble data, int32_t LineWidth, int32_t x, int32_t y)>;
using TMatrixFuncRef = TClosureRef<TagFuncRef, void(double& Value)>;
using TMatrixMtxRefFuncRef =
    TClosureRef<TagMtxRefFuncRef,
                void(double& Value, const PDouble data, int32_t LineWidth, int32_t x, int32_t y)>;

// A callable for the element-wise methods that is none of the kinds above (a lambda with
// captures, a std::function), and the closure it is run as: the value-only kind when it takes
// (double&), else the kind with the block's position.
template <typename F>
concept TElementCallable =
    !std::is_same_v<std::decay_t<F>, TMatrixFunc> &&
    !std::is_same_v<std::decay_t<F>, TMatrixObjFunc> &&
    !std::is_same_v<std::decay_t<F>, TMatrixMtxRefFunc> &&
    !std::is_same_v<std::decay_t<F>, TMatrixMtxRefObjFunc> &&
    !std::is_same_v<std::decay_t<F>, TMatrixFuncRef> &&
    !std::is_same_v<std::decay_t<F>, TMatrixMtxRefFuncRef> &&
    (std::is_invocable_v<F&, double&> ||
     std::is_invocable_v<F&, double&, const PDouble, int32_t, int32_t, int32_t>);

template <TElementCallable F>
auto ElementClosureOf(F&& func) {
    if constexpr (std::is_invocable_v<F&, double&>)
        return TMatrixFuncRef::Make(std::forward<F>(func));
    else
        return TMatrixMtxRefFuncRef::Make(std::forward<F>(func));
}

// Progress callbacks: percentage 0..100; the PCA form also passes the sender.
using TLinEquProgress = TMethod<TagLinEquProgress, void(int32_t Progress)>;
using TMtxProgress = TMethod<TagMtxProgress, void(void* Sender, int32_t Progress)>;

} // namespace voralin
