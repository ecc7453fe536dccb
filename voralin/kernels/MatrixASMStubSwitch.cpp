/*
 * Forwards matrix kernel calls to one process-wide table of function pointers, so callers keep the
 * same entry points whichever instruction set is in use. InitMathFunctions lowers a requested set
 * to what the processor offers, builds a fresh table from the generic bodies and the registered
 * families, and stores it together with the name of the set that was bound. The entry routines
 * read that table on every call; many check sizes and line widths first, while others pass their
 * arguments straight on. Element callbacks bypass the table and run the generic template. The
 * allocation helpers share it too, because zeroing memory uses the bound fill routine.
 */
#include "voralin/kernels/MatrixASMStubSwitch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/core/detail/StridedBlock.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/BlockedMult.h"
#include "voralin/kernels/CPUFeatures.h"
#include "voralin/kernels/SimpleMatrixOperations.h"

#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<fpu_control.h>)
// Defined only for x86 targets whose C library has the header; elsewhere SetDoublePrecisionControl
// compiles to an empty body.
#define VORALIN_X87_CONTROL 1
#include <fpu_control.h>
#endif

namespace voralin {

namespace {

// This table is the base of every binding, so a new kernel needs its generic body listed here.
// Designated initialisers must follow the member order of TMathFunctionTable, and a pointer left
// out would be null unless the struct supplies a default.
constexpr TMathFunctionTable kGenericFunctions{
    .FillDoubles = &GenericFillDoubles,
    .MatrixCopy = &GenericMatrixCopy,
    .MatrixAdd = &GenericMatrixAdd,
    .MatrixSub = &GenericMatrixSub,
    .MatrixElemMult = &GenericMatrixElemMult,
    .MatrixElemDiv = &GenericMatrixElemDiv,
    .MatrixSubT = &GenericMatrixSubT,
    .MatrixScaledDiffMult = &GenericMatrixScaledDiffMult,
    .MatrixAddVec = &GenericMatrixAddVec,
    .MatrixSubVec = &GenericMatrixSubVec,
    .MatrixAddAndScale = &GenericMatrixAddAndScale,
    .MatrixScaleAndAdd = &GenericMatrixScaleAndAdd,
    .MatrixSQRT = &GenericMatrixSQRT,
    .MatrixAbs = &GenericMatrixAbs,
    .MatrixReciprocal = &GenericMatrixReciprocal,
    .MatrixRowSwap = &GenericMatrixRowSwap,
    .MatrixTranspose = &GenericMatrixTranspose,
    .MatrixTransposeInplace = &GenericMatrixTransposeInplace,
    .MatrixMax = &GenericMatrixMax,
    .MatrixMin = &GenericMatrixMin,
    .MatrixElementwiseNorm2 = &GenericMatrixElementwiseNorm2,
    .MatrixSum = &GenericMatrixSum,
    .MatrixMean = &GenericMatrixMean,
    .MatrixVar = &GenericMatrixVar,
    .MatrixMeanVar = &GenericMatrixMeanVar,
    .MatrixMedian = &GenericMatrixMedian,
    .MatrixSort = &GenericMatrixSort,
    .MatrixNormalize = &GenericMatrixNormalize,
    .MatrixCumulativeSum = &GenericMatrixCumulativeSum,
    .MatrixDiff = &GenericMatrixDiff,
    .MatrixMultDirect = &GenericMatrixMultDirect,
    .BlockedMatrixMult = &GenericBlockedMatrixMult,
    .BlockedMatrixMultT1 = &GenericBlockedMatrixMultT1,
    .BlockedMatrixMultT2 = &GenericBlockedMatrixMultT2,
    .MatrixMultT2Direct = &GenericMatrixMultT2Direct,
    .MatrixMtxVecMult = &GenericMatrixMtxVecMult,
    .MatrixMtxVecMultT = &GenericMatrixMtxVecMultT,
    .MatrixRank1Update = &GenericMatrixRank1Update,
    .MultT1UnitLowerTria = &GenericMultT1UnitLowerTria,
    .MultUnitUpperTriaT2 = &GenericMultUnitUpperTriaT2,
    .MultInPlaceUpperTriaT2 = &GenericMultInPlaceUpperTriaT2,
    .MultInPlaceUnitLowerTriaT2 = &GenericMultInPlaceUnitLowerTriaT2,
    .MultInPlaceUpperTria = &GenericMultInPlaceUpperTria,
    .MultInPlaceUnitUpperTria = &GenericMultInPlaceUnitUpperTria,
    .RotateRowPairsForward = &GenericRotateRowPairsForward,
    .RotateRowPairsBackward = &GenericRotateRowPairsBackward,
    .RotateColumnPairsForward = &GenericRotateColumnPairsForward,
    .RotateColumnPairsBackward = &GenericRotateColumnPairsBackward,
    .RotateVectorPair = &GenericRotateVectorPair,
};

// Start-up: the table is constant-initialised with the generic bodies, so it is complete before
// any dynamic initializer of the process runs (matrix classes, registries and tests may call
// kernels from theirs, in an order the linker chooses). The upgrade to the best family is the
// dynamic initializer gStartupBinding at the end of this file: it sits in the object file of
// every entry routine, so it is linked, and runs, whenever any kernel is used from the static
// library, with no reliance on the linker keeping an otherwise unreferenced object.
constinit TMathFunctionTable gFunctions = kGenericFunctions;
// Names the family behind gFunctions; InitMathFunctions writes both, one after the other. Neither
// is atomic or guarded by a lock, so a switch has to happen while no other thread is calling
// kernels.
constinit TCPUInstrSet gInstrSet = isGeneric;

// The families built into this library (voralin/CMakeLists.txt defines the macro of each
// family folder that has sources); a family that is not built leaves its modes generic.
#ifdef VORALIN_HAVE_SSE_KERNELS
constexpr TFamilyRegistration kSSERegistration = &RegisterSSEFunctions;
#else
// A null registration is how BindFunctions learns that a family was not built, which saves it from
// needing preprocessor tests of its own.
constexpr TFamilyRegistration kSSERegistration = nullptr;
#endif
#ifdef VORALIN_HAVE_AVX_KERNELS
constexpr TFamilyRegistration kAVXRegistration = &RegisterAVXFunctions;
#else
constexpr TFamilyRegistration kAVXRegistration = nullptr;
#endif
#ifdef VORALIN_HAVE_FMA_KERNELS
constexpr TFamilyRegistration kFMARegistration = &RegisterFMAFunctions;
#else
constexpr TFamilyRegistration kFMARegistration = nullptr;
#endif
#ifdef VORALIN_HAVE_AVX512_KERNELS
constexpr TFamilyRegistration kAVX512Registration = &RegisterAVX512Functions;
#else
constexpr TFamilyRegistration kAVX512Registration = nullptr;
#endif

// The generic bodies first, then the family's registration (KernelTable.h), which overrides
// what the family implements, its products and blocked entries included; so every entry always
// holds a valid routine and `bound` is what really runs.
TMathFunctionTable BindFunctions(TCPUInstrSet target, bool useStrassenMult, TCPUInstrSet& bound) {
    // The table is assembled in a local copy, so gFunctions receives a finished table and nothing
    // from an earlier binding survives a switch.
    TMathFunctionTable table = kGenericFunctions;
    // Set before any family registers, since a registration may replace this entry. The flag is
    // also passed to each registration, so a family that brings its own product can honour the
    // choice.
    if (useStrassenMult) table.MatrixMultDirect = &GenericStrassenMatrixMult;
    bound = isGeneric;

    // A family that is not built has no registration; its mode stays as bound so far.
    const auto registered = [&](TFamilyRegistration registration, TCPUInstrSet set) {
        // Returning false leaves both the table and bound alone, and it also ends the && chain
        // below, so no wider family is tried on top of a missing one.
        if (registration == nullptr) return false;
        registration(table, useStrassenMult);
        bound = set;
        return true;
    };
    // Each wider family registers over the one below it and overrides what it implements.
    if (target == isAVX || target == isFMA || target == isAVX512) {
        // The chain stops at the target or at the first family that is not built. For isFMA with
        // everything built, AVX registers, then FMA, then the last test fails and bound is isFMA.
        // For isAVX512 without FMA built, it ends after AVX and bound is isAVX, even if the
        // AVX-512 family is present.
        if (registered(kAVXRegistration, isAVX) && target != isAVX &&
            registered(kFMARegistration, isFMA) && target == isAVX512)
            registered(kAVX512Registration, isAVX512);
    } else if (target == isSSE) {
        // SSE registers only when it is itself the target. The AVX branch does not pass through
        // it, so an AVX target without a built AVX family stays on the generic bodies.
        registered(kSSERegistration, isSSE);
    }

    // Sorting and selection have no SIMD form.
    table.MatrixMedian = &GenericMatrixMedian;
    table.MatrixSort = &GenericMatrixSort;
    return table;
}

// Double precision (53-bit mantissa) for x87 arithmetic; rounding mode and exception masks stay.
// Written to the C library's default control word as well; threads created later inherit the
// creating thread's control word. SSE2 arithmetic rounds every double already.
void SetDoublePrecisionControl() {
#ifdef VORALIN_X87_CONTROL
    fpu_control_t cw;
    _FPU_GETCW(cw);
    // _FPU_EXTENDED has both precision bits set, so masking with it clears the whole field before
    // the double setting goes in. A control word of 0x37F becomes 0x07F and then 0x27F; the other
    // bits are carried over.
    cw = static_cast<fpu_control_t>((cw & ~_FPU_EXTENDED) | _FPU_DOUBLE);
    _FPU_SETCW(cw);
    __fpu_control = cw;
#endif
}

// Rounds up to the next multiple of 32: 33 gives 64, while 32 and 0 stay as they are. The addition
// would overflow near the top of the range, so the allocators compare against kMaxAllocBytes
// first.
int64_t RoundUp32(int64_t n) {
    return (n + 31) & ~int64_t{31};
}

// Moves the pointer forward by 0 to 31 bytes, for example 0x1010 to 0x1020. The block behind it
// must have been allocated with at least that much to spare, and the result can no longer be
// passed to free.
void* AlignUp32(void* p) {
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31});
}

