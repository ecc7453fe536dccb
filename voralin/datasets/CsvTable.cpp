#include "voralin/datasets/CsvTable.h"

#include "voralin/datasets/LineReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string_view>
#include <system_error>

namespace voralin {

namespace {

constexpr std::string_view cBlanks = " \t";
constexpr std::string_view cUtf8Bom = "\xEF\xBB\xBF";
constexpr const char* cNoHeaderLabelName = "label";

std::string_view Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(cBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(cBlanks);
    return s.substr(first, last - first + 1);
}

// Text from the file as a message shows it: control bytes become \xNN, so that a NUL does not
// cut the message short and escape sequences do not act on the user's terminal.
std::string Visible(std::string_view text) {
    std::string s;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte != 0x7f) {
            s += ch;
            continue;
        }
        constexpr char cHex[] = "0123456789abcdef";
        s += "\\x";
        s += cHex[byte >> 4];
        s += cHex[byte & 0xf];
    }
    return s;
}

// Where a message points: the source, and the line and column when one is to blame.
class TPlace {
public:
    explicit TPlace(const std::string& source) : fSource(source) {}

    [[noreturn]] void Fail(const std::string& what) const {
        throw EInputError(fSource + ": " + what);
    }
    [[noreturn]] void Fail(int64_t line, const std::string& what) const {
        throw EInputError(fSource + ", line " + std::to_string(line) + ": " + what);
    }
    [[noreturn]] void Fail(int64_t line, int32_t col, const std::string& colName,
                           const std::string& what) const {
        std::string where =
            fSource + ", line " + std::to_string(line) + ", column " + std::to_string(col + 1);
        if (!colName.empty()) where += " (" + Visible(colName) + ")";
        throw EInputError(where + ": " + what);
    }

private:
    const std::string& fSource;
};

// A quoted cell from line[start] (the opening quote) on; i ends after the closing quote.
std::string QuotedCell(std::string_view line, size_t start, size_t& i, int64_t lineNo, int32_t col,
                       const TPlace& place) {
    std::string cell;
    i = start + 1;
    for (;;) {
        if (i >= line.size()) place.Fail(lineNo, col, "", "a quoted cell has no closing quote");
        if (line[i] == '"') {
            if (i + 1 < line.size() && line[i + 1] == '"') {
                cell += '"';
                i += 2;
                continue;
            }
            ++i;
            return cell;
        }
        cell += line[i++];
    }
}

// Splits one line into trimmed, unquoted cells at delim (runs of blanks for
// cWhitespaceDelimiter).
std::vector<std::string> SplitCells(std::string_view line, char delim, int64_t lineNo,
                                    const TPlace& place) {
    std::vector<std::string> cells;
    const bool runs = delim == cWhitespaceDelimiter;
    // Blanks around cells, but never the delimiter itself: a tab between two tabs is no blank.
    const std::string_view blanks = delim == '\t' ? std::string_view(" ") : cBlanks;
    const auto col = [&cells] { return static_cast<int32_t>(cells.size()); };
    size_t pos = 0;
    for (;;) {
        const size_t start = line.find_first_not_of(blanks, pos);
        if (runs && start == std::string_view::npos) return cells;
        if (start != std::string_view::npos && line[start] == '"') {
            size_t i = 0;
            std::string cell = QuotedCell(line, start, i, lineNo, col(), place);
            const size_t next = line.find_first_not_of(blanks, i);
            if (next != std::string_view::npos && !runs && line[next] != delim)
                place.Fail(lineNo, col(), "", "text after the closing quote");
            if (runs && next == i && i < line.size())
                place.Fail(lineNo, col(), "", "text after the closing quote");
            cells.push_back(std::move(cell));
            if (next == std::string_view::npos) return cells;
            pos = runs ? next : next + 1;
        } else if (runs) {
            const size_t end = line.find_first_of(cBlanks, start);
            cells.emplace_back(
                line.substr(start, end == std::string_view::npos ? line.npos : end - start));
            if (end == std::string_view::npos) return cells;
            pos = end;
        } else {
            const size_t cut = line.find(delim, pos);
            cells.emplace_back(
                Trim(line.substr(pos, cut == std::string_view::npos ? line.npos : cut - pos)));
            if (cut == std::string_view::npos) return cells;
            pos = cut + 1;
        }
    }
}

