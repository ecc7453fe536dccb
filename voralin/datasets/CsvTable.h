// Reading a numeric CSV table: one example per line, comma separated, an optional header line
// and an optional label column that is carried along as text.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace voralin {

class TLineReader;

// A table that cannot be used; the message names the source, and the line and column where one
// is to blame.
class EInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Cells separated by runs of spaces and tabs, as in a whitespace-aligned table.
inline constexpr char cWhitespaceDelimiter = ' ';

// How to read a table.
struct TCsvOptions {
    // Empty, a header name or a 1-based column index (a name wins when the header has a cell
    // spelt that way).
    std::string LabelColumn;
    // Columns left out altogether (identifiers, free text), each a name or number as above.
    std::vector<std::string> IgnoreColumns;
    // 0: found from the first line (a tab, else a comma, else blanks between cells); else ',',
    // '\t', ';', cWhitespaceDelimiter or another single character.
    char Delimiter = 0;
    // Columns whose cell in the first data row is text are left out as if ignored: for a
    // reader that wants the numbers only and has no label column to name.
    bool LeaveOutTextColumns = false;
};

// A table as read: its numbers row by row, the header's names and the label column's texts.
struct TCsvTable {
    bool HasHeader = false;
    // The cell separator used.
    char Delimiter = ',';
    // Names of the numeric columns from the header (empty names without one), in file order.
    std::vector<std::string> ColumnNames;
    int32_t Rows = 0;
    int32_t Cols = 0;
    // Rows x Cols, row-major.
    std::vector<double> Values;
    bool HasLabels = false;
    // The label column's header name, or "label" without a header.
    std::string LabelName;
    std::vector<std::string> Labels;
};

// Called before each data row is stored, with the number of rows including that one, the
// number of numeric columns and the bytes the labels kept so far take; throws to refuse the
// input (a row or memory limit, for instance).
using TRowCheck = std::function<void(int64_t rows, int32_t cols, int64_t labelBytes)>;

// Reads the whole table. source names the input in messages. The first line is a header when
// one of its cells outside the label and ignored columns is not a number.
// Blank lines are skipped; cells may be double-quoted ("" inside stands for one quote, line
// breaks inside belong to the cell) and are trimmed of spaces and tabs. Numbers too small for
// a double read as the nearest one (0 or a subnormal). Refused: an empty table, ragged rows,
// cells that are no finite double, fewer than two rows, no numeric column, all values equal,
// an unknown label column.
TCsvTable ReadCsv(TLineReader& lines, const std::string& source, const TCsvOptions& options,
                  const TRowCheck& rowCheck = {});
// The same from text in memory.
TCsvTable ReadCsvText(const std::string& text, const std::string& source,
                      const std::string& labelColumn);

// One CSV cell: the text itself, or quoted when it holds a comma, a quote, a line break (CR or
// LF) or outer blanks.
std::string CsvCell(const std::string& text);

} // namespace voralin
