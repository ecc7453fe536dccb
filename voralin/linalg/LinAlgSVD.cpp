#include "voralin/linalg/LinAlgSVD.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "voralin/core/Check.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/detail/LinAlgBlock.h"

namespace voralin {

namespace {

constexpr double kEps = 2.220446049250313e-16;
// (1 + eps) / 1.7e308, the reciprocal taken in extended precision.
constexpr double kSafMin = static_cast<double>((1.0L + kEps) * (1.0L / 1.7e308L));
// Tall blocks are reduced by QR first when height > kCrossover * width.
constexpr double kCrossover = 1.6;

int32_t Even(int32_t n) {
    return (n + 1) & ~1;
}

int32_t CrossoverHeight(int32_t k) {
    return static_cast<int32_t>(kCrossover * k);
}

// Where the worker keeps what, in doubles from the aligned start of the work memory:
// the products' scratch, e, tauq (also the QR's tau), taup, the four rotation sequences, then
// on the tall path the ldw x ldw factor UB, then X and Y of the reduction, which the tall
// path's row chunks of U = Q * UB reuse once the iteration is done.
struct TSVDLayout {
    int64_t mult, e, tauq, taup, rot, ub, x, y, total;
    int32_t ldw, pnl, chunkRows;
};

TSVDLayout Layout(const TMtxSVDDecompData& data, int32_t width, int32_t height, bool tall) {
    TSVDLayout l{};
    l.ldw = Even(width);
    l.pnl = std::max(data.SVDPnlSize, 1);
    const int32_t multBs = std::max({tall ? data.BlkMltSize : QRMultBlockSize, data.SVDPnlSize, 2});
    const int64_t ldw = l.ldw;
    l.mult = 0;
    // A slice per chunk of the products, as the threaded products cut their scratch.
    l.e = l.mult + std::max(data.MultMemShares, 1) * (BlockMultMemSize(multBs) / 8 + 2);
    l.tauq = l.e + ldw;
    l.taup = l.tauq + ldw;
    l.rot = l.taup + ldw;
    l.ub = l.rot + 4 * ldw;
    // X (reduced rows x pnl) doubles as the unblocked steps' vector, so it holds one row at least.
    const int64_t xRows = std::max<int64_t>(tall ? width : height, ldw);
    l.x = l.ub + (tall ? ldw * ldw : 0);
    l.y = l.x + xRows * l.pnl;
    int64_t end = l.y + ldw * l.pnl;
    l.chunkRows = 0;
    if (tall) {
        l.chunkRows = std::max(1, std::min(data.SVDMultSize, width));
        end = std::max(end, l.x + ldw * l.chunkRows);
    }
    l.total = end + 4; // 32 bytes to align the start
    return l;
}

void SetRange(const TMtxSVDDecompData& data, int32_t from, int32_t to) {
    if (data.QrProgressObj == nullptr) return;
    data.QrProgressObj->FromPerc = from;
    data.QrProgressObj->ToPerc = to;
}

void Report(const TMtxSVDDecompData& data, int32_t percent) {
    if (data.Progress) data.Progress(percent);
}

void ScaleBlock(double* A, int32_t LineWidthA, int32_t width, int32_t height, double factor) {
    MatrixScaleAndAdd(A, LineWidthA, width, height, 0.0, factor);
}

// Upper triangle (including the diagonal) of the n x n top of src into dst, zeros below.
void CopyUpperTriangle(double* dst, int32_t LineWidthDst, const double* src, int32_t LineWidthSrc,
                       int32_t n) {
    for (int32_t y = 0; y < n; ++y) {
        double* d = ElemPtr(dst, LineWidthDst, 0, y);
        const double* s = ElemPtr(src, LineWidthSrc, 0, y);
        for (int32_t x = 0; x < n; ++x)
            d[x] = x >= y ? s[x] : 0.0;
    }
}

bool AllFinite(const double* A, int32_t LineWidthA, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const double* row = ElemPtr(A, LineWidthA, 0, y);
        for (int32_t x = 0; x < width; ++x)
            if (!std::isfinite(row[x])) return false;
    }
    return true;
}

} // namespace

void TQRProgressObj::OnQRProgress(int32_t progress) {
    if (fSVDData != nullptr && fSVDData->Progress)
        fSVDData->Progress(FromPerc + (ToPerc - FromPerc) * progress / 100);
}

