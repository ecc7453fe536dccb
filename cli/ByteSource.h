// Where input bytes come from: a file descriptor read with read(2), so that a stop request
// breaks off a read that waits (a stalled pipe, FIFO or terminal), or text already in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voralin::cli {

class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Up to size bytes into buf; 0 at the end. Throws EInputError on a read error and
    // EInterrupted on a stop request.
    virtual size_t Read(char* buf, size_t size) = 0;
};

class TFdSource final : public TByteSource {
public:
    // fd stays open afterwards; source names it in messages.
    TFdSource(int fd, std::string source) : fFd(fd), fSource(std::move(source)) {}
    size_t Read(char* buf, size_t size) override;

private:
    int fFd;
    std::string fSource;
};

class TTextSource final : public TByteSource {
public:
    explicit TTextSource(std::string_view text) : fText(text) {}
    size_t Read(char* buf, size_t size) override;

private:
    std::string_view fText;
};

} // namespace voralin::cli
