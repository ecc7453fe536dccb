/*
 * Scalar loops over row-major blocks of doubles do matrix arithmetic, reductions, sorting,
 * products, triangular products and plane rotations. Widths and heights count elements, while line
 * widths and vector increments count bytes, so RowAt turns a row index into a pointer and Elem
 * reuses it for strided vectors. An exported function typically checks its dimensions, then either
 * runs its own loops or passes a small lambda to a shared template that owns the walk. Nothing is
 * kept between calls, so they need no set order; scratch comes from the caller or from a local
 * owner that lives until the function returns. Sums run in index order, which fixes their
 * rounding, and several in-place routines depend on their loop direction.
 */
#include "voralin/kernels/SimpleMatrixOperations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/core/detail/StridedBlock.h"
#include "voralin/kernels/MathUtilFunc.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin {

namespace {

// The increment of a contiguous vector, in bytes.
constexpr int32_t kContiguous = sizeof(double);

// Element k of a vector whose elements are inc bytes apart.
inline double& Elem(double* start, int32_t inc, int32_t k) {
    // A strided vector is treated as a matrix one element wide: with inc 24, element 2 lies 48
    // bytes past start, so a matrix column is addressed by passing its line width as inc.
    return *RowAt(start, inc, k);
}
inline double Elem(const double* start, int32_t inc, int32_t k) {
    return *RowAt(start, inc, k);
}

// Scratch of n doubles: the caller's when given, else a block owned by `owned`.
double* ScratchOf(double* tmp, int32_t n, TMtxScratch& owned) {
    // The caller's buffer is taken as it is, so it must have room for n doubles. Otherwise the
    // result points into `owned`, which therefore has to outlive every use of the pointer.
    if (tmp) return tmp;
    double* p = owned.Zeroed(static_cast<int64_t>(n) * sizeof(double));
    if (!p) throw std::bad_alloc();
    return p;
}

// Shared body of the element-wise two-operand kernels.
template <typename Op>
void ElementWise(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                 int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2, Op op) {
    // Each result depends only on the operands at the same position, so dest may be exactly one of
    // the operands with the same line width. An overlap shifted by some elements would read values
    // already replaced. Bytes between width and the line width are left alone.
    for (int32_t y = 0; y < height; ++y) {
        double* d = RowAt(dest, destLineWidth, y);
        const double* a = RowAt(mt1, LineWidth1, y);
        const double* b = RowAt(mt2, LineWidth2, y);
        for (int32_t x = 0; x < width; ++x)
            d[x] = op(a[x], b[x]);
    }
}

// In place x := op(x) over the block.
template <typename Op>
void InPlace(double* dest, int32_t LineWidth, int32_t width, int32_t height, Op op) {
    for (int32_t y = 0; y < height; ++y) {
        double* d = RowAt(dest, LineWidth, y);
        for (int32_t x = 0; x < width; ++x)
            d[x] = op(d[x]);
    }
}

// A[y][x] := op(A[y][x], b) with b taken per column (RowWise) or per row.
template <typename Op>
void VecOp(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
           int32_t height, bool RowWise, Op op) {
    VORALIN_ASSERT(width > 0 && height > 0, "Dimension Error");
    // B holds width elements when RowWise is set and height elements otherwise. In the RowWise
    // case B is read again for each row, so it must not lie inside A: subtracting row 0 of A from
    // A itself would zero that row first and leave the later rows unchanged.
    if (RowWise) {
        if (incX == kContiguous) {
            for (int32_t y = 0; y < height; ++y) {
                double* a = RowAt(A, LineWidthA, y);
                for (int32_t x = 0; x < width; ++x)
                    a[x] = op(a[x], B[x]);
            }
        } else {
            for (int32_t y = 0; y < height; ++y) {
                double* a = RowAt(A, LineWidthA, y);
                for (int32_t x = 0; x < width; ++x)
                    a[x] = op(a[x], Elem(B, incX, x));
            }
        }
    } else {
        for (int32_t y = 0; y < height; ++y) {
            double* a = RowAt(A, LineWidthA, y);
            // The element is read once, before its row is written, and then serves the whole row.
            const double b = incX == kContiguous ? B[y] : Elem(B, incX, y);
            for (int32_t x = 0; x < width; ++x)
                a[x] = op(a[x], b);
        }
    }
}

double RowSum(const double* p, int32_t n) {
    double s = 0.0;
    for (int32_t x = 0; x < n; ++x)
        s = s + p[x];
    return s;
}

// Same left-to-right summation as RowSum, but stepping lineWidth bytes between terms; p is the
// start of the block, not of the column.
double ColumnSum(const double* p, int32_t lineWidth, int32_t x, int32_t n) {
    double s = 0.0;
    for (int32_t y = 0; y < n; ++y)
        s = s + RowAt(p, lineWidth, y)[x];
    return s;
}

// The sum of every row (RowWise) or column, divided by its length when mean is set.
void LineSums(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
              int32_t width, int32_t height, bool RowWise, bool mean) {
    // Row results go down the first column of dest, one per destLineWidth step; column results go
    // along its first row, where destLineWidth plays no part. For rows 1 2 3 and 4 5 6, RowWise
    // gives 6 and 15 (means 2 and 5), while columns give 5 7 9 (means 2.5 3.5 4.5).
    VORALIN_ASSERT(width > 0 && height > 0, "No data assigned");
    if (RowWise) {
        for (int32_t y = 0; y < height; ++y) {
            const double s = RowSum(RowAt(Src, srcLineWidth, y), width);
            *RowAt(dest, destLineWidth, y) = mean ? s / width : s;
        }
    } else {
        for (int32_t x = 0; x < width; ++x) {
            const double s = ColumnSum(Src, srcLineWidth, x, height);
            dest[x] = mean ? s / height : s;
        }
    }
}

// Mean and variance of n values, the k-th at element(k). Unbiased divides by n - 1 (by 1 when
// n = 1), biased by n.
template <typename Get>
void MeanAndVar(int32_t n, bool unbiased, Get element, double& mean, double& var) {
    // Two passes are needed because the deviations use the finished mean. For 1 2 3 4 the mean is
    // 2.5 and q is 5, so var is 5 / 3 unbiased and 1.25 biased. The element getter is called twice
    // per index and must return the same value both times.
    double s = 0.0;
    for (int32_t k = 0; k < n; ++k)
        s = s + element(k);
    mean = s / n;
    double q = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const double d = element(k) - mean;
        q = q + d * d;
    }
    // A single finite value has q = 0, so dividing by 1 yields a variance of 0 where n - 1 would
    // give 0 / 0.
    if (unbiased)
        var = n >= 2 ? q / (n - 1) : q / 1;
    else
        var = q / n;
}