int64_t SVDWorkMemSize(const TMtxSVDDecompData& data, int32_t width, int32_t height) {
    const int32_t k = std::min(width, height);
    const bool tall = height > CrossoverHeight(k);
    const int64_t ldw = (width + 3) & ~3;
    const int64_t shares = std::max(data.MultMemShares, 1);
    const int64_t align = shares > 1 ? 64 : 32;
    int64_t bytes;
    if (tall)
        bytes = shares * BlockMultMemSize(BlockedMultSize) +
                8 * std::max(ldw * ldw + 3 * ldw, ldw * ldw + ldw + ldw * data.SVDMultSize) + align;
    else
        bytes = shares * BlockMultMemSize(std::max(QRMultBlockSize, SVDBlockSize)) +
                8 * (8 * ldw + (height + ldw) * SVDBlockSize) + align;
    // Never less than the partition needs (a panel or block size above the defaults).
    return std::max(bytes, 8 * Layout(data, width, height, tall).total);
}

TSVDResult SVDDecompWorker(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                           bool restarted, TMtxSVDDecompData& data, double* V, int32_t LineWidthV,
                           double* W) {
    if (height < width) throw std::runtime_error("Not implemented");
    if (width == 0 || height == 0) return srOk;
    // A NaN or an infinity never converges: small blocks would report srOk with NaN values,
    // large ones would run the whole iteration budget first.
    if (!AllFinite(A, LineWidthA, width, height)) return srNoConvergence;
    const int32_t n = width, m = height, k = std::min(m, n);
    const double smlnum = std::sqrt(kSafMin) / kEps;
    const double bignum = 1.0 / smlnum;
    int32_t mnthr = CrossoverHeight(k);
    if (restarted) mnthr = std::max(mnthr, m + 1);
    const bool tall = m > mnthr;

    const TSVDLayout lay = Layout(data, n, m, tall);
    TMtxScratch own;
    double* base = data.pWorkMem;
    if (base == nullptr)
        base = AllocZeroed(own, std::max(SVDWorkMemSize(data, n, m), 8 * lay.total));
    base = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(base) + 31) & ~uintptr_t{31});
    double* e = base + lay.e;
    double* tauq = base + lay.tauq;
    double* taup = base + lay.taup;
    const TRotationWork rot{base + lay.rot, base + lay.rot + lay.ldw, base + lay.rot + 2 * lay.ldw,
                            base + lay.rot + 3 * lay.ldw};
    const TBidiagScratch scratch{base + lay.x, base + lay.y, base + lay.mult};

    // The restart needs the input as it came, before any scaling.
    TMtxScratch ownCopy;
    const double* aCopy = data.ACopy;
    int32_t lwCopy = data.LineWidthACopy;
    if (tall && aCopy == nullptr) {
        double* c = AllocZeroed(ownCopy, int64_t{n} * m * 8);
        MatrixCopy(c, n * kContiguous, A, LineWidthA, n, m);
        aCopy = c;
        lwCopy = n * kContiguous;
    }

    // Scale into [smlnum, bignum] so that no step overflows or loses the small values.
    const double anrm = std::max(std::fabs(MatrixMax(A, n, m, LineWidthA)),
                                 std::fabs(MatrixMin(A, n, m, LineWidthA)));
    double scaledBy = 1.0;
    if (anrm > 0.0 && anrm < smlnum) scaledBy = smlnum / anrm;
    if (anrm > bignum) scaledBy = bignum / anrm;
    if (scaledBy != 1.0) ScaleBlock(A, LineWidthA, n, m, scaledBy);
    Report(data, 0);

    TSVDResult result;
    if (tall) {
        SetRange(data, 0, 15);
        if (data.qrDecomp(A, LineWidthA, n, m, tauq, nullptr, QRBlockSize, data.QRProgress) ==
            qrSingular) {
            // A column was already reduced; the direct path copes with that. Its partition
            // differs from this one, so it allocates its own work memory.
            own.Adopt(nullptr);
            MatrixCopy(A, LineWidthA, aCopy, lwCopy, n, m);
            ownCopy.Adopt(nullptr);
            double* const callersWork = data.pWorkMem;
            data.pWorkMem = nullptr;
            const TSVDResult r =
                SVDDecompWorker(A, LineWidthA, width, height, true, data, V, LineWidthV, W);
            data.pWorkMem = callersWork;
            return r;
        }
        ownCopy.Adopt(nullptr);
        CopyUpperTriangle(V, LineWidthV, A, LineWidthA, n);
        SetRange(data, 16, 18);
        data.qFromQRDecomp(A, LineWidthA, n, m, tauq, QRBlockSize, nullptr, data.QRProgress);
        Report(data, 20);

        SetRange(data, 20, 30);
        Bidiagonalize(V, LineWidthV, n, n, W, e, tauq, taup, scratch, data);
        double* UB = base + lay.ub;
        const int32_t lwUB = lay.ldw * kContiguous;
        for (int32_t y = 0; y < n; ++y) {
            const double* s = ElemPtr(V, LineWidthV, 0, y);
            double* d = ElemPtr(UB, lwUB, 0, y);
            for (int32_t x = 0; x <= y; ++x)
                d[x] = s[x];
        }
        Report(data, 30);
        SetRange(data, 31, 34);
        data.qFromQRDecomp(UB, lwUB, n, n, tauq, data.QRPnlSize, nullptr, data.QRProgress);
        Report(data, 35);
        SetRange(data, 35, 40);
        GenerateBidiagP(V, LineWidthV, n, taup, data);
        Report(data, 40);

        result = BidiagSVDIteration(n, W, e, V, LineWidthV, n, UB, lwUB, n, rot, data);
        if (result == srOk) {
            // A := A * UB, a chunk of rows at a time through the temporary.
            double* tmp = base + lay.x;
            for (int32_t r0 = 0; r0 < m; r0 += lay.chunkRows) {
                const int32_t rows = std::min(lay.chunkRows, m - r0);
                double* aRows = ElemPtr(A, LineWidthA, 0, r0);
                data.MatrixMultEx(tmp, lwUB, aRows, UB, n, rows, n, n, LineWidthA, lwUB,
                                  data.BlkMltSize, doNone, base + lay.mult);
                MatrixCopy(aRows, LineWidthA, tmp, lwUB, n, rows);
            }
        }
    } else {
        SetRange(data, 0, 30);
        Bidiagonalize(A, LineWidthA, n, m, W, e, tauq, taup, scratch, data);
        Report(data, 20);
        CopyUpperTriangle(V, LineWidthV, A, LineWidthA, n);
        SetRange(data, 31, 35);
        GenerateBidiagP(V, LineWidthV, n, taup, data);
        SetRange(data, 36, 40);
        data.qFromQRDecomp(A, LineWidthA, n, m, tauq, data.QRPnlSize, nullptr, data.QRProgress);
        Report(data, 40);
        result = BidiagSVDIteration(n, W, e, V, LineWidthV, n, A, LineWidthA, m, rot, data);
    }

    if (scaledBy != 1.0) {
        const double unscale = anrm > bignum ? anrm / bignum : anrm / smlnum;
        for (int32_t i = 0; i < k; ++i)
            W[i] *= unscale;
    }
    Report(data, 100);
    return result;
}