// The separator of a table whose first line is line: a tab, else a comma, else blanks between
// cells (a single column reads the same either way).
char DetectDelimiter(std::string_view line) {
    if (line.find('\t') != std::string_view::npos) return '\t';
    if (line.find(',') != std::string_view::npos) return ',';
    return Trim(line).find_first_of(cBlanks) != std::string_view::npos ? cWhitespaceDelimiter : ',';
}

enum TNumberParse : uint8_t { npOK, npNotNumber, npNotFinite, npOutOfRange };

// The correctly rounded value of a number from_chars finds out of range: strtod in the "C"
// locale rounds below the smallest subnormal to 0 and above the largest double to infinity.
double RoundedOutOfRange(std::string_view text) {
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    const std::string copy(text);
    return cLocale != locale_t(0) ? strtod_l(copy.c_str(), nullptr, cLocale)
                                  : std::strtod(copy.c_str(), nullptr);
}

TNumberParse ParseNumber(std::string_view text, double& value) {
    // from_chars takes no leading plus sign, people write one.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    if (text.empty()) return npNotNumber;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ptr != end) return npNotNumber;
    if (ec == std::errc::result_out_of_range) {
        // Too small is not wrong: such a number is as near to 0 as a double can tell.
        value = RoundedOutOfRange(text);
        return std::isinf(value) ? npOutOfRange : npOK;
    }
    if (ec != std::errc()) return npNotNumber;
    return std::isfinite(value) ? npOK : npNotFinite;
}

bool IsNumber(const std::string& text) {
    double v;
    const TNumberParse r = ParseNumber(text, v);
    return r != npNotNumber;
}

std::optional<int32_t> ParseIndex(const std::string& text) {
    int32_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ptr != end || ec != std::errc()) return std::nullopt;
    return v;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : ", ") + Visible(n);
    return s;
}

// The label column of the first line's cells (-1 for none) and whether that line is a header.
struct TLayout {
    int32_t labelCol = -1;
    bool header = false;
};

// Columns left out of the table altogether, one flag per cell of the first line.
using TIgnored = std::vector<bool>;

bool HasTextOutside(const std::vector<std::string>& cells, int32_t labelCol,
                    const TIgnored& ignored) {
    for (size_t c = 0; c < cells.size(); ++c)
        if (static_cast<int32_t>(c) != labelCol && !ignored[c] && !cells[c].empty() &&
            !IsNumber(cells[c]))
            return true;
    return false;
}

// The columns --ignore-columns names: by header name, or by number from 1.
TIgnored FindIgnored(const std::vector<std::string>& first, const std::vector<std::string>& wanted,
                     const TPlace& place) {
    const auto nCols = static_cast<int32_t>(first.size());
    TIgnored ignored(first.size(), false);
    for (const std::string& column : wanted) {
        const auto named = std::find(first.begin(), first.end(), column);
        if (named != first.end() && !IsNumber(column)) {
            ignored[static_cast<size_t>(named - first.begin())] = true;
            continue;
        }
        const std::optional<int32_t> index = ParseIndex(column);
        if (index && *index >= 1 && *index <= nCols) {
            ignored[static_cast<size_t>(*index - 1)] = true;
            continue;
        }
        if (index)
            place.Fail("--ignore-columns: column " + column +
                       " does not exist: the columns are 1 to " + std::to_string(nCols));
        place.Fail("--ignore-columns: no column named \"" + column + "\"; the first line holds " +
                   JoinNames(first));
    }
    return ignored;
}

