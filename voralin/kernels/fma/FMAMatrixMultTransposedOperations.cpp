// The FMA A*Bt kernel (MatrixMultT2Direct): the AVX kernel with every multiply-then-add pair
// one fused multiply-add, so each product enters its accumulator unrounded.
//
// Accumulation order of every result, whichever member runs: one 4-lane accumulator; lane l
// takes the products of elements k = l (mod 4) of the whole 4-element steps in ascending k; a
// remaining pair goes to lanes 0 and 1, a remaining single element to lane 0; the result is
// (lane0 + lane1) + (lane2 + lane3). Three A rows run against four B rows at once, each result
// in its own register.
#include "voralin/kernels/fma/FMAKernelBase.h"

namespace voralin::fma {

namespace {

// The results of four accumulators side by side, each (lane0 + lane1) + (lane2 + lane3)
// (the last two added the other way round, which changes no bit).
__m256d Reduce4(__m256d a0, __m256d a1, __m256d a2, __m256d a3) {
    const __m256d p01 = _mm256_add_pd(_mm256_unpacklo_pd(a0, a1), _mm256_unpackhi_pd(a0, a1));
    const __m256d p23 = _mm256_add_pd(_mm256_unpacklo_pd(a2, a3), _mm256_unpackhi_pd(a2, a3));
    return _mm256_add_pd(_mm256_blend_pd(p01, p23, 0xC), _mm256_permute2f128_pd(p01, p23, 0x21));
}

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
        if constexpr (C == 4) {
            _mm256_storeu_pd(di, Reduce4(acc[i][0], acc[i][1], acc[i][2], acc[i][3]));
        } else if constexpr (C >= 2) {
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

// A rows i ... i + R - 1 against B rows [from, to), four at a time.
template <int R, bool kAligned, bool kBy16>
void ARowsAgainstB(const TT2Args& g, int32_t i, int32_t from, int32_t to) {
    double* d = Line(g.dest, g.destLineWidth, i);
    const double* a = Line(g.mt1, g.LineWidth1, i);
    const auto tile = [&](auto columns, int32_t j) {
        Tile<R, decltype(columns)::value, kAligned, kBy16>(d + j, g.destLineWidth, a, g.LineWidth1,
                                                           Line(g.mt2, g.LineWidth2, j),
                                                           g.LineWidth2, g.width1);
    };
    int32_t j = from;
    for (; j + 4 <= to; j += 4)
        tile(TCount<4>{}, j);
    if (to - j == 3)
        tile(TCount<3>{}, j);
    else if (to - j == 2)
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

// Width 4 (the thin factors of pairwise distances of low-dimensional points), the result of
// every Tile member bit for bit: lane k of an accumulator holds fma(a_k, b_k, 0) alone, so each
// result is (p0 + p1) + (p2 + p3) of those products. Four B rows are transposed in registers
// once and every A row runs against them by broadcasts, instead of one horizontal reduction per
// result; the last B rows (fewer than four) go through the tiles.
void MultT2Width4(const TT2Args& g) {
    const __m256d zero = _mm256_setzero_pd();
    int32_t j = 0;
    for (; j + 4 <= g.height2; j += 4) {
        const __m256d r0 = _mm256_loadu_pd(Line(g.mt2, g.LineWidth2, j));
        const __m256d r1 = _mm256_loadu_pd(Line(g.mt2, g.LineWidth2, j + 1));
        const __m256d r2 = _mm256_loadu_pd(Line(g.mt2, g.LineWidth2, j + 2));
        const __m256d r3 = _mm256_loadu_pd(Line(g.mt2, g.LineWidth2, j + 3));
        const __m256d u0 = _mm256_unpacklo_pd(r0, r1); // r0[0] r1[0] r0[2] r1[2]
        const __m256d u1 = _mm256_unpackhi_pd(r0, r1); // r0[1] r1[1] r0[3] r1[3]
        const __m256d u2 = _mm256_unpacklo_pd(r2, r3);
        const __m256d u3 = _mm256_unpackhi_pd(r2, r3);
        // Column k of the four rows.
        const __m256d c0 = _mm256_permute2f128_pd(u0, u2, 0x20);
        const __m256d c1 = _mm256_permute2f128_pd(u1, u3, 0x20);
        const __m256d c2 = _mm256_permute2f128_pd(u0, u2, 0x31);
        const __m256d c3 = _mm256_permute2f128_pd(u1, u3, 0x31);
        for (int32_t i = 0; i < g.height1; ++i) {
            const double* a = Line(g.mt1, g.LineWidth1, i);
            const __m256d p0 = _mm256_fmadd_pd(_mm256_broadcast_sd(a), c0, zero);
            const __m256d p1 = _mm256_fmadd_pd(_mm256_broadcast_sd(a + 1), c1, zero);
            const __m256d p2 = _mm256_fmadd_pd(_mm256_broadcast_sd(a + 2), c2, zero);
            const __m256d p3 = _mm256_fmadd_pd(_mm256_broadcast_sd(a + 3), c3, zero);
            _mm256_storeu_pd(Line(g.dest, g.destLineWidth, i) + j,
                             _mm256_add_pd(_mm256_add_pd(p0, p1), _mm256_add_pd(p2, p3)));
        }
    }
    if (j < g.height2) BRows<false, false>(g, j, g.height2);
}

// Widths below 3 (or 2): the generic product, plain sums in element order with every product
// rounded (explicit instructions, so that nothing is contracted into a fused multiply-add).
void MultT2Scalar(const TT2Args& g) {
    for (int32_t i = 0; i < g.height1; ++i) {
        const double* a = Line(g.mt1, g.LineWidth1, i);
        double* d = Line(g.dest, g.destLineWidth, i);
        for (int32_t j = 0; j < g.height2; ++j) {
            const double* b = Line(g.mt2, g.LineWidth2, j);
            double s = 0.0;
            for (int32_t k = 0; k < g.width1; ++k)
                s = _mm_cvtsd_f64(
                    _mm_add_sd(_mm_set_sd(s), _mm_mul_sd(_mm_set_sd(a[k]), _mm_set_sd(b[k]))));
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
    } else if (width1 == 4) {
        MultT2Width4(g);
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

} // namespace voralin::fma
