// Data movement: block copy, row exchange and fill, with integer vector moves.
#include "voralin/kernels/sse/ASMKernelBase.h"

namespace voralin::sse {
namespace {

// Integer moves carry the 64 bits of each double through unchanged, so NaN payloads and the sign
// of zero survive. With kAligned set, p must lie on a 16-byte boundary, or the load faults.
template <bool kAligned>
__m128i LoadBits(const double* p) {
    if constexpr (kAligned)
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

template <bool kAligned>
void StoreBits(double* p, __m128i v) {
    if constexpr (kAligned)
        _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// One row: eight 16-byte registers per step, then pairs, then the odd last element.
template <bool kAligned, bool kOdd>
void CopyRow(double* d, const double* s, int32_t width) {
    // Clearing the low bit rounds down to whole pairs. For width 21, even is 20: one block covers
    // 0 to 15, the pair loop covers 16 to 19, and element 20 is left to the kOdd line.
    const int32_t even = width & ~1;
    int32_t x = 0;
    for (; x + 16 <= even; x += 16) {
        __m128i r[8];
        for (int32_t k = 0; k < 8; ++k)
            r[k] = LoadBits<kAligned>(s + x + 2 * k);
        for (int32_t k = 0; k < 8; ++k)
            StoreBits<kAligned>(d + x + 2 * k, r[k]);
    }
    for (; x < even; x += 2)
        StoreBits<kAligned>(d + x, LoadBits<kAligned>(s + x));
    // kOdd has to agree with the parity of width: if wrongly false, the last element is not
    // copied; if wrongly true, this touches one element past the row.
    if constexpr (kOdd) d[even] = s[even];
}

template <bool kAligned, bool kOdd>
void CopyMember(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y)
        CopyRow<kAligned, kOdd>(RowPtr(dest, destLineWidth, y), RowPtr(Src, srcLineWidth, y),
                                width);
}

template <bool kAligned, bool kOdd>
void RowSwapMember(double* A, double* B, int32_t width) {
    const int32_t even = width & ~1;
    int32_t x = 0;
    for (; x + 8 <= even; x += 8) {
        __m128i a[4], b[4];
        // Both rows are read into registers before either is written, since storing b into A first
        // would destroy the values B still needs.
        for (int32_t k = 0; k < 4; ++k) {
            a[k] = LoadBits<kAligned>(A + x + 2 * k);
            b[k] = LoadBits<kAligned>(B + x + 2 * k);
        }
        for (int32_t k = 0; k < 4; ++k) {
            StoreBits<kAligned>(A + x + 2 * k, b[k]);
            StoreBits<kAligned>(B + x + 2 * k, a[k]);
        }
    }
    for (; x < even; x += 2) {
        const __m128i a = LoadBits<kAligned>(A + x);
        StoreBits<kAligned>(A + x, LoadBits<kAligned>(B + x));
        StoreBits<kAligned>(B + x, a);
    }
    if constexpr (kOdd) {
        const double t = A[even];
        A[even] = B[even];
        B[even] = t;
    }
}

} // namespace

void MatrixCopy(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    // A single column whose line widths are 8 bytes has its doubles next to each other, so it is
    // handled as one row. A column of 100 elements becomes width 100, height 1, and gets the block
    // loop instead of 100 one-element rows.
    if (width == 1 && destLineWidth == 8 && srcLineWidth == 8) {
        width = height;
        height = 1;
        destLineWidth = srcLineWidth = ReshapedLineWidth(width);
    }
    // Line widths count as well as the start addresses: from an aligned start, a line width of 24
    // bytes would put row 1 off the 16-byte boundary.
    const bool aligned = AllAligned16(dest, Src, destLineWidth, srcLineWidth);
    if (aligned) {
        // Parity is taken after the reshape, because width may now hold the former height.
        if (width & 1)
            CopyMember<true, true>(dest, destLineWidth, Src, srcLineWidth, width, height);
        else
            CopyMember<true, false>(dest, destLineWidth, Src, srcLineWidth, width, height);
    } else {
        if (width & 1)
            CopyMember<false, true>(dest, destLineWidth, Src, srcLineWidth, width, height);
        else
            CopyMember<false, false>(dest, destLineWidth, Src, srcLineWidth, width, height);
    }
}

void MatrixRowSwap(double* A, double* B, int32_t width) {
    if (width <= 0) return;
    // A single row has no line width to test, so the two start addresses decide.
    if (AllAligned16(A, B)) {
        if (width & 1)
            RowSwapMember<true, true>(A, B, width);
        else
            RowSwapMember<true, false>(A, B, width);
    } else {
        if (width & 1)
            RowSwapMember<false, true>(A, B, width);
        else
            RowSwapMember<false, false>(A, B, width);
    }
}

// The start is expected on a 32-byte boundary; a start 8 bytes off one gets a single leading
// double, so no caller can make the aligned stores fault.
void FillDoubles(double* dest, int64_t NumBytes, double Value) {
    // The length is in bytes and the division truncates: 20 bytes fill two doubles.
    int64_t n = NumBytes / 8;
    if (n <= 0) return;
    if (!Aligned16(dest)) {
        *dest++ = Value;
        // A count of one ends here at zero, and both loops below then do nothing.
        --n;
    }
    const __m128d v = _mm_set1_pd(Value);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (int32_t k = 0; k < 16; k += 2)
            _mm_store_pd(dest + i + k, v);
    for (; i < n; ++i)
        dest[i] = Value;
}

} // namespace voralin::sse