// Largest request whose rounded raw size still fits; larger ones fail like a full heap.
constexpr int64_t kMaxAllocBytes = std::numeric_limits<int64_t>::max() - 128;

} // namespace

// ---- allocation ----

void* MtxAlloc(int64_t NumBytes) {
    // The size must be a multiple of 8 because the block is cleared as doubles.
    VORALIN_ASSERT(NumBytes % 8 == 0, "Numbytes not multiple of 8");
    if (NumBytes <= 0 || NumBytes > kMaxAllocBytes) return nullptr;
    // Rounding up gives whole 32-byte groups: a request for 40 bytes allocates and clears 64. The
    // returned pointer is the one from malloc, so it goes to MtxFree directly, and its alignment
    // is only what malloc gives.
    const int64_t size = RoundUp32(NumBytes);
    void* p = std::malloc(static_cast<size_t>(size));
    if (p != nullptr) MtxMemZero(p, size);
    return p;
}

// Hands back two pointers: the return value is the 32-byte aligned start to work with, and mem is
// the raw block that has to go to MtxFree. The contents are left uninitialised.
void* MtxAllocAlign(int64_t NumBytes, void*& mem) {
    // Cleared before the size test, so after a refused request mem is null and can still be passed
    // to MtxFree.
    mem = nullptr;
    if (NumBytes <= 0 || NumBytes > kMaxAllocBytes) return nullptr;
    // Alignment uses at most 31 of the 64 extra bytes, so at least 33 remain behind the requested
    // range. A request for 100 bytes becomes 164 and is rounded to 192.
    mem = std::malloc(static_cast<size_t>(RoundUp32(NumBytes + 64)));
    return mem != nullptr ? AlignUp32(mem) : nullptr;
}