// Median of n values already copied into scratch; reorders scratch.
double MedianOf(double* scratch, int32_t n) {
    // Ranks count from 0, so h is the middle of an odd n (n = 5 gives 2) and the upper middle of
    // an even n. For 4 1 3 2, h is 2: the two searches find 3 and 2, and the result is 2.5.
    const int32_t h = n / 2;
    if (n % 2 == 1) return KthSmallest(scratch, n, h);
    const double a = KthSmallest(scratch, n, h);
    // The first search may have reordered scratch, but it still holds the same values, so a second
    // search by rank remains valid. For an even n of at least 2 the clamp changes nothing.
    const double b = KthSmallest(scratch, n, std::max(h - 1, 0));
    return (b + a) / 2;
}

// Rotates rows i and i + 1 by (C[i], S[i]); the identity rotation is skipped.
void RotateRowPair(int32_t width, double* A, int32_t LineWidthA, int32_t i, double c, double s) {
    // The comparison is exact, so a nearly identical rotation is still applied. Skipping also
    // keeps infinite elements intact, since 0 times infinity would turn their partner into NaN.
    if (c == 1.0 && s == 0.0) return;
    double* r0 = RowAt(A, LineWidthA, i);
    double* r1 = RowAt(A, LineWidthA, i + 1);
    for (int32_t x = 0; x < width; ++x) {
        // Both old values are saved first because each new value needs both. With c = 0 and s = 1
        // the pair (a, b) becomes (b, -a).
        const double a = r0[x];
        const double b = r1[x];
        r1[x] = c * b - s * a;
        r0[x] = s * b + c * a;
    }
}

// Rotates columns i and i + 1 of one row.
inline void RotateColumnPair(double* row, int32_t i, double c, double s) {
    // The same formula as RotateRowPair on two neighbours in a row, but without the identity
    // shortcut, so c = 1 and s = 0 still go through the arithmetic.
    const double a = row[i];
    const double b = row[i + 1];
    row[i + 1] = c * b - s * a;
    row[i] = s * b + c * a;
}

// The walk of the element callbacks: rows in order, columns in order, visit(element, x, y).
template <typename Visit>
void VisitElements(double* dest, int32_t LineWidth, int32_t width, int32_t height, Visit visit) {
    // The visitor receives a reference into the block, so what it writes is stored at once and is
    // seen by later visits that look back at earlier elements.
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(LineWidth, width), "Dimension Error");
    for (int32_t y = 0; y < height; ++y) {
        double* d = RowAt(dest, LineWidth, y);
        for (int32_t x = 0; x < width; ++x)
            visit(d[x], x, y);
    }
}

} // namespace

// ---- copy, fill and element-wise ----

void GenericFillDoubles(double* dest, int64_t NumBytes, double Value) {
    // The length is in bytes and is rounded down to whole doubles: 20 bytes fill two elements and
    // leave the last 4 bytes untouched. Fewer than 8 bytes write nothing.
    const int64_t n = NumBytes / static_cast<int64_t>(sizeof(double));
    for (int64_t i = 0; i < n; ++i)
        dest[i] = Value;
}

void GenericMatrixCopy(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                       int32_t width, int32_t height) {
    VORALIN_ASSERT(width >= 1 && height >= 1 && FitsLine(destLineWidth, width) &&
                       FitsLine(srcLineWidth, width),
                   "Dimension error");
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(double);
    // memmove permits overlap within one row, but rows are copied from the top down. Moving a
    // block down by a row inside the same matrix would overwrite row 1 before it is read, whereas
    // moving it up works.
    for (int32_t y = 0; y < height; ++y)
        std::memmove(RowAt(dest, destLineWidth, y), RowAt(Src, srcLineWidth, y), rowBytes);
}

void GenericMatrixAdd(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                      int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    // Only the width and height are passed to the check, so the caller must make sure that all
    // three line widths hold a full row.
    CheckAddSubArgs(width, height);
    ElementWise(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2,
                [](double a, double b) { return a + b; });
}

