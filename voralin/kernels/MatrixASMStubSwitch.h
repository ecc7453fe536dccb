// The kernel switch: aligned allocation, the entry routines every caller uses, and the binding
// of the process-wide routine table to the best kernel family at start-up.
#pragma once

#include <cstdint>
#include <utility>

#include "voralin/core/MatrixConst.h"
#include "voralin/kernels/KernelTable.h"

namespace voralin {

// ---- allocation (not switched) ----

// NumBytes rounded up to a multiple of 32, zeroed; null when NumBytes <= 0. Free with MtxFree.
[[nodiscard]] void* MtxAlloc(int64_t NumBytes);
// (NumBytes + 64) rounded up to 32 bytes; returns the 32-byte aligned address inside the raw
// block stored in mem (null and mem null when NumBytes <= 0 or the heap fails).
[[nodiscard]] void* MtxAllocAlign(int64_t NumBytes, void*& mem);
// As MtxAllocAlign; the NumBytes bytes at the aligned address are zero.
[[nodiscard]] void* MtxAllocAlignZero(int64_t NumBytes, void*& mem);
// Line width = width rounded up to 4 elements, in bytes; a zeroed block of
// height * LineWidth + 32 bytes in mem; returns its start rounded up to 32.
[[nodiscard]] double* MtxAllocMatrix(int32_t width, int32_t height, int32_t& LineWidth, void*& mem);
// Releases a raw block of the allocation routines above (null is allowed).
void MtxFree(void* mem) noexcept;
void MtxMemZero(void* p, int64_t NumBytes);

// The owner of one raw block of the routines above: freed on every path, move-only. The
// allocating members free what was held before and return null when the heap gives nothing.
class TMtxScratch {
public:
    TMtxScratch() noexcept = default;
    explicit TMtxScratch(void* raw) noexcept : fRaw(raw) {}
    TMtxScratch(TMtxScratch&& other) noexcept : fRaw(std::exchange(other.fRaw, nullptr)) {}
    TMtxScratch& operator=(TMtxScratch&& other) noexcept {
        if (this != &other) Adopt(std::exchange(other.fRaw, nullptr));
        return *this;
    }
    TMtxScratch(const TMtxScratch&) = delete;
    TMtxScratch& operator=(const TMtxScratch&) = delete;
    ~TMtxScratch() { MtxFree(fRaw); }

    // NumBytes at a 32-byte aligned address (MtxAllocAlign).
    double* Align(int64_t NumBytes) {
        void* raw = nullptr;
        auto* p = static_cast<double*>(MtxAllocAlign(NumBytes, raw));
        Adopt(raw);
        return p;
    }
    // As Align, the NumBytes zeroed (MtxAllocAlignZero).
    double* AlignZero(int64_t NumBytes) {
        void* raw = nullptr;
        auto* p = static_cast<double*>(MtxAllocAlignZero(NumBytes, raw));
        Adopt(raw);
        return p;
    }
    // NumBytes zeroed at the heap's own alignment (MtxAlloc).
    double* Zeroed(int64_t NumBytes) {
        Adopt(MtxAlloc(NumBytes));
        return static_cast<double*>(fRaw);
    }
    // Takes over a raw block from MtxAllocMatrix (or null), freeing the one held before.
    void Adopt(void* raw) noexcept {
        MtxFree(fRaw);
        fRaw = raw;
    }
    void* Raw() const noexcept { return fRaw; }
    // Hands the raw block to a longer-lived owner, which frees it with MtxFree.
    [[nodiscard]] void* Release() noexcept { return std::exchange(fRaw, nullptr); }

private:
    void* fRaw = nullptr;
};

// ---- the table ----

// Rebinds every table entry: the requested family, downgraded to what the processor and the
// operating system support; Strassen selects the Strassen-Winograd product for MatrixMultDirect.
void InitMathFunctions(TCPUInstrSet instrSet, bool useStrassenMult);
// The family InitMathFunctions aims for: AVX-512 falls back to FMA when AVX-512 is missing, FMA
// to AVX when FMA is missing, AVX to SSE when AVX is missing, and a family that is not available
// to the generic one.
TCPUInstrSet SelectInstrSet(TCPUInstrSet requested, bool sseAvailable, bool avxAvailable,
                            bool fmaAvailable, bool avx512Available);
// The best family this processor and operating system run (what the start-up binds).
TCPUInstrSet BestInstrSet();
// The family bound by the last InitMathFunctions call.
TCPUInstrSet CurrentInstrSet();
// "generic", "SSE", "AVX", "FMA" or "AVX-512".
const char* InstrSetName(TCPUInstrSet set);
// The current bindings (read-only; for tests and benchmarks).
const TMathFunctionTable& MathFunctions();

// ---- entry routines ----

void FillDoubles(double* dest, int64_t NumBytes, double Value);
void MatrixCopy(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height);
void MatrixAdd(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
void MatrixSub(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
               int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
void MatrixElemMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                    int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
void MatrixElemDiv(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                   int32_t width, int32_t height, int32_t LineWidth1, int32_t LineWidth2);
void MatrixSubT(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB, int32_t width,
                int32_t height);
void MatrixScaledDiffMult(double* dest, int32_t destLineWidth, const double* A, const double* B,
                          const double* C, int32_t width, int32_t height, int32_t LineWidthA,
                          int32_t LineWidthB, int32_t LineWidthC, double alpha);
void MatrixAddVec(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                  int32_t height, bool RowWise);
void MatrixSubVec(double* A, int32_t LineWidthA, const double* B, int32_t incX, int32_t width,
                  int32_t height, bool RowWise);
void MatrixAddAndScale(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       double dOffset, double dScale);
void MatrixScaleAndAdd(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                       double dOffset, double dScale);
void MatrixSQRT(double* dest, int32_t LineWidth, int32_t width, int32_t height);
void MatrixAbs(double* dest, int32_t LineWidth, int32_t width, int32_t height);
void MatrixReciprocal(double* dest, int32_t LineWidth, int32_t width, int32_t height);
void MatrixRowSwap(double* A, double* B, int32_t width);
void MatrixTranspose(double* dest, int32_t destLineWidth, const double* mt, int32_t LineWidth,
                     int32_t width, int32_t height);
void MatrixTransposeToArray(const double* mt, int32_t LineWidth, int32_t width, int32_t height,
                            TDoubleDynArray& dest);
void MatrixTransposeInplace(double* mt, int32_t LineWidth, int32_t N);

// Element callbacks: rows in order, columns in order; always the generic body.
void MatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height, TMatrixFunc func);
void MatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                TMatrixObjFunc func);
void MatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                TMatrixMtxRefFunc func);
void MatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                TMatrixMtxRefObjFunc func);
void MatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                const TMatrixFuncRef& func);
void MatrixFunc(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                const TMatrixMtxRefFuncRef& func);

