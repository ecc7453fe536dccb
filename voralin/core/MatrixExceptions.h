// The library's exception types, the always-on check macro and checked 32-bit size arithmetic.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "voralin/core/Check.h"

namespace voralin {

// Base of all argument and state errors raised by the matrix class; carries only a message.
class EBaseMatrixException : public std::exception {
public:
    explicit EBaseMatrixException(std::string msg) : fMessage(std::move(msg)) {}
    const char* what() const noexcept override { return fMessage.c_str(); }
    const std::string& Message() const noexcept { return fMessage; }

private:
    std::string fMessage;
};

// Raised by the linear-equation methods for singular systems.
class ELinEQSingularException : public EBaseMatrixException {
public:
    using EBaseMatrixException::EBaseMatrixException;
};

// A failed kernel precondition: the message, the source file ("unit") and the line.
class EAssertionFailed : public std::exception {
public:
    EAssertionFailed(std::string msg, const char* unit, int line);
    const char* what() const noexcept override { return fWhat.c_str(); }
    const std::string& Message() const noexcept { return fMessage; }
    const std::string& UnitName() const noexcept { return fUnit; }
    int Line() const noexcept { return fLine; }

private:
    std::string fMessage;
    std::string fUnit;
    int fLine;
    std::string fWhat;
};

// A 32-bit size product that does not fit.
class EIntOverflow : public std::exception {
public:
    const char* what() const noexcept override { return "Integer overflow"; }
};

// A method that a class must override was called on the base.
class EAbstractError : public std::exception {
public:
    const char* what() const noexcept override { return "Abstract Error"; }
};

// A stream refused to take the bytes written to it.
class EWriteError : public std::exception {
public:
    explicit EWriteError(std::string msg) : fMessage(std::move(msg)) {}
    const char* what() const noexcept override { return fMessage.c_str(); }

private:
    std::string fMessage;
};

// Checked products and sums of 32-bit sizes: EIntOverflow instead of undefined behaviour.
inline int32_t CheckedMul(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw EIntOverflow();
    return r;
}

inline int32_t CheckedAdd(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_add_overflow(a, b, &r)) throw EIntOverflow();
    return r;
}

} // namespace voralin
