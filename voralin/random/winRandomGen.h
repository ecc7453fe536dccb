// Random 32-bit values from the operating system's cryptographic byte source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace voralin {

// An entropy engine: Init refills (the seed may be ignored), Random hands out the next value.
class TOsRndEngine {
public:
    virtual ~TOsRndEngine() = default;
    virtual void Init(uint32_t seed) = 0;
    virtual uint32_t Random() = 0;
};

// Fills buf with len bytes; returns 0 on success or an errno value.
using TOsRandomBytes = std::function<int(void* buf, std::size_t len)>;

// Decides once per process which byte source the engines use: getrandom(2), or /dev/urandom
// where the kernel lacks the call. Raises std::system_error when neither can be used.
void InitRandLib();

// Buffers cBufLen values and refills them in one read of the byte source when they run out.
class TWinRndEngine : public TOsRndEngine {
public:
    static constexpr int32_t cBufLen = 1000;

    // Reads from the operating system (InitRandLib on first use).
    TWinRndEngine();
    // Reads through the given source instead, e.g. to observe refills or failures.
    explicit TWinRndEngine(TOsRandomBytes source);

    // Discards the unread values and refills the buffer; the seed is not used.
    // A failing source raises std::system_error and leaves the buffer empty.
    void Init(uint32_t seed) override;
    uint32_t Random() override;

private:
    std::array<uint32_t, cBufLen> fBuf{};
    int32_t fBufIdx = cBufLen;
    TOsRandomBytes fSource;
};

} // namespace voralin
