// AVX data movement: MatrixCopy, MatrixRowSwap and FillDoubles. Values are moved, never
// computed, so every member is bit-exact.
#include "voralin/kernels/avx/AVXKernelBase.h"

namespace voralin::avx {

namespace {

// Copies strided blocks, swaps two rows and fills a run of doubles, using the widest moves the
// addresses allow. The copy first settles empty and single-column shapes, then checks whether the
// two blocks may share memory: if so, rows are moved one element at a time in a chosen direction,
// otherwise they go through the aligned or unaligned vector loop. Swap chooses between the same
// two kinds of access, while fill relies on its caller for alignment. Integer registers carry the
// copied and swapped vectors, so the bit patterns pass through unchanged.
template <bool kAligned>
__m256i Load256(const double* p) {
    if constexpr (kAligned)
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    else
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <bool kAligned>
void Store256(double* p, __m256i v) {
    if constexpr (kAligned)
        _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Unaligned in every case, so the pair loops can use it whichever kAligned they were built with.
__m128i Load128(const double* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void Store128(double* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Copies n doubles of one row, 16 per step, then pairs, then the odd one.
template <bool kAligned>
void CopyRow(double* d, const double* s, int32_t n) {
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i v0 = Load256<kAligned>(s + x);
        const __m256i v1 = Load256<kAligned>(s + x + 4);
        const __m256i v2 = Load256<kAligned>(s + x + 8);
        const __m256i v3 = Load256<kAligned>(s + x + 12);
        Store256<kAligned>(d + x, v0);
        Store256<kAligned>(d + x + 4, v1);
        Store256<kAligned>(d + x + 8, v2);
        Store256<kAligned>(d + x + 12, v3);
    }
    for (; x + 2 <= n; x += 2)
        Store128(d + x, Load128(s + x));
    if (x < n) d[x] = s[x];
}

template <bool kAligned>
void CopyRows(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
              int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y)
        CopyRow<kAligned>(Line(dest, destLineWidth, y), Line(Src, srcLineWidth, y), width);
}

// Overlapping blocks: each row moved as a whole, in the direction that reads every source
// element before it is overwritten.
void MoveRows(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
              int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        double* d = Line(dest, destLineWidth, y);
        const double* s = Line(Src, srcLineWidth, y);
        // With d one element above s, an ascending loop would spread s[0] along the row;
        // descending reads s[x] before d[x - 1] lands on it. Equal pointers take the descending
        // branch and change nothing.
        if (d < s)
            for (int32_t x = 0; x < width; ++x)
                d[x] = s[x];
        else
            for (int32_t x = width - 1; x >= 0; --x)
                d[x] = s[x];
    }
}

// Compares the byte spans from the first element to the end of the last row, so height must be at
// least 1. The test is conservative: two blocks side by side in one matrix interleave without
// sharing an element, yet count as overlapping and merely take the slower path.
bool Overlap(const double* a, int32_t aLineWidth, const double* b, int32_t bLineWidth,
             int32_t width, int32_t height) {
    const uintptr_t rowBytes = uintptr_t(width) * 8;
    const uintptr_t a0 = reinterpret_cast<uintptr_t>(a);
    const uintptr_t b0 = reinterpret_cast<uintptr_t>(b);
    const uintptr_t a1 = a0 + uintptr_t(height - 1) * uintptr_t(aLineWidth) + rowBytes;
    const uintptr_t b1 = b0 + uintptr_t(height - 1) * uintptr_t(bLineWidth) + rowBytes;
    // The spans are half-open, so blocks that only touch end to end do not overlap.
    return a0 < b1 && b0 < a1;
}

template <bool kAligned>
void SwapRow(double* A, double* B, int32_t width) {
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        // Both sides are loaded before either is stored, so no scratch row is needed. Width 7 goes
        // as four, two and one.
        const __m256i a = Load256<kAligned>(A + x);
        const __m256i b = Load256<kAligned>(B + x);
        Store256<kAligned>(A + x, b);
        Store256<kAligned>(B + x, a);
    }
    for (; x + 2 <= width; x += 2) {
        const __m128i a = Load128(A + x);
        const __m128i b = Load128(B + x);
        Store128(A + x, b);
        Store128(B + x, a);
    }
    if (x < width) {
        const double t = A[x];
        A[x] = B[x];
        B[x] = t;
    }
}

} // namespace

void MatrixCopy(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    // As one row, an overlapping contiguous column is also covered as a whole by the choice of
    // direction in MoveRows.
    if (width == 1 && destLineWidth == 8 && srcLineWidth == 8) {
        width = height;
        height = 1;
        destLineWidth = srcLineWidth = 0;
    }
    // This test must precede the vector paths: with dest one element above Src, the first
    // 16-element step would overwrite Src[16] before the second step reads it.
    if (Overlap(dest, destLineWidth, Src, srcLineWidth, width, height))
        MoveRows(dest, destLineWidth, Src, srcLineWidth, width, height);
    else if (Aligned32(dest) && Aligned32(Src) && destLineWidth % 32 == 0 && srcLineWidth % 32 == 0)
        CopyRows<true>(dest, destLineWidth, Src, srcLineWidth, width, height);
    else
        CopyRows<false>(dest, destLineWidth, Src, srcLineWidth, width, height);
    _mm256_zeroupper();
}

void MatrixRowSwap(double* A, double* B, int32_t width) {
    if (width <= 0) return;
    // Only the starts matter for a single row, since each step advances 32 bytes.
    if (Aligned32(A) && Aligned32(B))
        SwapRow<true>(A, B, width);
    else
        SwapRow<false>(A, B, width);
    _mm256_zeroupper();
}

// The start is 32-byte aligned (the callers align it first).
void FillDoubles(double* dest, int64_t NumBytes, double Value) {
    // Rounds down to whole doubles: 100 bytes give 12, and the last 4 bytes stay untouched.
    const int64_t n = NumBytes / 8;
    const __m256d v = _mm256_set1_pd(Value);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // An aligned store faults on a misaligned address; each round advances 128 bytes, so an
        // aligned start is enough.
        _mm256_store_pd(dest + i, v);
        _mm256_store_pd(dest + i + 4, v);
        _mm256_store_pd(dest + i + 8, v);
        _mm256_store_pd(dest + i + 12, v);
    }
    for (; i < n; ++i)
        dest[i] = Value;
    _mm256_zeroupper();
}

} // namespace voralin::avx
