/*
 * Turns a .npy byte stream into a row-major matrix of doubles in one forward pass. The lead bytes
 * give the format version and so the width of the header's length field; the header's dictionary
 * then yields element type, element order and shape as text, which is checked before memory for
 * the values is taken. The values follow in chunks, each value being converted, tested for
 * finiteness and put in its place. Refusals made here are EInputErrors that start with the
 * source's name, and no partial array is returned.
 */
#include "cli/NpyArray.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "cli/MemoryEstimate.h"

namespace voralin::cli {

namespace {

// Headers are short dictionaries; anything longer is no .npy file of ours.
constexpr uint32_t cMaxHeaderBytes = 1 << 16;
// Counted in values, not bytes: 65536 of them take 512 KiB as float64 and 256 KiB as float32.
constexpr size_t cDataChunk = size_t{1} << 16;

// Adds the source's name to messages and full-length reads to a byte source. It keeps references,
// so both constructor arguments must outlive it.
class TNpyReader {
public:
    TNpyReader(TByteSource& bytes, const std::string& source) : fBytes(bytes), fSource(source) {}

    [[noreturn]] void Fail(const std::string& what) const {
        throw EInputError(fSource + ": " + what);
    }

    // Exactly n bytes, or the message that the file ends early.
    void ReadExactly(char* buf, size_t n, const char* what) {
        size_t have = 0;
        // Read may return less than asked, on a pipe for instance, so the loop goes on until n
        // bytes are there; an n of 0 reads nothing.
        while (have < n) {
            const size_t got = fBytes.Read(buf + have, n - have);
            if (got == 0) Fail(std::string("the .npy file ends inside its ") + what);
            have += got;
        }
    }

private:
    TByteSource& fBytes;
    const std::string& fSource;
};

// The text after 'key': in the header dictionary, up to the next ',' or '}' at depth 0.
std::optional<std::string_view> ValueOf(std::string_view header, std::string_view key) {
    for (const char quote : {'\'', '"'}) {
        std::string quoted(1, quote);
        quoted.append(key);
        quoted += quote;
        size_t at = header.find(quoted);
        if (at == std::string_view::npos) continue;
        at = header.find(':', at + quoted.size());
        if (at == std::string_view::npos) return std::nullopt;
        size_t end = at + 1;
        // Depth keeps the comma inside a tuple from ending the value: in "{'shape': (150, 4), }"
        // the scan passes the first comma at depth 1 and stops at the one behind the bracket,
        // leaving "(150, 4)".
        int depth = 0;
        for (; end < header.size(); ++end) {
            const char ch = header[end];
            if (ch == '(' || ch == '[') ++depth;
            if (ch == ')' || ch == ']') --depth;
            if (depth == 0 && (ch == ',' || ch == '}')) break;
        }
        std::string_view v = header.substr(at + 1, end - at - 1);
        while (!v.empty() && v.front() == ' ')
            v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ')
            v.remove_suffix(1);
        // A view into header, valid only while that string lives unchanged.
        return v;
    }
    return std::nullopt;
}

// "(150, 4)", "(150,)", "()" into its numbers.
std::optional<std::vector<int64_t>> ParseShape(std::string_view v) {
    if (v.size() < 2 || v.front() != '(' || v.back() != ')') return std::nullopt;
    v = v.substr(1, v.size() - 2);
    std::vector<int64_t> dims;
    while (!v.empty()) {
        // Commas and blanks are skipped ahead of each number, so the trailing comma of "(150,)"
        // adds no dimension.
        while (!v.empty() && (v.front() == ' ' || v.front() == ','))
            v.remove_prefix(1);
        if (v.empty()) break;
        int64_t d = 0;
        const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
        if (ec != std::errc() || d < 0) return std::nullopt;
        dims.push_back(d);
        v.remove_prefix(static_cast<size_t>(ptr - v.data()));
    }
    return dims;
}

} // namespace

TNpyArray ReadNpy(TByteSource& bytes, const std::string& source, const TRowCheck& rowCheck) {
    TNpyReader in(bytes, source);
    char lead[8];
    in.ReadExactly(lead, sizeof lead, "header");
    if (std::string_view(lead, cNpyMagic.size()) != cNpyMagic) in.Fail("not a .npy file");
    const auto major = static_cast<unsigned char>(lead[6]);
    uint32_t headerLen = 0;
    if (major == 1) {
        unsigned char len[2];
        in.ReadExactly(reinterpret_cast<char*>(len), 2, "header");
        // The length is little endian on any machine: bytes 0x76 0x00 give 118.
        headerLen = len[0] | (len[1] << 8);
    } else if (major == 2 || major == 3) {
        unsigned char len[4];
        in.ReadExactly(reinterpret_cast<char*>(len), 4, "header");
        headerLen = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<uint32_t>(len[3]) << 24);
    } else {
        in.Fail(".npy format version " + std::to_string(major) + " is not known (1 to 3 are)");
    }
    if (headerLen > cMaxHeaderBytes) in.Fail("the .npy header is implausibly long");
    std::string header(headerLen, '\0');
    in.ReadExactly(header.data(), header.size(), "header");