// Same contract as MtxAllocAlign, but calloc supplies zero bytes, which read as 0.0 in IEEE
// doubles. Unlike MtxAlloc, it does not need a size that is a multiple of 8.
void* MtxAllocAlignZero(int64_t NumBytes, void*& mem) {
    mem = nullptr;
    if (NumBytes <= 0 || NumBytes > kMaxAllocBytes) return nullptr;
    mem = std::calloc(static_cast<size_t>(RoundUp32(NumBytes + 64)), 1);
    return mem != nullptr ? AlignUp32(mem) : nullptr;
}

// Allocates a zeroed matrix with padded rows and reports the row distance in LineWidth. The caller
// works through the returned aligned pointer and releases mem. A null return means the heap
// refused, while a matrix that is too large throws EIntOverflow before either output is written.
double* MtxAllocMatrix(int32_t width, int32_t height, int32_t& LineWidth, void*& mem) {
    VORALIN_ASSERT(width >= 0 && height >= 0, "Dimension error");
    // Rows are padded to whole groups of four doubles, so each row starts on a 32-byte boundary
    // once the first one does. A width of 5 becomes 8 columns, or 64 bytes. The 64-bit arithmetic
    // keeps a large width from wrapping.
    const int64_t lineWidth = ((int64_t{width} + 3) & ~int64_t{3}) * 8;
    constexpr int64_t kLimit = (int64_t{1} << 31) - 32;
    // The line width is tested first because the product could otherwise overflow even 64 bits:
    // the largest width gives 2^34 bytes per line, and times a height near 2^31 that is about
    // 2^65. Passing both tests also makes the cast to int32_t below lossless.
    if (lineWidth >= kLimit || lineWidth * height >= kLimit) throw EIntOverflow();
    // The extra 32 bytes cover the shift of up to 31 that AlignUp32 may make. A matrix with no
    // elements still allocates these 32 bytes.
    const int64_t size = lineWidth * height + 32;
    mem = std::calloc(static_cast<size_t>(size), 1);
    LineWidth = static_cast<int32_t>(lineWidth);
    return static_cast<double*>(mem != nullptr ? AlignUp32(mem) : nullptr);
}

// Takes the raw pointer: the result of MtxAlloc or the mem output of the aligned allocators, not
// the aligned address. Null is accepted, as free ignores it.
void MtxFree(void* mem) noexcept {
    std::free(mem);
}

// Clears leading doubles one at a time until the address is 32-byte aligned, then leaves the rest
// to the bound fill routine. The start must be aligned to 8 bytes, or steps of 8 would never reach
// such a boundary.
void MtxMemZero(void* p, int64_t NumBytes) {
    VORALIN_ASSERT(NumBytes % 8 == 0, "error only multiple of sizeof(double) allowed");
    auto* d = static_cast<double*>(p);
    // The SIMD fills expect a 32-byte aligned start.
    while (NumBytes > 0 && reinterpret_cast<uintptr_t>(d) % 32 != 0) {
        *d++ = 0.0;
        // At most three doubles are written here. From an address 8 bytes past a boundary, a
        // 64-byte request writes 24 bytes in the loop and passes 40 on; a short request may end
        // before the boundary is reached.
        NumBytes -= 8;
    }
    if (NumBytes > 0) gFunctions.FillDoubles(d, NumBytes, 0.0);
}