void GenericMatrixSub(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                      int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    CheckAddSubArgs(width, height);
    ElementWise(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2,
                [](double a, double b) { return a - b; });
}

void GenericMatrixElemMult(double* dest, int32_t destLineWidth, const double* mt1,
                           const double* mt2, int32_t width, int32_t height, int32_t LineWidth1,
                           int32_t LineWidth2) {
    CheckElemMultArgs(destLineWidth, width, height, LineWidth1, LineWidth2);
    ElementWise(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2,
                [](double a, double b) { return a * b; });
}

void GenericMatrixScaledDiffMult(double* dest, int32_t destLineWidth, const double* A,
                                 const double* B, const double* C, int32_t width, int32_t height,
                                 int32_t LineWidthA, int32_t LineWidthB, int32_t LineWidthC,
                                 double alpha) {
    // Each element becomes (alpha * A - B) * C: alpha 2 with elements 3, 1 and 4 gives (6 - 1) * 4
    // = 20. All inputs are read at the position being written, so dest may be A, B or C itself
    // when the line widths match.
    VORALIN_ASSERT(width > 0 && height > 0, "Dimension error");
    VORALIN_ASSERT(FitsLine(destLineWidth, width) && FitsLine(LineWidthA, width) &&
                       FitsLine(LineWidthB, width) && FitsLine(LineWidthC, width),
                   "Dimension error");
    for (int32_t y = 0; y < height; ++y) {
        double* d = RowAt(dest, destLineWidth, y);
        const double* a = RowAt(A, LineWidthA, y);
        const double* b = RowAt(B, LineWidthB, y);
        const double* c = RowAt(C, LineWidthC, y);
        for (int32_t x = 0; x < width; ++x)
            d[x] = (alpha * a[x] - b[x]) * c[x];
    }
}

void GenericMatrixElemDiv(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    // Divisors are not tested. Under IEEE arithmetic a nonzero value over zero gives a signed
    // infinity, and 0 / 0 gives NaN.
    CheckElemMultArgs(destLineWidth, width, height, LineWidth1, LineWidth2);
    ElementWise(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2,
                [](double a, double b) { return a / b; });
}

void GenericMatrixSubT(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                       int32_t width, int32_t height) {
    // B is read transposed, so it needs width rows of height elements: A[y][x] loses B[x][y]. B
    // must not overlap A, because an element updated early would be read again as a subtrahend.
    // Zero sizes simply run no iterations.
    for (int32_t y = 0; y < height; ++y) {
        double* a = RowAt(A, LineWidthA, y);
        for (int32_t x = 0; x < width; ++x)
            a[x] = a[x] - RowAt(B, LineWidthB, x)[y];
    }
}

void GenericMatrixAddVec(double* A, int32_t LineWidthA, const double* B, int32_t incX,
                         int32_t width, int32_t height, bool RowWise) {
    VecOp(A, LineWidthA, B, incX, width, height, RowWise, [](double a, double b) { return a + b; });
}

void GenericMatrixSubVec(double* A, int32_t LineWidthA, const double* B, int32_t incX,
                         int32_t width, int32_t height, bool RowWise) {
    VecOp(A, LineWidthA, B, incX, width, height, RowWise, [](double a, double b) { return a - b; });
}

void GenericMatrixAddAndScale(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                              double dOffset, double dScale) {
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(LineWidth, width), "Dimension error");
    // The offset goes in before the scaling: 3 with offset 1 and scale 2 becomes 8.
    // GenericMatrixScaleAndAdd turns the same input into 7, so the two are not interchangeable.
    InPlace(dest, LineWidth, width, height, [=](double x) { return (x + dOffset) * dScale; });
}

void GenericMatrixScaleAndAdd(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                              double dOffset, double dScale) {
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(LineWidth, width), "Dimension error");
    InPlace(dest, LineWidth, width, height, [=](double x) { return x * dScale + dOffset; });
}

void GenericMatrixSQRT(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(LineWidth, width), "Dimension Error");
    // Negative elements become NaN; there is no domain check before the root.
    InPlace(dest, LineWidth, width, height, [](double x) { return std::sqrt(x); });
}

void GenericMatrixAbs(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(LineWidth, width), "Dimension Error");
    InPlace(dest, LineWidth, width, height, [](double x) { return std::fabs(x); });
}

void GenericMatrixReciprocal(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(LineWidth, width), "Dimension Error");
    // A zero element turns into an infinity with the sign of that zero.
    InPlace(dest, LineWidth, width, height, [](double x) { return 1.0 / x; });
}

// Both rows must be contiguous; width counts elements. Passing the same row twice leaves it as it
// was.
void GenericMatrixRowSwap(double* A, double* B, int32_t width) {
    for (int32_t i = 0; i < width; ++i)
        std::swap(A[i], B[i]);
}

void GenericMatrixTranspose(double* dest, int32_t destLineWidth, const double* mt,
                            int32_t LineWidth, int32_t width, int32_t height) {
    VORALIN_ASSERT(width > 0 && height > 0, "Dimension Error");
    // A result row holds one source column, so the line of dest is measured against height, and
    // dest needs width rows. Source and destination must be separate blocks; a square matrix can
    // use GenericMatrixTransposeInplace instead.
    VORALIN_ASSERT(FitsLine(destLineWidth, height), "Line width does not match");
    for (int32_t y = 0; y < height; ++y) {
        const double* src = RowAt(mt, LineWidth, y);
        for (int32_t x = 0; x < width; ++x)
            RowAt(dest, destLineWidth, x)[y] = src[x];
    }
}

