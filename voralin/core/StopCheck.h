// Calculations that run long between reports of their own (the pair distances, the t-SNE
// affinities and iterations) ask between their rows and bands whether to go on. Whoever starts
// one can install a check on that thread which throws to abandon it: the calculation then
// unwinds as from any other error and frees what it made. Without a check, asking costs a load
// and a test.
#pragma once

#include <functional>

namespace voralin {

// Installs check for the calling thread while the scope lives; the check installed before is
// back afterwards. The check runs on the calculation's thread and may throw anything.
class TStopCheckScope {
public:
    explicit TStopCheckScope(std::function<void()> check);
    ~TStopCheckScope();
    TStopCheckScope(const TStopCheckScope&) = delete;
    TStopCheckScope& operator=(const TStopCheckScope&) = delete;

private:
    std::function<void()> fCheck;
    const std::function<void()>* fPrevious;
};

// Runs the calling thread's check, if one is installed; what it throws passes through.
void PollStopCheck();

} // namespace voralin
