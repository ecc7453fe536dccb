// The A * B^T kernel, on which every product of the library runs.
//
// dest[i][j] := sum over k of A[i][k] * B[j][k]. Each dot product has its own pair accumulator:
// lane 0 sums the terms of even k, lane 1 those of odd k, each in ascending k, an odd last term
// goes into lane 0, and the lanes are then added (horizontal add). The kernel computes a tile
// of four A rows against two B rows at once, eight accumulators in registers, which changes the
// order of the loads but not of any sum, so every result is the same as one row pair at a time.
// The two results of a B row pair are stored side by side with one 16-byte store.
#include "voralin/kernels/sse/ASMKernelBase.h"

namespace voralin::sse {
namespace {

// How a member walks k: pairs and an odd last term, pairs only, or 16 elements per loop turn.
enum TWidthMode { kOddWidth, kEvenWidth, kBy16 };

constexpr int32_t kTileRows = 4;

// sum[r][c] += A row r * B row c at the pair k, k + 1.
template <bool kAligned, int32_t R, int32_t C>
[[gnu::always_inline]] inline void PairStep(const double* const (&a)[R],
                                            const double* const (&b)[C], int32_t k,
                                            __m128d (&sum)[R][C]) {
    __m128d bv[C];
    for (int32_t c = 0; c < C; ++c)
        bv[c] = Load<kAligned>(b[c] + k);
    for (int32_t r = 0; r < R; ++r) {
        const __m128d av = Load<kAligned>(a[r] + k);
        for (int32_t c = 0; c < C; ++c)
            sum[r][c] = _mm_add_pd(sum[r][c], _mm_mul_pd(av, bv[c]));
    }
}

// acc[r][c] := A row r * B row c over the pairs below `even`, in pair lanes. The sums live in
// locals, so they stay in registers (results written through acc could alias the rows).
template <bool kAligned, TWidthMode kMode, int32_t R, int32_t C>
[[gnu::always_inline]] inline void AccumulateTile(const double* const (&a)[R],
                                                  const double* const (&b)[C], int32_t even,
                                                  __m128d (&acc)[R][C]) {
    __m128d sum[R][C];
    for (int32_t r = 0; r < R; ++r)
        for (int32_t c = 0; c < C; ++c)
            sum[r][c] = _mm_setzero_pd();
    // The loops only unroll the pair step (16 elements per turn for the multiple-of-16
    // members), which leaves every sum's order as it is.
    if constexpr (kMode == kBy16) {
#pragma GCC unroll 8
        for (int32_t k = 0; k < even; k += 2)
            PairStep<kAligned>(a, b, k, sum);
    } else {
#pragma GCC unroll 4
        for (int32_t k = 0; k < even; k += 2)
            PairStep<kAligned>(a, b, k, sum);
    }
    for (int32_t r = 0; r < R; ++r)
        for (int32_t c = 0; c < C; ++c)
            acc[r][c] = sum[r][c];
}

// The odd last term goes into lane 0, before the lanes are added.
inline __m128d AddLastTerm(__m128d acc, double a, double b) {
    return _mm_add_sd(acc, _mm_mul_sd(_mm_set_sd(a), _mm_set_sd(b)));
}

// R A rows (starting at row i) against all B rows: pairs of B rows, then an odd last one.
template <bool kAligned, TWidthMode kMode, int32_t R>
void RowBlock(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
              int32_t width1, int32_t i, int32_t height2, int32_t LineWidth1, int32_t LineWidth2) {
    const int32_t even = width1 & ~1;
    const int32_t last = width1 - 1;
    const double* a[R];
    double* d[R];
    for (int32_t r = 0; r < R; ++r) {
        a[r] = RowPtr(mt1, LineWidth1, i + r);
        d[r] = RowPtr(dest, destLineWidth, i + r);
    }
    int32_t j = 0;
    for (; j + 2 <= height2; j += 2) {
        const double* const b[2] = {RowPtr(mt2, LineWidth2, j), RowPtr(mt2, LineWidth2, j + 1)};
        __m128d acc[R][2];
        AccumulateTile<kAligned, kMode>(a, b, even, acc);
        for (int32_t r = 0; r < R; ++r) {
            if constexpr (kMode == kOddWidth) {
                acc[r][0] = AddLastTerm(acc[r][0], a[r][last], b[0][last]);
                acc[r][1] = AddLastTerm(acc[r][1], a[r][last], b[1][last]);
            }
            Store<kAligned>(d[r] + j, _mm_hadd_pd(acc[r][0], acc[r][1]));
        }
    }
    if (j < height2) {
        const double* const b[1] = {RowPtr(mt2, LineWidth2, j)};
        __m128d acc[R][1];
        AccumulateTile<kAligned, kMode>(a, b, even, acc);
        for (int32_t r = 0; r < R; ++r) {
            if constexpr (kMode == kOddWidth)
                acc[r][0] = AddLastTerm(acc[r][0], a[r][last], b[0][last]);
            d[r][j] = HorizontalSum(acc[r][0]);
        }
    }
}

template <bool kAligned, TWidthMode kMode>
void MultT2Member(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t height2, int32_t LineWidth1,
                  int32_t LineWidth2) {
    int32_t i = 0;
    for (; i + kTileRows <= height1; i += kTileRows)
        RowBlock<kAligned, kMode, kTileRows>(dest, destLineWidth, mt1, mt2, width1, i, height2,
                                             LineWidth1, LineWidth2);
    for (; i < height1; ++i)
        RowBlock<kAligned, kMode, 1>(dest, destLineWidth, mt1, mt2, width1, i, height2, LineWidth1,
                                     LineWidth2);
}

// Rows too short for a pair accumulator: plain sums in k order.
void ScalarMultT2(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t height2, int32_t LineWidth1,
                  int32_t LineWidth2) {
    for (int32_t i = 0; i < height1; ++i) {
        const double* a = RowPtr(mt1, LineWidth1, i);
        double* d = RowPtr(dest, destLineWidth, i);
        for (int32_t j = 0; j < height2; ++j) {
            const double* b = RowPtr(mt2, LineWidth2, j);
            double s = 0.0;
            for (int32_t k = 0; k < width1; ++k)
                s = s + a[k] * b[k];
            d[j] = s;
        }
    }
}

} // namespace

void MatrixMultT2Direct(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                        int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                        int32_t LineWidth1, int32_t LineWidth2) {
    if (!CheckMultArgs(msABt, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;
    if ((width1 < 3 && width2 < 3) || width1 < 2 || width2 < 2) {
        ScalarMultT2(dest, destLineWidth, mt1, mt2, width1, height1, height2, LineWidth1,
                     LineWidth2);
        return;
    }
    const bool aligned = AllAligned16(dest, mt1, mt2, destLineWidth, LineWidth1, LineWidth2);
    const bool odd = (width1 & 1) != 0;
    if (!aligned) {
        if (odd)
            MultT2Member<false, kOddWidth>(dest, destLineWidth, mt1, mt2, width1, height1, height2,
                                           LineWidth1, LineWidth2);
        else
            MultT2Member<false, kEvenWidth>(dest, destLineWidth, mt1, mt2, width1, height1, height2,
                                            LineWidth1, LineWidth2);
    } else if (odd) {
        MultT2Member<true, kOddWidth>(dest, destLineWidth, mt1, mt2, width1, height1, height2,
                                      LineWidth1, LineWidth2);
    } else if (width1 % 16 != 0) {
        MultT2Member<true, kEvenWidth>(dest, destLineWidth, mt1, mt2, width1, height1, height2,
                                       LineWidth1, LineWidth2);
    } else {
        MultT2Member<true, kBy16>(dest, destLineWidth, mt1, mt2, width1, height1, height2,
                                  LineWidth1, LineWidth2);
    }
}

} // namespace voralin::sse