void GenericMatrixTransposeInplace(double* mt, int32_t LineWidth, int32_t N) {
    VORALIN_ASSERT(N > 0, "Dimension Error");
    // Starting j just past the diagonal touches each mirrored pair once; a full inner loop would
    // swap every pair back again. N = 1 has no pairs.
    for (int32_t i = 0; i < N - 1; ++i)
        for (int32_t j = i + 1; j < N; ++j)
            std::swap(RowAt(mt, LineWidth, i)[j], RowAt(mt, LineWidth, j)[i]);
}

// ---- element callbacks ----

void GenericMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       TMatrixFunc func) {
    VisitElements(dest, LineWidth, width, height, [&](double& v, int32_t, int32_t) { func(v); });
}

void GenericMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       TMatrixObjFunc func) {
    VisitElements(dest, LineWidth, width, height, [&](double& v, int32_t, int32_t) { func(v); });
}

void GenericMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       TMatrixMtxRefFunc func) {
    // The callback also gets the start of the block, its line width and its own column and row, so
    // it can read neighbours. In this row-major walk the elements to the left and in the rows
    // above have already been processed.
    VisitElements(dest, LineWidth, width, height,
                  [&](double& v, int32_t x, int32_t y) { func(v, dest, LineWidth, x, y); });
}

void GenericMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       TMatrixMtxRefObjFunc func) {
    VisitElements(dest, LineWidth, width, height,
                  [&](double& v, int32_t x, int32_t y) { func(v, dest, LineWidth, x, y); });
}

void GenericMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       const TMatrixFuncRef& func) {
    // func is dereferenced for each element with no test beforehand, so it must refer to a
    // callable.
    VisitElements(dest, LineWidth, width, height, [&](double& v, int32_t, int32_t) { (*func)(v); });
}

void GenericMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       const TMatrixMtxRefFuncRef& func) {
    VisitElements(dest, LineWidth, width, height,
                  [&](double& v, int32_t x, int32_t y) { (*func)(v, dest, LineWidth, x, y); });
}

// ---- reductions ----

double GenericMatrixMax(const double* mt, int32_t width, int32_t height, int32_t LineWidth) {
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(LineWidth, width), "Dimension error");
    // Every comparison with NaN is false, so NaN elements are passed over. If no element exceeds
    // the starting value, that starting value itself is returned.
    double m = kMaxSearchStart;
    for (int32_t y = 0; y < height; ++y) {
        const double* p = RowAt(mt, LineWidth, y);
        for (int32_t x = 0; x < width; ++x)
            if (p[x] > m) m = p[x];
    }
    return m;
}

double GenericMatrixMin(const double* mt, int32_t width, int32_t height, int32_t LineWidth) {
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(LineWidth, width), "Dimension error");
    double m = kMinSearchStart;
    for (int32_t y = 0; y < height; ++y) {
        const double* p = RowAt(mt, LineWidth, y);
        // With <= the later of two equal elements wins, which shows only for zeros: 0.0 followed
        // by -0.0 returns -0.0. NaN is passed over as in GenericMatrixMax.
        for (int32_t x = 0; x < width; ++x)
            if (p[x] <= m) m = p[x];
    }
    return m;
}

double GenericMatrixElementwiseNorm2(const double* dest, int32_t LineWidth, int32_t width,
                                     int32_t height, bool doSqrt) {
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(LineWidth, width), "Dimension error");
    // The elements 3 and 4 give 25, or 5 with doSqrt. Squares are summed without scaling, so an
    // element beyond roughly 1.3e154 in magnitude makes the result infinite.
    double s = 0.0;
    for (int32_t y = 0; y < height; ++y) {
        const double* p = RowAt(dest, LineWidth, y);
        for (int32_t x = 0; x < width; ++x)
            s = s + p[x] * p[x];
    }
    return doSqrt ? std::sqrt(s) : s;
}

void GenericMatrixSum(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                      int32_t width, int32_t height, bool RowWise) {
    LineSums(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise, false);
}

void GenericMatrixMean(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                       int32_t width, int32_t height, bool RowWise) {
    LineSums(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise, true);
}

void GenericMatrixVar(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                      int32_t width, int32_t height, bool RowWise, bool unbiased) {
    // The results are laid out as in LineSums: down a column for RowWise, along one row otherwise.
    // MeanAndVar also delivers the mean, which is dropped here; GenericMatrixMeanVar keeps it.
    VORALIN_ASSERT(width > 0 && height > 0, "No data assigned");
    double mean;
    double var;
    if (RowWise) {
        for (int32_t y = 0; y < height; ++y) {
            const double* p = RowAt(Src, srcLineWidth, y);
            MeanAndVar(
                width, unbiased, [p](int32_t k) { return p[k]; }, mean, var);
            *RowAt(dest, destLineWidth, y) = var;
        }
    } else {
        for (int32_t x = 0; x < width; ++x) {
            MeanAndVar(
                height, unbiased, [=](int32_t k) { return RowAt(Src, srcLineWidth, k)[x]; }, mean,
                var);
            dest[x] = var;
        }
    }
}