double MatrixMax(const double* mt, int32_t width, int32_t height, int32_t LineWidth);
double MatrixMin(const double* mt, int32_t width, int32_t height, int32_t LineWidth);
double MatrixElementwiseNorm2(const double* dest, int32_t LineWidth, int32_t width, int32_t height,
                              bool doSqrt);
void MatrixSum(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
               int32_t width, int32_t height, bool RowWise);
void MatrixMean(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height, bool RowWise);
void MatrixVar(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
               int32_t width, int32_t height, bool RowWise, bool unbiased);
void MatrixMeanVar(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                   int32_t width, int32_t height, bool RowWise, bool unbiased);
void MatrixMedian(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                  int32_t width, int32_t height, bool RowWise, double* tmp);
void MatrixSort(double* dest, int32_t LineWidth, int32_t width, int32_t height, bool RowWise,
                double* tmp);
void MatrixNormalize(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                     int32_t width, int32_t height, bool RowWise);
void MatrixCumulativeSum(double* dest, int32_t destLineWidth, const double* Src,
                         int32_t srcLineWidth, int32_t width, int32_t height, bool RowWise);
void MatrixDiff(double* dest, int32_t destLineWidth, const double* Src, int32_t srcLineWidth,
                int32_t width, int32_t height, bool RowWise);
void MatrixNormalizeMeanVar(double* dest, int32_t LineWidth, int32_t width, int32_t height,
                            bool RowWise);

void MatrixMult(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                int32_t LineWidth1, int32_t LineWidth2);
void MatrixMultEx(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                  int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                  TMatrixMultDestOperation op, double* mem);
void MatrixMultT1(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                  int32_t LineWidth1, int32_t LineWidth2);
void MatrixMultT1Ex(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                    int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                    int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                    TMatrixMultDestOperation op, double* mem);
void MatrixMultT1ToArray(const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                         TDoubleDynArray& dest);
void MatrixMultT2(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                  int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                  int32_t LineWidth1, int32_t LineWidth2);
void MatrixMultT2Ex(double* dest, int32_t destLineWidth, const double* mt1, const double* mt2,
                    int32_t width1, int32_t height1, int32_t width2, int32_t height2,
                    int32_t LineWidth1, int32_t LineWidth2, int32_t blockSize,
                    TMatrixMultDestOperation op, double* mem);
void MatrixMtxVecMult(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                      int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                      double alpha, double beta);
void MatrixMtxVecMultT(double* dest, int32_t destLineWidth, const double* mt1, const double* v,
                       int32_t LineWidthMT, int32_t LineWidthV, int32_t width, int32_t height,
                       double alpha, double beta);
void MatrixRank1Update(double* A, int32_t LineWidthA, int32_t width, int32_t height,
                       const double* X, const double* Y, int32_t incX, int32_t incY, double alpha);

void MultT1UnitLowerTria(double* dest, int32_t destLineWidth, const double* mt1, int32_t LineWidth1,
                         const double* mt2, int32_t LineWidth2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2);
void MultUnitUpperTriaT2(double* dest, int32_t destLineWidth, const double* mt1, int32_t LineWidth1,
                         const double* mt2, int32_t LineWidth2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2);
void MultInPlaceUpperTriaT2(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                            int32_t width1, int32_t height1, int32_t width2, int32_t height2);
void MultInPlaceUnitLowerTriaT2(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                                int32_t width1, int32_t height1, int32_t width2, int32_t height2);
void MultInPlaceUpperTria(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                          int32_t width1, int32_t height1, int32_t width2, int32_t height2);
void MultInPlaceUnitUpperTria(double* A, int32_t LineWidthA, const double* B, int32_t LineWidthB,
                              int32_t width1, int32_t height1, int32_t width2, int32_t height2);

void RotateRowPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                           const double* C, const double* S);
void RotateRowPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                            const double* C, const double* S);
void RotateColumnPairsForward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                              const double* C, const double* S);
void RotateColumnPairsBackward(int32_t width, int32_t height, double* A, int32_t LineWidthA,
                               const double* C, const double* S);
void RotateVectorPair(int32_t N, double* X, int32_t incX, double* Y, int32_t incY, double c,
                      double s);

} // namespace voralin
