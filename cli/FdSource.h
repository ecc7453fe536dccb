// Input read from a file descriptor with read(2) after poll: a stop request breaks off a read
// that waits (a stalled pipe, FIFO or terminal).
#pragma once

#include <string>

#include "voralin/datasets/ByteSource.h"

namespace voralin::cli {

// Throws EInputError on a read error and EInterrupted on a stop request.
class TFdSource final : public TByteSource {
public:
    // fd stays open afterwards; source names it in messages.
    TFdSource(int fd, std::string source) : fFd(fd), fSource(std::move(source)) {}
    size_t Read(char* buf, size_t size) override;

private:
    int fFd;
    std::string fSource;
};

} // namespace voralin::cli