void GenericMatrixMeanVar(double* dest, int32_t destLineWidth, const double* Src,
                          int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise,
                          bool unbiased) {
    VORALIN_ASSERT(width > 0 && height > 0, "No data assigned");
    // A RowWise result stores two doubles side by side in each row, hence at least 16 bytes per
    // line.
    VORALIN_ASSERT(!RowWise || destLineWidth >= 16, "Results linewidth is too short");
    double mean;
    double var;
    if (RowWise) {
        for (int32_t y = 0; y < height; ++y) {
            const double* p = RowAt(Src, srcLineWidth, y);
            MeanAndVar(
                width, unbiased, [p](int32_t k) { return p[k]; }, mean, var);
            double* d = RowAt(dest, destLineWidth, y);
            d[0] = mean;
            d[1] = var;
        }
    } else {
        // For columns, dest needs two rows of width elements: means in the first and variances in
        // the second, one destLineWidth further on.
        double* varRow = RowAt(dest, destLineWidth, 1);
        for (int32_t x = 0; x < width; ++x) {
            MeanAndVar(
                height, unbiased, [=](int32_t k) { return RowAt(Src, srcLineWidth, k)[x]; }, mean,
                var);
            dest[x] = mean;
            varRow[x] = var;
        }
    }
}

void GenericMatrixMedian(double* dest, int32_t destLineWidth, const double* Src,
                         int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise,
                         double* tmp) {
    VORALIN_ASSERT(width > 0 && height > 0, "No data assigned");
    // Declared outside both branches so that any block ScratchOf allocates stays alive through the
    // whole loop and is released on return.
    TMtxScratch owned;
    if (RowWise) {
        double* scratch = ScratchOf(tmp, width, owned);
        for (int32_t y = 0; y < height; ++y) {
            // MedianOf reorders its input, so it works on a copy and Src stays unchanged. The
            // single buffer is refilled for each row; tmp, when given, needs width doubles here
            // and height doubles in the column case.
            std::memcpy(scratch, RowAt(Src, srcLineWidth, y), sizeof(double) * width);
            *RowAt(dest, destLineWidth, y) = MedianOf(scratch, width);
        }
    } else {
        double* scratch = ScratchOf(tmp, height, owned);
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t y = 0; y < height; ++y)
                scratch[y] = RowAt(Src, srcLineWidth, y)[x];
            dest[x] = MedianOf(scratch, height);
        }
    }
}

void GenericMatrixSort(double* dest, int32_t LineWidth, int32_t width, int32_t height, bool RowWise,
                       double* tmp) {
    VORALIN_ASSERT(width >= 1 && height >= 1, "No data assigned");
    // Rows are contiguous and can be sorted where they lie, so tmp is ignored in this case.
    if (RowWise) {
        for (int32_t y = 0; y < height; ++y)
            QuickSortDoubles(RowAt(dest, LineWidth, y), width);
        return;
    }
    TMtxScratch owned;
    double* scratch = ScratchOf(tmp, height, owned);
    for (int32_t x = 0; x < width; ++x) {
        // The sort needs adjacent values, so each column is gathered into scratch, sorted there
        // and scattered back. tmp, when given, must hold height doubles.
        for (int32_t y = 0; y < height; ++y)
            scratch[y] = RowAt(dest, LineWidth, y)[x];
        QuickSortDoubles(scratch, height);
        for (int32_t y = 0; y < height; ++y)
            RowAt(dest, LineWidth, y)[x] = scratch[y];
    }
}

void GenericMatrixNormalize(double* dest, int32_t destLineWidth, const double* Src,
                            int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise) {
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(destLineWidth, width) &&
                       FitsLine(srcLineWidth, width),
                   "Dimension error");
    if (RowWise) {
        for (int32_t y = 0; y < height; ++y) {
            const double* s = RowAt(Src, srcLineWidth, y);
            double norm = 0.0;
            for (int32_t x = 0; x < width; ++x)
                norm = norm + s[x] * s[x];
            // The row 3 4 has a squared norm of 25, so f is 0.2 and the result is 0.6 0.8. A row
            // of zeros makes f infinite and every result NaN, so each line needs a nonzero
            // element.
            const double f = 1.0 / std::sqrt(norm);
            double* d = RowAt(dest, destLineWidth, y);
            for (int32_t x = 0; x < width; ++x)
                d[x] = s[x] * f;
        }
    } else {
        for (int32_t x = 0; x < width; ++x) {
            double norm = 0.0;
            for (int32_t y = 0; y < height; ++y) {
                const double v = RowAt(Src, srcLineWidth, y)[x];
                norm = norm + v * v;
            }
            // The norm is complete before the first element of the column is written, which lets
            // dest be Src.
            const double f = 1.0 / std::sqrt(norm);
            for (int32_t y = 0; y < height; ++y)
                RowAt(dest, destLineWidth, y)[x] = RowAt(Src, srcLineWidth, y)[x] * f;
        }
    }
}

void GenericMatrixCumulativeSum(double* dest, int32_t destLineWidth, const double* Src,
                                int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise) {
    VORALIN_ASSERT(width > 0 && height > 0, "No data assigned");
    if (RowWise) {
        for (int32_t y = 0; y < height; ++y) {
            const double* s = RowAt(Src, srcLineWidth, y);
            double* d = RowAt(dest, destLineWidth, y);
            // The running total lives in a local rather than being read back from dest, so Src may
            // be overwritten in place. The row 1 2 3 becomes 1 3 6.
            double sum = 0.0;
            for (int32_t x = 0; x < width; ++x) {
                sum = sum + s[x];
                d[x] = sum;
            }
        }
    } else {
        for (int32_t x = 0; x < width; ++x) {
            double sum = 0.0;
            for (int32_t y = 0; y < height; ++y) {
                sum = sum + RowAt(Src, srcLineWidth, y)[x];
                RowAt(dest, destLineWidth, y)[x] = sum;
            }
        }
    }
}

