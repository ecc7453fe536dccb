// The case tables the decomposition tests share: shapes, panel sizes, matrix kinds, and a loop
// over the kernel families this machine binds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/DenseRef.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin::testing {

// Runs body once per kernel family the machine binds, then restores the start-up binding.
template <class F>
void ForEachFamily(F&& body) {
    for (TCPUInstrSet set : {isGeneric, isSSE, isAVX, isFMA, isAVX512}) {
        InitMathFunctions(set, false);
        if (CurrentInstrSet() != set) continue;
        SCOPED_TRACE("family " + std::to_string(int(set)));
        body();
    }
    InitMathFunctions(BestInstrSet(), false);
}

struct TShapeCase {
    int32_t w, h;
};

// Test-name suffix "WxH" for tables of shapes.
struct TShapeName {
    std::string operator()(const ::testing::TestParamInfo<TShapeCase>& info) const {
        return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
    }
};

// Unblocked, the smallest panel, the default and one wider than every test matrix.
inline constexpr int32_t kTestPanels[] = {1, 2, 24, 200};
inline constexpr TTestMatrixKind kTestKinds[] = {tmRandom, tmRankDeficient, tmHilbert, tmHuge,
                                                 tmTiny};

} // namespace voralin::testing
