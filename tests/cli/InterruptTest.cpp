#include "cli/Interrupt.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace voralin::cli {
namespace {

// Signals end or spare a process: each case runs in a child of its own, and its exit status
// (a code, or the signal that ended it) is the outcome.
template <typename TBody>
int StatusOfChild(TBody body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::string Describe(int status) {
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

// The first request is noted and the run winds down; a second one, of any of the three
// kinds, ends the process at once with that signal.
TEST(Interrupt, ASecondRequestEndsTheProcessAtOnce) {
    const std::pair<int, int> cases[] = {{SIGINT, SIGINT},
                                         {SIGTERM, SIGTERM},
                                         {SIGHUP, SIGHUP},
                                         {SIGTERM, SIGINT},
                                         {SIGHUP, SIGTERM}};
    for (const auto& [first, second] : cases) {
        const int status = StatusOfChild([first = first, second = second] {
            InstallInterruptHandlers();
            raise(first);
            if (InterruptSignal() != first) _exit(3);
            raise(second);
            _exit(4);
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == second)
            << first << " then " << second << ": " << Describe(status);
    }
}

// While the outputs are renamed into place none of the three can cut the process off; the
// request is delivered, and noted, afterwards.
TEST(Interrupt, EveryRequestIsHeldBackWhileOutputsAreCommitted) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const int status = StatusOfChild([sig] {
            InstallInterruptHandlers();
            {
                const TInterruptBlock hold;
                raise(sig);
                if (InterruptSignal() != 0) _exit(3);
            }
            _exit(InterruptSignal() == sig ? 0 : 4);
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << sig << ": " << Describe(status);
    }
}

// Started under nohup (hang-up ignored), the program keeps ignoring it.
TEST(Interrupt, RequestsIgnoredAtStartStayIgnored) {
    const int status = StatusOfChild([] {
        signal(SIGHUP, SIG_IGN);
        InstallInterruptHandlers();
        raise(SIGHUP);
        _exit(InterruptSignal() == 0 ? 0 : 3);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status);
}

// A request that came just before a wait began still ends it: the wait never blocks on a pipe
// that stays silent.
TEST(Interrupt, AWaitEndsAtARequestThatCameBeforeIt) {
    const int status = StatusOfChild([] {
        InstallInterruptHandlers();
        int p[2];
        if (pipe(p) != 0) _exit(3);
        raise(SIGTERM);
        try {
            WaitForReadable(p[0]);
        } catch (const EInterrupted& e) {
            _exit(e.Signal() == SIGTERM ? 0 : 4);
        }
        _exit(5);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status);
}

} // namespace
} // namespace voralin::cli
