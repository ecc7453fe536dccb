/*
 * Factors a block by Householder reflections, turns the stored reflectors into an orthogonal
 * matrix by columns or by rows, and solves least-squares problems. The blocked routines cut the
 * block into panels: an unblocked routine works on the panel, and a block reflector carries its
 * effect to the rest. Scratch, progress state and product functions travel in one TMtxQRDecompData
 * that BindWork fills. Its Work holds the panel's triangular factor or one reflector's scratch in
 * turn, so a factor must be applied before the next unblocked step.
 */
#include "voralin/linalg/LinAlgQR.h"

#include <algorithm>
#include <cmath>

#include "voralin/core/Check.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/HouseholderReflectors.h"
#include "voralin/linalg/detail/LinAlgBlock.h"

namespace voralin {

namespace {

// Machine epsilon: R's diagonal is negligible below a few of it times the column norm.
constexpr double kQRRankEps = 2.220446049250313e-16;

// Percent of FullWidth, truncated: 50 of 200 gives 25. The product is formed in 64 bits because
// done * 100 leaves the int32_t range above about 21 million.
void ReportProgress(const TMtxQRDecompData& data, int32_t done) {
    if (data.Progress && data.FullWidth > 0)
        data.Progress(static_cast<int32_t>(int64_t{done} * 100 / data.FullWidth));
}

// The record of one call: progress over the block's width, T/W rows of PnlSize doubles per
// row of count, then the products' scratch, in work or in own.
void BindWork(TMtxQRDecompData& data, TMtxScratch& own, double* work, int32_t count,
              int32_t pnlSize, int32_t nb, int32_t width, int32_t height, TLinEquProgress progress,
              const TQRProducts& products) {
    // The same clamp as in QRDecompWorkMemSize; the two must agree, since the products' scratch
    // starts right behind pnl * count doubles.
    const int32_t pnl = std::max(pnlSize, 1);
    if (work == nullptr) work = AllocZeroed(own, QRDecompWorkMemSize(count, pnl));
    data.MemBlock = own.Raw();
    data.Work = work;
    data.BlkMultMem =
        products.BlkMultMem != nullptr ? products.BlkMultMem : work + int64_t{pnl} * count;
    // Rows are packed at the effective panel width nb, which the callers keep at or below pnl, so
    // count rows fit in front of the scratch.
    data.LineWidthWork = nb * kContiguous;
    data.PnlSize = nb;
    data.Progress = progress;
    data.FullWidth = width;
    data.FullHeight = height;
    data.MatrixMultT1 = products.MatrixMultT1;
    data.MatrixMultT2 = products.MatrixMultT2;
    data.MatrixMultEx = products.MatrixMultEx;
}

// Columns 0..min(m, n)-1 of the m x n block reduced one reflector at a time; the trailing
// columns of the block are updated by each reflector. false when a column was already reduced.
bool QRDecompUnblocked(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* tau,
                       const TMtxQRDecompData& data) {
    const int32_t k = std::min(width, height);
    bool allGenerated = true;
    for (int32_t i = 0; i < k; ++i) {
        double* aii = ElemPtr(A, LineWidthA, i, i);
        // The call stands left of && so that the reflector is still generated after an earlier
        // column has cleared the flag; the other way round, short-circuiting would skip it.
        allGenerated = GenerateHouseholder(*aii, ElemPtr(A, LineWidthA, i, i + 1), LineWidthA,
                                           height - i, tau[i]) &&
                       allGenerated;
        if (i < width - 1) {
            // The reflector's leading 1 is not stored, since R's diagonal occupies that place. It
            // is put in for the update, which takes v from aii downwards, and the diagonal is
            // restored afterwards.
            const double diag = *aii;
            *aii = 1.0;
            ApplyHouseholderLeft(aii, LineWidthA, tau[i], ElemPtr(A, LineWidthA, i + 1, i),
                                 LineWidthA, width - i - 1, height - i, data.Work);
            *aii = diag;
        }
        ReportProgress(data, data.ActIdx + i);
    }
    return allGenerated;
}

// The m x n block (k reflectors, k <= n <= m) becomes H_0 ... H_(k-1) applied to the first n
// unit columns; the columns are finished from the last one to the first.
void QFromQRUnblocked(double* A, int32_t LineWidthA, int32_t width, int32_t height, int32_t k,
                      const double* tau, const TMtxQRDecompData& data, int32_t& done) {
    for (int32_t j = k; j < width; ++j) {
        for (int32_t y = 0; y < height; ++y)
            ElemRef(A, LineWidthA, j, y) = 0.0;
        ElemRef(A, LineWidthA, j, j) = 1.0;
    }
    // Running backwards keeps the unused reflectors intact in the columns to the left, while the
    // columns to the right are still zero above row i + 1.
    for (int32_t i = k - 1; i >= 0; --i) {
        double* aii = ElemPtr(A, LineWidthA, i, i);
        if (i < width - 1) {
            *aii = 1.0;
            // Must come before column i is rewritten below, because that column still holds v.
            ApplyHouseholderLeft(aii, LineWidthA, tau[i], ElemPtr(A, LineWidthA, i + 1, i),
                                 LineWidthA, width - i - 1, height - i, data.Work);
        }
        // Column i of H_i is e_i - tau * v: 1 - tau on the diagonal and -tau times v below. With
        // tau = 1 and v = (1, 1) it becomes (0, -1).
        if (i < height - 1)
            MatrixScaleAndAdd(ElemPtr(A, LineWidthA, i, i + 1), LineWidthA, 1, height - i - 1, 0.0,
                              -tau[i]);
        *aii = 1.0 - tau[i];
        for (int32_t y = 0; y < i; ++y)
            ElemRef(A, LineWidthA, i, y) = 0.0;
        ReportProgress(data, ++done);
    }
}

// Row-wise mirror of QFromQRUnblocked: the m x n block (k row reflectors, k <= m <= n) becomes
// the first m rows of H_(k-1) ... H_0.
void LeftQFromQRUnblocked(double* A, int32_t LineWidthA, int32_t width, int32_t height, int32_t k,
                          const double* tau, const TMtxQRDecompData& data, int32_t& done) {
    for (int32_t j = k; j < height; ++j) {
        double* row = ElemPtr(A, LineWidthA, 0, j);
        for (int32_t x = 0; x < width; ++x)
            row[x] = 0.0;
        row[j] = 1.0;
    }
    for (int32_t i = k - 1; i >= 0; --i) {
        double* aii = ElemPtr(A, LineWidthA, i, i);
        if (i < height - 1) {
            *aii = 1.0;
            ApplyHouseholderRight(aii, tau[i], ElemPtr(A, LineWidthA, i, i + 1), LineWidthA,
                                  width - i, height - i - 1, data.Work);
        }
        // Row i of H_i is e_i - tau * v. A single row is scaled, so the line width passed is
        // merely that row's length.
        if (i < width - 1)
            MatrixScaleAndAdd(aii + 1, (width - i - 1) * kContiguous, width - i - 1, 1, 0.0,
                              -tau[i]);
        *aii = 1.0 - tau[i];
        double* row = ElemPtr(A, LineWidthA, 0, i);
        for (int32_t x = 0; x < i; ++x)
            row[x] = 0.0;
        ReportProgress(data, ++done);
    }
}

} // namespace

// With pnlSize 32 and width 100 the T/W rows take 32 * 100 * 8 = 25600 bytes, ahead of the scratch
// of one product. The 64-bit first factor keeps large sizes from overflowing.
int64_t QRDecompWorkMemSize(int32_t width, int32_t pnlSize) {
    return int64_t{std::max(pnlSize, 1)} * std::max(width, 1) * 8 +
           BlockMultMemSize(QRMultBlockSize) + 64;
}

const TQRProducts& SingleThreadedQRProducts() noexcept {
    static constexpr TQRProducts products{&MatrixMultT1Ex, &MatrixMultT2Ex, &MatrixMultEx, nullptr};
    return products;
}

TQRResult QRDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* tau,
                   double* work, int32_t pnlSize, TLinEquProgress progress) {
    return QRDecompWith(A, LineWidthA, width, height, tau, work, pnlSize, progress,
                        SingleThreadedQRProducts());
}