// ---- the table ----

TCPUInstrSet SelectInstrSet(TCPUInstrSet requested, bool sseAvailable, bool avxAvailable,
                            bool fmaAvailable, bool avx512Available) {
    // The request is an upper limit that is lowered step by step until the processor supports it.
    // With only SSE available, isAVX512 becomes isFMA, isAVX and then isSSE, and the last test
    // returns it. A request for isGeneric skips every step, and a request is never raised.
    TCPUInstrSet r = requested;
    if (r == isAVX512 && avx512Available) return isAVX512;
    if (r == isAVX512) r = isFMA;
    if (r == isFMA && !fmaAvailable) r = isAVX;
    if (r == isAVX && !avxAvailable) r = isSSE;
    if ((avxAvailable && r == isAVX) || (fmaAvailable && r == isFMA)) return r;
    if (sseAvailable && r == isSSE) return isSSE;
    return isGeneric;
}

void InitMathFunctions(TCPUInstrSet instrSet, bool useStrassenMult) {
    const TCPUInstrSet target = SelectInstrSet(instrSet, IsSSE3Present(), IsAVXPresent(),
                                               IsFMAPresent(), IsAVX512Present());
    // The set that gets bound can be lower than target, because target reflects the processor and
    // not which families were built. CurrentInstrSet therefore reports bound.
    TCPUInstrSet bound = isGeneric;
    gFunctions = BindFunctions(target, useStrassenMult, bound);
    gInstrSet = bound;
    // The control word belongs to a thread, so this changes the calling thread; threads that
    // already exist keep theirs.
    SetDoublePrecisionControl();
}

// Judges the processor alone, so it may name a family that is not built into the library.
// CurrentInstrSet tells what is actually bound.
TCPUInstrSet BestInstrSet() {
    return SelectInstrSet(isAVX512, IsSSE3Present(), IsAVXPresent(), IsFMAPresent(),
                          IsAVX512Present());
}

TCPUInstrSet CurrentInstrSet() {
    return gInstrSet;
}

const char* InstrSetName(TCPUInstrSet set) {
    switch (set) {
    case isGeneric:
        return "generic";
    case isSSE:
        return "SSE";
    case isAVX:
        return "AVX";
    case isFMA:
        return "FMA";
    case isAVX512:
        return "AVX-512";
    }
    // Reached only for a value outside the enumerators. Leaving out a default label lets compilers
    // warn when a new set is added without a name.
    return "?";
}

// Returns the live table and not a snapshot: a reference kept across InitMathFunctions sees the
// new routines, while a function pointer copied out of it keeps the old one.
const TMathFunctionTable& MathFunctions() {
    return gFunctions;
}

// ---- entry routines: copy, fill and element-wise ----

void FillDoubles(double* dest, int64_t NumBytes, double Value) {
    // The length is in bytes, not elements. No leading part is split off here as in MtxMemZero, so
    // the caller has to meet the alignment that the bound fill expects.
    gFunctions.FillDoubles(dest, NumBytes, Value);
}

void MatrixCopy(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height) {
    // Line widths are byte distances between row starts, not element counts: five columns of
    // doubles need at least 40.
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(destLineWidth, width) &&
                       FitsLine(srcLineWidth, width),
                   "Dimension error");
    gFunctions.MatrixCopy(dest, destLineWidth, Src, srcLineWidth, width, height);
}

void MatrixAdd(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    // Nothing is checked on this path, nor in the other two-operand element-wise entries below, so
    // sizes and line widths are the caller's responsibility. The two source line widths come last,
    // after width and height.
    gFunctions.MatrixAdd(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2);
}

void MatrixSub(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    gFunctions.MatrixSub(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2);
}

void MatrixElemMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                    int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    gFunctions.MatrixElemMult(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2);
}

void MatrixElemDiv(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                   int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2) {
    gFunctions.MatrixElemDiv(dest, destLineWidth, mt1, mt2, width, height, LineWidth1, LineWidth2);
}

void MatrixSubT(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB, int32_t width,
                int32_t height) {
    gFunctions.MatrixSubT(A, LineWidthA, B, LineWidthB, width, height);
}

void MatrixScaledDiffMult(double* dest, int32_t destLineWidth, const double* A, const double* B,
                          const double* C, int32_t width, int32_t height, int32_t LineWidthA,
                          int32_t LineWidthB, int32_t LineWidthC, double alpha) {
    VORALIN_ASSERT(width > 0 && height > 0, "Dimension error");
    VORALIN_ASSERT(FitsLine(destLineWidth, width) && FitsLine(LineWidthA, width) &&
                       FitsLine(LineWidthB, width) && FitsLine(LineWidthC, width),
                   "Line width error");
    gFunctions.MatrixScaledDiffMult(dest, destLineWidth, A, B, C, width, height, LineWidthA,
                                    LineWidthB, LineWidthC, alpha);
}

