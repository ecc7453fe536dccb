// Per-row and per-column statistics: sums, means, variances, (mean, variance) pairs, Euclidean
// normalisation, running sums and neighbour differences.
//
// Summation orders (they fix the rounding):
// - a row sum keeps four pair accumulators a0..a3 that take the eight pairs of each 16-element
//   step in rotation, adds leftover pairs to a0, forms ((a0 + a1) + (a2 + a3)), then low + high
//   lane, and adds an odd last element at the end;
// - a row sum of squares (norms, squared deviations) runs through one pair accumulator in order,
//   the odd last element into its low lane, then low + high lane;
// - columns go two at a time down all rows in one pair accumulator (an odd last column in a
//   scalar), so every column sum is the plain top-to-bottom sum; strips of several pairs walk
//   the rows together, which uses every cache line loaded and changes no sum.
#include "voralin/kernels/sse/ASMKernelBase.h"

namespace voralin::sse {
namespace {

// kOdd must equal the parity of width: with kOdd false an odd last element would be dropped. For
// width 21, even is 20: one 16-element step runs, the pairs at 16 and 18 go to a0, and p[20] is
// added last.
template <bool kAligned, bool kOdd>
double RowSum(const double* p, int32_t width) {
    const int32_t even = width & ~1;
    __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    int32_t x = 0;
    for (; x + 16 <= even; x += 16) {
        // The rotation is part of the result: a0 takes offsets 0 and 8 of a step, a1 takes 2 and
        // 10, and so on. Giving the pairs to other accumulators, or widening the step, changes the
        // rounding of the sum.
        a0 = _mm_add_pd(a0, Load<kAligned>(p + x));
        a1 = _mm_add_pd(a1, Load<kAligned>(p + x + 2));
        a2 = _mm_add_pd(a2, Load<kAligned>(p + x + 4));
        a3 = _mm_add_pd(a3, Load<kAligned>(p + x + 6));
        a0 = _mm_add_pd(a0, Load<kAligned>(p + x + 8));
        a1 = _mm_add_pd(a1, Load<kAligned>(p + x + 10));
        a2 = _mm_add_pd(a2, Load<kAligned>(p + x + 12));
        a3 = _mm_add_pd(a3, Load<kAligned>(p + x + 14));
    }
    for (; x < even; x += 2)
        a0 = _mm_add_pd(a0, Load<kAligned>(p + x));
    // The tail pairs are already in a0 here, so rows shorter than 16 reduce to a0 plus zeros. The
    // tree shape and the late addition of the odd element must stay as they are for equal last
    // bits.
    double s = HorizontalSum(_mm_add_pd(_mm_add_pd(a0, a1), _mm_add_pd(a2, a3)));
    if constexpr (kOdd) s = s + p[even];
    return s;
}

// Sum of (p[x] - mean)^2; mean 0 gives the sum of squares.
template <bool kAligned, bool kOdd>
double RowSquares(const double* p, int32_t width, double mean) {
    // Used in two ways: RowStatMember passes the mean from RowSum for the squared deviations,
    // RowNormalizeMember passes 0.0 for the squared norm. The sum is returned undivided and
    // without a root.
    const int32_t even = width & ~1;
    const __m128d m = _mm_set1_pd(mean);
    __m128d acc = _mm_setzero_pd();
    for (int32_t x = 0; x < even; x += 2) {
        const __m128d d = _mm_sub_pd(Load<kAligned>(p + x), m);
        acc = _mm_add_pd(acc, _mm_mul_pd(d, d));
    }
    if constexpr (kOdd) {
        // _mm_set_sd zeroes the high lane and the _sd operations work on the low lane only, so the
        // high lane of acc passes through unchanged and HorizontalSum still sees the full odd-lane
        // sum.
        const __m128d d = _mm_sub_sd(_mm_set_sd(p[even]), m);
        acc = _mm_add_sd(acc, _mm_mul_sd(d, d));
    }
    return HorizontalSum(acc);
}

// What a statistic stores per row or column.
enum TStat { kSum, kMean, kVar, kMeanVar };

// The variance divisor: n, or for the unbiased estimate n - 1 but at least 1.
double VarDivisor(int32_t n, bool unbiased) {
    if (!unbiased) return double(n);
    // With n = 1 a finite single value has deviation 0, so the divisor 1 yields variance 0 where n
    // - 1 would give 0 / 0. For n = 4 the divisor is 3 unbiased and 4 otherwise.
    return n >= 2 ? double(n - 1) : 1.0;
}

// One result per row, in up to two passes over it: the sum first, then the squared deviations,
// which need the finished mean. kAligned concerns the loads from Src only, since dest is written
// by scalars or an unaligned store; StatDispatch relies on this when it reshapes.
template <TStat kStat, bool kAligned, bool kOdd>
void RowStatMember(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                   int32_t width, int32_t height, bool unbiased) {
    const double n = double(width);
    const double divisor = VarDivisor(width, unbiased);
    for (int32_t y = 0; y < height; ++y) {
        const double* p = RowPtr(Src, srcLineWidth, y);
        double* d = RowPtr(dest, destLineWidth, y);
        const double s = RowSum<kAligned, kOdd>(p, width);
        if constexpr (kStat == kSum) {
            *d = s;
        } else {
            const double mean = s / n;
            if constexpr (kStat == kMean) {
                *d = mean;
            } else {
                // For the row 1, 2, 3, 4 the mean is 10 / 4 = 2.5 and RowSquares gives 2.25 + 0.25
                // + 0.25 + 2.25 = 5, so the variance is 5 / 4 = 1.25, or 5 / 3 unbiased.
                const double var = RowSquares<kAligned, kOdd>(p, width, mean) / divisor;
                // _mm_set_pd takes the high lane first, so the pair is stored with the mean in
                // d[0] and the variance in d[1]. The store is unaligned because d may be a local
                // array or a dest row that is only 8-byte aligned.
                if constexpr (kStat == kVar)
                    *d = var;
                else
                    _mm_storeu_pd(d, _mm_set_pd(var, mean));
            }
        }
    }
}

// P column pairs from x on down all rows, one pair accumulator each: every column's sum stays
// the plain top-to-bottom sum, and a strip of several pairs uses each cache line it loads.
template <TStat kStat, bool kAligned, int32_t P>
void ColumnPairStat(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                    int32_t x, int32_t height, double divisor) {
    // One accumulator per column pair, P fixed at compile time. x must be even: under kAligned an
    // even offset moves the address by a multiple of 16 bytes and keeps the loads and stores
    // aligned.
    __m128d s[P];
    for (int32_t p = 0; p < P; ++p)
        s[p] = _mm_setzero_pd();
    for (int32_t y = 0; y < height; ++y) {
        const double* row = RowPtr(Src, srcLineWidth, y) + x;
        for (int32_t p = 0; p < P; ++p)
            s[p] = _mm_add_pd(s[p], Load<kAligned>(row + 2 * p));
    }
    // A sum is finished after the first pass, and the divisor goes unused. The return is a
    // run-time exit only: the code below is still instantiated for kSum and has to compile for it.
    if constexpr (kStat == kSum) {
        for (int32_t p = 0; p < P; ++p)
            Store<kAligned>(dest + x + 2 * p, s[p]);
        return;
    }
    // The mean divides by the row count, whereas the variance below divides by the divisor from
    // VarDivisor, so the unbiased option leaves the mean untouched.
    const __m128d n = _mm_set1_pd(double(height));
    __m128d mean[P];
    for (int32_t p = 0; p < P; ++p)
        mean[p] = _mm_div_pd(s[p], n);
    if constexpr (kStat == kMean) {
        for (int32_t p = 0; p < P; ++p)
            Store<kAligned>(dest + x + 2 * p, mean[p]);
        return;
    }
    // Second pass down the same rows. The mean of each column must be complete before the first
    // deviation is taken, so the two row loops cannot be merged without changing the algorithm and
    // its rounding.
    __m128d q[P];
    for (int32_t p = 0; p < P; ++p)
        q[p] = _mm_setzero_pd();
    for (int32_t y = 0; y < height; ++y) {
        const double* row = RowPtr(Src, srcLineWidth, y) + x;
        for (int32_t p = 0; p < P; ++p) {
            const __m128d d = _mm_sub_pd(Load<kAligned>(row + 2 * p), mean[p]);
            q[p] = _mm_add_pd(q[p], _mm_mul_pd(d, d));
        }
    }
    const __m128d div = _mm_set1_pd(divisor);
    for (int32_t p = 0; p < P; ++p) {
        const __m128d var = _mm_div_pd(q[p], div);
        if constexpr (kStat == kVar) {
            Store<kAligned>(dest + x + 2 * p, var);
        } else {
            // Column-wise pairs are not interleaved as they are row-wise: the means fill row 0 of
            // dest and the variances row 1, so dest needs two rows for kMeanVar.
            Store<kAligned>(dest + x + 2 * p, mean[p]);
            Store<kAligned>(RowPtr(dest, destLineWidth, 1) + x + 2 * p, var);
        }
    }
}

// Column pairs per strip: two cache lines of every row.
constexpr int32_t kStripPairs = 8;

// Scalar twin of ColumnPairStat for the odd last column. It must add in the same top-to-bottom
// order and use the same divisions, so that a column's result does not depend on whether it falls
// in a pair or at the edge.
template <TStat kStat>
void ColumnSingleStat(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                      int32_t x, int32_t height, double divisor) {
    double s = 0.0;
    for (int32_t y = 0; y < height; ++y)
        s = s + RowPtr(Src, srcLineWidth, y)[x];
    if constexpr (kStat == kSum) {
        dest[x] = s;
        return;
    }
    const double mean = s / double(height);
    if constexpr (kStat == kMean) {
        dest[x] = mean;
        return;
    }
    double q = 0.0;
    // d is taken against the finished mean, as in the pair version, and q is divided by the same
    // divisor that the other columns use.
    for (int32_t y = 0; y < height; ++y) {
        const double d = RowPtr(Src, srcLineWidth, y)[x] - mean;
        q = q + d * d;
    }
    const double var = q / divisor;
    if constexpr (kStat == kVar) {
        dest[x] = var;
    } else {
        dest[x] = mean;
        RowPtr(dest, destLineWidth, 1)[x] = var;
    }
}

// Covers the columns from left to right without gap or overlap. For width 37, even is 36: strips
// start at 0 and 16, single pairs at 32 and 34, and the scalar column is 36.
template <TStat kStat, bool kAligned, bool kOdd>
void ColumnStatMember(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                      int32_t width, int32_t height, bool unbiased) {
    // Column statistics have height samples, so the divisor comes from height here and from width
    // in RowStatMember.
    const double divisor = VarDivisor(height, unbiased);
    const int32_t even = width & ~1;
    int32_t x = 0;
    for (; x + 2 * kStripPairs <= even; x += 2 * kStripPairs)
        ColumnPairStat<kStat, kAligned, kStripPairs>(dest, destLineWidth, Src, srcLineWidth, x,
                                                     height, divisor);
    for (; x < even; x += 2)
        ColumnPairStat<kStat, kAligned, 1>(dest, destLineWidth, Src, srcLineWidth, x, height,
                                           divisor);
    if constexpr (kOdd)
        ColumnSingleStat<kStat>(dest, destLineWidth, Src, srcLineWidth, even, height, divisor);
}

// Turns the run-time choices of direction and parity into template arguments, so the members carry
// no such tests in their loops. Parity is that of width in both directions, because the pairs lie
// along a row in both.
template <TStat kStat, bool kAligned>
void StatByParity(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                  int32_t width, int32_t height, bool RowWise, bool unbiased) {
    const bool odd = (width & 1) != 0;
    if (RowWise) {
        if (odd)
            RowStatMember<kStat, kAligned, true>(dest, destLineWidth, Src, srcLineWidth, width,
                                                 height, unbiased);
        else
            RowStatMember<kStat, kAligned, false>(dest, destLineWidth, Src, srcLineWidth, width,
                                                  height, unbiased);
    } else {
        if (odd)
            ColumnStatMember<kStat, kAligned, true>(dest, destLineWidth, Src, srcLineWidth, width,
                                                    height, unbiased);
        else
            ColumnStatMember<kStat, kAligned, false>(dest, destLineWidth, Src, srcLineWidth, width,
                                                     height, unbiased);
    }
}

// Checks, column-vector reshape, alignment and parity. A contiguous column asked for column-wise
// is one row: its single result lands on dest[0] either way, except the variance of a
// (mean, variance) pair, which belongs to dest's second row.
template <TStat kStat>
void StatDispatch(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                  int32_t width, int32_t height, bool RowWise, bool unbiased) {
    // An empty matrix leaves dest as it was: no zeros are written. It also keeps a division by a
    // zero count out of the members.
    if (width <= 0 || height <= 0) return;
    // Bytes that one dest row must hold row-wise: one double, or two for a (mean, variance) pair.
    // Column-wise a dest row holds width doubles, computed in 64 bits so that width * 8 cannot
    // overflow.
    const int64_t rowWiseDest = kStat == kMeanVar ? 16 : 8;
    VORALIN_ASSERT(FitsLine(srcLineWidth, width) &&
                       int64_t(destLineWidth) >= (RowWise ? rowWiseDest : int64_t(width) * 8),
                   "Dimension error");
    double pair[2];
    double* out = dest;
    int32_t outLineWidth = destLineWidth;
    // A line width of 8 bytes is exactly one double, so the column's elements lie next to each
    // other. The sum then takes RowSum's pair order, so its last bits can differ from those of the
    // same column stored with a wider line.
    const bool reshape = !RowWise && width == 1 && srcLineWidth == 8;
    if (reshape) {
        // The order matters: width takes the old height before height becomes 1, and the line
        // width is derived from the new width. The divisor and the mean then use the full element
        // count through width.
        width = height;
        height = 1;
        srcLineWidth = ReshapedLineWidth(width);
        RowWise = true;
        if (kStat == kMeanVar) {
            // The row member writes mean and variance side by side, but a column result needs them
            // one below the other. With a narrow dest line, writing straight to dest would put the
            // variance in the wrong place, so it goes through pair.
            out = pair;
            outLineWidth = 16;
        }
    }
    // After the reshape there is a single source row, and dest is not accessed by aligned
    // operations, so only the start of Src counts. Otherwise the line widths count too, since each
    // row must start on a 16-byte boundary.
    const bool aligned =
        reshape ? Aligned16(Src) : AllAligned16(dest, Src, destLineWidth, srcLineWidth);
    if (aligned)
        StatByParity<kStat, true>(out, outLineWidth, Src, srcLineWidth, width, height, RowWise,
                                  unbiased);
    else
        StatByParity<kStat, false>(out, outLineWidth, Src, srcLineWidth, width, height, RowWise,
                                   unbiased);
    // Splits the pair into dest's two rows. The other statistics have already written their one
    // value to dest[0] through out.
    if (reshape && kStat == kMeanVar) {
        dest[0] = pair[0];
        RowPtr(dest, destLineWidth, 1)[0] = pair[1];
    }
}

// ---- normalisation ----

template <bool kAligned, bool kOdd>
void RowNormalizeMember(double* dest, int32_t destLineWidth, const double* Src,
                        int32_t srcLineWidth, int32_t width, int32_t height) {
    // Each row is read twice, first for its norm and then for scaling. The norm is complete before
    // the first store to d, so dest may be the same matrix as Src.
    const int32_t even = width & ~1;
    for (int32_t y = 0; y < height; ++y) {
        const double* p = RowPtr(Src, srcLineWidth, y);
        double* d = RowPtr(dest, destLineWidth, y);
        const __m128d norm = _mm_set_sd(RowSquares<kAligned, kOdd>(p, width, 0.0));
        // The root is taken in the low lane and copied to both lanes before the division. Scaling
        // multiplies by the rounded reciprocal, which can differ in the last bit from dividing by
        // the norm. A row of zeros gives an infinite f and NaN results.
        const __m128d f = _mm_div_pd(_mm_set1_pd(1.0), _mm_movedup_pd(_mm_sqrt_sd(norm, norm)));
        for (int32_t x = 0; x < even; x += 2)
            Store<kAligned>(d + x, _mm_mul_pd(Load<kAligned>(p + x), f));
        // Uses the same factor as the pairs. For the row 3, 4, 0 the squares sum to 25, f is 1 / 5
        // and the result is about 0.6, 0.8, 0.
        if constexpr (kOdd) d[even] = p[even] * _mm_cvtsd_f64(f);
    }
}

// P column pairs from x on: their norms down all rows, then the scaled strip.
template <bool kAligned, int32_t P>
void ColumnPairNormalize(double* dest, int32_t destLineWidth, const double* Src,
                         int32_t srcLineWidth, int32_t x, int32_t height) {
    // q collects the squared norms of 2 * P columns over the full height. Nothing is written to
    // dest until they are complete, so a strip can overwrite its own source.
    __m128d q[P];
    for (int32_t p = 0; p < P; ++p)
        q[p] = _mm_setzero_pd();
    for (int32_t y = 0; y < height; ++y) {
        const double* row = RowPtr(Src, srcLineWidth, y) + x;
        for (int32_t p = 0; p < P; ++p) {
            const __m128d v = Load<kAligned>(row + 2 * p);
            q[p] = _mm_add_pd(q[p], _mm_mul_pd(v, v));
        }
    }
    // Both lanes hold independent columns, so the root and the reciprocal are taken per lane,
    // unlike the row version, which spreads one factor over both lanes.
    __m128d f[P];
    for (int32_t p = 0; p < P; ++p)
        f[p] = _mm_div_pd(_mm_set1_pd(1.0), _mm_sqrt_pd(q[p]));
    for (int32_t y = 0; y < height; ++y) {
        const double* row = RowPtr(Src, srcLineWidth, y) + x;
        double* d = RowPtr(dest, destLineWidth, y) + x;
        for (int32_t p = 0; p < P; ++p)
            Store<kAligned>(d + 2 * p, _mm_mul_pd(Load<kAligned>(row + 2 * p), f[p]));
    }
}

// Splits the columns as ColumnStatMember does: strips of 16, then pairs, then the odd last column.
// The groups share no state, as each computes and applies its own factors.
template <bool kAligned, bool kOdd>
void ColumnNormalizeMember(double* dest, int32_t destLineWidth, const double* Src,
                           int32_t srcLineWidth, int32_t width, int32_t height) {
    const int32_t even = width & ~1;
    int32_t x = 0;
    for (; x + 2 * kStripPairs <= even; x += 2 * kStripPairs)
        ColumnPairNormalize<kAligned, kStripPairs>(dest, destLineWidth, Src, srcLineWidth, x,
                                                   height);
    for (; x < even; x += 2)
        ColumnPairNormalize<kAligned, 1>(dest, destLineWidth, Src, srcLineWidth, x, height);
    if constexpr (kOdd) {
        double q = 0.0;
        for (int32_t y = 0; y < height; ++y) {
            const double v = RowPtr(Src, srcLineWidth, y)[even];
            q = q + v * v;
        }
        const __m128d qv = _mm_set_sd(q);
        // Same sequence as in the pairs, root, reciprocal, product, so the odd column is rounded
        // like its neighbours.
        const double f = 1.0 / _mm_cvtsd_f64(_mm_sqrt_sd(qv, qv));
        for (int32_t y = 0; y < height; ++y)
            RowPtr(dest, destLineWidth, y)[even] = RowPtr(Src, srcLineWidth, y)[even] * f;
    }
}

template <bool kAligned>
void NormalizeByParity(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                       int32_t width, int32_t height, bool RowWise) {
    const bool odd = (width & 1) != 0;
    if (RowWise) {
        if (odd)
            RowNormalizeMember<kAligned, true>(dest, destLineWidth, Src, srcLineWidth, width,
                                               height);
        else
            RowNormalizeMember<kAligned, false>(dest, destLineWidth, Src, srcLineWidth, width,
                                                height);
    } else {
        if (odd)
            ColumnNormalizeMember<kAligned, true>(dest, destLineWidth, Src, srcLineWidth, width,
                                                  height);
        else
            ColumnNormalizeMember<kAligned, false>(dest, destLineWidth, Src, srcLineWidth, width,
                                                   height);
    }
}

// ---- running sums and differences ----

// Row-wise, element by element.
void RowCumulativeSum(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                      int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const double* s = RowPtr(Src, srcLineWidth, y);
        double* d = RowPtr(dest, destLineWidth, y);
        // The sum restarts with each row. Each element depends on the one before it, which fixes
        // the rounding to plain left-to-right addition: 1, 2, 3 gives 1, 3, 6.
        double sum = 0.0;
        for (int32_t x = 0; x < width; ++x) {
            sum = sum + s[x];
            d[x] = sum;
        }
    }
}

// Writes width - 1 values per row: 1, 4, 9 gives 3, 5. The last position of a dest row is left as
// it was, and a row of one element writes nothing. Reading s[x + 1] before any later store lets
// dest be the same matrix as Src.
void RowDiff(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
             int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const double* s = RowPtr(Src, srcLineWidth, y);
        double* d = RowPtr(dest, destLineWidth, y);
        for (int32_t x = 0; x + 1 < width; ++x)
            d[x] = s[x + 1] - s[x];
    }
}

