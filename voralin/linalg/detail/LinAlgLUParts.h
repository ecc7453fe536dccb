// The steps the single-threaded and the threaded LU entries share: the working copy, the
// substitution of column ranges and the flow of solve, inverse and determinant around a given
// decomposition and a given way of running the column ranges.
#pragma once

#include <cstdint>
#include <vector>

#include "voralin/core/MatrixConst.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin::luparts {

// Bytes per row of an N-column buffer, N rounded up to a multiple of `multiple` (2 or 4): in an
// aligned block every row then starts 16- or 32-byte aligned.
int32_t RoundedLineWidth(int32_t N, int32_t multiple);

// A copy of an N x N block in scratch of its own, with the given line width, and its pivots.
struct TLUCopy {
    TLUCopy(const double* A, int32_t LineWidthA, int32_t N, int32_t copyLineWidth);
    double* Data() const noexcept { return data; }

    int32_t lineWidth;
    TMtxScratch mem;
    double* data;
    std::vector<int32_t> pivots;
};

using TLUDecompFunc = TLinEquResult (*)(double* A, int32_t LineWidthA, int32_t N,
                                        TLinEquProgress progress, int32_t* pivots);

// Columns first .. first + count - 1 of X := the solutions for the same columns of B.
void SolveColumns(const TLUCopy& lu, int32_t N, double* X, int32_t LineWidthX, const double* B,
                  int32_t LineWidthB, int32_t first, int32_t count);
// Columns first .. first + count - 1 of A := those of the inverse, from work scratch of their own.
void InvertColumns(const TLUCopy& lu, int32_t N, double* A, int32_t LineWidthA, int32_t first,
                   int32_t count);

// Runs the column solves or inversions of all numCols columns (SolveColumns / InvertColumns on
// ranges that cover them).
using TSolveAllFunc = void (*)(const TLUCopy& lu, int32_t N, double* X, int32_t LineWidthX,
                               const double* B, int32_t LineWidthB, int32_t numCols);
using TInvertAllFunc = void (*)(const TLUCopy& lu, int32_t N, double* A, int32_t LineWidthA);

TLinEquResult LinEquSolveWith(TLUDecompFunc decomp, int32_t multiple, TSolveAllFunc solveAll,
                              const double* A, int32_t LineWidthA, int32_t N, double* X,
                              int32_t LineWidthX, const double* B, int32_t LineWidthB,
                              int32_t numRHS, int32_t numRefinements, TLinEquProgress progress);
TLinEquResult MatrixInverseWith(TLUDecompFunc decomp, int32_t multiple, TInvertAllFunc invertAll,
                                double* A, int32_t LineWidthA, int32_t N, TLinEquProgress progress);
double MatrixDeterminantWith(TLUDecompFunc decomp, const double* A, int32_t LineWidthA, int32_t N,
                             TLinEquProgress progress);

} // namespace voralin::luparts
