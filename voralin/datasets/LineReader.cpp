#include "voralin/datasets/LineReader.h"

#include <algorithm>

#include "voralin/datasets/CsvTable.h"

namespace voralin {

namespace {

constexpr size_t cChunkBytes = size_t{64} << 10;

// "16 MiB" for whole mebibytes, "10 bytes" otherwise.
std::string SizeText(size_t bytes) {
    constexpr size_t cMiB = size_t{1} << 20;
    if (bytes >= cMiB && bytes % cMiB == 0) return std::to_string(bytes / cMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Whether text leaves a double-quoted cell open: quotes come in pairs outside and inside
// cells ("" stands for one quote), so an odd count means the line break is part of a cell.
bool OpensQuote(const std::string& text, size_t from, bool open) {
    return (std::count(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), '"') % 2 ==
            1) != open;
}

} // namespace

TLineReader::TLineReader(TByteSource& bytes, std::string source, size_t maxRecord)
    : fBytes(bytes), fSource(std::move(source)), fMaxRecord(maxRecord) {}

bool TLineReader::Fill() {
    if (fEnd) return false;
    fBuf.erase(0, fPos);
    fPos = 0;
    const size_t old = fBuf.size();
    fBuf.resize(old + cChunkBytes);
    const size_t n = fBytes.Read(fBuf.data() + old, cChunkBytes);
    fBuf.resize(old + n);
    if (n == 0) fEnd = true;
    return n > 0;
}

bool TLineReader::AppendLine(std::string& record) {
    for (;;) {
        const size_t nl = fBuf.find('\n', fPos);
        const size_t end = nl == std::string::npos ? fBuf.size() : nl;
        if (record.size() + (end - fPos) > fMaxRecord)
            throw EInputError(fSource + ", line " + std::to_string(fLineNo) +
                              ": a line longer than " + SizeText(fMaxRecord) +
                              " (is this a text table?)");
        record.append(fBuf, fPos, end - fPos);
        fPos = end;
        if (nl != std::string::npos) {
            ++fPos;
            ++fNextLineNo;
            return true;
        }
        if (!Fill()) return false;
    }
}

bool TLineReader::Next(std::string& record) {
    record.clear();
    if (fPos >= fBuf.size() && !Fill()) return false;
    fLineNo = fNextLineNo;
    bool open = false;
    size_t scanned = 0;
    for (;;) {
        const bool more = AppendLine(record);
        open = OpensQuote(record, scanned, open);
        if (!open || !more) break;
        // The line break belongs to the quoted cell.
        record += '\n';
        scanned = record.size();
    }
    if (record.ends_with('\r')) record.pop_back();
    return true;
}

} // namespace voralin
