// The kernel interface: one routine type per operation and the table the switch binds.
//
// Strided block convention, shared by every kernel:
//   A block is (start, lineWidth, width, height). Element (x, y), x the column and y the row,
//   lies at start + y * lineWidth + x * 8 bytes. Rows follow each other; nothing is assumed
//   about the bytes between the end of one row and the start of the next.
//   A valid block has width >= 1, height >= 1, lineWidth >= width * 8, lineWidth a multiple of 8.
//   Starts are 8-byte aligned; nothing more is assumed (FillDoubles' SIMD members aside, which
//   expect a 32-byte aligned start).
//   The destination and its line width come first, then the sources, then sizes, then the
//   source line widths.
//   An increment (incX, incY) is the byte distance between consecutive vector elements.
//   RowWise reductions write one value per row down a column of dest (stride destLineWidth);
//   column-wise ones write one value per column along dest's first row.
//
// This header is the whole contract between the switch and the kernel families: the routine
// types, the table, the products every family runs over its own kernel set, and one
// registration routine per family. The SIMD families include it (and <immintrin.h> and
// fixed-width integer headers) and nothing else, so it declares only: no inline bodies with
// external linkage, which compiled with a family's flags could be chosen by the linker for
// baseline code (the product entries at the end are internal to every object that uses them). The
// start values of the maximum and minimum searches are kMaxSearchStart / kMinSearchStart of
// CoreTypes.h; the families' dispatchers assert with VORALIN_ASSERT of Check.h (no standard header
// either).
//
// How a family plugs in:
//   - Its sources live in voralin/kernels/<family>/ (sse, avx, fma); voralin/CMakeLists.txt
//     builds every *.cpp there into the family's own OBJECT library with the family's flags,
//     defines VORALIN_HAVE_<FAMILY>_KERNELS for the switch once the folder has sources, and fails
//     the build when a family object defines a weak symbol.
//   - Everything of the family is in namespace voralin::<family>, helpers in an anonymous
//     namespace inside it; it uses no standard containers, algorithms or exceptions.
//   - It defines its Register...Functions routine below. The switch first binds the generic
//     bodies, then calls the registration (for FMA: the AVX one, then the FMA one), which
//     overrides exactly the entries the family implements, including MatrixMultDirect (its
//     StrassenMatrixMult or DirectMatrixMult over its kernel set, per useStrassenMult) and the
//     three blocked entries (BlockedMatrixMult... over its kernel set). Every entry therefore
//     always holds a valid routine, and MatrixMedian / MatrixSort stay generic.
//   - Its members are declared once, through the routine types' function aliases (TMatrixAddSubFn
//     MatrixAdd;), in the family's private base header; its products are TProductEntries over the
//     family's constant TMatrixMultKernels, bound by its one registration file.
#pragma once

#include <cstdint>

#include "voralin/core/Check.h"
#include "voralin/core/CoreTypes.h"

