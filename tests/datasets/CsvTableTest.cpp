/*
 * Runs literal table texts through the CSV reader and compares either the parsed table or the
 * whole text of the error it throws. Most cases go through one helper that stacks a text source, a
 * line reader and the options; the tests for the line length limit and for text columns build that
 * stack themselves because they need settings the helper does not offer. Refusals are compared by
 * their full message, so any change of wording in the reader has to be repeated here. The last
 * test covers the opposite direction, quoting a cell for output.
 */
#include "voralin/datasets/CsvTable.h"

#include <cmath>
#include <gtest/gtest.h>

#include "voralin/datasets/LineReader.h"

namespace voralin {
namespace {

// An empty label means no label column, and delimiter 0 leaves the choice of separator to the
// reader. The name "data.csv" goes to the line reader as well as to ReadCsv, and every expected
// message starts with it.
TCsvTable Read(const std::string& text, const std::string& label = "", const TRowCheck& check = {},
               std::vector<std::string> ignore = {}, char delimiter = 0) {
    TTextSource bytes(text);
    TLineReader lines(bytes, "data.csv");
    TCsvOptions options;
    options.LabelColumn = label;
    options.IgnoreColumns = std::move(ignore);
    options.Delimiter = delimiter;
    return ReadCsv(lines, "data.csv", options, check);
}

// The name becomes part of the test's name, so it must be unique and consist of letters, digits or
// underscores. An empty label asks for no label column.
struct TBadCase {
    const char* name;
    const char* text;
    const char* label;
    const char* message;
};

class CsvRefusal : public ::testing::TestWithParam<TBadCase> {};

// Every refusal names the source, and line and column where one is to blame.
TEST_P(CsvRefusal, NamesFileLineAndColumn) {
    const TBadCase& c = GetParam();
    try {
        Read(c.text, c.label);
        // FAIL returns from the test body and is no EInputError, so an accepted table is not
        // mistaken for a refusal.
        FAIL() << "accepted";
    } catch (const EInputError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

const TBadCase cBadCases[] = {
    {"Empty", "", "", "data.csv: the table is empty"},
    {"OnlyBlankLines", "\n  \n\r\n", "", "data.csv: the table is empty"},
    {"HeaderOnly", "a,b\n", "", "data.csv: t-SNE needs at least two data rows, the table has 0"},
    {"OneRow", "a,b\n1,2\n", "", "data.csv: t-SNE needs at least two data rows, the table has 1"},
    {"Ragged", "a,b,c\n1,2,3\n4,5\n", "", "data.csv, line 3: 2 columns where line 1 has 3"},
    {"NotANumber", "x,y\n1,2\n3,abc\n", "",
     "data.csv, line 3, column 2 (y): \"abc\" is not a number"},
    {"NotANumberNoHeader", "1,2\n3,4x\n", "", "data.csv, line 2, column 2: \"4x\" is not a number"},
    {"TextInTheFirstRow", "x,kind\n1,a\n3,b\n", "",
     "data.csv, line 2, column 2 (kind): \"a\" is not a number (labels? give --label-column kind)"},
    {"EmptyCell", "x,y\n1,\n3,4\n", "", "data.csv, line 2, column 2 (y): empty cell"},
    {"NaN", "1,2\nnan,4\n", "", "data.csv, line 2, column 1: \"nan\" is not a finite number"},
    {"Infinity", "x,y\n1,2\n3,-inf\n", "",
     "data.csv, line 3, column 2 (y): \"-inf\" is not a finite number"},
    {"Overflow", "1,2\n3,1e999\n", "",
     "data.csv, line 2, column 2: \"1e999\" is out of the range of double"},
    {"Constant", "x,y\n2.5,2.5\n2.5,2.5\n", "",
     "data.csv: every value is 2.5; t-SNE needs values that differ"},
    {"UnknownLabelName", "x,y,kind\n1,2,a\n3,4,b\n", "class",
     "data.csv: no column named \"class\"; the columns are x, y, kind"},
    {"LabelNameWithoutHeader", "1,2,a\n3,4,b\n", "kind",
     "data.csv: no column named \"kind\": the table has no header line (give the column's number "
     "instead)"},
    {"LabelIndexTooLarge", "1,2,a\n3,4,b\n", "4",
     "data.csv: label column 4 does not exist: the columns are 1 to 3"},
    {"OnlyLabelColumn", "kind\na\nb\n", "kind",
     "data.csv: no numeric column besides the label column"},
    {"UnclosedQuote", "x,y\n1,\"2\n", "",
     "data.csv, line 2, column 2: a quoted cell has no closing quote"},
    {"TextAfterQuote", "x,y\n1,\"2\"3\n", "",
     "data.csv, line 2, column 2: text after the closing quote"},
    {"LinesCountBreaksInsideQuotes", "x,k\n1,\"a\r\nb\"\nz,c\n", "k",
     "data.csv, line 4, column 1 (x): \"z\" is not a number"},
};

// The generator turns each case's name into the test's suffix, so a failure shows as
// Table/CsvRefusal.NamesFileLineAndColumn/Ragged instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Table, CsvRefusal, ::testing::ValuesIn(cBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Binary junk in a header or cell reaches the message as visible escapes: a NUL would cut the
// message short, and terminal control sequences would act on the user's terminal.
TEST(CsvTable, ControlBytesInMessagesAreEscaped) {
    // The length is given because construction from a plain literal would stop at the first NUL,
    // after five bytes. It must follow every edit of the text: 9 bytes of header line, 4 of the
    // first row and 5 of the second make 18.
    const std::string text("x\x1b[2J\0,y\n1,2\nq\a,4\n", 18);
    try {
        Read(text);
        FAIL() << "accepted";
    } catch (const EInputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "data.csv, line 3, column 1 (x\\x1b[2J\\x00): \"q\\x07\" is not a number");
    }
    try {
        Read(std::string("a\0,b\n1,2\n3,4\n", 13), "kind");
        FAIL() << "accepted";
    } catch (const EInputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "data.csv: no column named \"kind\"; the columns are a\\x00, b");
    }
    try {
        Read(std::string("a\0,b\nz,1\n", 10));
        FAIL() << "accepted";
    } catch (const EInputError& e) {
        // The hint offers the column's number instead of its name here, since a name holding a NUL
        // cannot be passed on a command line.
        EXPECT_EQ(std::string(e.what()),
                  "data.csv, line 2, column 1 (a\\x00): \"z\" is not a number "
                  "(labels? give --label-column 1)");
    }
}

TEST(CsvTable, HeaderIsDetectedAndValuesKeepTheirRows) {
    // One input gathers what the reader has to tolerate: a UTF-8 byte order mark that must not
    // stick to "height", blanks around cells, CRLF line ends, a blank line between rows, a leading
    // plus sign, an exponent and a quoted number.
    const TCsvTable t = Read("\xEF\xBB\xBFheight, weight\r\n1.5, +2\r\n\r\n-3e-2,\"4\"\r\n");
    EXPECT_TRUE(t.HasHeader);
    EXPECT_EQ(t.ColumnNames, (std::vector<std::string>{"height", "weight"}));
    ASSERT_EQ(t.Rows, 2);
    ASSERT_EQ(t.Cols, 2);
    // Values lie row by row: the first two belong to the row 1.5, 2 and the next two to the row
    // -0.03, 4.
    EXPECT_EQ(t.Values, (std::vector<double>{1.5, 2.0, -0.03, 4.0}));
    EXPECT_FALSE(t.HasLabels);
}

TEST(CsvTable, NumericFirstLineIsData) {
    const TCsvTable t = Read("1,2\n3,4\n");
    EXPECT_FALSE(t.HasHeader);
    EXPECT_EQ(t.Rows, 2);
    EXPECT_EQ(t.Values.front(), 1.0);
}

// The label column is text in every row; it neither makes the first line a header nor counts
// as a feature.
TEST(CsvTable, LabelColumnByNameOrIndex) {
    // The comma inside the quotes belongs to the label and does not split the cell. With the label
    // taken out, the features of each row close up, which leaves 1, 2 and 3, 4.
    const TCsvTable byName = Read("x,kind,y\n1,\"setosa, small\",2\n3,virginica,4\n", "kind");
    EXPECT_TRUE(byName.HasLabels);
    EXPECT_EQ(byName.LabelName, "kind");
    EXPECT_EQ(byName.Labels, (std::vector<std::string>{"setosa, small", "virginica"}));
    EXPECT_EQ(byName.Values, (std::vector<double>{1, 2, 3, 4}));

    // Column numbers count from 1, so "2" is the column of a and b. That text does not make the
    // first line a header, and without a header the label's name falls back to "label". Cols
    // counts features only: three columns less the label give 2.
    const TCsvTable byIndex = Read("1,a,2\n3,b,4\n", "2");
    EXPECT_FALSE(byIndex.HasHeader);
    EXPECT_EQ(byIndex.LabelName, "label");
    EXPECT_EQ(byIndex.Labels, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(byIndex.Cols, 2);
    EXPECT_EQ(byIndex.Rows, 2);

    // A header column named "2" is that column, not the second one.
    const TCsvTable nameOverNumber = Read("2,a,b\nx,1,3\ny,4,6\n", "2");
    EXPECT_TRUE(nameOverNumber.HasHeader);
    EXPECT_EQ(nameOverNumber.LabelName, "2");
    // Taking "2" as a number would have selected column "a" and given the labels 1 and 4.
    EXPECT_EQ(nameOverNumber.Labels, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(nameOverNumber.ColumnNames, (std::vector<std::string>{"a", "b"}));

    // Quoted labels may hold line breaks.
    const TCsvTable multiLine = Read("x,kind\n1,\"two\nlines\"\n2,\"crlf\r\n\"\r\n", "kind");
    // A CRLF inside the quotes is kept byte for byte, while the one after the closing quote ends
    // the record.
    EXPECT_EQ(multiLine.Labels, (std::vector<std::string>{"two\nlines", "crlf\r\n"}));
    EXPECT_EQ(multiLine.Values, (std::vector<double>{1, 2}));
}

// Below the smallest subnormal a number is as near to 0 as a double can tell: it reads as the
// correctly rounded value, sign included.
TEST(CsvTable, NumbersTooSmallForADoubleReadAsTheNearestOne) {
    // The numbers under test are in column x, at the even indices of Values. Unlike 1e999, which
    // is refused, they must all be accepted.
    const TCsvTable t = Read("x,y\n1e-400,1\n-1e-400,2\n4e-320,3\n");
    ASSERT_EQ(t.Values.size(), 6u);
    EXPECT_EQ(t.Values[0], 0.0);
    // The sign needs its own check because 0.0 and -0.0 compare equal.
    EXPECT_FALSE(std::signbit(t.Values[0]));
    EXPECT_EQ(t.Values[2], 0.0);
    EXPECT_TRUE(std::signbit(t.Values[2]));
    // 4e-320 lies below the smallest normal double, about 2.2e-308, but above the smallest
    // subnormal, about 4.9e-324, so it must not collapse to 0.
    EXPECT_EQ(t.Values[4], 4e-320);
}

// Input without line breaks cannot grow one line without bound: the limit is named.
TEST(CsvTable, RecordsLongerThanTheLimitAreRefused) {
    TTextSource bytes("a\n0123456789\n1234567890A\n");
    TLineReader lines(bytes, "data.csv", 10);
    try {
        ReadCsv(lines, "data.csv", TCsvOptions());
        FAIL() << "accepted";
    } catch (const EInputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "data.csv, line 3: a line longer than 10 bytes (is this a text table?)");
    }
}

// One table laid out four ways reads the same: comma separated, tab separated (a TSV file),
// aligned by blanks, or with a separator given.
TEST(CsvTable, CommaTabAndBlankSeparatedTablesReadAlike) {
    // A delimiter of 0 asks for detection, and used is what the table must report afterwards. In
    // the blanks layout a run of blanks or tabs is one separator and those at either end of a line
    // are dropped, so a label with a blank needs quotes. With tabs, "a b" is one cell without
    // quotes.
    const struct {
        const char* layout;
        const char* text;
        char delimiter;
        char used;
    } cases[] = {
        {"comma", "x,y,kind\n1.5,2,\"a b\"\n3,-4,c\n", 0, ','},
        {"tab", "x\ty\tkind\n1.5\t2\ta b\n 3 \t-4\tc\n", 0, '\t'},
        {"blanks", "  x    y  kind\n 1.5   2  \"a b\"\n   3\t-4  c  \n", 0, ' '},
        {"semicolon given", "x;y;kind\n1.5;2;a b\n3;-4;c\n", ';', ';'},
        {"blanks given", "x y kind\n1.5 2 \"a b\"\n3 -4 c\n", cWhitespaceDelimiter, ' '},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const TCsvTable t = Read(c.text, "kind", {}, {}, c.delimiter);
        EXPECT_EQ(t.Delimiter, c.used);
        EXPECT_EQ(t.ColumnNames, (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(t.Values, (std::vector<double>{1.5, 2, 3, -4}));
        EXPECT_EQ(t.Labels, (std::vector<std::string>{"a b", "c"}));
    }
    // An empty cell between two tabs is a cell, not a blank.
    try {
        Read("x\ty\tz\n1\t\t3\n4\t5\t6\n");
        FAIL() << "accepted";
    } catch (const EInputError& e) {
        EXPECT_EQ(std::string(e.what()), "data.csv, line 2, column 2 (y): empty cell");
    }
}

// Columns left out by name or number are neither features nor labels, and text in them makes
// no header.
TEST(CsvTable, IgnoredColumnsAreLeftOut) {
    // Names and numbers can be mixed in one list: "id" is column 1 and "3" is the note column,
    // which leaves x and y.
    const TCsvTable named = Read("id,x,note,y\nA1,1,alpha,2\nB2,3,beta,4\n", "", {}, {"id", "3"});
    EXPECT_TRUE(named.HasHeader);
    EXPECT_EQ(named.ColumnNames, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(named.Values, (std::vector<double>{1, 2, 3, 4}));

    // Text remains in columns 1 and 4 only, one ignored and the other the label, so the first line
    // still counts as data.
    const TCsvTable numbered = Read("A1,1,2,k\nB2,3,4,j\n", "4", {}, {"1"});
    EXPECT_FALSE(numbered.HasHeader);
    EXPECT_EQ(numbered.Values, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(numbered.Labels, (std::vector<std::string>{"k", "j"}));

    // Each list is tried on a table of three columns with "id" as its label. Ignoring x and y
    // therefore leaves no feature at all.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"nope"},
         "data.csv: --ignore-columns: no column named \"nope\"; the first line holds "
         "id, x, y"},
        {{"7"}, "data.csv: --ignore-columns: column 7 does not exist: the columns are 1 to 3"},
        {{"x", "y"}, "data.csv: no numeric column besides the label and ignored columns"},
    };
    for (const auto& [ignore, message] : refused) {
        try {
            Read("id,x,y\nA,1,2\nB,3,4\n", "id", {}, ignore);
            // ADD_FAILURE does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << message;
        } catch (const EInputError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    try {
        Read("id,x,y\nA,1,2\nB,3,4\n", "id", {}, {"id"});
        ADD_FAILURE() << "label column ignored";
    } catch (const EInputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "data.csv: column 1 is the label column and ignored: give it to one option only");
    }
}

// For a reader that wants the numbers only: columns with text in the first data row are left
// out, named or not; text in a column of numbers further down is still refused.
TEST(CsvTable, TextColumnsCanBeLeftOut) {
    // LeaveOutTextColumns cannot be set through Read, so this lambda builds its own options.
    const auto read = [](const char* text) {
        TTextSource bytes(text);
        TLineReader lines(bytes, "data.csv");
        TCsvOptions options;
        options.LeaveOutTextColumns = true;
        return ReadCsv(lines, "data.csv", options);
    };
    // "setosa" in the first data row drops the species column. It does not turn into a label
    // column either, so HasLabels stays false.
    const TCsvTable t = read("length,species,width\n5.1,setosa,3.5\n7,versicolor,3.2\n");
    EXPECT_EQ(t.ColumnNames, (std::vector<std::string>{"length", "width"}));
    EXPECT_EQ(t.Cols, 2);
    EXPECT_EQ(t.Values, (std::vector<double>{5.1, 3.5, 7, 3.2}));
    EXPECT_FALSE(t.HasLabels);
    try {
        // Both columns hold numbers in the first data row and are therefore kept, which makes the
        // later "x" an error instead of a reason to drop column b.
        read("a,b\n1,2\n3,x\n");
        FAIL() << "accepted";
    } catch (const EInputError& e) {
        EXPECT_EQ(std::string(e.what()), "data.csv, line 3, column 2 (b): \"x\" is not a number");
    }
}

TEST(CsvTable, RowCheckSeesEveryRowAndCanRefuse) {
    std::vector<int64_t> seen;
    // The check is called once per data row with the count so far, that row included. Throwing at
    // the fourth call ends the reading, so the fifth row never shows up in seen.
    const auto limit = [&](int64_t rows, int32_t cols, int64_t /*labelBytes*/) {
        EXPECT_EQ(cols, 2);
        seen.push_back(rows);
        if (rows > 3) throw EInputError("too many");
    };
    EXPECT_THROW(Read("a,b\n1,2\n3,4\n5,6\n7,8\n9,10\n", "", limit), EInputError);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4}));
}

// A quote inside a cell is doubled and the cell is then wrapped in quotes. A leading blank needs
// quotes too, because the reader strips blanks around unquoted cells and the padding would be lost
// on reading back.
TEST(CsvTable, CellsAreQuotedOnlyWhenNeeded) {
    EXPECT_EQ(CsvCell("setosa"), "setosa");
    EXPECT_EQ(CsvCell(""), "");
    EXPECT_EQ(CsvCell("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvCell("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvCell(" padded"), "\" padded\"");
    EXPECT_EQ(CsvCell("a\rb"), "\"a\rb\"");
    EXPECT_EQ(CsvCell("a\nb"), "\"a\nb\"");
}

} // namespace
} // namespace voralin
