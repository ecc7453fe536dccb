/*
 * Hands the command-line arguments to RunProgram and exits with its result.
 */
#include <string>
#include <vector>

#include "cli/Run.h"

int main(int argc, char** argv) {
    return voralin::cli::RunProgram(std::vector<std::string>(argv + 1, argv + argc));
}
