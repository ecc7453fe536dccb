// Runs a test body that could hang (threads waiting for one another) with a time limit: when the
// body does not end in time the test fails and the program ends at once, instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <thread>
#include <utility>

namespace voralin::testing {

template <typename F>
void RunWithTimeout(std::chrono::seconds limit, F&& body) {
    std::packaged_task<void()> task(std::forward<F>(body));
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "did not finish within " << limit.count() << " s (deadlock?)";
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE); // the runner cannot be stopped; end before the test hangs
    }
    runner.join();
    done.get(); // an exception of the body fails the test here
}

} // namespace voralin::testing
