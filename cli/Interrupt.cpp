#include "cli/Interrupt.h"

#include <csignal>
#include <unistd.h>

namespace voralin::cli {

namespace {

volatile std::sig_atomic_t gSignal = 0;

constexpr char cStopping[] = "\nvoralin-tsne: stopping at the next report (Ctrl-C again ends "
                             "at once)\n";

extern "C" void NoteSignal(int sig) {
    if (gSignal != 0) return;
    gSignal = sig;
    // The long steps before the first report can take a while: say at once that it was heard.
    // write is safe in a handler; what it returns changes nothing here.
    if (sig == SIGINT) {
        const ssize_t ignored = write(STDERR_FILENO, cStopping, sizeof cStopping - 1);
        (void)ignored;
    }
}

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void InstallInterruptHandlers() {
    struct sigaction sa {};
    sa.sa_handler = NoteSignal;
    sigemptyset(&sa.sa_mask);
    // The first Ctrl-C restores the default action: a second one does not wait for the run.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_flags = 0;
    sigaction(SIGTERM, &sa, nullptr);
}

int InterruptSignal() noexcept {
    return gSignal;
}

void ThrowIfInterrupted() {
    if (gSignal != 0) throw EInterrupted(gSignal);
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
