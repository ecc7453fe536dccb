// Ctrl-C and termination requests: the first one is noted and the run stops at its next
// progress report; a second Ctrl-C ends the process at once.
#pragma once

#include <exception>

namespace voralin::cli {

// Thrown where a noted request stops the run; unwinding frees and removes what it made.
class EInterrupted : public std::exception {
public:
    explicit EInterrupted(int signal) noexcept : fSignal(signal) {}
    int Signal() const noexcept { return fSignal; }
    const char* what() const noexcept override { return "interrupted"; }

private:
    int fSignal;
};

void InstallInterruptHandlers();
// The signal noted first, 0 when none.
int InterruptSignal() noexcept;
void ThrowIfInterrupted();

// Holds SIGINT and SIGTERM back while it lives, so that files being renamed into place are
// never cut off halfway; a request that arrives meanwhile is delivered afterwards.
class TInterruptBlock {
public:
    TInterruptBlock();
    ~TInterruptBlock();
    TInterruptBlock(const TInterruptBlock&) = delete;
    TInterruptBlock& operator=(const TInterruptBlock&) = delete;
};

} // namespace voralin::cli
