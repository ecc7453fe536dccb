// Runs the installed voralin-tsne as a user would: arguments, standard input from a file, and
// standard output and error captured.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/TempFolder.h"

namespace voralin::cli::test {

struct TProgramResult {
    // The exit status, or 128 + the signal that ended the program.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A started program; Wait collects what it wrote.
class TProgram {
public:
    // stdinFile empty: standard input is /dev/null.
    TProgram(const std::vector<std::string>& args, const std::string& stdinFile = "")
        : fOutFile(fFolder / "stdout"), fErrFile(fFolder / "stderr") {
        std::vector<std::string> argv{VORALIN_TSNE_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs;
        for (std::string& a : argv)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        const std::string in = stdinFile.empty() ? "/dev/null" : stdinFile;
        fPid = fork();
        if (fPid == 0) {
            const int inFd = open(in.c_str(), O_RDONLY);
            const int outFd = open(fOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int errFd = open(fErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (inFd < 0 || outFd < 0 || errFd < 0) _exit(127);
            dup2(inFd, 0);
            dup2(outFd, 1);
            dup2(errFd, 2);
            execv(cargs[0], cargs.data());
            _exit(127);
        }
        if (fPid < 0) throw std::runtime_error("fork failed");
    }
    ~TProgram() {
        if (fPid > 0) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
    }
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    pid_t Pid() const noexcept { return fPid; }
    // What the program has written to standard error so far.
    std::string ErrSoFar() const { return ReadFile(fErrFile); }

    TProgramResult Wait() {
        int status = 0;
        waitpid(fPid, &status, 0);
        return Collect(status);
    }

    // The result once the program has ended, or nothing when it is still running after
    // deadline (the destructor kills it then).
    std::optional<TProgramResult> WaitAtMost(std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            int status = 0;
            if (waitpid(fPid, &status, WNOHANG) == fPid) return Collect(status);
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    TProgramResult Collect(int status) {
        fPid = -1;
        TProgramResult r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadFile(fOutFile);
        r.err = ReadFile(fErrFile);
        return r;
    }

    TTempFolder fFolder;
    std::string fOutFile;
    std::string fErrFile;
    pid_t fPid = -1;
};

inline TProgramResult RunProgram(const std::vector<std::string>& args,
                                 const std::string& stdinFile = "") {
    TProgram p(args, stdinFile);
    return p.Wait();
}

} // namespace voralin::cli::test
