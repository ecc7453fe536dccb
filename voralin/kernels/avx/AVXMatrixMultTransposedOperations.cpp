// The AVX A*Bt kernel (MatrixMultT2Direct), the work horse of every product: dest[i][j] is the
// dot product of A row i with B row j.
//
// Accumulation order of every result, whichever member runs: one 4-lane accumulator; lane l
// takes the products of elements k = l (mod 4) of the whole 4-element steps in ascending k; a
// remaining pair goes to lanes 0 and 1, a remaining single element to lane 0; the result is
// (lane0 + lane1) + (lane2 + lane3). The members differ only in their loads (aligned or not) and
// in how far the loop is unrolled. Several results are computed at once (three A rows against
// three B rows), each in its own register, so the multiply and add units stay busy without
// changing any result.
#include "voralin/kernels/avx/AVXKernelBase.h"

namespace voralin::avx {

namespace {

// R A rows (from a) against C B rows (from b), width w, results into dest rows from d.
template <int R, int C, bool kAligned, bool kBy16>
void Tile(double* d, int32_t dlw, const double* a, int32_t alw, const double* b, int32_t blw,
          int32_t w) {
    __m256d acc[R][C];
    const double* ar[R];
    const double* br[C];
    for (int i = 0; i < R; ++i) {
        ar[i] = Line(a, alw, i);
        for (int j = 0; j < C; ++j)
            acc[i][j] = _mm256_setzero_pd();
    }
    for (int j = 0; j < C; ++j)
        br[j] = Line(b, blw, j);

    // A vectors first, then one B vector at a time: R + 1 operand registers beside the R * C
    // accumulators.
    const auto step = [&](auto load, int32_t k) {
        __m256d av[R];
        for (int i = 0; i < R; ++i)
            av[i] = load(ar[i] + k);
        for (int j = 0; j < C; ++j) {
            const __m256d bv = load(br[j] + k);
            for (int i = 0; i < R; ++i)
                acc[i][j] = MulAdd(av[i], bv, acc[i][j]);
        }
    };
    const auto full = [](const double* p) { return Load4<kAligned>(p); };
    int32_t k = 0;
    if constexpr (kBy16) {
        for (; k < w; k += 16) {
            step(full, k);
            step(full, k + 4);
            step(full, k + 8);
            step(full, k + 12);
        }
    } else {
        for (; k + 4 <= w; k += 4)
            step(full, k);
        // Zero upper lanes add +0 products, which leave every accumulator as it was.
        if (w - k >= 2) {
            step([](const double* p) { return _mm256_zextpd128_pd256(_mm_loadu_pd(p)); }, k);
            k += 2;
        }
        if (k < w) step([](const double* p) { return _mm256_zextpd128_pd256(_mm_load_sd(p)); }, k);
    }

    for (int i = 0; i < R; ++i) {
        double* di = Line(d, dlw, i);
        if constexpr (C >= 2) {
            _mm_storeu_pd(di, Reduce2(acc[i][0], acc[i][1]));
            if constexpr (C == 3) di[2] = Reduce1(acc[i][2]);
        } else {
            di[0] = Reduce1(acc[i][0]);
        }
    }
}

template <int N>
struct TCount {
    static constexpr int value = N;
};

struct TT2Args {
    double* dest;
    int32_t destLineWidth;
    const double* mt1;
    const double* mt2;
    int32_t width1, height1, height2;
    int32_t LineWidth1, LineWidth2;
};

// A rows i ... i + R - 1 against B rows [from, to), three at a time.
template <int R, bool kAligned, bool kBy16>
void ARowsAgainstB(const TT2Args& g, int32_t i, int32_t from, int32_t to) {
    double* d = Line(g.dest, g.destLineWidth, i);
    const double* a = Line(g.mt1, g.LineWidth1, i);
    const auto tile = [&](auto columns, int32_t j) {
        Tile<R, decltype(columns)::value, kAligned, kBy16>(d + j, g.destLineWidth, a, g.LineWidth1,
                                                           Line(g.mt2, g.LineWidth2, j),
                                                           g.LineWidth2, g.width1);
    };
    // Three B rows per tile: with separate multiplies each product needs a register of its
    // own, and 3 x 3 accumulators leave room for it.
    int32_t j = from;
    for (; j + 3 <= to; j += 3)
        tile(TCount<3>{}, j);
    if (to - j == 2)
        tile(TCount<2>{}, j);
    else if (to - j == 1)
        tile(TCount<1>{}, j);
}

// B rows [from, to) against every A row, three at a time: the A rows stay in the first-level
// cache while the B rows stream past (B is the contiguous transposed copy in the products, A
// may be a block inside a matrix whose line width would make its rows evict each other).
template <bool kAligned, bool kBy16>
void BRows(const TT2Args& g, int32_t from, int32_t to) {
    int32_t i = 0;
    for (; i + 3 <= g.height1; i += 3)
        ARowsAgainstB<3, kAligned, kBy16>(g, i, from, to);
    if (g.height1 - i == 2)
        ARowsAgainstB<2, kAligned, kBy16>(g, i, from, to);
    else if (g.height1 - i == 1)
        ARowsAgainstB<1, kAligned, kBy16>(g, i, from, to);
}

// ---- the members ----

void MultT2Unaligned(const TT2Args& g) {
    BRows<false, false>(g, 0, g.height2);
}

// Aligned, width1 not a multiple of 16.
void MultT2Aligned(const TT2Args& g) {
    BRows<true, false>(g, 0, g.height2);
}

// Aligned, width1 a multiple of 16, height2 even.
void MultT2Aligned16Even(const TT2Args& g) {
    BRows<true, true>(g, 0, g.height2);
}

// Aligned, width1 a multiple of 16, height2 odd: the even part, then the last B row alone.
void MultT2Aligned16Odd(const TT2Args& g) {
    BRows<true, true>(g, 0, g.height2 - 1);
    BRows<true, true>(g, g.height2 - 1, g.height2);
}

// Widths below 3 (or 2): plain sums in element order.
void MultT2Scalar(const TT2Args& g) {
    for (int32_t i = 0; i < g.height1; ++i) {
        const double* a = Line(g.mt1, g.LineWidth1, i);
        double* d = Line(g.dest, g.destLineWidth, i);
        for (int32_t j = 0; j < g.height2; ++j) {
            const double* b = Line(g.mt2, g.LineWidth2, j);
            double s = 0.0;
            for (int32_t k = 0; k < g.width1; ++k)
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
    const TT2Args g{dest,    destLineWidth, mt1,        mt2,       width1,
                    height1, height2,       LineWidth1, LineWidth2};
    if ((width1 < 3 && width2 < 3) || width1 < 2 || width2 < 2) {
        MultT2Scalar(g);
    } else if (!(Aligned32(dest) && Aligned32(mt1) && Aligned32(mt2) && destLineWidth % 32 == 0 &&
                 LineWidth1 % 32 == 0 && LineWidth2 % 32 == 0)) {
        MultT2Unaligned(g);
    } else if (width1 % 16 != 0) {
        MultT2Aligned(g);
    } else if (height2 % 2 != 0) {
        MultT2Aligned16Odd(g);
    } else {
        MultT2Aligned16Even(g);
    }
    _mm256_zeroupper();
}

} // namespace voralin::avx