void MatrixAddVec(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                  int32_t height, bool RowWise) {
    gFunctions.MatrixAddVec(A, LineWidthA, B, incX, width, height, RowWise);
}

void MatrixSubVec(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                  int32_t height, bool RowWise) {
    gFunctions.MatrixSubVec(A, LineWidthA, B, incX, width, height, RowWise);
}

namespace {

// Shared check for routines that work on a single block. It refuses empty blocks, so callers that
// may have none must test for that first.
void CheckInPlaceBlock(int32_t LineWidth, int32_t width, int32_t height) {
    VORALIN_ASSERT(width > 0 && height > 0, "Dimension error");
    VORALIN_ASSERT(FitsLine(LineWidth, width), "Line width error");
}

} // namespace

void MatrixAddAndScale(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       double dOffset, double dScale) {
    CheckInPlaceBlock(LineWidth, width, height);
    gFunctions.MatrixAddAndScale(dest, LineWidth, width, height, dOffset, dScale);
}

void MatrixScaleAndAdd(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       double dOffset, double dScale) {
    CheckInPlaceBlock(LineWidth, width, height);
    gFunctions.MatrixScaleAndAdd(dest, LineWidth, width, height, dOffset, dScale);
}

void MatrixSQRT(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    CheckInPlaceBlock(LineWidth, width, height);
    gFunctions.MatrixSQRT(dest, LineWidth, width, height);
}

void MatrixAbs(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    CheckInPlaceBlock(LineWidth, width, height);
    gFunctions.MatrixAbs(dest, LineWidth, width, height);
}

void MatrixReciprocal(double* dest, int32_t LineWidth, int32_t width, int32_t height) {
    CheckInPlaceBlock(LineWidth, width, height);
    gFunctions.MatrixReciprocal(dest, LineWidth, width, height);
}

void MatrixRowSwap(double* A, double* B, int32_t width) {
    VORALIN_ASSERT(width > 0, "Dimension error");
    gFunctions.MatrixRowSwap(A, B, width);
}

void MatrixTranspose(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth,
                     int32_t width, int32_t height) {
    // width and height describe the source. The destination's rows hold height elements, so its
    // line width is checked against height: a source 3 wide and 2 high needs source lines of 24
    // bytes and destination lines of 16.
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(LineWidth, width) &&
                       FitsLine(destLineWidth, height),
                   "Dimension Error");
    gFunctions.MatrixTranspose(dest, destLineWidth, mt, LineWidth, width, height);
}

void MatrixTransposeToArray(const double* mt, int32_t LineWidth, int32_t width, int32_t height,
                            TDoubleDynArray& dest) {
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(LineWidth, width), "Dimension Error");
    // The result is packed without padding. A source 3 wide and 2 high gives 6 doubles in lines of
    // 16 bytes.
    const int32_t destLineWidth = CheckedMul(height, 8);
    TDoubleDynArray result(static_cast<size_t>(CheckedMul(width, height)));
    gFunctions.MatrixTranspose(result.data(), destLineWidth, mt, LineWidth, width, height);
    // The array is replaced only after the transpose has finished, so mt may point into the old
    // contents of dest, and a failed allocation leaves dest unchanged.
    dest = std::move(result);
}

// Works on a square of N by N elements, since rows and columns trade places in the same storage.
// Neither N nor LineWidth is checked here.
void MatrixTransposeInplace(double* mt, int32_t LineWidth, int32_t N) {
    gFunctions.MatrixTransposeInplace(mt, LineWidth, N);
}

// ---- element callbacks (never switched) ----

namespace {

// One body serves all six MatrixFunc overloads, which differ only in the callback type. A fixed
// function pointer in the table could not stand for a template, so the generic version is called
// directly.
template <typename TFunc>
void CheckedMatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       const TFunc& func) {
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(LineWidth, width), "Dimension Error");
    GenericMatrixFunc(dest, LineWidth, width, height, func);
}

} // namespace

void MatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height, TMatrixFunc func) {
    CheckedMatrixFunc(dest, LineWidth, width, height, func);
}

void MatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                TMatrixObjFunc func) {
    CheckedMatrixFunc(dest, LineWidth, width, height, func);
}

void MatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                TMatrixMtxRefFunc func) {
    CheckedMatrixFunc(dest, LineWidth, width, height, func);
}

void MatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                TMatrixMtxRefObjFunc func) {
    CheckedMatrixFunc(dest, LineWidth, width, height, func);
}

void MatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                const TMatrixFuncRef& func) {
    CheckedMatrixFunc(dest, LineWidth, width, height, func);
}

void MatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                const TMatrixMtxRefFuncRef& func) {
    CheckedMatrixFunc(dest, LineWidth, width, height, func);
}

// ---- reductions and statistics ----

