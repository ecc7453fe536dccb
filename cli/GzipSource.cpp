/*
 * Two input sources that wrap another one and are read through the same Read call. The first
 * inflates gzip data as the caller asks for it, keeping zlib's stream and its unread compressed
 * bytes between calls, so a call resumes where the last one stopped. The second reads ahead in its
 * constructor and replays those bytes before it passes on to the wrapped source.
 */
#include "cli/GzipSource.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "voralin/datasets/CsvTable.h"

namespace voralin::cli {

namespace {

constexpr size_t cCompressedChunk = size_t{64} << 10;
// 15 window bits, +16: a gzip header and trailer around the deflate data.
constexpr int cGzipWindowBits = 15 + 16;

} // namespace

struct TGzipSource::TState {
    z_stream zs{};
    std::vector<unsigned char> in = std::vector<unsigned char>(cCompressedChunk);
    // Set once fCompressed has returned 0, which is then not asked again.
    bool inEnd = false;
    bool memberEnd = false;
};

TGzipSource::TGzipSource(TByteSource& compressed, std::string source)
    : fCompressed(compressed), fSource(std::move(source)), fState(std::make_unique<TState>()) {
    if (inflateInit2(&fState->zs, cGzipWindowBits) != Z_OK)
        throw EInputError(fSource + ": cannot start the gzip decompression");
}

TGzipSource::~TGzipSource() {
    inflateEnd(&fState->zs);
}

size_t TGzipSource::Read(char* buf, size_t size) {
    TState& s = *fState;
    s.zs.next_out = reinterpret_cast<Bytef*>(buf);
    s.zs.avail_out = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
    const uInt room = s.zs.avail_out;
    // Runs until at least one byte is out, since returning 0 would tell the caller that the input
    // has ended; a header alone yields no output yet.
    while (s.zs.avail_out == room) {
        if (s.zs.avail_in == 0 && !s.inEnd) {
            const size_t n = fCompressed.Read(reinterpret_cast<char*>(s.in.data()), s.in.size());
            s.inEnd = n == 0;
            s.zs.next_in = s.in.data();
            s.zs.avail_in = static_cast<uInt>(n);
        }
        if (s.memberEnd) {
            if (s.zs.avail_in == 0) return 0;
            // Another member follows, or bytes that are none (padding): those end the data.
            if (s.zs.next_in[0] != cGzipMagic[0]) return 0;
            // The reset keeps the input still waiting in the chunk, so the next member may start
            // in mid-chunk.
            inflateReset(&s.zs);
            s.memberEnd = false;
        }
        const int rc = inflate(&s.zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            s.memberEnd = true;
            continue;
        }
        if (rc == Z_BUF_ERROR && s.inEnd && s.zs.avail_in == 0)
            throw EInputError(fSource + ": the gzip data ends early (a cut-off file?)");
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw EInputError(fSource + ": the gzip data is corrupt" +
                              (s.zs.msg ? std::string(" (") + s.zs.msg + ")" : std::string()));
    }
    return room - s.zs.avail_out;
}

TPeekedSource::TPeekedSource(TByteSource& bytes, size_t peekBytes) : fBytes(bytes) {
    fHead.resize(peekBytes);
    size_t have = 0;
    while (have < peekBytes) {
        const size_t n = fBytes.Read(fHead.data() + have, peekBytes - have);
        if (n == 0) break;
        have += n;
    }
    fHead.resize(have);
}

size_t TPeekedSource::Read(char* buf, size_t size) {
    if (fPos < fHead.size()) {
        // With 8 bytes peeked, a request for 100 returns 8 and the next one reads the source.
        const size_t n = std::min(size, fHead.size() - fPos);
        std::memcpy(buf, fHead.data() + fPos, n);
        fPos += n;
        return n;
    }
    return fBytes.Read(buf, size);
}

} // namespace voralin::cli
