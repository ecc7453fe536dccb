// The always-on precondition check. Includes no standard header, so that a SIMD family's
// dispatchers can assert without pulling inline library code into their objects.
#pragma once

namespace voralin {

// Throws EAssertionFailed with the message, the source file ("unit") and the line.
[[noreturn]] void RaiseAssertion(const char* msg, const char* unit, int line);

} // namespace voralin

// Always active, also in release builds.
#define VORALIN_ASSERT(cond, msg)                                                                  \
    do {                                                                                           \
        if (!(cond)) ::voralin::RaiseAssertion((msg), __FILE__, __LINE__);                         \
    } while (0)
