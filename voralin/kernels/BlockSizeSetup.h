// Process-wide block sizes, read by the products and decompositions at every call.
#pragma once

#include <cstdint>

namespace voralin {

extern int32_t BlockedMultSize;      // edge of the square blocks of the blocked products
extern int32_t BlockedMultThreshold; // area (squared) from which MatrixMult goes blocked
extern int32_t QRBlockSize;          // QR panel width
extern int32_t QRMultBlockSize;      // block size of the products inside QR and Q generation
extern int32_t CholBlockSize;        // blocked Cholesky panel
extern int32_t SVDBlockSize;         // bidiagonal reduction panel

} // namespace voralin
