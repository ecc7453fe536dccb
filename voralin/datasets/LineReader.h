// The records of a text table, one at a time: a line, or several when a quoted cell holds line
// breaks. A record longer than the limit is refused with a message that names the limit, so
// that input without line breaks (a binary file, /dev/zero) cannot take all memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "voralin/datasets/ByteSource.h"

namespace voralin {

// Reads one record after the other from a byte source.
class TLineReader {
public:
    // The longest record read.
    static constexpr size_t cMaxRecordBytes = size_t{16} << 20;

    // source names the input in messages.
    TLineReader(TByteSource& bytes, std::string source, size_t maxRecord = cMaxRecordBytes);

    // The next record without its final line break (and a CR before it); false at the end.
    // Line breaks inside double quotes belong to the record. Throws EInputError when a record
    // exceeds the limit.
    bool Next(std::string& record);
    // Line number of the record's first line (from 1).
    int64_t LineNo() const noexcept { return fLineNo; }

private:
    // Appends up to the next '\n' (consumed, not appended); false when the input ended first.
    bool AppendLine(std::string& record);
    bool Fill();

    TByteSource& fBytes;
    std::string fSource;
    size_t fMaxRecord;
    std::string fBuf;
    size_t fPos = 0;
    bool fEnd = false;
    int64_t fLineNo = 0;
    int64_t fNextLineNo = 1;
};

} // namespace voralin
