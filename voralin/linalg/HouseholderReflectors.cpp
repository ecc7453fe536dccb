#include "voralin/linalg/HouseholderReflectors.h"

#include <cfloat>
#include <cmath>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/detail/LinAlgBlock.h"

namespace voralin {

namespace {

constexpr double kEps = 2.220446049250313e-16;

// sfmin of the reflector scaling: 1/1.7e308 (taken in extended precision) lies above the
// smallest subnormal, so it is used, times (1 + eps).
constexpr double ComputeSafeMinOverEps() {
    constexpr long double small = 1.0L / 1.7e308L;
    constexpr double sfmin = static_cast<double>(small * (1.0L + kEps));
    return sfmin / kEps;
}

// Sums of squares in this range lost nothing to underflow or overflow of single terms.
constexpr double kSafeSumLow = 1e-280;

// The vector of n elements incX bytes apart as a block the kernels take.
struct TVecBlock {
    int32_t width, height, lineWidth;
};
TVecBlock VecBlock(int32_t incX, int32_t n) {
    if (incX == kContiguous) return {n, 1, n * kContiguous};
    return {1, n, incX};
}

double Norm2(const double* x, int32_t incX, int32_t n) {
    const TVecBlock b = VecBlock(incX, n);
    const double ss = MatrixElementwiseNorm2(x, b.lineWidth, b.width, b.height, false);
    if ((ss >= kSafeSumLow && ss <= DBL_MAX) || std::isnan(ss)) return std::sqrt(ss);
    // All terms tiny (their squares underflow) or some huge (their squares overflow): the
    // norm of the vector scaled by its largest element.
    double scale = 0.0;
    for (int32_t k = 0; k < n; ++k)
        scale = std::fmax(scale, std::fabs(*ElemPtr(x, incX, 0, k)));
    if (scale == 0.0 || !std::isfinite(scale)) return scale;
    double s = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const double t = *ElemPtr(x, incX, 0, k) / scale;
        s = s + t * t;
    }
    return scale * std::sqrt(s);
}

void ScaleVec(double* x, int32_t incX, int32_t n, double factor) {
    const TVecBlock b = VecBlock(incX, n);
    MatrixScaleAndAdd(x, b.lineWidth, b.width, b.height, 0.0, factor);
}

// sqrt(a^2 + b^2) without overflow.
double SafeHypot(double alpha, double xnorm) {
    const double a = std::fabs(alpha), b = std::fabs(xnorm);
    if (a > b) return a * std::sqrt(1.0 + (b / a) * (b / a));
    if (b != 0.0) return b * std::sqrt(1.0 + (a / b) * (a / b));
    return 0.0;
}

double Beta(double alpha, double xnorm) {
    const double h = SafeHypot(alpha, xnorm);
    return alpha >= 0.0 ? -h : h;
}

} // namespace

constinit const double SafeMinOverEps = ComputeSafeMinOverEps();

bool GenerateHouseholder(double& alpha, double* x, int32_t incX, int32_t n, double& tau) {
    tau = 0.0;
    if (n <= 1) return true;
    double xnorm = Norm2(x, incX, n - 1);
    if (xnorm == 0.0) return false;

    double beta = Beta(alpha, xnorm);
    int32_t knt = 0;
    if (std::fabs(beta) < SafeMinOverEps) {
        // beta may be inaccurate: scale the column up until it is not, at most a few times
        // (each step gains about 292 decades).
        const double rsafmn = 1.0 / SafeMinOverEps;
        do {
            ++knt;
            ScaleVec(x, incX, n - 1, rsafmn);
            beta = beta * rsafmn;
            alpha = alpha * rsafmn;
        } while (std::fabs(beta) < SafeMinOverEps && knt < 20);
        xnorm = Norm2(x, incX, n - 1);
        beta = Beta(alpha, xnorm);
    }
    tau = (beta - alpha) / beta;
    ScaleVec(x, incX, n - 1, 1.0 / (alpha - beta));
    for (int32_t j = 0; j < knt; ++j)
        beta = beta * SafeMinOverEps;
    alpha = beta;
    return true;
}