namespace voralin {

using TFillDoublesFn = void(double* dest, int64_t NumBytes, double Value);
using TFillDoublesFunc = TFillDoublesFn*;
using TMatrixCopyFn = void(double* dest, int32_t destLineWidth, const double* Src,
                           int32_t srcLineWidth, int32_t width, int32_t height);
using TMatrixCopyFunc = TMatrixCopyFn*;
using TMatrixAddSubFn = void(double* dest, int32_t destLineWidth, const double* mt1,
                             const double* mt2, int32_t width, int32_t height, int32_t LineWidth1,
                             int32_t LineWidth2);
using TMatrixAddSubFunc = TMatrixAddSubFn*;
// dest := (alpha * A - B) .* C, element by element: one rounded product, difference and product
// per element, in that order. dest may be any of the sources, which may be the same block.
using TMatrixScaledDiffMultFn = void(double* dest, int32_t destLineWidth, const double* A,
                                     const double* B, const double* C, int32_t width,
                                     int32_t height, int32_t LineWidthA, int32_t LineWidthB,
                                     int32_t LineWidthC, double alpha);
using TMatrixScaledDiffMultFunc = TMatrixScaledDiffMultFn*;
using TMatrixSubTFn = void(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                           int32_t width, int32_t height);
using TMatrixSubTFunc = TMatrixSubTFn*;
using TMatrixAddVecFn = void(double* A, int32_t LineWidthA, const double* B, int32_t incX,
                             int32_t width, int32_t height, bool RowWise);
using TMatrixAddVecFunc = TMatrixAddVecFn*;
using TMatrixAffineFn = void(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                             double dOffset, double dScale);
using TMatrixAffineFunc = TMatrixAffineFn*;
using TMatrixUnaryFn = void(double* dest, int32_t LineWidth, int32_t width, int32_t height);
using TMatrixUnaryFunc = TMatrixUnaryFn*;
using TMatrixRowSwapFn = void(double* A, double* B, int32_t width);
using TMatrixRowSwapFunc = TMatrixRowSwapFn*;
using TMatrixTransposeFn = void(double* dest, int32_t destLineWidth, const double* mt,
                                int32_t LineWidth, int32_t width, int32_t height);
using TMatrixTransposeFunc = TMatrixTransposeFn*;
using TMatrixTransposeInplaceFn = void(double* mt, int32_t LineWidth, int32_t N);
using TMatrixTransposeInplaceFunc = TMatrixTransposeInplaceFn*;
using TMatrixMaxMinFn = double(const double* mt, int32_t width, int32_t height, int32_t LineWidth);
using TMatrixMaxMinFunc = TMatrixMaxMinFn*;
using TMatrixNorm2Fn = double(const double* dest, int32_t LineWidth, int32_t width, int32_t height,
                              bool doSqrt);
using TMatrixNorm2Func = TMatrixNorm2Fn*;
using TMatrixReduceFn = void(double* dest, int32_t destLineWidth, const double* Src,
                             int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise);
using TMatrixReduceFunc = TMatrixReduceFn*;
using TMatrixVarFn = void(double* dest, int32_t destLineWidth, const double* Src,
                          int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise,
                          bool unbiased);
using TMatrixVarFunc = TMatrixVarFn*;
using TMatrixMedianFn = void(double* dest, int32_t destLineWidth, const double* Src,
                             int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise,
                             double* tmp);
using TMatrixMedianFunc = TMatrixMedianFn*;
using TMatrixSortFn = void(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                           bool RowWise, double* tmp);
using TMatrixSortFunc = TMatrixSortFn*;
using TMatrixMultFn = void(double* dest, int32_t destLineWidth, const double* mt1,
                           const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                           int32_t height2, int32_t LineWidth1, int32_t LineWidth2);
using TMatrixMultFunc = TMatrixMultFn*;
// Every blocked and threaded product has exactly this parameter list; mem may be null, in
// which case the routine allocates (and frees) its own scratch.
using TMatrixBlockedMultFn = void(double* dest, int32_t destLineWidth, const double* mt1,
                                  const double* mt2, int32_t width1, int32_t height1,
                                  int32_t width2, int32_t height2, int32_t LineWidth1,
                                  int32_t LineWidth2, int32_t blockSize,
                                  TMatrixMultDestOperation op, double* mem);
using TMatrixBlockedMultfunc = TMatrixBlockedMultFn*;
using TMatrixMtxVecMultFn = void(double* dest, int32_t destLineWidth, const double* mt1,
                                 const double* v, int32_t LineWidthMT, int32_t LineWidthV,
                                 int32_t width, int32_t height, double alpha, double beta);
using TMatrixMtxVecMultFunc = TMatrixMtxVecMultFn*;
using TMatrixRank1UpdateFn = void(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                                  const double* X, const double* Y, int32_t incX, int32_t incY,
                                  double alpha);
using TMatrixRank1UpdateFunc = TMatrixRank1UpdateFn*;
using TMatrixTriaMultFn = void(double* dest, int32_t destLineWidth, const double* mt1,
                               int32_t LineWidth1, const double* mt2, int32_t LineWidth2,
                               int32_t width1, int32_t height1, int32_t width2, int32_t height2);
using TMatrixTriaMultFunc = TMatrixTriaMultFn*;
using TMatrixTriaMultInPlaceFn = void(double* A, int32_t LineWidthA, const double* B,
                                      int32_t LineWidthB, int32_t width1, int32_t height1,
                                      int32_t width2, int32_t height2);
using TMatrixTriaMultInPlaceFunc = TMatrixTriaMultInPlaceFn*;
using TMatrixRotatePairsFn = void(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                                  const double* C, const double* S);
using TMatrixRotatePairsFunc = TMatrixRotatePairsFn*;
using TRotateVectorPairFn = void(int32_t N, double* X, int32_t incX, double* Y, int32_t incY,
                                 double c, double s);
using TRotateVectorPairFunc = TRotateVectorPairFn*;

// One routine per switched operation, 49 in all.
struct TMathFunctionTable {
    // copy, fill and element-wise
    TFillDoublesFunc FillDoubles;
    TMatrixCopyFunc MatrixCopy;
    TMatrixAddSubFunc MatrixAdd;
    TMatrixAddSubFunc MatrixSub;
    TMatrixAddSubFunc MatrixElemMult;
    TMatrixAddSubFunc MatrixElemDiv;
    TMatrixSubTFunc MatrixSubT;
    TMatrixScaledDiffMultFunc MatrixScaledDiffMult;
    TMatrixAddVecFunc MatrixAddVec;
    TMatrixAddVecFunc MatrixSubVec;
    TMatrixAffineFunc MatrixAddAndScale;
    TMatrixAffineFunc MatrixScaleAndAdd;
    TMatrixUnaryFunc MatrixSQRT;
    TMatrixUnaryFunc MatrixAbs;
    // x := 1 / x (IEEE division: 1/0 = inf, 1/inf = 0).
    TMatrixUnaryFunc MatrixReciprocal;
    TMatrixRowSwapFunc MatrixRowSwap;
    TMatrixTransposeFunc MatrixTranspose;
    TMatrixTransposeInplaceFunc MatrixTransposeInplace;
    // reductions and statistics
    TMatrixMaxMinFunc MatrixMax;
    TMatrixMaxMinFunc MatrixMin;
    TMatrixNorm2Func MatrixElementwiseNorm2;
    TMatrixReduceFunc MatrixSum;
    TMatrixReduceFunc MatrixMean;
    TMatrixVarFunc MatrixVar;
    TMatrixVarFunc MatrixMeanVar;
    TMatrixMedianFunc MatrixMedian;
    TMatrixSortFunc MatrixSort;
    TMatrixReduceFunc MatrixNormalize;
    TMatrixReduceFunc MatrixCumulativeSum;
    TMatrixReduceFunc MatrixDiff;
    // products
    TMatrixMultFunc MatrixMultDirect;
    TMatrixBlockedMultfunc BlockedMatrixMult;
    TMatrixBlockedMultfunc BlockedMatrixMultT1;
    TMatrixBlockedMultfunc BlockedMatrixMultT2;
    TMatrixMultFunc MatrixMultT2Direct;
    TMatrixMtxVecMultFunc MatrixMtxVecMult;
    TMatrixMtxVecMultFunc MatrixMtxVecMultT;
    TMatrixRank1UpdateFunc MatrixRank1Update;
    // triangular products of the Householder routines
    TMatrixTriaMultFunc MultT1UnitLowerTria;
    TMatrixTriaMultFunc MultUnitUpperTriaT2;
    TMatrixTriaMultInPlaceFunc MultInPlaceUpperTriaT2;
    TMatrixTriaMultInPlaceFunc MultInPlaceUnitLowerTriaT2;
    TMatrixTriaMultInPlaceFunc MultInPlaceUpperTria;
    TMatrixTriaMultInPlaceFunc MultInPlaceUnitUpperTria;
    // plane rotations
    TMatrixRotatePairsFunc RotateRowPairsForward;
    TMatrixRotatePairsFunc RotateRowPairsBackward;
    TMatrixRotatePairsFunc RotateColumnPairsForward;
    TMatrixRotatePairsFunc RotateColumnPairsBackward;
    TRotateVectorPairFunc RotateVectorPair;
};

inline constexpr int kMathFunctionCount = 49;
static_assert(sizeof(TMathFunctionTable) == kMathFunctionCount * sizeof(void (*)()),
              "one routine pointer per operation");

// ---- preconditions, stated once ----
//
// Every family's member of these operations (generic, SIMD, threaded and blocked forms alike)
// calls the same check, so an operation fails the same way, with the same message and unit,
// whichever family is bound.

// The orientation of a product's operands: A*B, At*B, A*Bt.
enum TMultShape : uint8_t { msAB, msAtB, msABt };

// A product's sizes: false when a size is 0 (nothing to do; dest stays untouched). A negative
// size or a shape mismatch fails "Dimension error"; a line width shorter than its row (dest's
// row is the result's) fails "Line widths do not match".
bool CheckMultArgs(TMultShape shape, int32_t destLineWidth, int32_t width1, int32_t height1,
                   int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2);
// MatrixMtxVecMult, MatrixMtxVecMultT: false when width or height is 0 (nothing to do); a
// negative one fails "Dimension error".
bool CheckMtxVecMultArgs(int32_t width, int32_t height);
// The blocked products' block size: "Error blocksize must be at least 2".
void CheckMultBlockSize(int32_t blockSize);
// MatrixAdd, MatrixSub: "Dimension error" unless width > 0 and height > 0.
void CheckAddSubArgs(int32_t width, int32_t height);
// MatrixElemMult, MatrixElemDiv: "Dimension error" unless width > 0, height > 0 and every line
// width holds its row.
void CheckElemMultArgs(int32_t destLineWidth, int32_t width, int32_t height, int32_t LineWidth1,
                       int32_t LineWidth2);
// MatrixMax, MatrixMin of the SIMD dispatchers: false when width or height is 0 (the search's
// start value is the result); "Dimension error" when the line width is shorter than a row.
bool CheckExtremeArgs(int32_t width, int32_t height, int32_t LineWidth);
// The reductions of the SIMD dispatchers (MatrixSum, MatrixMean, MatrixVar, MatrixMeanVar,
// MatrixCumulativeSum, MatrixDiff): false when width or height is 0 (nothing to do); "Dimension
// error" when the source line width is shorter than its row or the destination's shorter than
// rowWiseDest bytes (RowWise) or a row of results (column-wise).
bool CheckReduceArgs(int32_t destLineWidth, int32_t srcLineWidth, int32_t width, int32_t height,
                     bool RowWise, int32_t rowWiseDest);
// The triangular products, one check per operand form (messages as the kernels name them).
void CheckMultT1UnitLowerTriaArgs(int32_t width1, int32_t height1, int32_t width2, int32_t height2);
void CheckMultUnitUpperTriaT2Args(int32_t width1, int32_t height1, int32_t width2, int32_t height2);
void CheckMultInPlaceUpperTriaT2Args(int32_t width1, int32_t height1, int32_t width2,
                                     int32_t height2);
// MultInPlaceUnitLowerTriaT2, MultInPlaceUpperTria and MultInPlaceUnitUpperTria.
void CheckMultInPlaceTriaArgs(int32_t width1, int32_t height1, int32_t width2, int32_t height2);

// ---- the products over a kernel set ----

// The kernels the direct, Strassen-Winograd and blocked products run on. A family fills one
// constant with its own members, so a product never reads the process-wide table back.
struct TMatrixMultKernels {
    TMatrixAddSubFunc MatrixAdd;
    TMatrixAddSubFunc MatrixSub;
    TMatrixCopyFunc MatrixCopy;
    TMatrixTransposeFunc MatrixTranspose;
    TMatrixMultFunc MatrixMultT2Direct; // the A*Bt kernel
    TMatrixMtxVecMultFunc MatrixMtxVecMult;
    // Elements the line width of a transposed copy of B is rounded up to (2 for SSE, 4 for
    // AVX/FMA). 0 selects the generic scheme: the small case and the recursion's base case are
    // the plain generic product, no transposed copy, and the scratch holds the recursion only.
    int32_t TransposeAlign;
};

// dest := A*B (width1 == height2, result width2 x height1). A zero dimension returns without
// touching dest. For width1 > 1 and width2 > 1 B is transposed into scratch (mem, when given,
// must hold width2 lines of height2 rounded up to TransposeAlign elements; null allocates), then
// the A*Bt kernel runs; width2 == 1 is a matrix-vector product, width1 == 1 the generic product.
void DirectMatrixMult(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                      const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                      int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                      double* mem = nullptr);

// dest := A*B by Strassen-Winograd down to blocks of 32; the direct product of the same kernels
// when width1 or height1 is at most 32.
void StrassenMatrixMult(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                        const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                        int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2);

// The cache-blocked products A*B, At*B and A*Bt on K's kernels (blocks narrower or lower than 4
// on the generic bodies), with the TMatrixBlockedMultfunc parameters after K.
void BlockedMatrixMult(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                       const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                       int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                       int32_t blockSize, TMatrixMultDestOperation op, double* mem);
void BlockedMatrixMultT1(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                         const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                         int32_t blockSize, TMatrixMultDestOperation op, double* mem);
void BlockedMatrixMultT2(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                         const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                         int32_t blockSize, TMatrixMultDestOperation op, double* mem);

// ---- the packed products ----
//
// The organisation of a family whose register file holds a whole accumulator tile: operand
// panels are packed into contiguous micro-panels and a register-blocked micro-kernel multiplies
// one MR-row panel of A by one NR-column panel of B (see docs/design.md). The packing, the cache
// blocking and the scratch are baseline code; a family supplies only the micro-kernel.

// c (an MR x NR tile of dest, of which rows x cols are inside the result; line width
// cLineWidth) op= the sum over k < kc of a[k * MR + r] * b[k * NR + j]: doNone stores the sum,
// doAdd adds it to c, doSub subtracts it from c.
using TPackedMicroKernelFn = void(int32_t kc, const double* a, const double* b, double* c,
                                  int32_t cLineWidth, int32_t rows, int32_t cols,
                                  TMatrixMultDestOperation op);

// A family's packed product: its micro-kernel and the register tile and cache blocks it packs
// the operands into.
struct TPackedMultKernels {
    TPackedMicroKernelFn* MicroKernel;
    int32_t MR, NR; // the micro-kernel's tile
    int32_t KC;     // inner length of one packed panel pair
    int32_t MC;     // rows of A packed at once (a multiple of MR)
    int32_t NC;     // columns of B packed at once (a multiple of NR)
};

// dest op= A*B, At*B or A*Bt (shape) on packed panels; the contract of the products
// (CheckMultArgs). The direct form stores (doNone).
void PackedMatrixMult(const TPackedMultKernels& K, TMultShape shape, double* dest,
                      int32_t destLineWidth, const double* mt1, const double* mt2, int32_t width1,
                      int32_t height1, int32_t width2, int32_t height2, int32_t LineWidth1,
                      int32_t LineWidth2);
// The blocked entries' form: the block size is checked as in every blocked product ("Error
// blocksize must be at least 2") but the panels are sized by K; caller scratch is not needed
// (the panels are the product's own).
void PackedBlockedMatrixMult(const TPackedMultKernels& K, TMultShape shape, double* dest,
                             int32_t destLineWidth, const double* mt1, const double* mt2,
                             int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                             int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                             TMatrixMultDestOperation op, double* mem);

// ---- the families ----

// A family's registration: overrides the entries the family implements (see the top of this
// file); called by InitMathFunctions only when the processor runs the family.
using TFamilyRegistration = void (*)(TMathFunctionTable& table, bool useStrassenMult);

void RegisterSSEFunctions(TMathFunctionTable& table, bool useStrassenMult);
void RegisterAVXFunctions(TMathFunctionTable& table, bool useStrassenMult);
// Runs after RegisterAVXFunctions and rebinds only MatrixMultDirect, MatrixMultT2Direct,
// MatrixMtxVecMult, MatrixMtxVecMultT, MultT1UnitLowerTria, MultUnitUpperTriaT2,
// MultInPlaceUpperTriaT2, MultInPlaceUnitLowerTriaT2 and the three blocked entries (whose
// kernel set holds the FMA A*Bt kernel); everything else keeps its AVX member.
void RegisterFMAFunctions(TMathFunctionTable& table, bool useStrassenMult);
// Runs after RegisterFMAFunctions and rebinds the entries the AVX-512 family implements.
void RegisterAVX512Functions(TMathFunctionTable& table, bool useStrassenMult);

// ---- the product entries of a family, from its kernel set ----
//
// A family binds its MatrixMultDirect and blocked entries to TProductEntries<kKernels>, kKernels
// being its constant kernel set. The template and every instantiation have internal linkage
// (the anonymous namespace), so each stays inside the family object that uses it and is never a
// weak symbol the linker could pick for baseline code.
namespace {

template <const TMatrixMultKernels& K>
struct TProductEntries {
    static void Direct(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                       int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                       int32_t LineWidth1, int32_t LineWidth2) {
        DirectMatrixMult(K, dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                         LineWidth1, LineWidth2);
    }
    static void Strassen(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                         int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                         int32_t LineWidth1, int32_t LineWidth2) {
        StrassenMatrixMult(K, dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                           LineWidth1, LineWidth2);
    }
    static void Blocked(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                        int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                        int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                        TMatrixMultDestOperation op, double* mem) {
        BlockedMatrixMult(K, dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                          LineWidth1, LineWidth2, blockSize, op, mem);
    }
    static void BlockedT1(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                          int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                          TMatrixMultDestOperation op, double* mem) {
        BlockedMatrixMultT1(K, dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                            LineWidth1, LineWidth2, blockSize, op, mem);
    }
    static void BlockedT2(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                          int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                          TMatrixMultDestOperation op, double* mem) {
        BlockedMatrixMultT2(K, dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                            LineWidth1, LineWidth2, blockSize, op, mem);
    }
    // MatrixMultDirect (Strassen-Winograd or the direct product) and the three blocked entries.
    static void Bind(TMathFunctionTable& t, bool useStrassenMult) {
        t.MatrixMultDirect = useStrassenMult ? &Strassen : &Direct;
        t.BlockedMatrixMult = &Blocked;
        t.BlockedMatrixMultT1 = &BlockedT1;
        t.BlockedMatrixMultT2 = &BlockedT2;
    }
};

// The product entries of a family with a packed micro-kernel (K): the blocked entries, the
// A*Bt entry and the direct product, all on packed panels.
template <const TPackedMultKernels& K>
struct TPackedProductEntries {
    template <TMultShape kShape>
    static void Blocked(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                        int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                        int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                        TMatrixMultDestOperation op, double* mem) {
        PackedBlockedMatrixMult(K, kShape, dest, destLineWidth, mt1, mt2, width1, height1, width2,
                                height2, LineWidth1, LineWidth2, blockSize, op, mem);
    }
    template <TMultShape kShape>
    static void Direct(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                       int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                       int32_t LineWidth1, int32_t LineWidth2) {
        PackedMatrixMult(K, kShape, dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                         LineWidth1, LineWidth2);
    }
    // The three blocked entries and MatrixMultT2Direct; MatrixMultDirect too unless the
    // Strassen-Winograd product is asked for (bound before, over the family's kernel set).
    static void Bind(TMathFunctionTable& t, bool useStrassenMult) {
        t.BlockedMatrixMult = &Blocked<msAB>;
        t.BlockedMatrixMultT1 = &Blocked<msAtB>;
        t.BlockedMatrixMultT2 = &Blocked<msABt>;
        t.MatrixMultT2Direct = &Direct<msABt>;
        if (!useStrassenMult) t.MatrixMultDirect = &Direct<msAB>;
    }
};

} // namespace

} // namespace voralin