    const std::optional<std::string_view> descr = ValueOf(header, "descr");
    const std::optional<std::string_view> order = ValueOf(header, "fortran_order");
    const std::optional<std::string_view> shapeText = ValueOf(header, "shape");
    if (!descr || !order || !shapeText)
        in.Fail("the .npy header lacks descr, fortran_order or shape");
    // The quotes go from '<f8', which leaves the three characters tested next: byte order, kind
    // and size in bytes.
    std::string type(*descr);
    type.erase(
        std::remove_if(type.begin(), type.end(), [](char c) { return c == '\'' || c == '"'; }),
        type.end());
    // '<' little endian, '>' big endian, '=' native; one byte types have '|'.
    if (type.size() != 3 || (type[1] != 'f') || (type[2] != '8' && type[2] != '4') ||
        (type[0] != '<' && type[0] != '>' && type[0] != '='))
        in.Fail("the .npy array holds " + type +
                " elements; float64 (<f8) and float32 (<f4) are "
                "read");
    const size_t elemBytes = type[2] == '8' ? 8 : 4;
    // On a little-endian machine '<' gives false and '>' true; on a big-endian one it is the other
    // way round.
    const bool swap =
        (type[0] == '>') != (std::endian::native == std::endian::big) && type[0] != '=';
    // Anything but the exact word True counts as row-major.
    const bool fortran = *order == "True";
    const std::optional<std::vector<int64_t>> shape = ParseShape(*shapeText);
    if (!shape || shape->empty() || shape->size() > 2)
        in.Fail("the .npy array has shape " + std::string(*shapeText) +
                ": one example per row of a one- or two-dimensional array is read");
    const int64_t rows = (*shape)[0];
    const int64_t cols = shape->size() == 2 ? (*shape)[1] : 1;
    if (cols < 1) in.Fail("the .npy array has no columns");
    if (rows < 2)
        in.Fail("t-SNE needs at least two data rows, the array has " + std::to_string(rows));
    if (rows > INT32_MAX || cols > INT32_MAX) in.Fail("the .npy array is too large");
    // Comes before the allocation below, so the check can refuse an array too large to hold.
    if (rowCheck) rowCheck(rows, static_cast<int32_t>(cols), 0);

    TNpyArray a;
    a.Rows = static_cast<int32_t>(rows);
    a.Cols = static_cast<int32_t>(cols);
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    a.Values.resize(count);
    std::vector<char> chunk(cDataChunk * elemBytes);
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(cDataChunk, count - done);
        in.ReadExactly(chunk.data(), n * elemBytes, "values");
        for (size_t i = 0; i < n; ++i) {
            char* p = chunk.data() + i * elemBytes;
            // Reversed in place within the chunk, which the next read overwrites.
            if (swap) std::reverse(p, p + elemBytes);
            double v = 0.0;
            if (elemBytes == 8) {
                std::memcpy(&v, p, 8);
            } else {
                float f = 0.0f;
                std::memcpy(&f, p, 4);
                v = f;
            }
            // Column-major files hold column after column.
            const size_t k = done + i;
            // With 3 rows and 2 columns, k = 4 in a column-major file gives (4 % 3) * 2 + 4 / 3 =
            // 3, the second row's second column.
            const size_t at = fortran
                                  ? (k % static_cast<size_t>(rows)) * static_cast<size_t>(cols) +
                                        k / static_cast<size_t>(rows)
                                  : k;
            if (!std::isfinite(v))
                in.Fail("row " + std::to_string(at / static_cast<size_t>(cols) + 1) + ", column " +
                        std::to_string(at % static_cast<size_t>(cols) + 1) +
                        ": a value that is not a finite number");
            a.Values[at] = v;
        }
        done += n;
    }
    // Values[0] exists, as at least two rows and one column were required above.
    if (std::all_of(a.Values.begin(), a.Values.end(), [&](double v) { return v == a.Values[0]; }))
        in.Fail("every value is the same; t-SNE needs values that differ");
    return a;
}

} // namespace voralin::cli