namespace {

void CheckReduction(int32_t destLineWidth, int32_t srcLineWidth, int32_t width, int32_t height,
                    bool RowWise, int64_t rowWiseDestLineWidth) {
    // Row-wise reductions write one result per row, so a destination line needs only
    // rowWiseDestLineWidth bytes; column-wise ones write a row of width results. For width 5 that
    // is 8 against 40 bytes. The product is formed in 64 bits because width * 8 can exceed
    // int32_t.
    const int64_t minDestLineWidth = RowWise ? rowWiseDestLineWidth : int64_t{width} * 8;
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(srcLineWidth, width) &&
                       destLineWidth >= minDestLineWidth,
                   "Dimension error");
}

} // namespace

double MatrixMax(const double* mt, int32_t width, int32_t height, int32_t LineWidth) {
    VORALIN_ASSERT(width >= 1 && height >= 1 && FitsLine(LineWidth, width), "Dimension error");
    // The SIMD members need at least two columns.
    if (width == 1) return GenericMatrixMax(mt, width, height, LineWidth);
    return gFunctions.MatrixMax(mt, width, height, LineWidth);
}

double MatrixMin(const double* mt, int32_t width, int32_t height, int32_t LineWidth) {
    VORALIN_ASSERT(width >= 1 && height >= 1 && FitsLine(LineWidth, width), "Dimension error");
    // The two-column minimum noted in MatrixMax applies here as well, so a single column takes the
    // generic body whatever set is bound.
    if (width == 1) return GenericMatrixMin(mt, width, height, LineWidth);
    return gFunctions.MatrixMin(mt, width, height, LineWidth);
}

// LineWidth comes before width and height here, while MatrixMax and MatrixMin take it last. All
// three are int32_t, so a mixed-up order still compiles.
double MatrixElementwiseNorm2(const double* dest, int32_t LineWidth, int32_t width, int32_t height,
                              bool doSqrt) {
    CheckInPlaceBlock(LineWidth, width, height);
    return gFunctions.MatrixElementwiseNorm2(dest, LineWidth, width, height, doSqrt);
}

void MatrixSum(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
               int32_t width, int32_t height, bool RowWise) {
    CheckReduction(destLineWidth, srcLineWidth, width, height, RowWise, 8);
    gFunctions.MatrixSum(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise);
}

void MatrixMean(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height, bool RowWise) {
    CheckReduction(destLineWidth, srcLineWidth, width, height, RowWise, 8);
    gFunctions.MatrixMean(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise);
}

void MatrixVar(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
               int32_t width, int32_t height, bool RowWise, bool unbiased) {
    CheckReduction(destLineWidth, srcLineWidth, width, height, RowWise, 8);
    gFunctions.MatrixVar(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise, unbiased);
}

void MatrixMeanVar(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                   int32_t width, int32_t height, bool RowWise, bool unbiased) {
    // Only the destination is checked here (a (mean, variance) pair per row, or two rows); the
    // kernel checks the sizes itself.
    VORALIN_ASSERT(int64_t{destLineWidth} >= (RowWise ? int64_t{16} : int64_t{width} * 8),
                   "Dimension error");
    gFunctions.MatrixMeanVar(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise,
                             unbiased);
}

void MatrixMedian(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                  int32_t width, int32_t height, bool RowWise, double* tmp) {
    CheckReduction(destLineWidth, srcLineWidth, width, height, RowWise, 8);
    gFunctions.MatrixMedian(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise, tmp);
}

void MatrixSort(double* dest, int32_t LineWidth, int32_t width, int32_t height, bool RowWise,
                double* tmp) {
    // An empty block is accepted and left alone, unlike in the statistics entries above, which
    // assert on it. LineWidth is passed on unchecked.
    if (width <= 0 || height <= 0) return;
    gFunctions.MatrixSort(dest, LineWidth, width, height, RowWise, tmp);
}

void MatrixNormalize(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                     int32_t width, int32_t height, bool RowWise) {
    VORALIN_ASSERT(width > 0 && height > 0 && FitsLine(srcLineWidth, width) &&
                       FitsLine(destLineWidth, width),
                   "Dimension error");
    gFunctions.MatrixNormalize(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise);
}

void MatrixCumulativeSum(double* dest, int32_t destLineWidth, const double* Src,
                         int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise) {
    // Only the sizes are checked here and in MatrixDiff; the line widths go to the kernel as
    // given.
    VORALIN_ASSERT(width > 0 && height > 0, "Dimension error");
    gFunctions.MatrixCumulativeSum(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise);
}

void MatrixDiff(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height, bool RowWise) {
    VORALIN_ASSERT(width > 0 && height > 0, "Dimension error");
    gFunctions.MatrixDiff(dest, destLineWidth, Src, srcLineWidth, width, height, RowWise);
}