const TSVDRoutines& SingleThreadedSVDRoutines() noexcept {
    static constexpr TSVDRoutines routines{
        &QRDecomp,       &QFromQRDecomp,    &LeftQFromQRDecomp, &MatrixMultEx, &MatrixMultT1Ex,
        &MatrixMultT2Ex, &MatrixRotateUpdB, &MatrixRotateUpdF,  &MatrixRotate, 1};
    return routines;
}

TSVDResult SVDDecomp(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* W,
                     double* V, int32_t LineWidthV, const double* ACopy, int32_t LineWidthACopy,
                     int32_t SVDPnlSize, TLinEquProgress progress) {
    return SVDDecompWith(A, LineWidthA, width, height, W, V, LineWidthV, ACopy, LineWidthACopy,
                         SVDPnlSize, progress, SingleThreadedSVDRoutines());
}

TSVDResult SVDDecompWith(double* A, int32_t LineWidthA, int32_t width, int32_t height, double* W,
                         double* V, int32_t LineWidthV, const double* ACopy, int32_t LineWidthACopy,
                         int32_t SVDPnlSize, TLinEquProgress progress,
                         const TSVDRoutines& routines) {
    VORALIN_ASSERT(width >= 0 && height >= 0, "Dimension error");
    if (width < 1 || height < 1) return srOk;
    if (height < width) {
        // A^T = U' S V'^T, so A = V' S U'^T: decompose a packed transpose with A's buffer as
        // its right factor, then transpose both back.
        const int32_t m = height, n = width;
        const int32_t lwT = m * kContiguous;
        TMtxScratch atMem;
        double* at = AllocZeroed(atMem, int64_t{n} * m * 8);
        MatrixTranspose(at, lwT, A, LineWidthA, n, m);
        ZeroBlock(A, LineWidthA, n, m);
        const TSVDResult r = SVDDecompWith(at, lwT, m, n, W, A, LineWidthA, nullptr, 0, SVDPnlSize,
                                           progress, routines);
        if (r == srOk) {
            MatrixTransposeInplace(A, LineWidthA, m);
            MatrixTranspose(V, LineWidthV, at, lwT, m, n);
            ZeroBlock(ElemPtr(A, LineWidthA, m, 0), LineWidthA, n - m, m);
        }
        return r;
    }

    TMtxSVDDecompData data;
    TQRProgressObj progressObj(&data, 10, 20);
    if (progress) {
        data.QrProgressObj = &progressObj;
        data.QRProgress = TLinEquProgress::Bind<&TQRProgressObj::OnQRProgress>(&progressObj);
    }
    data.Progress = progress;
    data.SVDPnlSize = SVDPnlSize;
    data.SVDMultSize = std::min(width, height);
    data.QRPnlSize = QRBlockSize;
    data.ACopy = ACopy;
    data.LineWidthACopy = LineWidthACopy;
    data.BlkMltSize = BlockedMultSize;
    data.qrDecomp = routines.qrDecomp;
    data.qFromQRDecomp = routines.qFromQRDecomp;
    data.LeftQFromQRDecomp = routines.LeftQFromQRDecomp;
    data.MatrixMultEx = routines.MatrixMultEx;
    data.MatrixMultT1 = routines.MatrixMultT1;
    data.MatrixMultT2 = routines.MatrixMultT2;
    data.MatrixRotateUpdB = routines.MatrixRotateUpdB;
    data.MatrixRotateUpdF = routines.MatrixRotateUpdF;
    data.MatrixRotate = routines.MatrixRotate;
    data.MultMemShares = routines.MultMemShares;
    TMtxScratch work;
    data.pWorkMem = AllocZeroed(work, SVDWorkMemSize(data, width, height));
    return SVDDecompWorker(A, LineWidthA, width, height, false, data, V, LineWidthV, W);
}