void GenericMatrixDiff(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                       int32_t width, int32_t height, bool RowWise) {
    // There is one difference fewer than there are elements, so the last column (RowWise) or last
    // row of dest is not written. The row 1 4 9 yields 3 5, and a single element yields nothing.
    VORALIN_ASSERT(width > 0 && height > 0, "No data assigned");
    if (RowWise) {
        for (int32_t y = 0; y < height; ++y) {
            const double* s = RowAt(Src, srcLineWidth, y);
            double* d = RowAt(dest, destLineWidth, y);
            for (int32_t x = 0; x < width - 1; ++x)
                d[x] = s[x + 1] - s[x];
        }
    } else {
        // Row y is written only after its last use as a source, so ascending order also works when
        // dest is Src.
        for (int32_t y = 0; y < height - 1; ++y) {
            const double* s0 = RowAt(Src, srcLineWidth, y);
            const double* s1 = RowAt(Src, srcLineWidth, y + 1);
            double* d = RowAt(dest, destLineWidth, y);
            for (int32_t x = 0; x < width; ++x)
                d[x] = s1[x] - s0[x];
        }
    }
}

// ---- products ----

void GenericMatrixMultDirect(double* dest, int32_t destLineWidth, const double* mt1,
                             const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                             int32_t height2, int32_t LineWidth1, int32_t LineWidth2) {
    // A false answer ends the call with dest untouched. After that, dest is overwritten while the
    // operands are still being read, so it must not overlap mt1 or mt2.
    if (!CheckMultArgs(msAB, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;
    for (int32_t i = 0; i < height1; ++i) {
        const double* a = RowAt(mt1, LineWidth1, i);
        double* d = RowAt(dest, destLineWidth, i);
        for (int32_t j = 0; j < width2; ++j) {
            double s = 0.0;
            for (int32_t k = 0; k < width1; ++k)
                s = a[k] * RowAt(mt2, LineWidth2, k)[j] + s;
            d[j] = s;
        }
    }
}

void GenericMatrixMultT2Direct(double* dest, int32_t destLineWidth, const double* mt1,
                               const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                               int32_t height2, int32_t LineWidth1, int32_t LineWidth2) {
    if (!CheckMultArgs(msABt, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;
    for (int32_t i = 0; i < height1; ++i) {
        const double* a = RowAt(mt1, LineWidth1, i);
        double* d = RowAt(dest, destLineWidth, i);
        for (int32_t j = 0; j < height2; ++j) {
            // Row j of mt2 serves as column j of its transpose, so both factors are read
            // contiguously. The result has height1 rows and height2 columns.
            const double* b = RowAt(mt2, LineWidth2, j);
            double s = 0.0;
            for (int32_t k = 0; k < width1; ++k)
                s = s + a[k] * b[k];
            d[j] = s;
        }
    }
}

void GenericMatrixMtxVecMult(double* dest, int32_t destLineWidth, const double* mt1,
                             const double* v, int32_t LineWidthMT, int32_t LineWidthV,
                             int32_t width, int32_t height, double alpha, double beta) {
    // With alpha 0 and beta 1 the update would leave dest as it is, so nothing is read. In all
    // other cases dest is read, even for beta 0, so it must hold finite values beforehand: 0 times
    // NaN is still NaN.
    if (!CheckMtxVecMultArgs(width, height) || (alpha == 0.0 && beta == 1.0)) return;
    // Four rows share one pass over v; each row still sums its terms in column order.
    int32_t y = 0;
    // The bound admits only full groups of four: a height of 10 handles rows 0 to 3 and 4 to 7
    // here and leaves rows 8 and 9 to the loop below.
    for (; y + 4 <= height; y += 4) {
        const double* r0 = RowAt(mt1, LineWidthMT, y);
        const double* r1 = RowAt(mt1, LineWidthMT, y + 1);
        const double* r2 = RowAt(mt1, LineWidthMT, y + 2);
        const double* r3 = RowAt(mt1, LineWidthMT, y + 3);
        double s0 = 0.0;
        double s1 = 0.0;
        double s2 = 0.0;
        double s3 = 0.0;
        for (int32_t x = 0; x < width; ++x) {
            // v and dest are strided by their line widths in bytes, so either can be a matrix
            // column. They must not overlap, because a later group reads v again after earlier
            // results have been stored.
            const double vx = Elem(v, LineWidthV, x);
            s0 = s0 + vx * r0[x];
            s1 = s1 + vx * r1[x];
            s2 = s2 + vx * r2[x];
            s3 = s3 + vx * r3[x];
        }
        const double s[4] = {s0, s1, s2, s3};
        for (int32_t r = 0; r < 4; ++r) {
            double& d = Elem(dest, destLineWidth, y + r);
            d = beta * d + alpha * s[r];
        }
    }
    for (; y < height; ++y) {
        const double* row = RowAt(mt1, LineWidthMT, y);
        double s = 0.0;
        for (int32_t x = 0; x < width; ++x)
            s = s + Elem(v, LineWidthV, x) * row[x];
        double& d = Elem(dest, destLineWidth, y);
        d = beta * d + alpha * s;
    }
}

void GenericMatrixMtxVecMultT(double* dest, int32_t destLineWidth, const double* mt1,
                              const double* v, int32_t LineWidthMT, int32_t LineWidthV,
                              int32_t width, int32_t height, double alpha, double beta) {
    // This is the transposed product: v supplies height elements, one per row, and dest receives
    // width elements, one per column.
    if (!CheckMtxVecMultArgs(width, height) || (alpha == 0.0 && beta == 1.0)) return;
    // Sixteen columns share one pass over the rows; each column sums its terms in row order.
    constexpr int32_t kColumns = 16;
    for (int32_t x0 = 0; x0 < width; x0 += kColumns) {
        // The last block may be narrower: a width of 40 is done as 16, 16 and 8. Only the first n
        // sums are accumulated and stored, so nothing past the width is touched.
        const int32_t n = std::min(kColumns, width - x0);
        double s[kColumns] = {};
        for (int32_t y = 0; y < height; ++y) {
            const double vy = Elem(v, LineWidthV, y);
            const double* row = RowAt(mt1, LineWidthMT, y) + x0;
            for (int32_t c = 0; c < n; ++c)
                s[c] = s[c] + vy * row[c];
        }
        for (int32_t c = 0; c < n; ++c) {
            double& d = Elem(dest, destLineWidth, x0 + c);
            d = beta * d + alpha * s[c];
        }
    }
}

void GenericMatrixRank1Update(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                              const double* X, const double* Y, int32_t incX, int32_t incY,
                              double alpha) {
    for (int32_t y = 0; y < height; ++y) {
        // X supplies one element per row and Y one per column, so alpha * X[y] is formed once for
        // the whole row. With alpha 2, X[y] 3 and Y[x] 4, the element grows by 24.
        const double f = alpha * Elem(X, incX, y);
        double* a = RowAt(A, LineWidthA, y);
        for (int32_t x = 0; x < width; ++x)
            a[x] = f * Elem(Y, incY, x) + a[x];
    }
}

// ---- triangular products ----

void GenericMultT1UnitLowerTria(double* dest, int32_t destLineWidth, const double* mt1,
                                int32_t LineWidth1, const double* mt2, int32_t LineWidth2,
                                int32_t width1, int32_t height1, int32_t width2, int32_t height2) {
    // The result is the transpose of mt1 times the unit lower triangle in mt2, with width1 rows
    // and width2 columns. The diagonal of mt2 and everything above it are not read, so that
    // storage may hold other data.
    CheckMultT1UnitLowerTriaArgs(width1, height1, width2, height2);
    for (int32_t c = 0; c < width1; ++c) {
        double* d = RowAt(dest, destLineWidth, c);
        for (int32_t i = 0; i < width2; ++i) {
            // A column of L right of the last row has no entries at all.
            if (i >= height2) {
                d[i] = 0.0;
                continue;
            }
            double s = 0.0;
            for (int32_t k = i + 1; k < height2; ++k)
                s = s + RowAt(mt1, LineWidth1, k)[c] * RowAt(mt2, LineWidth2, k)[i];
            // The implied 1 on the diagonal contributes the element of mt1 itself; the sum covers
            // only the rows below i.
            d[i] = RowAt(mt1, LineWidth1, i)[c] + s;
        }
    }
}

void GenericMultUnitUpperTriaT2(double* dest, int32_t destLineWidth, const double* mt1,
                                int32_t LineWidth1, const double* mt2, int32_t LineWidth2,
                                int32_t width1, int32_t height1, int32_t width2, int32_t height2) {
    CheckMultUnitUpperTriaT2Args(width1, height1, width2, height2);
    for (int32_t i = 0; i < height1; ++i) {
        const double* a = RowAt(mt1, LineWidth1, i);
        double* d = RowAt(dest, destLineWidth, i);
        // Row j of mt2 is used from just right of the diagonal, with the diagonal taken as 1. For
        // a = 1 2 3 and row 0 of mt2 holding 4 5 after its diagonal, d[0] is 1 + 2 * 4 + 3 * 5 =
        // 24.
        for (int32_t j = 0; j < width1; ++j) {
            const double* u = RowAt(mt2, LineWidth2, j);
            double s = 0.0;
            for (int32_t k = j + 1; k < width1; ++k)
                s = s + u[k] * a[k];
            d[j] = a[j] + s;
        }
    }
}

void GenericMultInPlaceUpperTriaT2(double* A, int32_t LineWidthA, const double* B,
                                   int32_t LineWidthB, int32_t width1, int32_t height1,
                                   int32_t width2, int32_t height2) {
    CheckMultInPlaceUpperTriaT2Args(width1, height1, width2, height2);
    // Ascending j only reads columns >= j, which are not yet overwritten.
    for (int32_t y = 0; y < height1; ++y) {
        double* a = RowAt(A, LineWidthA, y);
        for (int32_t j = 0; j < width1; ++j) {
            const double* u = RowAt(B, LineWidthB, j);
            double s = 0.0;
            // Starting at k = j includes the stored diagonal, unlike the unit variants, and skips
            // whatever lies below it in B.
            for (int32_t k = j; k < width1; ++k)
                s = s + u[k] * a[k];
            a[j] = s;
        }
    }
}

void GenericMultInPlaceUnitLowerTriaT2(double* A, int32_t LineWidthA, const double* B,
                                       int32_t LineWidthB, int32_t width1, int32_t height1,
                                       int32_t width2, int32_t height2) {
    CheckMultInPlaceTriaArgs(width1, height1, width2, height2);
    // Descending j only reads columns < j, which are not yet overwritten.
    for (int32_t j = width1 - 1; j >= 1; --j) {
        // Row j of the lower triangle multiplies the columns left of j, and its diagonal counts as
        // 1. Column 0 has nothing to its left and keeps its values, which is why j stops at 1.
        const double* l = RowAt(B, LineWidthB, j);
        for (int32_t y = 0; y < height1; ++y) {
            double* a = RowAt(A, LineWidthA, y);
            double s = 0.0;
            for (int32_t k = 0; k < j; ++k)
                s = s + a[k] * l[k];
            a[j] = a[j] + s;
        }
    }
}

void GenericMultInPlaceUpperTria(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                                 int32_t width1, int32_t height1, int32_t width2, int32_t height2) {
    CheckMultInPlaceTriaArgs(width1, height1, width2, height2);
    // Column j of the product needs the old columns 0 to j, so the walk goes from right to left.
    // For the row 1 2 and B with rows 3 4 and 0 5, j = 1 gives 1 * 4 + 2 * 5 = 14 and then j = 0
    // gives 3; ascending order would feed the new 3 into column 1.
    for (int32_t j = width1 - 1; j >= 0; --j) {
        for (int32_t y = 0; y < height1; ++y) {
            double* a = RowAt(A, LineWidthA, y);
            double s = 0.0;
            for (int32_t k = 0; k <= j; ++k)
                s = s + a[k] * RowAt(B, LineWidthB, k)[j];
            a[j] = s;
        }
    }
}

void GenericMultInPlaceUnitUpperTria(double* A, int32_t LineWidthA, const double* B,
                                     int32_t LineWidthB, int32_t width1, int32_t height1,
                                     int32_t width2, int32_t height2) {
    CheckMultInPlaceTriaArgs(width1, height1, width2, height2);
    for (int32_t y = 0; y < height1; ++y) {
        double* a = RowAt(A, LineWidthA, y);
        // Right to left for the same reason as in GenericMultInPlaceUpperTria, but with an implied
        // unit diagonal: a[j] is kept and only terms above the diagonal of B are added. The row 1
        // 2 with B[0][1] = 4 becomes 1 6.
        for (int32_t j = width1 - 1; j >= 1; --j) {
            double s = 0.0;
            for (int32_t k = 0; k < j; ++k)
                s = s + a[k] * RowAt(B, LineWidthB, k)[j];
            a[j] = a[j] + s;
        }
    }
}

// ---- plane rotations ----

void GenericRotateRowPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                                  const double* C, const double* S) {
    // Neighbouring pairs share a row, so rotation i + 1 acts on what rotation i left in row i + 1,
    // and the order is part of the result. C and S need height - 1 entries; fewer than two rows do
    // nothing.
    for (int32_t i = 0; i < height - 1; ++i)
        RotateRowPair(width, A, LineWidthA, i, C[i], S[i]);
}

void GenericRotateRowPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                                   const double* C, const double* S) {
    // The same pairs from the bottom up: a height of 4 applies rotations 2, 1, 0. This generally
    // differs from the forward order.
    for (int32_t i = height - 2; i >= 0; --i)
        RotateRowPair(width, A, LineWidthA, i, C[i], S[i]);
}

// Each row is rotated independently, so walking the pairs inside a row gives the same result as
// walking the rows inside a pair.
void GenericRotateColumnPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                                     const double* C, const double* S) {
    for (int32_t y = 0; y < height; ++y) {
        double* row = RowAt(A, LineWidthA, y);
        // Pair i leaves its result in column i + 1, where pair i + 1 picks it up. C and S hold
        // width - 1 entries and are reused for each row.
        for (int32_t i = 0; i < width - 1; ++i)
            RotateColumnPair(row, i, C[i], S[i]);
    }
}

void GenericRotateColumnPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                                      const double* C, const double* S) {
    for (int32_t y = 0; y < height; ++y) {
        double* row = RowAt(A, LineWidthA, y);
        // Starts with the last pair, columns width - 2 and width - 1, and moves left, so each
        // rotation passes its changed left column on to the next.
        for (int32_t i = width - 2; i >= 0; --i)
            RotateColumnPair(row, i, C[i], S[i]);
    }
}

void GenericRotateVectorPair(int32_t N, double* X, int32_t incX, double* Y, int32_t incY, double c,
                             double s) {
    // Unit strides use plain indexing; the strided loop below does the same arithmetic, so the
    // choice of path does not change the formula.
    if (incX == kContiguous && incY == kContiguous) {
        for (int32_t k = 0; k < N; ++k) {
            const double x = X[k];
            const double y = Y[k];
            X[k] = c * x + s * y;
            Y[k] = c * y - s * x;
        }
        return;
    }
    for (int32_t k = 0; k < N; ++k) {
        double& xr = Elem(X, incX, k);
        double& yr = Elem(Y, incY, k);
        // xr and yr refer to the stored elements, so both values are copied before either is
        // overwritten. With c = 0 and s = 1, X receives y and Y receives -x. X and Y must not
        // share elements.
        const double x = xr;
        const double y = yr;
        xr = c * x + s * y;
        yr = c * y - s * x;
    }
}

} // namespace voralin
