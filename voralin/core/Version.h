// The library's release version.
#pragma once

namespace voralin {

// "major.minor.patch" of the library this program is linked with.
const char* Version() noexcept;

} // namespace voralin