// Column-wise, pairs of columns down the rows; an odd last column by scalars.
// Running sums of P column pairs from x on, row by row.
template <bool kAligned, int32_t P>
void ColumnPairCumulativeSum(double* dest, int32_t destLineWidth, const double* Src,
                             int32_t srcLineWidth, int32_t x, int32_t height) {
    // The sums carry over from row to row and are stored after each addition, so one pass
    // suffices, and row y of dest holds the total of source rows 0 to y.
    __m128d sum[P];
    for (int32_t p = 0; p < P; ++p)
        sum[p] = _mm_setzero_pd();
    for (int32_t y = 0; y < height; ++y) {
        const double* row = RowPtr(Src, srcLineWidth, y) + x;
        double* d = RowPtr(dest, destLineWidth, y) + x;
        for (int32_t p = 0; p < P; ++p) {
            sum[p] = _mm_add_pd(sum[p], Load<kAligned>(row + 2 * p));
            Store<kAligned>(d + 2 * p, sum[p]);
        }
    }
}

template <bool kAligned, bool kOdd>
void ColumnCumulativeSumMember(double* dest, int32_t destLineWidth, const double* Src,
                               int32_t srcLineWidth, int32_t width, int32_t height) {
    const int32_t even = width & ~1;
    int32_t x = 0;
    for (; x + 2 * kStripPairs <= even; x += 2 * kStripPairs)
        ColumnPairCumulativeSum<kAligned, kStripPairs>(dest, destLineWidth, Src, srcLineWidth, x,
                                                       height);
    for (; x < even; x += 2)
        ColumnPairCumulativeSum<kAligned, 1>(dest, destLineWidth, Src, srcLineWidth, x, height);
    // The last column runs after the pairs with its own sum, in the same top-to-bottom order as
    // the lanes above.
    if constexpr (kOdd) {
        double sum = 0.0;
        for (int32_t y = 0; y < height; ++y) {
            sum = sum + RowPtr(Src, srcLineWidth, y)[even];
            RowPtr(dest, destLineWidth, y)[even] = sum;
        }
    }
}

