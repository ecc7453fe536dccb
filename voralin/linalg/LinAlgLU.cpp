#include "voralin/linalg/LinAlgLU.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/detail/LinAlgBlock.h"
#include "voralin/linalg/detail/LinAlgLUParts.h"

namespace voralin {

namespace {

// Element i of a vector whose elements lie stride bytes apart.
inline double& Elem(double* v, int32_t stride, int32_t i) noexcept {
    return *RowAt(v, stride, i);
}

// One column: the pivot search, the scaled multipliers and the interchange of the pivot with
// the top element.
TLinEquResult FactorColumn(TLUDecompData& data, double* A, int32_t height, int32_t* pivots) {
    const int32_t lw = data.LineWidth;
    int32_t r = 0;
    double best = std::fabs(A[0]);
    for (int32_t i = 1; i < height; ++i) {
        const double v = std::fabs(*RowAt(A, lw, i));
        if (v > best) { // strictly larger: the first of equal maxima wins
            best = v;
            r = i;
        }
    }
    pivots[0] = r;
    if (!(best > kLUSingularThreshold)) return leSingular;
    const double c = *RowAt(A, lw, r);
    const double scale = 1.0 / c;
    for (int32_t i = 0; i < height; ++i)
        *RowAt(A, lw, i) *= scale;
    *RowAt(A, lw, r) = A[0];
    A[0] = c;
    if (data.progress) {
        ++data.columnsDone;
        data.progress(static_cast<int32_t>(int64_t{data.columnsDone} * 100 / data.N));
    }
    return leOk;
}

// The panel of width <= kLUPanelWidth columns and height rows at A, factored in the transposed
// copy data.panel: row j of the copy is column j of the panel, so each column's pivot search,
// scaling and the updates of the columns right of it run over contiguous memory. The operations
// per element are those of the recursion (scale by the pivot's reciprocal, subtract the products),
// only their order across columns differs. A singular column copies the partial factors back too.
TLinEquResult FactorPanel(TLUDecompData& data, double* A, int32_t width, int32_t height,
                          int32_t* pivots) {
    const int32_t lw = data.LineWidth;
    const int32_t stride = (height + 3) / 4 * 4;
    double* T = data.panel;
    MatrixTranspose(T, stride * 8, A, lw, width, height);
    TLinEquResult result = leOk;
    for (int32_t j = 0; j < width; ++j) {
        double* tj = T + int64_t{j} * stride;
        int32_t r = j;
        double best = std::fabs(tj[j]);
        for (int32_t i = j + 1; i < height; ++i) {
            const double v = std::fabs(tj[i]);
            if (v > best) { // strictly larger: the first of equal maxima wins
                best = v;
                r = i;
            }
        }
        pivots[j] = r;
        if (!(best > kLUSingularThreshold)) {
            result = leSingular;
            break;
        }
        if (r != j)
            for (int32_t k = 0; k < width; ++k)
                std::swap(T[int64_t{k} * stride + j], T[int64_t{k} * stride + r]);
        const double scale = 1.0 / tj[j];
        for (int32_t i = j + 1; i < height; ++i)
            tj[i] *= scale;
        for (int32_t k = j + 1; k < width; ++k) {
            double* tk = T + int64_t{k} * stride;
            const double f = tk[j];
            for (int32_t i = j + 1; i < height; ++i)
                tk[i] -= f * tj[i];
        }
        if (data.progress) {
            ++data.columnsDone;
            data.progress(static_cast<int32_t>(int64_t{data.columnsDone} * 100 / data.N));
        }
    }
    MatrixTranspose(A, lw, T, stride * 8, height, width);
    return result;
}

// Row interchanges pivots[first..last) (relative to A's first row) on width columns of A.
void ApplyInterchanges(double* A, int32_t lw, int32_t width, const int32_t* pivots, int32_t first,
                       int32_t last) {
    for (int32_t i = first; i < last; ++i)
        if (pivots[i] != i) MatrixRowSwap(RowAt(A, lw, i), RowAt(A, lw, pivots[i]), width);
}

// dest (cols x rows) -= A (inner x rows) · B (cols x inner), all with the decomposition's line
// width: one direct product into the scratch for blocks up to the crossover, else the blocked
// product with doSub.
void SubtractProduct(TLUDecompData& data, double* dest, const double* A, const double* B,
                     int32_t inner, int32_t rows, int32_t cols) {
    const int32_t lw = data.LineWidth;
    if (cols <= kLURecursionCrossover && rows <= kLURecursionCrossover) {
        const int32_t tmpLineWidth = luparts::RoundedLineWidth(cols, 2);
        MatrixMult(data.multMem, tmpLineWidth, A, B, inner, rows, cols, inner, lw, lw);
        MatrixSub(dest, lw, dest, data.multMem, cols, rows, lw, tmpLineWidth);
    } else {
        data.multEx(dest, lw, A, B, inner, rows, cols, inner, lw, lw, kLUMultBlockSize, doSub,
                    data.multMem);
    }
}

// The block of width columns and height >= width rows at A (on the diagonal); pivot entries are
// relative to its first row.
TLinEquResult LUDecompRecursive(TLUDecompData& data, double* A, int32_t width, int32_t height,
                                int32_t* pivots) {
    if (std::min(width, height) <= 1) return FactorColumn(data, A, height, pivots);
    if (width <= kLUPanelWidth && data.panel != nullptr)
        return FactorPanel(data, A, width, height, pivots);
    const int32_t lw = data.LineWidth;
    const int32_t kl = std::min(width, height) / 2;
    const int32_t kr = width - kl;
    double* A12 = A + kl;
    double* A21 = RowAt(A, lw, kl);
    double* A22 = A21 + kl;

    if (LUDecompRecursive(data, A, kl, height, pivots) == leSingular) return leSingular;
    ApplyInterchanges(A12, lw, kr, pivots, 0, kl);
    (data.solveStep ? data.solveStep : &LUForwardSubstRecursive)(data, A, A12, kl, kr);
    const int32_t below = height - kl;
    SubtractProduct(data, A22, A21, A12, kl, below, kr);
    if (LUDecompRecursive(data, A22, kr, below, pivots + kl) == leSingular) return leSingular;
    const int32_t done = std::min(width, height);
    for (int32_t i = kl; i < done; ++i)
        pivots[i] += kl;
    ApplyInterchanges(A, lw, kl, pivots, kl, done);
    return leOk;
}

void CheckSquare(int32_t N, int32_t LineWidth, const char* msg) {
    VORALIN_ASSERT(N > 0 && int64_t{LineWidth} >= int64_t{N} * 8, msg);
}

// Columns of the inverse solved together.
constexpr int32_t kInverseColumns = 64;

// L·U·X = P·X in place for the N x nc block X: the interchanges, then the forward and the
// backward substitution row by row, each row of X updated across all its columns at once.
void SubstituteColumns(const double* LU, int32_t LineWidthLU, int32_t N, const int32_t* pivots,
                       double* X, int32_t LineWidthX, int32_t nc) {
    for (int32_t j = 0; j < N; ++j)
        if (pivots[j] != j)
            std::swap_ranges(RowAt(X, LineWidthX, j), RowAt(X, LineWidthX, j) + nc,
                             RowAt(X, LineWidthX, pivots[j]));
    for (int32_t j = 1; j < N; ++j) {
        double* xj = RowAt(X, LineWidthX, j);
        const double* lj = RowAt(LU, LineWidthLU, j);
        for (int32_t k = 0; k < j; ++k) {
            const double f = lj[k];
            const double* xk = RowAt(X, LineWidthX, k);
            for (int32_t c = 0; c < nc; ++c)
                xj[c] -= f * xk[c];
        }
    }
    for (int32_t i = N - 1; i >= 0; --i) {
        double* xi = RowAt(X, LineWidthX, i);
        const double* ui = RowAt(LU, LineWidthLU, i);
        for (int32_t k = i + 1; k < N; ++k) {
            const double f = ui[k];
            const double* xk = RowAt(X, LineWidthX, k);
            for (int32_t c = 0; c < nc; ++c)
                xi[c] -= f * xk[c];
        }
        const double d = ui[i];
        for (int32_t c = 0; c < nc; ++c)
            xi[c] /= d;
    }
}

} // namespace

// A12 := L11⁻¹·A12 (L11 unit lower triangular, kl x kl at L; A12 kl rows of width columns),
// halving the rows so that the work beyond the crossover lands in products:
// X1 := L1⁻¹·X1, X2 -= L21·X1, X2 := L2⁻¹·X2.
void LUForwardSubstRecursive(TLUDecompData& data, const double* L, double* A12, int32_t kl,
                             int32_t width) {
    const int32_t lw = data.LineWidth;
    if (kl <= kLURecursionCrossover) {
        data.forwardSubst(L, A12, lw, kl, width);
        return;
    }
    const int32_t top = kl / 2;
    const double* L21 = RowAt(L, lw, top);
    double* X2 = RowAt(A12, lw, top);
    LUForwardSubstRecursive(data, L, A12, top, width);
    SubtractProduct(data, X2, L21, A12, top, kl - top, width);
    LUForwardSubstRecursive(data, L21 + top, X2, kl - top, width);
}

// Row by row: each row of A12 loses the multiples of the rows above it.
void LUUnitLowerForwardSubst(const double* L, double* A12, int32_t LineWidth, int32_t kl,
                             int32_t width) {
    for (int32_t i = 1; i < kl; ++i) {
        double* xi = RowAt(A12, LineWidth, i);
        const double* li = RowAt(L, LineWidth, i);
        for (int32_t k = 0; k < i; ++k) {
            const double f = li[k];
            if (f == 0.0) continue;
            const double* xk = RowAt(A12, LineWidth, k);
            for (int32_t x = 0; x < width; ++x)
                xi[x] -= f * xk[x];
        }
    }
}

void TLinearEQProgress::LUDecompSolveProgress(int32_t Progress) {
    refProgress(numRefinenmentSteps > 0 ? Progress * 8 / 10 : Progress);
}

void TLinearEQProgress::RefinementProgress(int32_t Progress) {
    refProgress(80 + Progress * 2 / 10);
}

TLinEquResult LUDecompEx(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                         int32_t* pivots, TMatrixBlockedMultfunc multEx, double* multMem,
                         TLUForwardSubstFunc forwardSubst) {
    return LUDecompWith(A, LineWidthA, N, progress, pivots, multEx, multMem, forwardSubst, nullptr);
}

TLinEquResult LUDecompWith(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                           int32_t* pivots, TMatrixBlockedMultfunc multEx, double* multMem,
                           TLUForwardSubstFunc forwardSubst, TLUSolveStepFunc solveStep) {
    CheckSquare(N, LineWidthA, "Dimension error");
    VORALIN_ASSERT(multEx != nullptr && multMem != nullptr && forwardSubst != nullptr,
                   "No product routine assigned");
    std::fill(pivots, pivots + N, 0);
    TLUDecompData data;
    data.progress = progress;
    data.N = N;
    data.multMem = multMem;
    data.LineWidth = LineWidthA;
    data.multEx = multEx;
    data.forwardSubst = forwardSubst;
    data.solveStep = solveStep;
    TMtxScratch panelMem;
    data.panel = AllocZeroed(panelMem, int64_t{kLUPanelWidth} * ((N + 3) / 4 * 4) * 8);
    return LUDecompRecursive(data, A, N, N, pivots);
}

TLinEquResult LUDecomp(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                       int32_t* pivots) {
    TMtxScratch mem;
    double* multMem = AllocZeroed(mem, BlockMultMemSize(kLUMultBlockSize));
    return LUDecompEx(A, LineWidthA, N, progress, pivots, &MatrixMultEx, multMem);
}

TLinEquResult LUDecomp(const double* A, int32_t LineWidthA, double* LU, int32_t LineWidthLU,
                       int32_t N, TLinEquProgress progress, int32_t* pivots) {
    VORALIN_ASSERT(N > 0, "Dimension Error");
    MatrixCopy(LU, LineWidthLU, A, LineWidthA, N, N);
    return LUDecomp(LU, LineWidthLU, N, progress, pivots);
}

void LUBacksubst(const double* LU, int32_t LineWidthLU, int32_t N, TLinEquProgress progress,
                 double* B, int32_t LineWidthB, const int32_t* pivots) {
    VORALIN_ASSERT(int64_t{LineWidthLU} >= int64_t{N} * 8, "Dimension Error");
    if (progress) progress(0);
    // Forward with L, skipping the leading zeros of the permuted right-hand side.
    int32_t first = -1;
    for (int32_t j = 0; j < N; ++j) {
        double f = Elem(B, LineWidthB, pivots[j]);
        Elem(B, LineWidthB, pivots[j]) = Elem(B, LineWidthB, j);
        if (first >= 0) {
            const double* lj = RowAt(LU, LineWidthLU, j);
            for (int32_t k = first; k < j; ++k)
                f -= lj[k] * Elem(B, LineWidthB, k);
        } else if (f != 0.0) {
            first = j;
        }
        Elem(B, LineWidthB, j) = f;
    }
    if (progress) progress(50);
    for (int32_t i = N - 1; i >= 0; --i) {
        const double* ui = RowAt(LU, LineWidthLU, i);
        double s = Elem(B, LineWidthB, i);
        for (int32_t k = i + 1; k < N; ++k)
            s -= ui[k] * Elem(B, LineWidthB, k);
        Elem(B, LineWidthB, i) = s / ui[i];
    }
    if (progress) progress(100);
}

namespace luparts {

int32_t RoundedLineWidth(int32_t N, int32_t multiple) {
    return CheckedMul(CheckedAdd(N, multiple - 1) / multiple * multiple, 8);
}

TLUCopy::TLUCopy(const double* A, int32_t LineWidthA, int32_t N, int32_t copyLineWidth)
    : lineWidth(copyLineWidth), data(AllocZeroed(mem, int64_t{lineWidth} * N)),
      pivots(static_cast<size_t>(N)) {
    MatrixCopy(data, lineWidth, A, LineWidthA, N, N);
}

void SolveColumns(const TLUCopy& lu, int32_t N, double* X, int32_t LineWidthX, const double* B,
                  int32_t LineWidthB, int32_t first, int32_t count) {
    for (int32_t c = first; c < first + count; ++c) {
        for (int32_t j = 0; j < N; ++j)
            RowAt(X, LineWidthX, j)[c] = RowAt(B, LineWidthB, j)[c];
        LUBacksubst(lu.Data(), lu.lineWidth, N, TLinEquProgress(), X + c, LineWidthX,
                    lu.pivots.data());
    }
}

// The unit vectors are solved up to kInverseColumns at a time (blocks of equal width), row by row
// across the columns, so that the substitution runs over contiguous rows. Each column sees the
// operations of LUBacksubst in the same order; the leading zeros it would skip only add terms
// L(j, k)·0 to a value that is still +0 or 1, which leaves it unchanged (for finite factors the
// columns agree bit for bit).
void InvertColumns(const TLUCopy& lu, int32_t N, double* A, int32_t LineWidthA, int32_t first,
                   int32_t count) {
    if (count <= 0) return;
    const int32_t blocks = (count + kInverseColumns - 1) / kInverseColumns;
    const int32_t cols = (count + blocks - 1) / blocks;
    const int32_t xLineWidth = cols * 8;
    TMtxScratch mem;
    double* X = AllocZeroed(mem, int64_t{xLineWidth} * N);
    for (int32_t c0 = first; c0 < first + count; c0 += cols) {
        const int32_t nc = std::min(cols, first + count - c0);
        ZeroBlock(X, xLineWidth, nc, N);
        for (int32_t c = 0; c < nc; ++c)
            RowAt(X, xLineWidth, c0 + c)[c] = 1.0;
        SubstituteColumns(lu.Data(), lu.lineWidth, N, lu.pivots.data(), X, xLineWidth, nc);
        MatrixCopy(A + c0, LineWidthA, X, xLineWidth, nc, N);
    }
}

TLinEquResult LinEquSolveWith(TLUDecompFunc decomp, int32_t multiple, TSolveAllFunc solveAll,
                              const double* A, int32_t LineWidthA, int32_t N, double* X,
                              int32_t LineWidthX, const double* B, int32_t LineWidthB,
                              int32_t numRHS, int32_t numRefinements, TLinEquProgress progress) {
    CheckSquare(N, LineWidthA, "Dimension error");
    // A refinement count below 1 asks for none (the plain solve), as 0 does.
    VORALIN_ASSERT(numRHS >= 0, "Dimension error");
    std::unique_ptr<TLinearEQProgress> mapped;
    TLinEquProgress decompProgress;
    if (progress) {
        mapped = std::make_unique<TLinearEQProgress>();
        mapped->refProgress = progress;
        mapped->numRefinenmentSteps = numRefinements;
        decompProgress =
            TLinEquProgress::Bind<&TLinearEQProgress::LUDecompSolveProgress>(mapped.get());
    }
    TLUCopy lu(A, LineWidthA, N, RoundedLineWidth(N, multiple));
    if (decomp(lu.Data(), lu.lineWidth, N, decompProgress, lu.pivots.data()) == leSingular)
        return leSingular;
    solveAll(lu, N, X, LineWidthX, B, LineWidthB, numRHS);
    if (numRefinements >= 1) {
        std::vector<double> r(static_cast<size_t>(N));
        for (int32_t i = 0; i < numRHS; ++i) {
            if (mapped) mapped->RefinementProgress(static_cast<int32_t>(int64_t{i} * 100 / numRHS));
            for (int32_t step = 0; step < numRefinements; ++step) {
                for (int32_t j = 0; j < N; ++j) {
                    const double* aj = RowAt(A, LineWidthA, j);
                    double s = -RowAt(B, LineWidthB, j)[i];
                    for (int32_t k = 0; k < N; ++k)
                        s += aj[k] * RowAt(X, LineWidthX, k)[i];
                    r[size_t(j)] = s;
                }
                LUBacksubst(lu.Data(), lu.lineWidth, N, TLinEquProgress(), r.data(), 8,
                            lu.pivots.data());
                for (int32_t j = 0; j < N; ++j)
                    RowAt(X, LineWidthX, j)[i] -= r[size_t(j)];
            }
        }
    }
    if (progress) progress(100);
    return leOk;
}

TLinEquResult MatrixInverseWith(TLUDecompFunc decomp, int32_t multiple, TInvertAllFunc invertAll,
                                double* A, int32_t LineWidthA, int32_t N,
                                TLinEquProgress progress) {
    VORALIN_ASSERT(int64_t{LineWidthA} >= int64_t{N} * 8, "Dimension Error");
    VORALIN_ASSERT(N > 0, "Dimension error");
    TLUCopy lu(A, LineWidthA, N, RoundedLineWidth(N, multiple));
    if (decomp(lu.Data(), lu.lineWidth, N, progress, lu.pivots.data()) == leSingular)
        return leSingular;
    invertAll(lu, N, A, LineWidthA);
    return leOk;
}

double MatrixDeterminantWith(TLUDecompFunc decomp, const double* A, int32_t LineWidthA, int32_t N,
                             TLinEquProgress progress) {
    CheckSquare(N, LineWidthA, "Dimension error");
    TLUCopy lu(A, LineWidthA, N, RoundedLineWidth(N, 2));
    if (decomp(lu.Data(), lu.lineWidth, N, progress, lu.pivots.data()) == leSingular) return 0.0;
    // Each recorded interchange flips the sign.
    int32_t sign = 1;
    for (int32_t i = 0; i < N; ++i)
        if (lu.pivots[size_t(i)] != i) sign = -sign;
    // Mantissa and exponent apart: the running product of N pivots leaves the double range
    // long before the determinant does (diag(1e-200, 1e-200, 1e200, 1e200) would give 0).
    double mantissa = sign;
    int64_t exponent = 0;
    for (int32_t i = 0; i < N; ++i) {
        int e = 0;
        mantissa *= std::frexp(RowAt(lu.Data(), lu.lineWidth, i)[i], &e);
        exponent += e;
        mantissa = std::frexp(mantissa, &e);
        exponent += e;
    }
    // Beyond these the result is 0 or infinite anyway; ldexp takes an int.
    constexpr int64_t kExponentLimit = 4096;
    return std::ldexp(mantissa,
                      static_cast<int>(std::clamp(exponent, -kExponentLimit, kExponentLimit)));
}

} // namespace luparts

namespace {

void SolveAll(const luparts::TLUCopy& lu, int32_t N, double* X, int32_t LineWidthX, const double* B,
              int32_t LineWidthB, int32_t numCols) {
    luparts::SolveColumns(lu, N, X, LineWidthX, B, LineWidthB, 0, numCols);
}

void InvertAll(const luparts::TLUCopy& lu, int32_t N, double* A, int32_t LineWidthA) {
    luparts::InvertColumns(lu, N, A, LineWidthA, 0, N);
}

// The plain decomposition as a value (LUDecomp is overloaded).
TLinEquResult PlainLUDecomp(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress,
                            int32_t* pivots) {
    return LUDecomp(A, LineWidthA, N, progress, pivots);
}

} // namespace

TLinEquResult LinEquSolve(const double* A, int32_t LineWidthA, int32_t N, double* X,
                          int32_t LineWidthX, const double* B, int32_t LineWidthB, int32_t numRHS,
                          int32_t numRefinements, TLinEquProgress progress) {
    return luparts::LinEquSolveWith(&PlainLUDecomp, 2, &SolveAll, A, LineWidthA, N, X, LineWidthX,
                                    B, LineWidthB, numRHS, numRefinements, progress);
}

TLinEquResult MatrixInverse(double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress) {
    return luparts::MatrixInverseWith(&PlainLUDecomp, 2, &InvertAll, A, LineWidthA, N, progress);
}

double MatrixDeterminant(const double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress) {
    return luparts::MatrixDeterminantWith(&PlainLUDecomp, A, LineWidthA, N, progress);
}

} // namespace voralin