// Shifts and scales each row or column in place to mean 0 and unbiased variance 1. The row {2, 4,
// 6} has mean 4 and variance 4, so the factor is 0.5 and the result is {-1, 0, 1}.
void MatrixNormalizeMeanVar(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                            bool RowWise) {
    CheckInPlaceBlock(LineWidth, width, height);

    // (mean, variance) per row, packed in pairs; or per column, means in row 0, variances in row 1.
    const int32_t count = RowWise ? height : width;
    // A row-wise line holds one pair, 16 bytes; a column-wise line holds width values. Both
    // layouts need 2 * count doubles: 4 rows give 8 doubles in pairs, and 5 columns give 10, with
    // the variances starting at index 5.
    const int32_t statsLineWidth = RowWise ? 16 : CheckedMul(width, 8);
    TMtxScratch scratch;
    double* stats = scratch.Align(int64_t{CheckedMul(count, 2)} * int64_t{sizeof(double)});
    if (stats == nullptr) throw std::bad_alloc();
    // All statistics are gathered before the first element changes, because the loop below
    // overwrites the data they come from. The final argument asks for the unbiased variance.
    MatrixMeanVar(stats, statsLineWidth, dest, LineWidth, width, height, RowWise, true);

    for (int32_t k = 0; k < count; ++k) {
        const double mean = RowWise ? stats[2 * k] : stats[k];
        // A NaN variance fails the <= test below, so the scale becomes NaN and spreads to the
        // whole row or column instead of turning it into zeros.
        const double var = RowWise ? stats[2 * k + 1] : stats[width + k];
        // A constant row or column has no spread to scale to: it becomes all zeros.
        const double scale = var <= 1e-300 ? 0.0 : 1.0 / std::sqrt(var);
        // A row is handled as a block of height 1 and a column as a block of width 1. The column
        // call keeps the full LineWidth, since that is the step from one of its elements to the
        // next. The offset has to be added before scaling, so -mean is passed unscaled.
        if (RowWise)
            MatrixAddAndScale(RowAt(dest, LineWidth, k), LineWidth, width, 1, -mean, scale);
        else
            MatrixAddAndScale(dest + k, LineWidth, 1, height, -mean, scale);
    }
}

// ---- products ----

void MatrixMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                int32_t LineWidth1, int32_t LineWidth2) {
    // Operands are judged by element count, not by side length, and both must be below the limit
    // for the direct product. With a threshold of 64 the limit is 4096: 63 by 65 gives 4095 and
    // stays direct, 64 by 64 goes to the blocked routine, and so does a 1 by 5000 operand. The
    // counts are formed in 64 bits to avoid overflow.
    const int64_t threshold = BlockedMultThreshold;
    const int64_t limit = threshold * threshold;
    if (int64_t{width1} * height1 < limit && int64_t{width2} * height2 < limit)
        gFunctions.MatrixMultDirect(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                                    LineWidth1, LineWidth2);
    else
        gFunctions.BlockedMatrixMult(dest, destLineWidth, mt1, mt2, width1, height1, width2,
                                     height2, LineWidth1, LineWidth2, BlockedMultSize, doNone,
                                     nullptr);
}

void MatrixMultEx(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                  int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                  TMatrixMultDestOperation op, double* mem) {
    // Uses the blocked routine at any size, because block size, destination operation and work
    // memory are the caller's choice here. MatrixMult passes null for mem, so callers need not
    // supply a buffer.
    gFunctions.BlockedMatrixMult(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                                 LineWidth1, LineWidth2, blockSize, op, mem);
}

namespace {

void CheckProductSizes(int32_t width1, int32_t height1, int32_t width2, int32_t height2) {
    VORALIN_ASSERT(width1 >= 1 && height1 >= 1 && width2 >= 1 && height2 >= 1, "Dimension Error");
}

} // namespace

void MatrixMultT1(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                  int32_t LineWidth1, int32_t LineWidth2) {
    // Only positive sizes are asserted; whether the operands' dimensions match each other is not
    // tested at this level.
    CheckProductSizes(width1, height1, width2, height2);
    gFunctions.BlockedMatrixMultT1(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                                   LineWidth1, LineWidth2, BlockedMultSize, doNone, nullptr);
}

void MatrixMultT1Ex(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                    int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                    int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                    TMatrixMultDestOperation op, double* mem) {
    gFunctions.BlockedMatrixMultT1(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                                   LineWidth1, LineWidth2, blockSize, op, mem);
}

void MatrixMultT1ToArray(const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                         TDoubleDynArray& dest) {
    // With the first operand transposed, the heights must agree and the result has width1 rows of
    // width2 elements. Operands 3 and 2 wide, both 4 high, give 6 doubles in lines of 16 bytes.
    // width2 is not tested here: the max keeps a negative value from becoming a huge array size,
    // and MatrixMultT1 then asserts that it is at least 1.
    VORALIN_ASSERT(width1 > 0 && height1 > 0 && height1 == height2, "Dimension error");
    // Built aside and moved in, so a failing product leaves dest as it was.
    TDoubleDynArray result(static_cast<size_t>(CheckedMul(width1, std::max(width2, 0))));
    MatrixMultT1(result.data(), CheckedMul(width2, 8), mt1, mt2, width1, height1, width2, height2,
                 LineWidth1, LineWidth2);
    dest = std::move(result);
}

void MatrixMultT2(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                  int32_t LineWidth1, int32_t LineWidth2) {
    CheckProductSizes(width1, height1, width2, height2);
    // Takes the direct routine at every size, unlike MatrixMultT1, which goes to the blocked one.
    // Among these entries the blocked form is reached through MatrixMultT2Ex.
    gFunctions.MatrixMultT2Direct(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                                  LineWidth1, LineWidth2);
}