// Goes through whole rows rather than strips, since no accumulator is carried down the columns. It
// writes height - 1 rows and leaves the last dest row untouched; with height 1 nothing is written.
template <bool kAligned, bool kOdd>
void ColumnDiffMember(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                      int32_t width, int32_t height) {
    const int32_t even = width & ~1;
    for (int32_t y = 0; y + 1 < height; ++y) {
        const double* s0 = RowPtr(Src, srcLineWidth, y);
        const double* s1 = RowPtr(Src, srcLineWidth, y + 1);
        double* d = RowPtr(dest, destLineWidth, y);
        // Row y is written after its elements are read, and row y + 1 is still unmodified at that
        // point, so ascending y also works when dest is the same matrix as Src.
        for (int32_t x = 0; x < even; x += 2)
            Store<kAligned>(d + x, _mm_sub_pd(Load<kAligned>(s1 + x), Load<kAligned>(s0 + x)));
        if constexpr (kOdd) d[even] = s1[even] - s0[even];
    }
}

using TRunningFunc = void (*)(double*, int32_t, const double*, int32_t, int32_t, int32_t);

// Checks and the column-vector reshape (source and destination both contiguous columns), then
// the row-wise member or the column-wise member for the alignment and parity.
void RunningDispatch(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                     int32_t width, int32_t height, bool RowWise, int32_t rowWiseWidth,
                     TRunningFunc rowMember, const TRunningFunc (&columnMembers)[2][2]) {
    // Shared by the running sums and the differences, which differ only in their members and in
    // rowWiseWidth. Empty input leaves dest unchanged.
    if (width <= 0 || height <= 0) return;
    // Row-wise results fill rowWiseWidth columns of each dest row.
    VORALIN_ASSERT(FitsLine(srcLineWidth, width) &&
                       FitsLine(destLineWidth, RowWise ? rowWiseWidth : width),
                   "Dimension error");
    // Both line widths must be 8, unlike in StatDispatch, because here the result is a full column
    // and is written as one row too. The results keep their places: differences of a column of 5
    // land in dest[0] to dest[3].
    if (!RowWise && width == 1 && srcLineWidth == 8 && destLineWidth == 8) {
        width = height;
        height = 1;
        srcLineWidth = destLineWidth = ReshapedLineWidth(width);
        RowWise = true;
    }
    // The row members are scalar and have one form each, so they return before alignment is looked
    // at.
    if (RowWise) {
        rowMember(dest, destLineWidth, Src, srcLineWidth, width, height);
        return;
    }
    const bool aligned = AllAligned16(dest, Src, destLineWidth, srcLineWidth);
    // The bool converts to 0 or 1 and picks the table row, width & 1 the entry in it. The indices
    // must match the order of the template arguments in the tables below.
    columnMembers[aligned][width & 1](dest, destLineWidth, Src, srcLineWidth, width, height);
}

