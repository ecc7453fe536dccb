// Checks that a call fails with the library's general error (std::runtime_error) and exactly the
// given message.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace voralin::testing {

template <typename Fn>
void ExpectRuntimeError(Fn&& fn, const std::string& msg) {
    try {
        fn();
        ADD_FAILURE() << "no error, expected \"" << msg << "\"";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), msg);
    }
}

} // namespace voralin::testing