TLayout FindLayout(const std::vector<std::string>& first, const std::string& labelColumn,
                   const TIgnored& ignored, const TPlace& place) {
    TLayout layout;
    const auto nCols = static_cast<int32_t>(first.size());
    const auto HasTextOutside = [&](const std::vector<std::string>& cells, int32_t col) {
        return voralin::HasTextOutside(cells, col, ignored);
    };
    if (labelColumn.empty()) {
        layout.header = HasTextOutside(first, -1);
        return layout;
    }
    // A cell spelt like the option names the column when the first line is a header. A name
    // that reads as a number wins over the column of that number when the line is a header
    // either way (text outside both columns), or when no column has that number.
    const std::optional<int32_t> index = ParseIndex(labelColumn);
    const bool indexExists = index && *index >= 1 && *index <= nCols;
    const bool headerByIndex = indexExists && HasTextOutside(first, *index - 1);
    for (int32_t c = 0; c < nCols; ++c) {
        if (first[c] != labelColumn) continue;
        if (!IsNumber(first[c]) || (HasTextOutside(first, c) && (headerByIndex || !indexExists))) {
            layout.labelCol = c;
            layout.header = true;
            return layout;
        }
    }
    if (index) {
        if (*index < 1 || *index > nCols)
            place.Fail("label column " + labelColumn + " does not exist: the columns are 1 to " +
                       std::to_string(nCols));
        layout.labelCol = *index - 1;
        layout.header = HasTextOutside(first, layout.labelCol);
        return layout;
    }
    const bool allText = std::none_of(first.begin(), first.end(), IsNumber);
    if (allText)
        place.Fail("no column named \"" + labelColumn + "\"; the columns are " + JoinNames(first));
    place.Fail("no column named \"" + labelColumn +
               "\": the table has no header line (give the column's number instead)");
}

// A cell as messages show it: quoted, long ones cut.
std::string Shown(const std::string& cell) {
    constexpr size_t cMaxShown = 40;
    const bool cut = cell.size() > cMaxShown;
    std::string s = "\"";
    s += Visible(std::string_view(cell).substr(0, cMaxShown));
    s += cut ? "...\"" : "\"";
    return s;
}

// Text in the first data row, with no label column given, is most likely a column of labels.
std::string NotANumber(const std::string& cell, bool mayBeLabels, const std::string& colName,
                       int32_t col) {
    if (cell.empty()) return "empty cell";
    std::string what = Shown(cell) + " is not a number";
    // A name with control bytes cannot be typed back: its number can.
    const bool byName = !colName.empty() && Visible(colName) == colName;
    if (mayBeLabels)
        what +=
            " (labels? give --label-column " + (byName ? colName : std::to_string(col + 1)) + ")";
    return what;
}

bool AllEqual(const std::vector<double>& values) {
    for (double v : values)
        if (v != values.front()) return false;
    return true;
}

std::string ShortNumber(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The columns whose cell in the first data row is text join the ignored ones; the names and
// the count of the numeric columns follow.
void LeaveOutTextColumns(const std::vector<std::string>& row, const std::vector<std::string>& first,
                         const TLayout& layout, TIgnored& ignored, TCsvTable& table,
                         const TPlace& place) {
    for (size_t c = 0; c < row.size() && c < ignored.size(); ++c)
        if (static_cast<int32_t>(c) != layout.labelCol && !row[c].empty() && !IsNumber(row[c]))
            ignored[c] = true;
    table.ColumnNames.clear();
    for (size_t c = 0; c < first.size(); ++c)
        if (static_cast<int32_t>(c) != layout.labelCol && !ignored[c])
            table.ColumnNames.push_back(layout.header ? first[c] : std::string());
    table.Cols = static_cast<int32_t>(table.ColumnNames.size());
    if (table.Cols == 0) place.Fail("no column of numbers");
}

} // namespace

