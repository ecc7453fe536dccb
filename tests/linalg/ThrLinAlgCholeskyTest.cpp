// The threaded Cholesky entry against the single-threaded one, with the pool running and with
// every worker busy (the product chunks then run on the calling thread), under a time limit.
#include "voralin/linalg/LinAlgCholesky.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/BusyWorkers.h"
#include "support/GuardedBlock.h"
#include "support/LinAlgMatrices.h"
#include "support/ThrLinAlgCase.h"
#include "support/TimeoutGuard.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/parallel/MtxThreadPool.h"

namespace voralin {
namespace {

using testing::Load;
using testing::MaxAbs;
using testing::MaxAbsDiff;
using testing::Mul;
using testing::RandomSpd;
using testing::TDense;
using testing::TGuardedBlock;
using testing::TGuardedLayout;
using testing::Transposed;

constexpr double kEps = std::numeric_limits<double>::epsilon();

// The lower triangle of a with `upper` above the diagonal, in a guarded block.
struct TLowerBlock {
    TLowerBlock(const TDense& a, double upper) : b(a.w, a.h, TGuardedLayout{-4.5e13}) {
        for (int32_t y = 0; y < a.h; ++y)
            for (int32_t x = 0; x < a.w; ++x)
                b(x, y) = x <= y ? a(x, y) : upper;
    }
    double* Data() { return b.Start(); }
    int32_t LineWidth() const { return b.LineWidth(); }
    TDense Values() { return Load(b, b.Width(), b.Height()); }
    TDense Lower() {
        TDense l = Values();
        for (int32_t y = 0; y < l.h; ++y)
            for (int32_t x = y + 1; x < l.w; ++x)
                l(x, y) = 0.0;
        return l;
    }
    TGuardedBlock b;
};

class ThrLinAlgCholesky : public testing::TThrLinAlgCase {};

// Ragged sizes against block sizes 1, the default, one that does not divide them and one at
// least N (a single panel); the upper triangle holds NaN, which must never be read or written.
TEST_P(ThrLinAlgCholesky, FactorEqualsThePlainOneAndReproducesTheMatrix) {
    Run([] {
        for (const int32_t n : {1, 5, 25, 100, 301}) {
            const TDense a = RandomSpd(n, 40 + n);
            for (const int32_t bs : {1, 0, 37, n + 1}) {
                SCOPED_TRACE("n = " + std::to_string(n) + ", block size " + std::to_string(bs));
                const double nan = std::numeric_limits<double>::quiet_NaN();
                TLowerBlock plain(a, nan), thr(a, nan);
                ASSERT_EQ(CholeskyDecomp(plain.Data(), plain.LineWidth(), n, TLinEquProgress(), bs),
                          crOk);
                ASSERT_EQ(ThrCholeskyDecomp(thr.Data(), thr.LineWidth(), n, TLinEquProgress(),
                                            nullptr, bs),
                          crOk);
                EXPECT_TRUE(thr.b.GuardsIntact());
                const TDense got = thr.Values();
                int upperTouched = 0;
                for (int32_t y = 0; y < n; ++y)
                    for (int32_t x = y + 1; x < n; ++x)
                        upperTouched += !std::isnan(got(x, y));
                EXPECT_EQ(upperTouched, 0);
                const TDense l = thr.Lower();
                EXPECT_LE(MaxAbsDiff(plain.Lower(), l), 16 * n * kEps * MaxAbs(l));
                EXPECT_LE(MaxAbsDiff(Mul(l, Transposed(l)), a), 4 * n * kEps * MaxAbs(a));
            }
        }
    });
}

// A caller's scratch of the documented size serves as well as the routine's own.
TEST_P(ThrLinAlgCholesky, CallerScratch) {
    Run([] {
        const int32_t n = 257;
        const TDense a = RandomSpd(n, 3);
        TLowerBlock own(a, 0.0), given(a, 0.0);
        TMtxScratch mem;
        double* scratch = mem.AlignZero(ThrCholeskyMemSize(0));
        ASSERT_NE(scratch, nullptr);
        ASSERT_EQ(ThrCholeskyDecomp(own.Data(), own.LineWidth(), n, TLinEquProgress()), crOk);
        ASSERT_EQ(ThrCholeskyDecomp(given.Data(), given.LineWidth(), n, TLinEquProgress(), scratch),
                  crOk);
        EXPECT_EQ(own.Values().v, given.Values().v);
    });
}

TEST_P(ThrLinAlgCholesky, NotPositiveDefinite) {
    Run([] {
        struct TCase {
            const char* what;
            TDense a;
        };
        TDense negative(1, 1, -2.0);
        // Row and column 150 repeating row and column 40: positive semi-definite and singular.
        TDense semi = RandomSpd(200, 5);
        for (int32_t x = 0; x < 200; ++x)
            semi(x, 150) = semi(150, x) = semi(x, 40);
        semi(150, 150) = semi(40, 40);
        TDense nanDiag = RandomSpd(120, 6);
        nanDiag(90, 90) = std::numeric_limits<double>::quiet_NaN();
        TDense indefinite = RandomSpd(300, 7);
        indefinite(250, 250) = -1.0;
        for (const TCase& c : {TCase{"[-2]", negative}, TCase{"repeated row 40", semi},
                               TCase{"NaN on the diagonal", nanDiag},
                               TCase{"negative diagonal at 250", indefinite}}) {
            SCOPED_TRACE(c.what);
            const int32_t n = c.a.h;
            for (const int32_t bs : {0, 1, n + 1}) {
                TLowerBlock plain(c.a, 0.0), thr(c.a, 0.0);
                EXPECT_EQ(CholeskyDecomp(plain.Data(), plain.LineWidth(), n, TLinEquProgress(), bs),
                          crNoPositiveDefinite);
                EXPECT_EQ(ThrCholeskyDecomp(thr.Data(), thr.LineWidth(), n, TLinEquProgress(),
                                            nullptr, bs),
                          crNoPositiveDefinite)
                    << "block size " << bs;
            }
        }
    });
}

// Per panel as in the plain blocked form, and only from the calling thread.
struct TThreadProgress {
    std::thread::id caller = std::this_thread::get_id();
    std::vector<int32_t> values;
    int foreign = 0;
    void Report(int32_t p) {
        values.push_back(p);
        foreign += std::this_thread::get_id() != caller;
    }
    TLinEquProgress Callback() { return TLinEquProgress::Bind<&TThreadProgress::Report>(this); }
};

TEST_P(ThrLinAlgCholesky, ProgressComesFromTheCallingThread) {
    Run([] {
        const int32_t n = 300;
        const TDense a = RandomSpd(n, 9);
        TLowerBlock plain(a, 0.0), thr(a, 0.0);
        TThreadProgress p1, p2;
        CholeskyDecomp(plain.Data(), plain.LineWidth(), n, p1.Callback());
        ThrCholeskyDecomp(thr.Data(), thr.LineWidth(), n, p2.Callback());
        EXPECT_EQ(p2.values, p1.values);
        EXPECT_EQ(p2.values.back(), 100);
        EXPECT_EQ(p2.foreign, 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Pool, ThrLinAlgCholesky, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WorkersBusy" : "WorkersIdle";
                         });

} // namespace
} // namespace voralin
