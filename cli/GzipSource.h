// Input compressed with gzip (zlib), decompressed as it is read; several members one after
// the other (cat a.gz b.gz) read as one stream.
#pragma once

#include <memory>
#include <string>

#include "voralin/datasets/ByteSource.h"

namespace voralin::cli {

// The two bytes every gzip member starts with.
inline constexpr unsigned char cGzipMagic[] = {0x1f, 0x8b};

class TGzipSource final : public TByteSource {
public:
    // compressed must outlive this; source names the input in messages.
    TGzipSource(TByteSource& compressed, std::string source);
    ~TGzipSource() override;
    TGzipSource(const TGzipSource&) = delete;
    TGzipSource& operator=(const TGzipSource&) = delete;

    // Throws EInputError for corrupt or truncated data.
    size_t Read(char* buf, size_t size) override;

private:
    struct TState;
    TByteSource& fCompressed;
    std::string fSource;
    std::unique_ptr<TState> fState;
};

// Serves the first bytes of a source twice: once to look at (what kind of input is it?), then
// again as part of the stream.
class TPeekedSource final : public TByteSource {
public:
    // Reads up to peekBytes now (fewer only at the end of the input).
    TPeekedSource(TByteSource& bytes, size_t peekBytes);
    const std::string& Head() const noexcept { return fHead; }
    size_t Read(char* buf, size_t size) override;

private:
    TByteSource& fBytes;
    std::string fHead;
    size_t fPos = 0;
};

} // namespace voralin::cli
