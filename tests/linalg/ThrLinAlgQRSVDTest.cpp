// The threaded QR routines, the threaded SVD and the threaded rotation updates against the
// single-threaded ones on the same blocks, with the pool's workers idle and all busy (the shares
// then run on the calling thread), each under a time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/LinAlgMatrices.h"
#include "support/ThrLinAlgCase.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/linalg/LinAlgQR.h"
#include "voralin/linalg/LinAlgSVD.h"
#include "voralin/linalg/MatrixRotations.h"

namespace voralin {
namespace {

using testing::MaxAbs;
using testing::MaxAbsDiff;
using testing::Random;
using testing::TDense;

constexpr double kEps = std::numeric_limits<double>::epsilon();

using TBlock = testing::TGuardedDense;

class ThrLinAlgQRSVD : public testing::TThrLinAlgCase {};

struct TShape {
    int32_t w, h;
};

// Panels blocked and not, tall, wide and square, ragged against the panel and product blocks.
constexpr TShape kQRShapes[] = {{5, 7}, {100, 300}, {257, 257}, {300, 130}, {129, 700}};

TEST_P(ThrLinAlgQRSVD, QRAndItsFactorEqualThePlainOnes) {
    Run([] {
        for (const TShape s : kQRShapes) {
            SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
            const TDense a = Random(s.w, s.h, 40 + s.w);
            const int32_t k = std::min(s.w, s.h);
            TBlock plain(a), thr(a);
            std::vector<double> tau1(static_cast<size_t>(k)), tau2(static_cast<size_t>(k));
            ASSERT_EQ(QRDecomp(plain.Data(), plain.LineWidth(), s.w, s.h, tau1.data(), nullptr,
                               QRBlockSize, TLinEquProgress()),
                      qrOK);
            ASSERT_EQ(ThrQRDecomp(thr.Data(), thr.LineWidth(), s.w, s.h, tau2.data(), nullptr,
                                  QRBlockSize, TLinEquProgress()),
                      qrOK);
            const double tol = 16 * std::max(s.w, s.h) * kEps;
            EXPECT_LE(MaxAbsDiff(plain.Values(), thr.Values()), tol * MaxAbs(plain.Values()));
            for (int32_t i = 0; i < k; ++i)
                ASSERT_NEAR(tau1[size_t(i)], tau2[size_t(i)], tol);
            QFromQRDecomp(plain.Data(), plain.LineWidth(), s.w, s.h, tau1.data(), QRBlockSize,
                          nullptr, TLinEquProgress());
            ThrQFromQRDecomp(thr.Data(), thr.LineWidth(), s.w, s.h, tau2.data(), QRBlockSize,
                             nullptr, TLinEquProgress());
            EXPECT_LE(MaxAbsDiff(plain.Values(), thr.Values()), tol);
            EXPECT_TRUE(thr.b.GuardsIntact());
        }
    });
}

// The row-wise generation of a square block of row reflectors (the bidiagonal reduction's right
// factor): reflectors of a QR of the transpose, stored in rows.
TEST_P(ThrLinAlgQRSVD, RowWiseFactorEqualsThePlainOne) {
    Run([] {
        for (const int32_t n : {3, 130, 300}) {
            SCOPED_TRACE(n);
            const TDense at = Random(n, n, 60 + n);
            TBlock qr(at);
            std::vector<double> tau(static_cast<size_t>(n));
            QRDecomp(qr.Data(), qr.LineWidth(), n, n, tau.data(), nullptr, QRBlockSize,
                     TLinEquProgress());
            const TDense rows = testing::Transposed(qr.Values());
            TBlock plain(rows), thr(rows);
            LeftQFromQRDecomp(plain.Data(), plain.LineWidth(), n, n, tau.data(), QRBlockSize,
                              nullptr, TLinEquProgress());
            ThrLeftQFromQRDecomp(thr.Data(), thr.LineWidth(), n, n, tau.data(), QRBlockSize,
                                 nullptr, TLinEquProgress());
            EXPECT_LE(MaxAbsDiff(plain.Values(), thr.Values()), 16 * n * kEps);
            EXPECT_LE(testing::RowOrthoError(thr.Values()), 16 * n * kEps);
        }
    });
}

TEST_P(ThrLinAlgQRSVD, LeastSquaresEqualsThePlainSolve) {
    Run([] {
        // Narrow ones keep the single-threaded routines, wider than 8 panels the threaded ones.
        for (const TShape s : {TShape{10, 40}, TShape{8 * 24 + 1, 260}}) {
            SCOPED_TRACE(s.w);
            const TDense a = Random(s.w, s.h, 70);
            const TDense b = Random(1, s.h, 71);
            TBlock A1(a), A2(a), B(b), x1(TDense(1, s.w)), x2(TDense(1, s.w));
            ASSERT_EQ(QRLeastSquares(x1.Data(), x1.LineWidth(), A1.Data(), A1.LineWidth(), B.Data(),
                                     B.LineWidth(), s.w, s.h, nullptr),
                      qrOK);
            ASSERT_EQ(ThrQRLeastSquares(x2.Data(), x2.LineWidth(), A2.Data(), A2.LineWidth(),
                                        B.Data(), B.LineWidth(), s.w, s.h, nullptr),
                      qrOK);
            EXPECT_LE(MaxAbsDiff(x1.Values(), x2.Values()), 1e-9 * (1 + MaxAbs(x1.Values())));
        }
    });
}

// Sizes below 128 on both sides take the plain routines; the others the threaded ones, on the
// direct path, through the QR pre-reduction (tall) and through the transpose (wide).
constexpr TShape kSVDShapes[] = {{40, 50}, {150, 150}, {130, 400}, {300, 140}, {129, 129}};

TEST_P(ThrLinAlgQRSVD, SVDEqualsThePlainOne) {
    Run([] {
        for (const TShape s : kSVDShapes) {
            SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
            const TDense a = Random(s.w, s.h, 80 + s.h);
            const int32_t k = std::min(s.w, s.h);
            TBlock U1(a), U2(a), V1(TDense(s.w, k)), V2(TDense(s.w, k));
            std::vector<double> w1(static_cast<size_t>(k)), w2(static_cast<size_t>(k));
            ASSERT_EQ(SVDDecomp(U1.Data(), U1.LineWidth(), s.w, s.h, w1.data(), V1.Data(),
                                V1.LineWidth(), nullptr, 0, SVDBlockSize, TLinEquProgress()),
                      srOk);
            ASSERT_EQ(ThrSVDDecomp(U2.Data(), U2.LineWidth(), s.w, s.h, w2.data(), V2.Data(),
                                   V2.LineWidth(), nullptr, 0, SVDBlockSize, TLinEquProgress()),
                      srOk);
            const double tol = 64 * std::max(s.w, s.h) * kEps;
            for (int32_t i = 0; i < k; ++i)
                ASSERT_NEAR(w1[size_t(i)], w2[size_t(i)], tol * w1[0]);
            // Well separated random singular values: the vectors agree to rounding, signs too
            // (the same steps with other products).
            EXPECT_LE(MaxAbsDiff(U1.Values(), U2.Values()), 1e-8);
            EXPECT_LE(MaxAbsDiff(V1.Values(), V2.Values()), 1e-8);
            EXPECT_TRUE(U2.b.GuardsIntact());
            EXPECT_TRUE(V2.b.GuardsIntact());
        }
    });
}

// A tall block with an exactly zero sub-column: the threaded QR reports it like the plain one,
// and the decomposition restarts on the direct path from the copy.
TEST_P(ThrLinAlgQRSVD, SVDRestartsFromTheCopyAfterASingularQR) {
    Run([] {
        const int32_t w = 140, h = 400;
        TDense a = Random(w, h, 90);
        for (int32_t y = 1; y < h; ++y)
            a(0, y) = 0.0;
        TBlock U(a), copy(a), V(TDense(w, w));
        std::vector<double> sv(static_cast<size_t>(w));
        ASSERT_EQ(ThrSVDDecomp(U.Data(), U.LineWidth(), w, h, sv.data(), V.Data(), V.LineWidth(),
                               copy.Data(), copy.LineWidth(), SVDBlockSize, TLinEquProgress()),
                  srOk);
        TDense us = U.Values();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t i = 0; i < w; ++i)
                us(i, y) *= sv[size_t(i)];
        EXPECT_LE(MaxAbsDiff(testing::Mul(us, V.Values()), a), 1e-11 * MaxAbs(a) * h);
        EXPECT_EQ(copy.Values().v, a.v);
    });
}

// Every progress report arrives on the calling thread.
TEST_P(ThrLinAlgQRSVD, ProgressIsReportedOnTheCallingThread) {
    Run([] {
        struct TRecorder {
            std::thread::id caller = std::this_thread::get_id();
            int calls = 0, foreign = 0;
            void Report(int32_t) {
                ++calls;
                foreign += std::this_thread::get_id() != caller;
            }
        } rec;
        const TDense a = Random(200, 300, 95);
        TBlock U(a), V(TDense(200, 200));
        std::vector<double> sv(200);
        ASSERT_EQ(ThrSVDDecomp(U.Data(), U.LineWidth(), 200, 300, sv.data(), V.Data(),
                               V.LineWidth(), nullptr, 0, SVDBlockSize,
                               TLinEquProgress::Bind<&TRecorder::Report>(&rec)),
                  srOk);
        EXPECT_GT(rec.calls, 10);
        EXPECT_EQ(rec.foreign, 0);
    });
}

// Sequences over mm rows of VT and columns of U, split (mm >= 4 w, U's rows not a multiple of
// the workers) and not: bit for bit the plain update, each row sees the same rotations.
TEST_P(ThrLinAlgQRSVD, RotationUpdatesEqualThePlainOnes) {
    Run([] {
        struct TCase {
            int32_t mm, nru, ncvt;
        };
        for (const TCase c : {TCase{3, 50, 50}, TCase{200, 331, 200}, TCase{200, 331, 0},
                              TCase{64, 0, 300}, TCase{100, 7, 100}}) {
            SCOPED_TRACE(std::to_string(c.mm) + ", " + std::to_string(c.nru));
            const TDense u = Random(c.mm, std::max(c.nru, 1), 5);
            const TDense vt = Random(std::max(c.ncvt, 1), c.mm, 6);
            const TDense ws = Random(c.mm, 4, 7);
            for (const bool forward : {true, false}) {
                TBlock u1(u), u2(u), vt1(vt), vt2(vt);
                const double* w = ws.v.data();
                const int32_t m = c.mm;
                (forward ? MatrixRotateUpdF
                         : MatrixRotateUpdB)(u1.Data(), u1.LineWidth(), vt1.Data(), vt1.LineWidth(),
                                             m, c.nru, c.ncvt, w, w + m, w + 2 * m, w + 3 * m);
                (forward ? ThrMatrixRotateUpdF : ThrMatrixRotateUpdB)(
                    u2.Data(), u2.LineWidth(), vt2.Data(), vt2.LineWidth(), m, c.nru, c.ncvt, w,
                    w + m, w + 2 * m, w + 3 * m);
                EXPECT_EQ(u1.Values().v, u2.Values().v);
                EXPECT_EQ(vt1.Values().v, vt2.Values().v);
            }
            TBlock u1(u), u2(u), vt1(vt), vt2(vt);
            MatrixRotate(u1.Data(), u1.LineWidth(), vt1.Data(), vt1.LineWidth(), 1, c.nru, c.ncvt,
                         0.6, 0.8, 0.28, 0.96);
            ThrMatrixRotate(u2.Data(), u2.LineWidth(), vt2.Data(), vt2.LineWidth(), 1, c.nru,
                            c.ncvt, 0.6, 0.8, 0.28, 0.96);
            EXPECT_EQ(u1.Values().v, u2.Values().v);
            EXPECT_EQ(vt1.Values().v, vt2.Values().v);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Workers, ThrLinAlgQRSVD, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AllBusy" : "Idle"; });

} // namespace
} // namespace voralin
