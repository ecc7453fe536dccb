// Where the bytes of a table come from: a stream the caller provides (a file, a pipe, a
// decompressor), or text already in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voralin {

// A stream of bytes, read in pieces until it ends.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Up to size bytes into buf; 0 at the end. Errors are the source's to raise (EInputError
    // for a read error, say).
    virtual size_t Read(char* buf, size_t size) = 0;
};

// Text in memory, which must outlive the source.
class TTextSource final : public TByteSource {
public:
    explicit TTextSource(std::string_view text) : fText(text) {}
    size_t Read(char* buf, size_t size) override;

private:
    std::string_view fText;
};

} // namespace voralin
