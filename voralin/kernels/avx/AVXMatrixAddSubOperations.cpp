// AVX element-wise two-operand kernels: MatrixAdd, MatrixSub, MatrixElemMult, MatrixElemDiv.
// Each element is one rounded operation, so the results equal the generic ones bit for bit.
#include <immintrin.h>

#include <cstdint>

#include "voralin/kernels/KernelTable.h"

namespace voralin::avx {

namespace {

// Computes sums, differences, products and quotients of two strided blocks of doubles, element by
// element. Each public kernel hands its operands and a small operation object to one shared
// routine, which drops empty blocks, may turn a contiguous column into a single row, and picks
// streaming, aligned or unaligned row loops from the addresses, line widths and size. The row
// loops apply that same object to vectors, pairs and single elements. A registration routine
// enters the four kernels in the function table.
template <class T>
T* Line(T* p, int32_t lineWidth, int64_t y) {
    // The line width is in bytes and y is 64-bit, so row 4096 at a line width of 1048576 (an
    // offset of 2^32) does not overflow.
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + y * lineWidth);
}

bool Aligned32(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 31) == 0;
}

template <bool kAligned>
__m256d Load4(const double* p) {
    if constexpr (kAligned)
        return _mm256_load_pd(p);
    else
        return _mm256_loadu_pd(p);
}

// kStream: results bypass the caches (aligned members on blocks far beyond the caches, whose
// destination would otherwise be read in before it is overwritten).
template <bool kAligned, bool kStream>
void Store4(double* p, __m256d v) {
    // The streaming store needs a 32-byte aligned address just as the aligned one does, so kStream
    // is used only together with kAligned.
    if constexpr (kStream)
        _mm256_stream_pd(p, v);
    else if constexpr (kAligned)
        _mm256_store_pd(p, v);
    else
        _mm256_storeu_pd(p, v);
}

// Destinations from this size on are streamed.
constexpr int64_t kStreamBytes = int64_t{8} << 20;

struct TAdd {
    __m256d operator()(__m256d a, __m256d b) const { return _mm256_add_pd(a, b); }
    __m128d operator()(__m128d a, __m128d b) const { return _mm_add_pd(a, b); }
    double operator()(double a, double b) const { return a + b; }
};
struct TSub {
    __m256d operator()(__m256d a, __m256d b) const { return _mm256_sub_pd(a, b); }
    __m128d operator()(__m128d a, __m128d b) const { return _mm_sub_pd(a, b); }
    double operator()(double a, double b) const { return a - b; }
};
struct TMul {
    __m256d operator()(__m256d a, __m256d b) const { return _mm256_mul_pd(a, b); }
    __m128d operator()(__m128d a, __m128d b) const { return _mm_mul_pd(a, b); }
    double operator()(double a, double b) const { return a * b; }
};
// Zero divisors are not tested for; they give infinity or NaN by the floating-point rules.
struct TDiv {
    __m256d operator()(__m256d a, __m256d b) const { return _mm256_div_pd(a, b); }
    __m128d operator()(__m128d a, __m128d b) const { return _mm_div_pd(a, b); }
    double operator()(double a, double b) const { return a / b; }
};

// One member per alignment: 16 doubles per step, then pairs, then the odd last element.
template <bool kAligned, bool kStream = false, class TOp>
void Rows(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2, int32_t width,
          int32_t height, int32_t LineWidth1, int32_t LineWidth2, TOp op) {
    for (int32_t y = 0; y < height; ++y) {
        double* d = Line(dest, destLineWidth, y);
        const double* a = Line(mt1, LineWidth1, y);
        const double* b = Line(mt2, LineWidth2, y);
        int32_t x = 0;
        // Width 23: one step covers 0 to 15, three pairs cover 16 to 21, and element 22 is left
        // for the scalar line. Operands are loaded before the result is stored, so dest may be the
        // same block as mt1 or mt2.
        for (; x + 16 <= width; x += 16)
            for (int32_t k = x; k < x + 16; k += 4)
                Store4<kAligned, kStream>(d + k,
                                          op(Load4<kAligned>(a + k), Load4<kAligned>(b + k)));
        for (; x + 2 <= width; x += 2)
            _mm_storeu_pd(d + x, op(_mm_loadu_pd(a + x), _mm_loadu_pd(b + x)));
        if (x < width) d[x] = op(a[x], b[x]);
    }
}

template <class TOp>
void Dispatch(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
              int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2,
              bool reshapeColumn, TOp op) {
    if (width <= 0 || height <= 0) return;
    // A contiguous column is one row; its line widths then play no part in the alignment test.
    if (reshapeColumn && width == 1 && destLineWidth == 8 && LineWidth1 == 8 && LineWidth2 == 8) {
        // A column of 1000 becomes a row of 1000 and runs in vector steps instead of one scalar
        // per row. Zero line widths pass the % 32 test and are harmless, as only row 0 remains.
        width = height;
        height = 1;
        destLineWidth = LineWidth1 = LineWidth2 = 0;
    }
    // An aligned start plus line widths that are multiples of 32 make every row start aligned, and
    // steps of four doubles keep it so.
    const bool aligned = Aligned32(dest) && Aligned32(mt1) && Aligned32(mt2) &&
                         destLineWidth % 32 == 0 && LineWidth1 % 32 == 0 && LineWidth2 % 32 == 0;
    // The product is formed in 64 bits; 1024 x 1024 doubles are 8388608 bytes and just reach the
    // limit.
    if (aligned && int64_t{width} * height * 8 >= kStreamBytes) {
        Rows<true, true>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, op);
        // Streaming stores are weakly ordered; the fence makes them visible to other threads
        // before any later store.
        _mm_sfence();
    } else if (aligned)
        Rows<true>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, op);
    else
        Rows<false>(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, op);
    // Clears the upper register halves so that SSE code run afterwards pays no transition penalty.
    _mm256_zeroupper();
}

} // namespace

void MatrixAdd(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    Dispatch(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, false, TAdd{});
}

void MatrixSub(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    Dispatch(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, false, TSub{});
}

void MatrixElemMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                    int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    Dispatch(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, true, TMul{});
}

void MatrixElemDiv(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                   int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    Dispatch(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2, true, TDiv{});
}

void RegisterAddSubOperations(TMathFunctionTable& t) {
    t.MatrixAdd = &MatrixAdd;
    t.MatrixSub = &MatrixSub;
    t.MatrixElemMult = &MatrixElemMult;
    t.MatrixElemDiv = &MatrixElemDiv;
}

} // namespace voralin::avx
