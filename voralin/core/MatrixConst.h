// Shared types of the library: arrays, records, callback kinds and result enumerations.
#pragma once

#include <cstdint>
#include <vector>

// TMatrixMultDestOperation and TCPUInstrSet belong to this unit; they live in CoreTypes.h, which
// the SIMD families include on its own.
#include "voralin/core/Callbacks.h"
#include "voralin/core/CoreTypes.h"

namespace voralin {

using TDoubleDynArray = std::vector<double>;
using TIntegerDynArray = std::vector<int32_t>;
using TBooleanDynArray = std::vector<bool>;
// Unbounded view over raw doubles, for indexing strided blocks.
using TConstDoubleArr = double[];
using PConstDoubleArr = double*;

// A mean and a variance, as the statistics operations return them together.
struct TMeanVarRec {
    double aMean;
    double aVar;
};

enum TLinEquResult : uint8_t { leOk, leSingular };
enum TQRResult : uint8_t { qrOK, qrSingular };
enum TSVDResult : uint8_t { srOk, srNoConvergence };
enum TCholeskyResult : uint8_t { crOk, crNoPositiveDefinite };
enum TEigenvalueConvergence : uint8_t { qlOk, qlNoConverge, qlMatrixError };

} // namespace voralin