void MatrixMultT2Ex(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                    int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                    int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                    TMatrixMultDestOperation op, double* mem) {
    gFunctions.BlockedMatrixMultT2(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                                   LineWidth1, LineWidth2, blockSize, op, mem);
}

void MatrixMtxVecMult(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                      int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                      double alpha, double beta) {
    gFunctions.MatrixMtxVecMult(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width, height,
                                alpha, beta);
}

void MatrixMtxVecMultT(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                       int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                       double alpha, double beta) {
    gFunctions.MatrixMtxVecMultT(dest, destLineWidth, mt1, v, LineWidthMT, LineWidthV, width,
                                 height, alpha, beta);
}

void MatrixRank1Update(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                       const double* X, const double* Y, int32_t incX, int32_t incY, double alpha) {
    // An empty block returns before any pointer is handed on, so a caller whose remaining block
    // has shrunk to nothing can call this without a test of its own.
    if (width <= 0 || height <= 0) return;
    gFunctions.MatrixRank1Update(A, LineWidthA, width, height, X, Y, incX, incY, alpha);
}

// ---- triangular products ----

void MultT1UnitLowerTria(double* dest, int32_t destLineWidth, const double* mt1, int32_t LineWidth1,
                         const double* mt2, int32_t LineWidth2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2) {
    // The triangular products pass everything on unchecked. Here the operand line widths follow
    // their pointers directly, whereas the general products take them after all the sizes.
    gFunctions.MultT1UnitLowerTria(dest, destLineWidth, mt1, LineWidth1, mt2, LineWidth2, width1,
                                   height1, width2, height2);
}

void MultUnitUpperTriaT2(double* dest, int32_t destLineWidth, const double* mt1, int32_t LineWidth1,
                         const double* mt2, int32_t LineWidth2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2) {
    gFunctions.MultUnitUpperTriaT2(dest, destLineWidth, mt1, LineWidth1, mt2, LineWidth2, width1,
                                   height1, width2, height2);
}

void MultInPlaceUpperTriaT2(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                            int32_t width1, int32_t height1, int32_t width2, int32_t height2) {
    // A is both operand and destination in the in-place variants; B is only read. A caller that
    // still needs the old A has to copy it beforehand.
    gFunctions.MultInPlaceUpperTriaT2(A, LineWidthA, B, LineWidthB, width1, height1, width2,
                                      height2);
}

void MultInPlaceUnitLowerTriaT2(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                                int32_t width1, int32_t height1, int32_t width2, int32_t height2) {
    gFunctions.MultInPlaceUnitLowerTriaT2(A, LineWidthA, B, LineWidthB, width1, height1, width2,
                                          height2);
}

void MultInPlaceUpperTria(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2) {
    gFunctions.MultInPlaceUpperTria(A, LineWidthA, B, LineWidthB, width1, height1, width2, height2);
}

void MultInPlaceUnitUpperTria(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                              int32_t width1, int32_t height1, int32_t width2, int32_t height2) {
    gFunctions.MultInPlaceUnitUpperTria(A, LineWidthA, B, LineWidthB, width1, height1, width2,
                                        height2);
}

// ---- plane rotations ----

void RotateRowPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                           const double* C, const double* S) {
    // The block size comes first in the rotation entries, ahead of the pointers. Rotations that
    // share a row or column do not commute in general, so the forward and backward variants cannot
    // stand in for each other.
    gFunctions.RotateRowPairsForward(width, height, A, LineWidthA, C, S);
}

void RotateRowPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                            const double* C, const double* S) {
    gFunctions.RotateRowPairsBackward(width, height, A, LineWidthA, C, S);
}

void RotateColumnPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                              const double* C, const double* S) {
    gFunctions.RotateColumnPairsForward(width, height, A, LineWidthA, C, S);
}

void RotateColumnPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                               const double* C, const double* S) {
    gFunctions.RotateColumnPairsBackward(width, height, A, LineWidthA, C, S);
}

void RotateVectorPair(int32_t N, double* X, int32_t incX, double* Y, int32_t incY, double c,
                      double s) {
    // Applies a single pair c, s passed by value to two vectors with their own increments, while
    // the row and column variants read their factors from the arrays C and S.
    gFunctions.RotateVectorPair(N, X, incX, Y, incY, c, s);
}

namespace {

// See the start-up note at gFunctions: the best family the processor supports, no Strassen.
struct TStartupBinding {
    // Asking for the widest set is enough, since SelectInstrSet lowers it to what the processor
    // has. The call also sets the x87 precision for the thread that runs the static initialisers.
    TStartupBinding() { InitMathFunctions(isAVX512, false); }
};
// Initialisers in other files may run before this one. Kernels they call use the generic bodies,
// and a set they choose through InitMathFunctions is replaced when this object is constructed, so
// a lasting choice belongs after start-up.
const TStartupBinding gStartupBinding;

} // namespace

} // namespace voralin