// A panel is reduced, its reflectors are gathered into one block reflector, and that updates the
// columns to the right before the next panel starts. A single unblocked call finishes the rest.
TQRResult QRDecompWith(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* tau,
                       double* work, int32_t pnlSize, TLinEquProgress progress,
                       const TQRProducts& products) {
    VORALIN_ASSERT(width >= 0 && height >= 0, "Dimension error");
    if (width < 1 || height < 1) return qrOK;
    const int32_t k = std::min(width, height);
    int32_t nb = std::max(pnlSize, 1);
    // A panel wider than the reflector count is cut to half of it, at least 2. With k = 10 and
    // pnlSize = 32, nb is 5: one panel runs since 0 < 3, then the unblocked call starts at i = 5.
    if (nb > 1 && nb > k) nb = std::max(k / 2, 2);

    TMtxQRDecompData data;
    TMtxScratch own;
    BindWork(data, own, work, width, pnlSize, nb, width, height, progress, products);

    bool allGenerated = true;
    int32_t i = 0;
    if (nb >= 2 && nb < k) {
        // Panels while more than nb + 2 reflector columns remain; the rest goes unblocked.
        while (i < k - nb - 2) {
            const int32_t kb = std::min(width - i, nb);
            double* panel = ElemPtr(A, LineWidthA, i, i);
            allGenerated =
                QRDecompUnblocked(panel, LineWidthA, kb, height - i, tau + i, data) && allGenerated;
            if (i + kb <= height) {
                BlockReflectorFactor(panel, LineWidthA, kb, height - i, tau + i, data.Work,
                                     data.LineWidthWork);
                // The columns to the right need H_0 first, that is the transpose of H_0 ...
                // H_(kb-1), hence true; QFromQRDecompWith multiplies by the product itself and
                // passes false.
                ApplyBlockReflector(panel, LineWidthA, width - i, height - i, kb, true, data);
            }
            // Advances with i, as the unblocked routine adds it to its own index for progress.
            data.ActIdx += kb;
            i += kb;
        }
    }
    allGenerated = QRDecompUnblocked(ElemPtr(A, LineWidthA, i, i), LineWidthA, width - i,
                                     height - i, tau + i, data) &&
                   allGenerated;
    return allGenerated ? qrOK : qrSingular;
}

void QFromQRDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height, const double* tau,
                   int32_t BlockSize, double* work, TLinEquProgress progress) {
    QFromQRDecompWith(A, LineWidthA, width, height, tau, BlockSize, work, progress,
                      SingleThreadedQRProducts());
}

void QFromQRDecompWith(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                       const double* tau, int32_t BlockSize, double* work, TLinEquProgress progress,
                       const TQRProducts& products) {
    if (width <= 0 || height <= 0) return;
    const int32_t nb = std::min({std::max(BlockSize, 1), width, height});
    TMtxQRDecompData data;
    TMtxScratch own;
    BindWork(data, own, work, width, BlockSize, nb, width, height, progress, products);

    int32_t n = width;
    const int32_t m = height;
    if (m < n) {
        // Only the first m columns of Q exist.
        ZeroBlock(ElemPtr(A, LineWidthA, m, 0), LineWidthA, n - m, m);
        n = m;
    }
    int32_t done = 0;
    if (nb == n) {
        QFromQRUnblocked(A, LineWidthA, n, m, n, tau, data, done);
        return;
    }
    // The columns that do not fill a panel come first: n = 100 and nb = 32 give kk = 96, so
    // columns 96 to 99 go unblocked and panels follow at 64, 32 and 0.
    const int32_t kk = nb * (n / nb);
    if (kk < n) {
        QFromQRUnblocked(ElemPtr(A, LineWidthA, kk, kk), LineWidthA, n - kk, m - kk, n - kk,
                         tau + kk, data, done);
        // These rows must be zero before the panels to the left are applied, which work on these
        // columns from row j down and would otherwise mix entries of R into Q.
        ZeroBlock(ElemPtr(A, LineWidthA, kk, 0), LineWidthA, n - kk, kk);
    }
    for (int32_t j = kk - nb; j >= 0; j -= nb) {
        double* panel = ElemPtr(A, LineWidthA, j, j);
        if (j + nb < n) {
            // Building the factor and applying it precede the unblocked call on the panel, which
            // destroys the reflectors both need.
            BlockReflectorFactor(panel, LineWidthA, nb, m - j, tau + j, data.Work,
                                 data.LineWidthWork);
            ApplyBlockReflector(panel, LineWidthA, n - j, m - j, nb, false, data);
        }
        QFromQRUnblocked(panel, LineWidthA, nb, m - j, nb, tau + j, data, done);
        ZeroBlock(ElemPtr(A, LineWidthA, j, 0), LineWidthA, nb, j);
    }
}

void LeftQFromQRDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                       const double* tau, int32_t BlockSize, double* work,
                       TLinEquProgress progress) {
    LeftQFromQRDecompWith(A, LineWidthA, width, height, tau, BlockSize, work, progress,
                          SingleThreadedQRProducts());
}

// Row-wise counterpart of QFromQRDecompWith: block reflectors multiply from the right, and the
// zeros go to the left of a panel instead of above it. There is one reflector per row, so the code
// relies on width >= height.
void LeftQFromQRDecompWith(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                           const double* tau, int32_t BlockSize, double* work,
                           TLinEquProgress progress, const TQRProducts& products) {
    if (width <= 0 || height <= 0) return;
    const int32_t n = width, m = height;
    const int32_t nb = std::min({std::max(BlockSize, 1), n, m});
    TMtxQRDecompData data;
    TMtxScratch own;
    // m is the count here: multiplying from the right gives a product with one row per row of the
    // block.
    BindWork(data, own, work, m, BlockSize, nb, width, height, progress, products);

    int32_t done = 0;
    if (nb == m) {
        LeftQFromQRUnblocked(A, LineWidthA, n, m, m, tau, data, done);
        return;
    }
    const int32_t kk = nb * (m / nb);
    if (kk < m) {
        LeftQFromQRUnblocked(ElemPtr(A, LineWidthA, kk, kk), LineWidthA, n - kk, m - kk, m - kk,
                             tau + kk, data, done);
        ZeroBlock(ElemPtr(A, LineWidthA, 0, kk), LineWidthA, kk, m - kk);
    }
    for (int32_t j = kk - nb; j >= 0; j -= nb) {
        double* panel = ElemPtr(A, LineWidthA, j, j);
        if (j + nb < m) {
            BlockReflectorFactorRowWise(panel, LineWidthA, n - j, nb, tau + j, data.Work,
                                        data.LineWidthWork);
            ApplyBlockReflectorRowWise(panel, LineWidthA, n - j, m - j, nb, data);
        }
        LeftQFromQRUnblocked(panel, LineWidthA, n - j, nb, nb, tau + j, data, done);
        ZeroBlock(ElemPtr(A, LineWidthA, 0, j), LineWidthA, j, nb);
    }
}

// Must match the slicing in LeastSquares: width 3 and height 5 take 3 + 15 + 3 = 21 doubles, 168
// bytes, ahead of the decomposition's part.
int64_t QRLeastSquaresWorkMemSize(int32_t width, int32_t height) {
    return (int64_t{width} * height + 2 * int64_t{width}) * 8 +
           QRDecompWorkMemSize(width, QRBlockSize);
}