// Indexed as [aligned][odd width], the same order as the template arguments <kAligned, kOdd>. A
// swapped entry would still compile, but could run aligned loads on unaligned data or drop the
// last column.
constexpr TRunningFunc kColumnCumulativeSum[2][2] = {
    {&ColumnCumulativeSumMember<false, false>, &ColumnCumulativeSumMember<false, true>},
    {&ColumnCumulativeSumMember<true, false>, &ColumnCumulativeSumMember<true, true>}};
constexpr TRunningFunc kColumnDiff[2][2] = {
    {&ColumnDiffMember<false, false>, &ColumnDiffMember<false, true>},
    {&ColumnDiffMember<true, false>, &ColumnDiffMember<true, true>}};

} // namespace

// Row-wise gives one sum per row in the first element of each dest row, column-wise one sum per
// column along dest's first row. The final false is the unbiased flag, which has no effect on
// sums.
void MatrixSum(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
               int32_t width, int32_t height, bool RowWise) {
    StatDispatch<kSum>(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise, false);
}

void MatrixMean(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height, bool RowWise) {
    StatDispatch<kMean>(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise, false);
}

void MatrixVar(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
               int32_t width, int32_t height, bool RowWise, bool unbiased) {
    StatDispatch<kVar>(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise, unbiased);
}

