/*
 * Defines the process-wide block sizes with their starting values; they stay writable at run time.
 */
#include "voralin/kernels/BlockSizeSetup.h"

namespace voralin {

int32_t BlockedMultSize = 128;
int32_t BlockedMultThreshold = 512;
int32_t QRBlockSize = 24;
int32_t QRMultBlockSize = 64;
int32_t CholBlockSize = 24;
int32_t SVDBlockSize = 24;

} // namespace voralin