void ApplyHouseholderLeft(const double* v, int32_t incV, double tau, double* C, int32_t LineWidthC,
                          int32_t width, int32_t height, double* work) {
    if (tau == 0.0 || width < 1 || height < 1) return;
    // w := C^T v, C := C - tau v w^T
    MatrixMtxVecMultT(work, kContiguous, C, v, LineWidthC, incV, width, height, 1.0, 0.0);
    MatrixRank1Update(C, LineWidthC, width, height, v, work, incV, kContiguous, -tau);
}

void ApplyHouseholderRight(const double* v, double tau, double* C, int32_t LineWidthC,
                           int32_t width, int32_t height, double* work) {
    if (tau == 0.0 || width < 1 || height < 1) return;
    // w := C v, C := C - tau w v^T
    MatrixMtxVecMult(work, kContiguous, C, v, LineWidthC, kContiguous, width, height, 1.0, 0.0);
    MatrixRank1Update(C, LineWidthC, width, height, work, v, kContiguous, kContiguous, -tau);
}

namespace {

// T(0..i-1, i) := T(0..i-1, 0..i-1) * T(0..i-1, i), rows ascending: row j reads T(j..i-1, i)
// only, none of which is overwritten yet.
void TriangularColumnUpdate(double* T, int32_t LineWidthT, int32_t i) {
    for (int32_t j = 0; j < i; ++j) {
        double s = 0.0;
        for (int32_t l = j; l < i; ++l)
            s = s + ElemRef(T, LineWidthT, l, j) * ElemRef(T, LineWidthT, i, l);
        ElemRef(T, LineWidthT, i, j) = s;
    }
}

} // namespace

void BlockReflectorFactor(const double* V, int32_t LineWidthV, int32_t kb, int32_t height,
                          const double* tau, double* T, int32_t LineWidthT) {
    VORALIN_ASSERT(height >= kb, "Error k needs to be smaller than n");
    for (int32_t i = 0; i < kb; ++i) {
        if (tau[i] != 0.0) {
            // T(0..i-1, i) := -tau_i * V(i.., 0..i-1)^T * v_i, the unit element first.
            for (int32_t j = 0; j < i; ++j)
                ElemRef(T, LineWidthT, i, j) = -tau[i] * *ElemPtr(V, LineWidthV, j, i);
            if (i > 0 && height - i - 1 > 0)
                MatrixMtxVecMultT(ElemPtr(T, LineWidthT, i, 0), LineWidthT,
                                  ElemPtr(V, LineWidthV, 0, i + 1),
                                  ElemPtr(V, LineWidthV, i, i + 1), LineWidthV, LineWidthV, i,
                                  height - i - 1, -tau[i], 1.0);
        } else {
            for (int32_t j = 0; j <= i; ++j)
                ElemRef(T, LineWidthT, i, j) = 0.0;
        }
        TriangularColumnUpdate(T, LineWidthT, i);
        ElemRef(T, LineWidthT, i, i) = tau[i];
    }
}

void BlockReflectorFactorRowWise(const double* V, int32_t LineWidthV, int32_t width, int32_t kb,
                                 const double* tau, double* T, int32_t LineWidthT) {
    VORALIN_ASSERT(width >= kb, "Error k needs to be smaller than n");
    for (int32_t i = 0; i < kb; ++i) {
        if (tau[i] != 0.0) {
            for (int32_t j = 0; j < i; ++j)
                ElemRef(T, LineWidthT, i, j) = -tau[i] * *ElemPtr(V, LineWidthV, i, j);
            if (i > 0 && width - i - 1 > 0)
                MatrixMtxVecMult(ElemPtr(T, LineWidthT, i, 0), LineWidthT,
                                 ElemPtr(V, LineWidthV, i + 1, 0), ElemPtr(V, LineWidthV, i + 1, i),
                                 LineWidthV, kContiguous, width - i - 1, i, -tau[i], 1.0);
        } else {
            for (int32_t j = 0; j <= i; ++j)
                ElemRef(T, LineWidthT, i, j) = 0.0;
        }
        TriangularColumnUpdate(T, LineWidthT, i);
        ElemRef(T, LineWidthT, i, i) = tau[i];
    }
}