// The layout follows the direction: row-wise each dest row receives mean then variance,
// column-wise dest row 0 receives the means and row 1 the variances.
void MatrixMeanVar(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                   int32_t width, int32_t height, bool RowWise, bool unbiased) {
    StatDispatch<kMeanVar>(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise,
                           unbiased);
}

void MatrixNormalize(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                     int32_t width, int32_t height, bool RowWise) {
    if (width <= 0 || height <= 0) return;
    VORALIN_ASSERT(FitsLine(srcLineWidth, width) && FitsLine(destLineWidth, width),
                   "Dimension error");
    // A column normalised as a whole is one row, when source and destination are both contiguous.
    if (!RowWise && width == 1 && srcLineWidth == 8 && destLineWidth == 8) {
        // width must take the old height before height is set to 1. Both line widths are replaced
        // together, as dest is read as one row as well.
        width = height;
        height = 1;
        srcLineWidth = destLineWidth = ReshapedLineWidth(width);
        RowWise = true;
    }
    // Aligned loads and stores fault on an address that is not a multiple of 16, so both matrices
    // must qualify, line widths included, before the aligned members are chosen.
    if (AllAligned16(dest, Src, destLineWidth, srcLineWidth))
        NormalizeByParity<true>(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise);
    else
        NormalizeByParity<false>(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise);
}

void MatrixCumulativeSum(double* dest, int32_t destLineWidth, const double* Src,
                         int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise) {
    RunningDispatch(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise, width,
                    &RowCumulativeSum, kColumnCumulativeSum);
}

void MatrixDiff(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height, bool RowWise) {
    // Row-wise differences fill one column fewer than the source has, so dest may be narrower than
    // Src. For width 1 nothing is written, and the 1 merely keeps the size passed to the check
    // positive.
    RunningDispatch(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise,
                    width > 1 ? width - 1 : 1, &RowDiff, kColumnDiff);
}

} // namespace voralin::sse
