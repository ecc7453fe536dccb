#include "voralin/core/Version.h"

// The build passes the project version; a stray compile without it says so plainly.
#ifndef VORALIN_VERSION
#define VORALIN_VERSION "unknown"
#endif

namespace voralin {

const char* Version() noexcept {
    return VORALIN_VERSION;
}

} // namespace voralin
