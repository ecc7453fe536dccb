// Checks that a call fails the library's always-on assertion with exactly the given message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "voralin/core/MatrixExceptions.h"

namespace voralin::testing {

template <typename Fn>
void ExpectAssertion(Fn&& fn, const std::string& msg) {
    try {
        fn();
        ADD_FAILURE() << "no assertion, expected \"" << msg << "\"";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), msg);
    }
}

} // namespace voralin::testing