TSVDResult PseudoInverse(double* X, int32_t LineWidthX, double* A, int32_t LineWidthA,
                         int32_t width, int32_t height, TLinEquProgress progress) {
    VORALIN_ASSERT(width >= 1 && height >= 1 && LineWidthX >= int64_t{height} * 8,
                   "Dimension error");
    const int32_t n = width, m = height;
    if (m < n) {
        // (A^T)^+ = (A^+)^T
        const int32_t lwT = m * kContiguous;
        TMtxScratch tMem;
        double* t = AllocZeroed(tMem, int64_t{n} * m * 8);
        MatrixTranspose(t, lwT, A, LineWidthA, n, m);
        const TSVDResult r = PseudoInverse(A, LineWidthA, t, lwT, m, n, TLinEquProgress());
        if (r == srOk) MatrixTranspose(X, LineWidthX, A, LineWidthA, n, m);
        return r;
    }

    // A = U S V: A^+ = V^T S^+ U^T, singular values below eps * max(S) * m taken as zero.
    const int32_t lwV = n * kContiguous;
    TMtxScratch wMem, vtMem, utMem;
    double* W = AllocZeroed(wMem, int64_t{n} * 8);
    double* vt = AllocZeroed(vtMem, int64_t{n} * n * 8);
    double* ut = AllocZeroed(utMem, int64_t{n} * m * 8);
    const TSVDResult r =
        SVDDecomp(A, LineWidthA, n, m, W, vt, lwV, nullptr, 0, SVDBlockSize, progress);
    if (r != srOk) return r;
    const double tolerance = kEps * *std::max_element(W, W + n) * m;
    if (std::none_of(W, W + n, [&](double s) { return s > tolerance; })) {
        ZeroBlock(X, LineWidthX, m, n);
        return srOk;
    }
    const int32_t lwUt = m * kContiguous;
    MatrixTranspose(ut, lwUt, A, LineWidthA, n, m);
    for (int32_t j = 0; j < n; ++j)
        ScaleBlock(ElemPtr(ut, lwUt, 0, j), lwUt, m, 1, W[j] > tolerance ? 1.0 / W[j] : 0.0);
    MatrixMultT1(X, LineWidthX, vt, ut, n, n, m, n, lwV, lwUt);
    return srOk;
}

} // namespace voralin
