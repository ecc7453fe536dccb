/*
 * Turns a failed precondition into an exception whose full text is composed at construction.
 */
#include "voralin/core/MatrixExceptions.h"

namespace voralin {

// fWhat reads fMessage and fUnit, so it must stay declared after them.
EAssertionFailed::EAssertionFailed(std::string msg, const char* unit, int line)
    : fMessage(std::move(msg)), fUnit(unit ? unit : ""), fLine(line),
      fWhat(fMessage + " (" + fUnit + ", line " + std::to_string(line) + ")") {}

void RaiseAssertion(const char* msg, const char* unit, int line) {
    throw EAssertionFailed(msg, unit, line);
}

} // namespace voralin
