// Random operands of a product of a given orientation and shape, in guarded blocks, and the
// single-threaded blocked product they are compared with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/GuardedBlock.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/parallel/ThreadedMatrixOperations.h"

namespace voralin::testing {

inline constexpr double kProductGuard = -31415.9265;

// A rows x cols result with inner length `inner`.
struct TProductShape {
    int32_t inner, rows, cols;
};

inline const char* KindName(TThreadedMultKind kind) {
    return kind == tmAB ? "AB" : kind == tmAtB ? "AtB" : "ABt";
}

class TProductOperands {
public:
    TProductOperands(TThreadedMultKind kind, TProductShape s, uint64_t seed, bool aligned = false)
        : fKind(kind), fShape(s), fA(AWidth(), AHeight(), Layout(aligned)),
          fB(BWidth(), BHeight(), Layout(aligned)), fDest(s.cols, s.rows, Layout(aligned)),
          fRef(s.cols, s.rows, Layout(aligned)) {
        std::mt19937_64 rng(seed);
        fA.Randomize(rng);
        fB.Randomize(rng);
        fDest.Randomize(rng);
        for (int32_t y = 0; y < s.rows; ++y)
            for (int32_t x = 0; x < s.cols; ++x)
                fRef(x, y) = fDest(x, y);
    }

    int32_t AWidth() const { return fKind == tmAtB ? fShape.rows : fShape.inner; }
    int32_t AHeight() const { return fKind == tmAtB ? fShape.inner : fShape.rows; }
    int32_t BWidth() const { return fKind == tmABt ? fShape.inner : fShape.cols; }
    int32_t BHeight() const { return fKind == tmABt ? fShape.cols : fShape.inner; }

    // Calls a product with these operands and dest.
    void Run(TMatrixBlockedMultfunc fn, int32_t bs, TMatrixMultDestOperation op, double* mem) {
        fn(fDest.Start(), fDest.LineWidth(), fA.Start(), fB.Start(), AWidth(), AHeight(), BWidth(),
           BHeight(), fA.LineWidth(), fB.LineWidth(), bs, op, mem);
    }
    // The bound single-threaded blocked product into the reference block.
    void RunReference(int32_t bs, TMatrixMultDestOperation op) {
        const TMathFunctionTable& table = MathFunctions();
        const TMatrixBlockedMultfunc fn = fKind == tmAB    ? table.BlockedMatrixMult
                                          : fKind == tmAtB ? table.BlockedMatrixMultT1
                                                           : table.BlockedMatrixMultT2;
        fn(fRef.Start(), fRef.LineWidth(), fA.Start(), fB.Start(), AWidth(), AHeight(), BWidth(),
           BHeight(), fA.LineWidth(), fB.LineWidth(), bs, op, nullptr);
    }

    // dest equals the reference to rounding: operands lie in [-1, 1], so every result element
    // is a sum of `inner` products bounded by 1 (plus the old dest value).
    ::testing::AssertionResult MatchesReference() {
        const double tol = 8.0 * (fShape.inner + 1) * std::numeric_limits<double>::epsilon();
        for (int32_t y = 0; y < fShape.rows; ++y)
            for (int32_t x = 0; x < fShape.cols; ++x)
                if (!(std::fabs(fDest(x, y) - fRef(x, y)) <= tol))
                    return ::testing::AssertionFailure()
                           << "element (" << x << ", " << y << "): " << fDest(x, y) << " vs "
                           << fRef(x, y);
        if (!fDest.GuardsIntact()) return ::testing::AssertionFailure() << "wrote outside dest";
        return ::testing::AssertionSuccess();
    }

    TGuardedBlock& Dest() { return fDest; }

private:
    static TGuardedLayout Layout(bool aligned) {
        return {.guard = kProductGuard, .aligned = aligned};
    }

    TThreadedMultKind fKind;
    TProductShape fShape;
    TGuardedBlock fA, fB, fDest, fRef;
};

// The threaded product of a kind.
inline TMatrixBlockedMultfunc ThreadedProductOf(TThreadedMultKind kind) {
    return kind == tmAB    ? &ThreadedMatrixMultEx
           : kind == tmAtB ? &ThreadedMatrixMultT1Ex
                           : &ThreadedMatrixMultT2Ex;
}

} // namespace voralin::testing
