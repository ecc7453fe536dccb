#include "voralin/random/winRandomGen.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "voralin/core/MatrixExceptions.h"

namespace voralin {

namespace {

enum TRandSource : int { rsUnknown, rsGetRandom, rsURandom };

// Written by InitRandLib only; a second concurrent probe stores the same answer.
std::atomic<int> gRandSource{rsUnknown};

constexpr const char* cURandomPath = "/dev/urandom";

// Loops over partial reads and signal interruptions; returns 0 or an errno value.
int ReadGetRandom(void* buf, std::size_t len) {
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return 0;
}

int ReadURandom(void* buf, std::size_t len) {
    int fd;
    do {
        fd = open(cURandomPath, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;

    int err = 0;
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        ssize_t n = read(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) {
            err = EIO; // a random device never ends; treat it as broken
            break;
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    close(fd);
    return err;
}

// The byte source behind the default engines; InitRandLib must have chosen it.
int OsGenRandom(void* buf, std::size_t len) {
    int src = gRandSource.load(std::memory_order_acquire);
    VORALIN_ASSERT(src != rsUnknown, "Error - call InitRandLib first");
    return src == rsGetRandom ? ReadGetRandom(buf, len) : ReadURandom(buf, len);
}

[[noreturn]] void RaiseOsError(int err, const char* what) {
    throw std::system_error(err, std::system_category(), what);
}

} // namespace

void InitRandLib() {
    if (gRandSource.load(std::memory_order_acquire) != rsUnknown) return;

    // A zero-length request tells whether the kernel has the call without blocking on it.
    unsigned char probe;
    if (getrandom(&probe, 0, GRND_NONBLOCK) >= 0 || (errno != ENOSYS && errno != EPERM)) {
        gRandSource.store(rsGetRandom, std::memory_order_release);
        return;
    }
    int fd = open(cURandomPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) RaiseOsError(errno, "No operating-system random source available");
    close(fd);
    gRandSource.store(rsURandom, std::memory_order_release);
}

TWinRndEngine::TWinRndEngine() : fSource(&OsGenRandom) {
    InitRandLib();
}

TWinRndEngine::TWinRndEngine(TOsRandomBytes source) : fSource(std::move(source)) {
    VORALIN_ASSERT(static_cast<bool>(fSource), "Random byte source must be assigned");
}

void TWinRndEngine::Init(uint32_t /*seed*/) {
    fBufIdx = cBufLen;
    int err = fSource(fBuf.data(), sizeof(fBuf));
    if (err != 0) RaiseOsError(err, "Reading operating-system random bytes failed");
    fBufIdx = 0;
}

uint32_t TWinRndEngine::Random() {
    if (fBufIdx == cBufLen) Init(0);
    return fBuf[fBufIdx++];
}

} // namespace voralin