namespace {

// The solve of QRLeastSquaresWith.
TQRResult LeastSquares(double* x, int32_t LineWidthX, double* A, int32_t LineWidthA,
                       const double* B, int32_t LineWidthB, int32_t width, int32_t height,
                       double* work, TQRDecompFunc decomp, TQFromQRFunc qFromQR, bool byDiagonal) {
    VORALIN_ASSERT(height >= width, "Error function only defined for height >= width");
    if (width < 1) return qrOK;
    TMtxScratch own;
    double* tau;
    double* Q;
    double* Qtb;
    double* decompWork = nullptr;
    int32_t LineWidthQ;
    if (work != nullptr) {
        tau = work;
        Q = tau + width;
        LineWidthQ = width * kContiguous;
        Qtb = Q + int64_t{width} * height;
        decompWork = Qtb + width;
    } else {
        // Own memory uses rows rounded up to an even count, 3 becoming 4; tau and Qtb take f
        // doubles each, the f * 16 bytes. decompWork stays null, so decomp and qFromQR get no work
        // area from here.
        const int32_t f = (width + 1) & ~1;
        tau = AllocZeroed(own, int64_t{height} * f * 8 + int64_t{f} * 16 + 32);
        Q = tau + f;
        LineWidthQ = f * kContiguous;
        Qtb = Q + int64_t{height} * f;
    }

    const TQRResult r =
        decomp(A, LineWidthA, width, height, tau, decompWork, QRBlockSize, TLinEquProgress());
    // Unless the diagonal alone decides, a column with nothing to reduce already ends the solve,
    // even if R has full rank.
    if (r != qrOK && !byDiagonal) return r;
    // A rank-deficient R has no unique solution; the substitution would divide by (nearly) 0.
    if (QRResultByDiagonal(A, LineWidthA, width, height) != qrOK) return qrSingular;
    // A has to keep R for the substitution, and forming Q overwrites the block it works in, so the
    // reflectors are copied.
    MatrixCopy(Q, LineWidthQ, A, LineWidthA, width, height);
    qFromQR(Q, LineWidthQ, width, height, tau, QRBlockSize, decompWork, TLinEquProgress());
    MatrixMtxVecMultT(Qtb, kContiguous, Q, B, LineWidthQ, LineWidthB, width, height, 1.0, 0.0);

    // R x = Q^T b
    for (int32_t i = width - 1; i >= 0; --i) {
        const double* r_i = ElemPtr(A, LineWidthA, 0, i);
        // Bottom row first, as row i needs the x values after it. R = (2 1; 0 4) with Qtb = (4, 8)
        // gives x_1 = 8 / 4 = 2, then x_0 = (4 - 1 * 2) / 2 = 1.
        double s = Qtb[i];
        for (int32_t j = i + 1; j < width; ++j)
            s = s - r_i[j] * *ElemPtr(x, LineWidthX, 0, j);
        ElemRef(x, LineWidthX, 0, i) = s / r_i[i];
    }
    return qrOK;
}

} // namespace

TQRResult QRResultByDiagonal(const double* A, int32_t LineWidthA, int32_t width, int32_t height) {
    const int32_t k = std::min(width, height);
    // Householder QR is backward stable column by column, so the rounding in R(j, j) is
    // relative to column j's norm, which the orthogonal factor preserves: |R(0..j, j)|.
    const double tolerance = std::max(width, height) * kQRRankEps;
    for (int32_t j = 0; j < k; ++j) {
        double norm = 0.0;
        for (int32_t i = 0; i <= j; ++i)
            norm = std::hypot(norm, *ElemPtr(A, LineWidthA, j, i));
        // The negated comparison also rejects a NaN and a zero column, where 0 > 0 is false. With
        // width 2 and height 4 the factor is about 8.9e-16, so a column of norm 5 needs a diagonal
        // above about 4.4e-15.
        if (!(std::fabs(*ElemPtr(A, LineWidthA, j, j)) > tolerance * norm)) return qrSingular;
    }
    return qrOK;
}

TQRResult QRLeastSquares(double* x, int32_t LineWidthX, double* A, int32_t LineWidthA,
                         const double* B, int32_t LineWidthB, int32_t width, int32_t height,
                         double* work) {
    return LeastSquares(x, LineWidthX, A, LineWidthA, B, LineWidthB, width, height, work, &QRDecomp,
                        &QFromQRDecomp, false);
}

TQRResult QRLeastSquaresByDiagonal(double* x, int32_t LineWidthX, double* A, int32_t LineWidthA,
                                   const double* B, int32_t LineWidthB, int32_t width,
                                   int32_t height, double* work) {
    return LeastSquares(x, LineWidthX, A, LineWidthA, B, LineWidthB, width, height, work, &QRDecomp,
                        &QFromQRDecomp, true);
}

TQRResult QRLeastSquaresWith(double* x, int32_t LineWidthX, double* A, int32_t LineWidthA,
                             const double* B, int32_t LineWidthB, int32_t width, int32_t height,
                             double* work, TQRDecompFunc decomp, TQFromQRFunc qFromQR,
                             bool byDiagonal) {
    return LeastSquares(x, LineWidthX, A, LineWidthA, B, LineWidthB, width, height, work, decomp,
                        qFromQR, byDiagonal);
}

} // namespace voralin
