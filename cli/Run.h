// The voralin-tsne program from its command line to its exit status.
#pragma once

#include <string>
#include <vector>

namespace voralin::cli {

inline constexpr int cExitOK = 0;
inline constexpr int cExitFailure = 1;
inline constexpr int cExitUsage = 2;
// Interrupted runs end with 128 + the signal, as a shell reports a process the signal ended.
inline constexpr int cExitSignalBase = 128;

// args excludes the program name. Results go to standard output or the named files, messages
// and progress to standard error.
int RunProgram(const std::vector<std::string>& args);

} // namespace voralin::cli
