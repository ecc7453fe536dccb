#include "cli/FdSource.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "cli/Interrupt.h"
#include "voralin/datasets/CsvTable.h"

namespace voralin::cli {

size_t TFdSource::Read(char* buf, size_t size) {
    for (;;) {
        // Waiting in poll, not in read: a stop request ends the wait however it is timed.
        WaitForReadable(fFd);
        const ssize_t n = read(fFd, buf, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR || errno == EAGAIN) continue;
        throw EInputError(fSource + ": read error: " + std::strerror(errno));
    }
}

} // namespace voralin::cli
