// Delegates bound to callables, and closures from lambdas for the element-wise methods.
#include "voralin/core/Callbacks.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace voralin {
namespace {

// Never instantiated here; it only serves as a type argument that sets this TMethod apart from
// others with the same signature.
struct TagTest {};
using TReport = TMethod<TagTest, int(int32_t step, const std::string& what)>;

TEST(Callbacks, DelegateOfACapturingLambdaCallsItWithItsState) {
    std::string seen;
    int calls = 0;
    // A named variable, since the delegate binds only to a callable that outlives the expression.
    // Both captures are references, so each call changes the locals above: the counter returns 1,
    // then 2, and the text grows to "a1b2".
    auto report = [&](int32_t step, const std::string& what) {
        seen.append(what).append(std::to_string(step));
        return ++calls;
    };
    TReport r = TReport::Of(report);
    ASSERT_TRUE(r.Assigned());
    EXPECT_EQ(r(1, "a"), 1);
    EXPECT_EQ(r(2, "b"), 2);
    EXPECT_EQ(seen, "a1b2");
}

TEST(Callbacks, DelegateOfAStdFunctionAndOfAConstCallable) {
    std::function<int(int32_t, const std::string&)> f = [](int32_t s, const std::string& w) {
        return s * int(w.size());
    };
    EXPECT_EQ(TReport::Of(f)(3, "abcd"), 12);
    // Being const, this checks that binding needs no mutable access to the callable.
    const auto twice = [](int32_t s, const std::string&) { return 2 * s; };
    EXPECT_EQ(TReport::Of(twice)(21, ""), 42);
}

// A temporary would dangle in the delegate: Of refuses it at compile time.
template <typename F>
concept CanBindTemporary = requires(F f) {
    // std::move makes the argument an rvalue. Inside a requires expression a refused call yields
    // false instead of a compile error, which the static_assert below can then test.
    TReport::Of(std::move(f));
};
static_assert(!CanBindTemporary<std::function<int(int32_t, const std::string&)>>);

TEST(Callbacks, ElementClosureTakesTheKindTheLambdaFits) {
    double scale = 3.0;
    // The lambda's parameter list picks the closure type: a lone double& gives the value-only
    // kind, while the longer list further down gives the one with position.
    auto valueOnly = ElementClosureOf([scale](double& v) { v *= scale; });
    static_assert(std::is_same_v<decltype(valueOnly), TMatrixFuncRef>);
    double v = 2.0;
    (*valueOnly)(v);
    EXPECT_EQ(v, 6.0);

    auto positioned = ElementClosureOf(
        [](double& value, const PDouble, int32_t, int32_t x, int32_t y) { value = x + 10 * y; });
    static_assert(std::is_same_v<decltype(positioned), TMatrixMtxRefFuncRef>);
    (*positioned)(v, nullptr, 8, 2, 3);
    // The old value 6 is overwritten from the position alone: x = 2 and y = 3 give 2 + 10 * 3 =
    // 32.
    EXPECT_EQ(v, 32.0);
    // The library's own kinds keep their overloads.
    static_assert(!TElementCallable<TMatrixFunc>);
    static_assert(!TElementCallable<TMatrixFuncRef>);
    static_assert(!TElementCallable<TMatrixObjFunc>);
}

} // namespace
} // namespace voralin