void ApplyBlockReflector(double* A, int32_t LineWidthA, int32_t width, int32_t height, int32_t kb,
                         bool transposed, const TMtxQRDecompData& data) {
    const int32_t nc = width - kb;  // columns of C
    const int32_t m2 = height - kb; // rows of C below the triangle V1
    if (nc <= 0 || kb <= 0) return;
    const int32_t lwT = data.LineWidthWork;
    double* T = data.Work;
    double* W = ElemPtr(T, lwT, 0, kb); // nc x kb, right after the kb rows of T
    double* C1 = ElemPtr(A, LineWidthA, kb, 0);
    double* C2 = ElemPtr(A, LineWidthA, kb, kb);
    const double* V1 = A;
    const double* V2 = ElemPtr(A, LineWidthA, 0, kb);

    // W := C^T V = C1^T V1 + C2^T V2
    MultT1UnitLowerTria(W, lwT, C1, LineWidthA, V1, LineWidthA, nc, kb, kb, kb);
    if (m2 > 0)
        data.MatrixMultT1(W, lwT, C2, V2, nc, m2, kb, m2, LineWidthA, LineWidthA, QRMultBlockSize,
                          doAdd, data.BlkMultMem);
    // H^T = I - V T^T V^T needs W T, H needs W T^T.
    if (transposed)
        MultInPlaceUpperTria(W, lwT, T, lwT, kb, nc, kb, kb);
    else
        MultInPlaceUpperTriaT2(W, lwT, T, lwT, kb, nc, kb, kb);
    // C := C - V W^T
    if (m2 > 0)
        data.MatrixMultT2(C2, LineWidthA, V2, W, kb, m2, kb, nc, LineWidthA, lwT, QRMultBlockSize,
                          doSub, data.BlkMultMem);
    MultInPlaceUnitLowerTriaT2(W, lwT, V1, LineWidthA, kb, nc, kb, kb);
    MatrixSubT(C1, LineWidthA, W, lwT, nc, kb);
}

void ApplyBlockReflectorRowWise(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                                int32_t kb, const TMtxQRDecompData& data) {
    const int32_t mr = height - kb; // rows of C
    const int32_t n2 = width - kb;  // columns of C right of the triangle V1
    if (mr <= 0 || kb <= 0) return;
    const int32_t lwT = data.LineWidthWork;
    double* T = data.Work;
    double* W = ElemPtr(T, lwT, 0, kb); // mr x kb
    double* C1 = ElemPtr(A, LineWidthA, 0, kb);
    double* C2 = ElemPtr(A, LineWidthA, kb, kb);
    const double* V1 = A;
    const double* V2 = ElemPtr(A, LineWidthA, kb, 0);

    // W := C V^T = C1 V1^T + C2 V2^T
    MultUnitUpperTriaT2(W, lwT, C1, LineWidthA, V1, LineWidthA, kb, mr, kb, kb);
    if (n2 > 0)
        data.MatrixMultT2(W, lwT, C2, V2, n2, mr, n2, kb, LineWidthA, LineWidthA, QRMultBlockSize,
                          doAdd, data.BlkMultMem);
    // C * H^T = C - (C V^T) T^T V
    MultInPlaceUpperTriaT2(W, lwT, T, lwT, kb, mr, kb, kb);
    if (n2 > 0)
        data.MatrixMultEx(C2, LineWidthA, W, V2, kb, mr, n2, kb, lwT, LineWidthA, QRMultBlockSize,
                          doSub, data.BlkMultMem);
    MultInPlaceUnitUpperTria(W, lwT, V1, LineWidthA, kb, mr, kb, kb);
    MatrixSub(C1, LineWidthA, C1, W, kb, mr, LineWidthA, lwT);
}

} // namespace voralin