TCsvTable ReadCsv(TLineReader& lines, const std::string& source, const TCsvOptions& options,
                  const TRowCheck& rowCheck) {
    const TPlace place(source);
    TCsvTable table;
    TLayout layout;
    TIgnored ignored;
    std::vector<std::string> firstCells;
    int32_t nCells = 0;
    int64_t firstLineNo = 0;
    int64_t labelBytes = 0;
    std::string line;
    while (lines.Next(line)) {
        const int64_t lineNo = lines.LineNo();
        std::string_view text = line;
        if (lineNo == 1 && text.starts_with(cUtf8Bom)) text.remove_prefix(cUtf8Bom.size());
        if (Trim(text).empty()) continue;

        if (firstLineNo == 0)
            table.Delimiter = options.Delimiter != 0 ? options.Delimiter : DetectDelimiter(text);
        std::vector<std::string> cells = SplitCells(text, table.Delimiter, lineNo, place);
        if (firstLineNo == 0) {
            firstLineNo = lineNo;
            nCells = static_cast<int32_t>(cells.size());
            firstCells = cells;
            ignored = FindIgnored(cells, options.IgnoreColumns, place);
            layout = FindLayout(cells, options.LabelColumn, ignored, place);
            if (layout.labelCol >= 0 && ignored[static_cast<size_t>(layout.labelCol)])
                place.Fail("column " + std::to_string(layout.labelCol + 1) +
                           " is the label column and ignored: give it to one option only");
            table.HasHeader = layout.header;
            table.HasLabels = layout.labelCol >= 0;
            const auto numIgnored =
                static_cast<int32_t>(std::count(ignored.begin(), ignored.end(), true));
            table.Cols = nCells - (table.HasLabels ? 1 : 0) - numIgnored;
            if (table.Cols == 0)
                place.Fail(numIgnored > 0
                               ? "no numeric column besides the label and ignored columns"
                               : "no numeric column besides the label column");
            for (int32_t c = 0; c < nCells; ++c) {
                if (c == layout.labelCol)
                    table.LabelName = layout.header ? cells[c] : cNoHeaderLabelName;
                else if (!ignored[static_cast<size_t>(c)])
                    table.ColumnNames.push_back(layout.header ? cells[c] : std::string());
            }
            if (layout.header) continue;
        }
        if (static_cast<int32_t>(cells.size()) != nCells)
            place.Fail(lineNo, std::to_string(cells.size()) + " columns where line " +
                                   std::to_string(firstLineNo) + " has " + std::to_string(nCells));
        if (table.Rows == 0 && options.LeaveOutTextColumns)
            LeaveOutTextColumns(cells, firstCells, layout, ignored, table, place);
        if (rowCheck) rowCheck(static_cast<int64_t>(table.Rows) + 1, table.Cols, labelBytes);

        int32_t numCol = 0;
        for (int32_t c = 0; c < nCells; ++c) {
            if (ignored[static_cast<size_t>(c)]) continue;
            if (c == layout.labelCol) {
                labelBytes += static_cast<int64_t>(sizeof(std::string) + cells[c].capacity());
                table.Labels.push_back(std::move(cells[c]));
                continue;
            }
            double v = 0.0;
            const std::string& name = table.ColumnNames[numCol++];
            switch (ParseNumber(cells[c], v)) {
            case npOK:
                break;
            case npNotNumber:
                place.Fail(lineNo, c, name,
                           NotANumber(cells[c], table.Rows == 0 && !table.HasLabels, name, c));
            case npNotFinite:
                place.Fail(lineNo, c, name, Shown(cells[c]) + " is not a finite number");
            case npOutOfRange:
                place.Fail(lineNo, c, name, Shown(cells[c]) + " is out of the range of double");
            }
            table.Values.push_back(v);
        }
        ++table.Rows;
    }
    if (firstLineNo == 0) place.Fail("the table is empty");
    if (table.Rows < 2)
        place.Fail("t-SNE needs at least two data rows, the table has " +
                   std::to_string(table.Rows));
    if (AllEqual(table.Values))
        place.Fail("every value is " + ShortNumber(table.Values.front()) +
                   "; t-SNE needs values that differ");
    return table;
}

TCsvTable ReadCsvText(const std::string& text, const std::string& source,
                      const std::string& labelColumn) {
    TTextSource bytes(text);
    TLineReader lines(bytes, source);
    TCsvOptions options;
    options.LabelColumn = labelColumn;
    return ReadCsv(lines, source, options);
}

std::string CsvCell(const std::string& text) {
    // A CR or LF unquoted would end the row for any reader.
    const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                       (!text.empty() && (cBlanks.find(text.front()) != std::string_view::npos ||
                                          cBlanks.find(text.back()) != std::string_view::npos));
    if (!quote) return text;
    std::string s = "\"";
    for (char ch : text) {
        if (ch == '"') s += '"';
        s += ch;
    }
    return s + '"';
}

} // namespace voralin
