// Ctrl-C, termination and hang-up requests. The first one is noted: reads and waits break off
// at once, the calculation stops at its next check (between rows and bands of its preparation,
// at every iteration), and the run unwinds, removing what it made. A second request ends the
// process at once.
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

// SIGINT, SIGTERM and SIGHUP, each unless the process was started with it ignored (nohup).
void InstallInterruptHandlers();
// The signal noted first, 0 when none.
int InterruptSignal() noexcept;
void ThrowIfInterrupted();

// Blocks until fd has something to read (or its end) and returns; throws EInterrupted when a
// stop request comes first, however long the wait has lasted already.
void WaitForReadable(int fd);
// The same for room to write on fd.
void WaitForWritable(int fd);
// Sleeps up to milliseconds; throws EInterrupted as soon as a stop request comes.
void WaitForStop(int milliseconds);

// Holds the three requests back while it lives, so that files being renamed into place are
// never cut off halfway; a request that arrives meanwhile is delivered afterwards.
class TInterruptBlock {
public:
    TInterruptBlock();
    ~TInterruptBlock();
    TInterruptBlock(const TInterruptBlock&) = delete;
    TInterruptBlock& operator=(const TInterruptBlock&) = delete;
};

} // namespace voralin::cli
