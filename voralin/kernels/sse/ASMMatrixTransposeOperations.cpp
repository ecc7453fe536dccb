// Transposition: 2 x 2 tiles moved with unpack (low / high) operations, odd edges by scalars.
// The in-place transpose swaps single elements, which is the generic body.
#include "voralin/kernels/sse/ASMKernelBase.h"

namespace voralin::sse {
namespace {

void ScalarTranspose(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth,
                     int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const double* s = RowPtr(mt, LineWidth, y);
        for (int32_t x = 0; x < width; ++x)
            RowPtr(dest, destLineWidth, x)[y] = s[x];
    }
}

// Pieces of the source whose rows and destination rows stay in the first-level cache. Few rows
// per piece: source rows a power-of-two line width apart share cache sets.
constexpr int32_t kPieceRows = 8;
constexpr int32_t kPieceColumns = 32;

// dest (height x width) := mt^T. Source rows y, y + 1 give the tiles, piece by piece; an odd last
// source column becomes pairs gathered from the two rows, an odd last source row single elements.
template <bool kAligned, bool kOddWidth, bool kOddHeight>
void TransposeMember(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth,
                     int32_t width, int32_t height) {
    const int32_t evenW = width & ~1;
    const int32_t evenH = height & ~1;
    for (int32_t y0 = 0; y0 < evenH; y0 += kPieceRows) {
        const int32_t yEnd = y0 + kPieceRows < evenH ? y0 + kPieceRows : evenH;
        for (int32_t x0 = 0; x0 < evenW; x0 += kPieceColumns) {
            const int32_t xEnd = x0 + kPieceColumns < evenW ? x0 + kPieceColumns : evenW;
            for (int32_t y = y0; y < yEnd; y += 2) {
                const double* s0 = RowPtr(mt, LineWidth, y);
                const double* s1 = RowPtr(mt, LineWidth, y + 1);
                for (int32_t x = x0; x < xEnd; x += 2) {
                    const __m128d r0 = Load<kAligned>(s0 + x);
                    const __m128d r1 = Load<kAligned>(s1 + x);
                    Store<kAligned>(RowPtr(dest, destLineWidth, x) + y, _mm_unpacklo_pd(r0, r1));
                    Store<kAligned>(RowPtr(dest, destLineWidth, x + 1) + y,
                                    _mm_unpackhi_pd(r0, r1));
                }
            }
        }
        if constexpr (kOddWidth)
            for (int32_t y = y0; y < yEnd; y += 2)
                Store<kAligned>(RowPtr(dest, destLineWidth, evenW) + y,
                                _mm_set_pd(RowPtr(mt, LineWidth, y + 1)[evenW],
                                           RowPtr(mt, LineWidth, y)[evenW]));
    }
    if constexpr (kOddHeight) {
        const double* s = RowPtr(mt, LineWidth, evenH);
        for (int32_t x = 0; x < width; ++x)
            RowPtr(dest, destLineWidth, x)[evenH] = s[x];
    }
}

template <bool kAligned>
void TransposeByParity(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth,
                       int32_t width, int32_t height) {
    const bool oddW = (width & 1) != 0;
    const bool oddH = (height & 1) != 0;
    if (oddW && oddH)
        TransposeMember<kAligned, true, true>(dest, destLineWidth, mt, LineWidth, width, height);
    else if (oddW)
        TransposeMember<kAligned, true, false>(dest, destLineWidth, mt, LineWidth, width, height);
    else if (oddH)
        TransposeMember<kAligned, false, true>(dest, destLineWidth, mt, LineWidth, width, height);
    else
        TransposeMember<kAligned, false, false>(dest, destLineWidth, mt, LineWidth, width, height);
}

} // namespace

void MatrixTranspose(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth,
                     int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    VORALIN_ASSERT(FitsLine(LineWidth, width), "Dimension error");
    if (width < 2 || height < 2)
        ScalarTranspose(dest, destLineWidth, mt, LineWidth, width, height);
    else if (AllAligned16(dest, mt, destLineWidth, LineWidth))
        TransposeByParity<true>(dest, destLineWidth, mt, LineWidth, width, height);
    else
        TransposeByParity<false>(dest, destLineWidth, mt, LineWidth, width, height);
}

} // namespace voralin::sse
