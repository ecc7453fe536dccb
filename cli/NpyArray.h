// A numpy .npy file of float64 or float32 values (one example per row of a two-dimensional
// array, or a single column for a one-dimensional one), in either byte order and either
// element order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voralin/datasets/ByteSource.h"
#include "voralin/datasets/CsvTable.h"

namespace voralin::cli {

// The six bytes a .npy file starts with.
inline constexpr std::string_view cNpyMagic{"\x93NUMPY", 6};

struct TNpyArray {
    int32_t Rows = 0;
    int32_t Cols = 0;
    // Rows x Cols, row-major.
    std::vector<double> Values;
};

// Reads the whole array; rowCheck sees the full row count before the values are read. Refused
// with a message naming source: another element type, more than two dimensions, a header or
// data cut short, values that are not finite, fewer than two rows, all values equal.
TNpyArray ReadNpy(TByteSource& bytes, const std::string& source, const TRowCheck& rowCheck = {});

} // namespace voralin::cli
