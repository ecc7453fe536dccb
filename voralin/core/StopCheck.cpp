/*
 * Keeps one pointer per thread to the current check; nested scopes save and restore it, so they
 * must end in reverse order.
 */
#include "voralin/core/StopCheck.h"

#include <utility>

namespace voralin {

namespace {

thread_local const std::function<void()>* tStopCheck = nullptr;

} // namespace

TStopCheckScope::TStopCheckScope(std::function<void()> check)
    : fCheck(std::move(check)), fPrevious(tStopCheck) {
    // An empty function suspends an outer check for this scope.
    tStopCheck = fCheck ? &fCheck : nullptr;
}

TStopCheckScope::~TStopCheckScope() {
    tStopCheck = fPrevious;
}

void PollStopCheck() {
    if (tStopCheck != nullptr) (*tStopCheck)();
}

} // namespace voralin
