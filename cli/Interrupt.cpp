#include "cli/Interrupt.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace voralin::cli {

namespace {

volatile std::sig_atomic_t gSignal = 0;
// The handler writes a byte here: a wait in poll sees it even when the signal came just before
// the wait began, which an interrupted system call alone would miss.
int gStopPipe[2] = {-1, -1};

constexpr int cStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

constexpr char cStopping[] = "\nvoralin-tsne: stopping (Ctrl-C again ends at once)\n";

extern "C" void NoteSignal(int sig) {
    if (gSignal != 0) {
        // The second request: the default action, which ends the process with this signal.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    gSignal = sig;
    // write is safe in a handler; what it returns changes nothing here.
    if (gStopPipe[1] >= 0) {
        const ssize_t ignored = write(gStopPipe[1], "!", 1);
        (void)ignored;
    }
    if (sig == SIGINT) {
        const ssize_t ignored = write(STDERR_FILENO, cStopping, sizeof cStopping - 1);
        (void)ignored;
    }
}

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : cStopSignals)
        sigaddset(&set, sig);
    return set;
}

// Waits for fd to be ready for events, or for a stop request; fd -1 waits for the stop only.
void WaitFor(int fd, short events, int timeoutMs) {
    for (;;) {
        ThrowIfInterrupted();
        pollfd fds[2] = {{gStopPipe[0], POLLIN, 0}, {fd, events, 0}};
        const int n = poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        ThrowIfInterrupted();
        // An error or hang-up on fd is for the read or write that follows to report.
        if (n != 0 || timeoutMs >= 0) return;
    }
}

} // namespace

void InstallInterruptHandlers() {
    if (gStopPipe[0] < 0 && pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gStopPipe[0] = gStopPipe[1] = -1;
    }
    struct sigaction sa {};
    sa.sa_handler = NoteSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a read or write that blocks returns with EINTR.
    sa.sa_flags = 0;
    for (const int sig : cStopSignals) {
        struct sigaction old {};
        // A request the starter chose to ignore (nohup, a background job) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

int InterruptSignal() noexcept {
    return gSignal;
}

void ThrowIfInterrupted() {
    if (gSignal != 0) throw EInterrupted(gSignal);
}

void WaitForReadable(int fd) {
    WaitFor(fd, POLLIN, -1);
}

void WaitForWritable(int fd) {
    WaitFor(fd, POLLOUT, -1);
}

void WaitForStop(int milliseconds) {
    WaitFor(-1, 0, milliseconds);
}

TInterruptBlock::TInterruptBlock() {
    const sigset_t set = InterruptSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

TInterruptBlock::~TInterruptBlock() {
    const sigset_t set = InterruptSignals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace voralin::cli
