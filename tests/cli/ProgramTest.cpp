// End-to-end runs of the installed program: refusals, the files it writes and how it stops.
#include <QColor>
#include <QImage>
#include <QLineF>
#include <QXmlStreamReader>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include <zlib.h>

#include "cli/ProgramRunner.h"
#include "voralin/datasets/CsvTable.h"

namespace voralin::cli {
namespace {

using test::ReadFile;
using test::RunProgram;
using test::TProgram;
using test::TTempFolder;
using test::WriteFile;

constexpr const char* cOld = "old content";

// Three separated clusters in three dimensions, labelled in an interleaved order so that
// labels only follow their rows if the program keeps the rows in order.
std::string Clusters(int32_t perCluster) {
    std::ostringstream s;
    s << "a,b,kind,c\n";
    const char* names[] = {"north", "south", "east"};
    for (int32_t i = 0; i < 3 * perCluster; ++i) {
        const int32_t k = (i * 7) % 3;
        const double j = (i % 11) * 0.01;
        s << 5.0 * k + j << "," << -3.0 * k + 2 * j << "," << names[k] << "," << k * k + j * j
          << "\n";
    }
    return s.str();
}

// Uniform noise in [-0.5, 0.5) from a fixed linear congruential sequence: the same table on
// every run.
class TNoise {
public:
    explicit TNoise(uint32_t seed) : fState(seed) {}
    double operator()() {
        fState = fState * 1664525u + 1013904223u;
        return static_cast<double>(fState >> 8) / 16777216.0 - 0.5;
    }

private:
    uint32_t fState;
};

TCsvTable ParseCsv(const std::string& text, const std::string& label) {
    return ReadCsvText(text, "output", label);
}

struct TBadRun {
    const char* name;
    // Written to in.csv unless null; "@dir" makes in.csv a folder.
    const char* input;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
};

class BadRun : public ::testing::TestWithParam<TBadRun> {};

// A refused run says why on standard error and leaves the targets exactly as they were.
TEST_P(BadRun, RefusesWithAMessageAndWritesNothing) {
    const TBadRun& c = GetParam();
    TTempFolder dir;
    const std::string in = dir / "in.csv";
    if (c.input && std::string(c.input) == "@dir")
        std::filesystem::create_directory(in);
    else if (c.input)
        WriteFile(in, c.input);
    WriteFile(dir / "out.csv", cOld);
    WriteFile(dir / "plot.png", cOld);
    const std::vector<std::string> before = dir.Entries();

    std::vector<std::string> args{
        "--input", in, "--out", dir / "out.csv", "--plot", dir / "plot.png", "--iterations", "5"};
    for (const std::string& a : c.args)
        args.push_back(a.starts_with("@dir/") ? dir / a.substr(5) : a);
    const test::TProgramResult r = RunProgram(args);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::string expected = c.message;
    if (const size_t at = expected.find("@in"); at != std::string::npos)
        expected.replace(at, 3, in);
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir / "out.csv"), cOld);
    EXPECT_EQ(ReadFile(dir / "plot.png"), cOld);
    if (c.input && std::string(c.input) != "@dir") {
        EXPECT_EQ(ReadFile(in), c.input);
    }
    EXPECT_EQ(dir.Entries(), before);
}

const char* const cTwoRows = "x,y\n1,2\n3,5\n";
const char* const cTwentyRows = "x,y\n0,0\n1,7\n2,3\n3,10\n4,6\n5,2\n6,9\n7,5\n8,1\n9,8\n10,4\n11,"
                                "0\n12,7\n13,3\n14,10\n15,6\n16,2\n17,9\n18,5\n19,1\n";

const TBadRun cBadRuns[] = {
    {"MissingFile", nullptr, {}, 1, "cannot read @in: No such file or directory"},
    {"Folder", "@dir", {}, 1, "cannot read @in: it is a folder"},
    {"EmptyFile", "", {}, 1, "@in: the table is empty"},
    {"RaggedRows", "x,y,z\n1,2,3\n4,5\n", {}, 1, "@in, line 3: 2 columns where line 1 has 3"},
    {"NonNumeric",
     "x,y\n1,2\n3,abc\n",
     {},
     1,
     "@in, line 3, column 2 (y): \"abc\" is not a number"},
    {"NaN",
     "x,y\n1,2\n3,NaN\n",
     {},
     1,
     "@in, line 3, column 2 (y): \"NaN\" is not a finite number"},
    {"OneRow", "x,y\n1,2\n", {}, 1, "@in: t-SNE needs at least two data rows, the table has 1"},
    {"Constant", "x,y\n7,7\n7,7\n7,7\n", {}, 1, "@in: every value is 7"},
    {"UnknownLabelColumn",
     cTwoRows,
     {"--label-column", "kind"},
     1,
     "@in: no column named \"kind\"; the columns are x, y"},
    {"PerplexityNotBelowTheOtherRows",
     "x,y\n1,2\n3,5\n4,4\n6,1\n",
     {"--perplexity", "5"},
     2,
     "--perplexity 5 is too large for @in: it must be below the number of other rows, 3"},
    {"DefaultPerplexityNotBelowTheOtherRows",
     cTwoRows,
     {},
     2,
     "--perplexity 30 (the default) is too large for @in"},
    {"PerplexityOutOfRange",
     cTwoRows,
     {"--perplexity", "60"},
     2,
     "--perplexity 60 is out of range: valid are 5 to 50"},
    {"InitDimsAboveTheColumns",
     cTwoRows,
     {"--init-dims", "3"},
     2,
     "--init-dims 3 is out of range: valid are 1 to 2 (the input's columns)"},
    {"OutputAndPlotOneFileSpeltTwoWays",
     cTwoRows,
     {"--out", "@dir/./plot.png"},
     2,
     "--out and --plot name the same file"},
    {"FftInThreeDimensions",
     cTwentyRows,
     {"--perplexity", "5", "--method", "fft", "--dims", "3"},
     1,
     "the t-SNE fft method embeds in at most 2 dimensions, not 3"},
    {"DistanceOfTheExactMethodOnly",
     cTwentyRows,
     {"--perplexity", "5", "--method", "fft", "--distance", "abs"},
     2,
     "--distance abs works with the exact method only; fft measures Euclidean distances"},
    {"OutputFolderMissing",
     cTwoRows,
     {"--out", "@dir/none/out.csv"},
     1,
     "none/out.csv: No such file or directory"},
    // By the file's identity, not by its spelling.
    {"OutputIsTheInput", cTwoRows, {"--out", "@dir/./in.csv"}, 2, "is the input file @in"},
    // Refused before the input is looked at: the missing file would exit with 1.
    {"PlotOfAnotherType",
     nullptr,
     {"--plot", "@dir/plot.jpg"},
     2,
     "plots are written as PNG (.png) or SVG (.svg), not .jpg"},
    // Endless input: only its first bytes are looked at.
    {"EndlessZeros", nullptr, {"--input", "/dev/zero"}, 1, "/dev/zero: not a table of text"},
};

INSTANTIATE_TEST_SUITE_P(Table, BadRun, ::testing::ValuesIn(cBadRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// A plot over the input is refused by the file's identity; the input needs a name a plot may
// have (none here), as a .csv name is refused as a picture type first.
TEST(ProgramRun, PlotOverTheInputIsRefused) {
    TTempFolder dir;
    WriteFile(dir / "table", cTwoRows);
    const test::TProgramResult r =
        RunProgram({"--input", dir / "table", "--plot", dir / "././table", "--iterations", "5"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("is the input file " + dir / "table"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "table"), cTwoRows);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"table"});
}

TEST(ProgramRun, TooManyRowsAreRefusedBeforeTheRun) {
    TTempFolder dir;
    std::string table = "x,y\n";
    for (int i = 0; i < 400; ++i)
        table += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
    WriteFile(dir / "in.csv", table);
    const test::TProgramResult r =
        RunProgram({"--input", dir / "in.csv", "--max-memory", "1", "--out", dir / "out.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(dir / "in.csv" + ": more than "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--max-memory allows 1.0 MiB"), std::string::npos) << r.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.csv"});
}

// The fast methods write the same kind of output, repeat a run by its seed and say which method
// ran.
TEST(ProgramRun, FastMethodsEmbedEveryRow) {
    for (const char* method : {"barnes-hut", "fft"}) {
        const std::vector<std::string> run{"--dataset",    "circles", "--method", method,
                                           "--seed",       "5",       "--init",   "random",
                                           "--iterations", "100"};
        const test::TProgramResult r = RunProgram(run);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const TCsvTable table = ParseCsv(r.out, "group");
        EXPECT_EQ(table.Rows, 100);
        EXPECT_EQ(table.Cols, 2);
        EXPECT_NE(r.err.find(std::string("method ") + method + " (exact neighbours)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(RunProgram(run).out, r.out);
    }
}

// A .npy file of 2 x n values in order (C order) or column after column (Fortran order).
std::string NpyFile(const std::string& descr, bool fortran, int32_t rows, int32_t cols,
                    const std::vector<double>& rowMajor) {
    std::string header = "{'descr': '" + descr +
                         "', 'fortran_order': " + (fortran ? "True" : "False") + ", 'shape': (" +
                         std::to_string(rows) + ", " + std::to_string(cols) + "), }";
    // Padded so that the data starts at a multiple of 64, as numpy writes it.
    header.append(63 - (10 + header.size()) % 64, ' ');
    header += '\n';
    std::string file("\x93NUMPY\x01\x00", 8);
    file += static_cast<char>(header.size() & 0xff);
    file += static_cast<char>(header.size() >> 8);
    file += header;
    const bool big = descr[0] == '>';
    for (int32_t k = 0; k < rows * cols; ++k) {
        const int32_t at = fortran ? (k % rows) * cols + k / rows : k;
        char bytes[8];
        size_t n = 8;
        if (descr.back() == '8') {
            std::memcpy(bytes, &rowMajor[at], 8);
        } else {
            const auto f = static_cast<float>(rowMajor[at]);
            std::memcpy(bytes, &f, 4);
            n = 4;
        }
        if (big) std::reverse(bytes, bytes + n);
        file.append(bytes, n);
    }
    return file;
}

std::string Gzipped(const std::string& path, const std::string& bytes) {
    gzFile f = gzopen(path.c_str(), "wb");
    gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(f);
    return path;
}

// One table in every format the program reads gives the very same embedding: the formats are
// told apart by their bytes, not by the name, and carry the same numbers.
TEST(ProgramRun, EveryInputFormatGivesTheSameEmbedding) {
    TTempFolder dir;
    constexpr int32_t rows = 40;
    constexpr int32_t cols = 3;
    std::vector<double> values;
    std::string csv = "a,b,c\n", tsv = "a\tb\tc\n", blanks = "   a      b      c\n";
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t c = 0; c < cols; ++c) {
            // Quarters: exact in float32 as well.
            values.push_back(((i * 7 + c * 3) % 11) * 0.25 + (i % 2) * 4.0);
            char buf[32];
            const std::string v(buf, std::to_chars(buf, buf + sizeof buf, values.back()).ptr);
            csv += (c ? "," : "") + v;
            tsv += (c ? "\t" : "") + v;
            blanks += "  " + std::string(6 - v.size(), ' ') + v;
        }
        csv += "\n";
        tsv += "\n";
        blanks += "\n";
    }
    WriteFile(dir / "t.csv", csv);
    WriteFile(dir / "t.tsv", tsv);
    WriteFile(dir / "t.txt", blanks);
    WriteFile(dir / "f8.npy", NpyFile("<f8", false, rows, cols, values));
    WriteFile(dir / "f4.npy", NpyFile(">f4", true, rows, cols, values));
    const std::vector<std::string> inputs = {
        dir / "t.tsv",
        dir / "t.txt",
        Gzipped(dir / "t.csv.gz", csv),
        Gzipped(dir / "t.data", tsv),
        dir / "f8.npy",
        dir / "f4.npy",
        Gzipped(dir / "f8.npy.gz", NpyFile("<f8", false, rows, cols, values))};
    const std::vector<std::string> run{"--perplexity", "8", "--iterations", "100", "--seed",
                                       "11",           "-q"};
    std::vector<std::string> args{"--input", dir / "t.csv"};
    args.insert(args.end(), run.begin(), run.end());
    const test::TProgramResult reference = RunProgram(args);
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    for (const std::string& input : inputs) {
        args[1] = input;
        const test::TProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 0) << input << ": " << r.err;
        EXPECT_EQ(r.out, reference.out) << input;
    }
    // Standard input has no name to go by.
    args[1] = "-";
    const test::TProgramResult piped = RunProgram(args, dir / "t.csv.gz");
    EXPECT_EQ(piped.out, reference.out) << piped.err;
}

// What cannot be read gets one message that says what can, and changes nothing.
TEST(ProgramRun, UnreadableInputNamesWhatIsRead) {
    TTempFolder dir;
    std::string bytes(600, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 37 % 256);
    std::string cut = "a,b\n";
    for (int i = 0; i < 2000; ++i)
        cut += std::to_string(i) + "," + std::to_string(i * i) + "\n";
    Gzipped(dir / "cut.gz", cut);
    const std::string whole = ReadFile(dir / "cut.gz");
    const std::vector<double> values{1, 2, 3, 4, 5, 6};
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {"binary",
         bytes,
         {},
         1,
         "not a table of text; voralin-tsne reads tables of text separated by commas, tabs or "
         "blanks (gzip-compressed or not) and .npy arrays of float64 or float32"},
        {"cut gzip",
         whole.substr(0, whole.size() / 2),
         {},
         1,
         "the gzip data ends early (a cut-off file?)"},
        {"integer npy",
         NpyFile("<i8", false, 3, 2, values),
         {},
         1,
         "the .npy array holds <i8 elements; float64 (<f8) and float32 (<f4) are read"},
        {"npy with labels",
         NpyFile("<f8", false, 3, 2, values),
         {"--label-column", "1"},
         2,
         "--label-column, --ignore-columns and --delimiter apply to tables of text"},
        {"cut npy",
         NpyFile("<f8", false, 3, 2, values).substr(0, 128 + 8 * 4),
         {},
         1,
         "the .npy file ends inside its values"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "in.dat", c.bytes);
        std::vector<std::string> args{"--input", dir / "in.dat", "--out", dir / "out.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::TProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"cut.gz", "in.dat"})) << c.name;
    }
}

// Text without line breaks cannot grow one line without bound: the limit is named.
TEST(ProgramRun, ALineLongerThanTheLimitIsRefused) {
    TTempFolder dir;
    std::string line;
    while (line.size() <= (size_t{16} << 20))
        line += "1,2,3,4,5,6,7,8,";
    WriteFile(dir / "in.csv", "a,b\n1,2\n" + line);
    const test::TProgramResult r = RunProgram({"--input", dir / "in.csv", "--out", dir / "e.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(dir / "in.csv" + ", line 3: a line longer than 16 MiB"), std::string::npos)
        << r.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.csv"});
}

// The labels are kept in memory with the table: they count against the budget too.
TEST(ProgramRun, LabelsCountAgainstTheMemoryBudget) {
    TTempFolder dir;
    std::string table = "x,name\n";
    for (int i = 0; i < 100; ++i)
        table += std::to_string(i) + "," + std::string(12000, 'a' + i % 26) + "\n";
    WriteFile(dir / "in.csv", table);
    const test::TProgramResult r = RunProgram({"--input", dir / "in.csv", "--label-column", "name",
                                               "--max-memory", "1", "--out", dir / "out.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(dir / "in.csv" + ": the labels of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("more than --max-memory allows (1.0 MiB)"), std::string::npos) << r.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.csv"});
}

// A first column of a few repeated whole numbers is most likely labels: the program says so
// (and still embeds it, as asked); other first columns pass without a word.
TEST(ProgramRun, ALabelLikeFirstColumnIsPointedOut) {
    TTempFolder dir;
    const struct {
        const char* header;
        std::function<std::string(int)> first;
        const char* note;
    } cases[] = {
        {"species,a,b", [](int i) { return std::to_string(i % 3); },
         "note: column 1 (species) holds only 3 different whole numbers; if they are labels, "
         "give --label-column species"},
        {"", [](int i) { return std::to_string(1 + i % 2); },
         "note: column 1 holds only 2 different whole numbers; if they are labels, give "
         "--label-column 1"},
        {"a,b,c", [](int i) { return std::to_string(i); }, nullptr},
        {"a,b,c", [](int i) { return std::to_string(i % 3) + ".5"; }, nullptr},
    };
    for (const auto& c : cases) {
        std::string table = c.header[0] ? std::string(c.header) + "\n" : "";
        for (int i = 0; i < 60; ++i)
            table += c.first(i) + "," + std::to_string(i % 7) + "," + std::to_string(i % 5) + "\n";
        WriteFile(dir / "in.csv", table);
        const test::TProgramResult r = RunProgram({"--input", dir / "in.csv", "--iterations", "5",
                                                   "--perplexity", "5", "--out", dir / "e.csv"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (c.note)
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err;
    }
}

// A symbolic link is written through: the file it leads to gets the output, the link stays.
TEST(ProgramRun, OutputsThroughSymbolicLinksReachTheirFiles) {
    TTempFolder dir;
    WriteFile(dir / "target.csv", cOld);
    std::filesystem::create_symlink("target.csv", dir / "link.csv");
    std::filesystem::create_symlink(dir / "target.png", dir / "link.png");
    const test::TProgramResult r =
        RunProgram({"--dataset", "gauss", "--iterations", "5", "-q", "--out", dir / "link.csv",
                    "--plot", dir / "link.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.csv"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.png"));
    EXPECT_EQ(ReadFile(dir / "target.csv").substr(0, 10), "x,y,group\n");
    EXPECT_EQ(ReadFile(dir / "target.png").substr(1, 3), "PNG");
    EXPECT_EQ(dir.Entries(),
              (std::vector<std::string>{"link.csv", "link.png", "target.csv", "target.png"}));
}

// Names in /dev beginning with prefix.
std::vector<std::string> DevEntries(const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("/dev"))
        if (e.path().filename().string().starts_with(prefix))
            names.push_back(e.path().filename().string());
    return names;
}

// Devices and the program's own standard output take the output directly: /dev/stdout reaches
// the redirection it stands for, and nothing in /dev is created or replaced.
TEST(ProgramRun, DevicesAndStandardOutputAreWrittenDirectly) {
    struct stat devStdout {};
    ASSERT_EQ(lstat("/dev/stdout", &devStdout), 0);
    const std::vector<std::string> args{"--dataset", "gauss", "--iterations", "5", "--seed",
                                        "9",         "-q"};
    const test::TProgramResult plain = RunProgram(args);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;

    std::vector<std::string> viaLink = args;
    viaLink.insert(viaLink.end(), {"--out", "/dev/stdout"});
    const test::TProgramResult r = RunProgram(viaLink);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);

    std::vector<std::string> plotOut = args;
    plotOut.insert(plotOut.end(), {"--out", "/dev/null", "--plot", "/proc/self/fd/1"});
    const test::TProgramResult png = RunProgram(plotOut);
    ASSERT_EQ(png.exitCode, 0) << png.err;
    EXPECT_EQ(png.out.substr(1, 3), "PNG");

    struct stat after {};
    ASSERT_EQ(lstat("/dev/stdout", &after), 0);
    EXPECT_EQ(after.st_mode, devStdout.st_mode);
    ASSERT_EQ(stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(DevEntries(".null"), std::vector<std::string>{});
    EXPECT_EQ(DevEntries(".stdout"), std::vector<std::string>{});
}

// A read that waits for data that never comes (a FIFO or a pipe whose writer stays silent)
// gives way to a termination request.
TEST(ProgramRun, StalledInputStopsOnRequest) {
    TTempFolder dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A writer that never writes: the reader's open does not wait, its reads do.
    const int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    const struct {
        const char* how;
        std::vector<std::string> args;
        std::string stdinFile;
    } cases[] = {
        {"--input FIFO", {"--input", fifo, "--out", dir / "e.csv"}, ""},
        {"standard input", {"--input", "-", "--out", dir / "e.csv"}, fifo},
    };
    for (const auto& c : cases) {
        TProgram p(c.args, c.stdinFile);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(p.Pid(), SIGTERM);
        const std::optional<test::TProgramResult> r = p.WaitAtMost(std::chrono::seconds(30));
        ASSERT_TRUE(r) << c.how << ": still reading 30 s after SIGTERM";
        EXPECT_EQ(r->exitCode, 143) << c.how << ": " << r->err;
        EXPECT_NE(r->err.find("interrupted; nothing written"), std::string::npos) << r->err;
    }
    close(writer);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"fifo"});
}

// How many rows of a labelled two-dimensional embedding have a nearest neighbour of their own
// label, as a share of all rows.
double NearestNeighbourAgreement(const TCsvTable& out) {
    int32_t same = 0;
    for (int32_t i = 0; i < out.Rows; ++i) {
        int32_t nearest = -1;
        double best = INFINITY;
        for (int32_t j = 0; j < out.Rows; ++j) {
            const double dx = out.Values[2 * i] - out.Values[2 * j];
            const double dy = out.Values[2 * i + 1] - out.Values[2 * j + 1];
            if (j != i && dx * dx + dy * dy < best) {
                best = dx * dx + dy * dy;
                nearest = j;
            }
        }
        same += out.Labels[nearest] == out.Labels[i];
    }
    return static_cast<double>(same) / out.Rows;
}

// Two groups told apart by two columns of small spread, next to a column of noise a thousand
// times wider: unscaled, the noise decides the distances and the groups mix; standardized, each
// column counts alike and the groups come apart.
TEST(ProgramRun, StandardizeLetsColumnsOfSmallUnitsCount) {
    TTempFolder dir;
    TNoise noise(99);
    std::ostringstream s;
    s << "a,b,wide,group\n";
    for (int32_t i = 0; i < 120; ++i) {
        const int32_t k = i % 2;
        s << k + 0.1 * noise() << "," << k + 0.1 * noise() << "," << 2000.0 * noise() << ","
          << (k ? "one" : "zero") << "\n";
    }
    WriteFile(dir / "in.csv", s.str());
    std::vector<std::string> args{
        "--input",      dir / "in.csv", "--label-column", "group", "--seed", "3",
        "--iterations", "500",          "--perplexity",   "15",    "-q"};
    const test::TProgramResult raw = RunProgram(args);
    args.push_back("--standardize");
    const test::TProgramResult scaled = RunProgram(args);
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    ASSERT_EQ(scaled.exitCode, 0) << scaled.err;
    const double mixed = NearestNeighbourAgreement(ParseCsv(raw.out, "group"));
    const double apart = NearestNeighbourAgreement(ParseCsv(scaled.out, "group"));
    EXPECT_LT(mixed, 0.75);
    EXPECT_GT(apart, 0.95);
    std::cout << "nearest neighbour of the same group: " << mixed << " unscaled, " << apart
              << " standardized\n";
}

TEST(ProgramRun, LabelsFollowTheirRowsToTheOutput) {
    TTempFolder dir;
    const std::string input = Clusters(50);
    WriteFile(dir / "in.csv", input);
    const test::TProgramResult r =
        RunProgram({"--input", dir / "in.csv", "--label-column", "kind", "--seed", "3",
                    "--iterations", "1000", "--perplexity", "10", "-q", "--out", dir / "e.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const TCsvTable in = ParseCsv(input, "kind");
    const TCsvTable out = ParseCsv(ReadFile(dir / "e.csv"), "kind");
    ASSERT_EQ(out.Rows, in.Rows);
    EXPECT_EQ(out.ColumnNames, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(out.Labels, in.Labels);
    // The clusters stay apart in the embedding, so rows that kept their labels mostly have a
    // nearest neighbour of their own label; labels shuffled against their rows would match a
    // third of the time.
    EXPECT_GE(NearestNeighbourAgreement(out), 0.9);
}

// The same seed repeats a run byte for byte, whether to standard output or a file; the CSV
// that comes out goes back in.
TEST(ProgramRun, SameSeedSameBytesAndTheOutputReadsBackIn) {
    TTempFolder dir;
    const std::vector<std::string> run{"--dataset", "gauss", "--seed", "42", "--iterations", "300"};
    const test::TProgramResult toStdout = RunProgram(run);
    std::vector<std::string> toFile = run;
    toFile.insert(toFile.end(), {"--out", dir / "e.csv"});
    const test::TProgramResult fileRun = RunProgram(toFile);
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
    ASSERT_EQ(fileRun.exitCode, 0) << fileRun.err;
    EXPECT_EQ(ReadFile(dir / "e.csv"), toStdout.out);

    std::vector<std::string> other = run;
    other[3] = "43";
    EXPECT_NE(RunProgram(other).out, toStdout.out);

    const TCsvTable t = ParseCsv(toStdout.out, "group");
    ASSERT_EQ(t.Rows, 100);
    EXPECT_EQ(t.Cols, 2);
    EXPECT_EQ(t.Labels.front(), "1");
    EXPECT_EQ(t.Labels.back(), "2");
    const test::TProgramResult again = RunProgram(
        {"--input", "-", "--label-column", "group", "--iterations", "5", "--dims", "3", "-q"},
        dir / "e.csv");
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out.substr(0, again.out.find('\n')), "d1,d2,d3,group");
    EXPECT_EQ(ParseCsv(again.out, "group").Labels, t.Labels);
}

// Large enough for the threaded class to split its work: the same seed gives the same bytes on
// one thread (the plain class) and on several.
TEST(ProgramRun, AnyThreadCountGivesTheSameEmbedding) {
    TTempFolder dir;
    std::string csv;
    for (int32_t r = 0; r < 300; ++r)
        for (int32_t c = 0; c < 6; ++c)
            csv +=
                std::to_string((r % 3) * 4 + ((r * 7 + c * 13) % 17) * 0.1) + (c < 5 ? "," : "\n");
    WriteFile(dir / "in.csv", csv);
    std::string first;
    for (const char* threads : {"1", "2", "7", "-1"}) {
        const test::TProgramResult r =
            RunProgram({"--input", dir / "in.csv", "--seed", "9", "--iterations", "120",
                        "--perplexity", "20", "--threads", threads, "-q"});
        ASSERT_EQ(r.exitCode, 0) << threads << ": " << r.err;
        if (first.empty())
            first = r.out;
        else
            EXPECT_EQ(r.out, first) << "--threads " << threads;
    }
    EXPECT_EQ(ParseCsv(first, "").Rows, 300);
}

std::vector<QPoint> PixelsOf(const QImage& img, QColor c) {
    std::vector<QPoint> pts;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == c) pts.emplace_back(x, y);
    return pts;
}

QPointF MedianOf(std::vector<QPoint> pts) {
    const size_t mid = pts.size() / 2;
    std::nth_element(pts.begin(), pts.begin() + mid, pts.end(),
                     [](QPoint a, QPoint b) { return a.x() < b.x(); });
    const double x = pts[mid].x();
    std::nth_element(pts.begin(), pts.begin() + mid, pts.end(),
                     [](QPoint a, QPoint b) { return a.y() < b.y(); });
    return QPointF(x, pts[mid].y());
}

// How many of pts lie nearer to own than to other.
double ShareNearer(const std::vector<QPoint>& pts, QPointF own, QPointF other) {
    int64_t nearer = 0;
    for (const QPoint& p : pts)
        nearer += QLineF(p, own).length() < QLineF(p, other).length();
    return static_cast<double>(nearer) / static_cast<double>(pts.size());
}

// Two groups of rows far apart in five dimensions, alternating, labelled left and right. (The
// demo's 100-point sets fling single points far out under the fixed learning rate, and the
// window's min-max mapping then squeezes the groups together.)
std::string TwoGroups(int32_t perGroup) {
    TNoise noise(12345);
    std::ostringstream s;
    s << "a,b,c,d,e,side\n";
    for (int32_t i = 0; i < 2 * perGroup; ++i) {
        const int32_t k = i % 2;
        for (int32_t c = 0; c < 5; ++c)
            s << 6.0 * k + 2.0 * noise() << ",";
        s << (k == 0 ? "left" : "right") << "\n";
    }
    return s.str();
}

TEST(ProgramRun, EveryDistanceRunsAndTheChoiceCounts) {
    // The demo's two clusters: each distance gives an embedding of all 100 points, and a
    // Mahalanobis run (whitened features) is not the Euclidean one under the same seed.
    TTempFolder dir;
    std::vector<std::string> outputs;
    for (const char* distance : {"euclid", "orig", "normeuclid", "abs", "mahalanobis"}) {
        SCOPED_TRACE(distance);
        const std::string out = dir / (std::string(distance) + ".csv");
        const test::TProgramResult r =
            RunProgram({"--dataset", "gauss", "--distance", distance, "--seed", "3", "--iterations",
                        "50", "-q", "--out", out});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ParseCsv(ReadFile(out), "group").Rows, 100);
        outputs.push_back(ReadFile(out));
    }
    EXPECT_NE(outputs.back(), outputs.front());
}

TEST(ProgramRun, PlotShowsTheTwoGroupsInRedAndBlue) {
    TTempFolder dir;
    WriteFile(dir / "in.csv", TwoGroups(150));
    const test::TProgramResult r =
        RunProgram({"--input", dir / "in.csv", "--label-column", "side", "--seed", "5",
                    "--iterations", "1000", "-q", "--plot", dir / "p.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QImage img;
    ASSERT_TRUE(img.load(QString::fromStdString(dir / "p.png"), "PNG"));
    EXPECT_EQ(img.size(), QSize(636, 666));
    // Two labels get a legend: a white box at the top right, whose column the dots keep clear
    // of.
    const std::vector<QPoint> legend = PixelsOf(img, QColor(255, 255, 255));
    ASSERT_GT(legend.size(), 100u);
    const int legendLeft = std::min_element(legend.begin(), legend.end(), [](QPoint a, QPoint b) {
                               return a.x() < b.x();
                           })->x();
    const int legendBottom = std::max_element(legend.begin(), legend.end(), [](QPoint a, QPoint b) {
                                 return a.y() < b.y();
                             })->y();
    EXPECT_GT(legendLeft, img.width() / 2);
    EXPECT_LT(legendBottom, img.height() / 4);
    const QImage below = img.copy(legendLeft, legendBottom + 1, img.width() - legendLeft,
                                  img.height() - legendBottom - 1);
    EXPECT_EQ(PixelsOf(below, QColor(255, 0, 0)).size(), 0u);
    EXPECT_EQ(PixelsOf(below, QColor(0, 0, 255)).size(), 0u);
    const QImage points = img.copy(0, 0, legendLeft, img.height());
    const std::vector<QPoint> red = PixelsOf(points, QColor(255, 0, 0));
    const std::vector<QPoint> blue = PixelsOf(points, QColor(0, 0, 255));
    // 150 dots of each colour, each with a filled middle of some 20 pixels.
    ASSERT_GT(red.size(), 1000u);
    ASSERT_GT(blue.size(), 1000u);
    // Two groups: nearly every red pixel lies nearer the red middle than the blue one, and the
    // other way round.
    const QPointF redMiddle = MedianOf(red);
    const QPointF blueMiddle = MedianOf(blue);
    EXPECT_GT(ShareNearer(red, redMiddle, blueMiddle), 0.9);
    EXPECT_GT(ShareNearer(blue, blueMiddle, redMiddle), 0.9);

    const test::TProgramResult sized = RunProgram({"--dataset", "gauss", "--iterations", "5", "-q",
                                                   "--plot", dir / "s.png", "--size", "300x200"});
    ASSERT_EQ(sized.exitCode, 0) << sized.err;
    ASSERT_TRUE(img.load(QString::fromStdString(dir / "s.png"), "PNG"));
    EXPECT_EQ(img.size(), QSize(300, 200));
}

// The shapes of an SVG plot by their fill, which Qt sets on the group around each, and its texts
// in order.
struct TSvgPlot {
    std::map<std::string, int32_t> circlesByFill;
    std::string firstCircleFill;
    std::vector<std::string> texts;
    std::string viewBox;
};

TSvgPlot ParseSvg(const std::string& bytes) {
    TSvgPlot svg;
    QXmlStreamReader xml(QByteArray::fromStdString(bytes));
    std::vector<std::string> fills{""};
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const std::string name = xml.name().toString().toStdString();
            const QXmlStreamAttributes a = xml.attributes();
            const std::string fill =
                a.hasAttribute("fill") ? a.value("fill").toString().toStdString() : fills.back();
            fills.push_back(fill);
            if (name == "svg") svg.viewBox = a.value("viewBox").toString().toStdString();
            if (name == "circle" || name == "ellipse" || name == "path") {
                if (svg.circlesByFill.empty()) svg.firstCircleFill = fill;
                ++svg.circlesByFill[fill];
            }
            if (name == "text") svg.texts.push_back(xml.readElementText().toStdString());
        }
        if (xml.isEndElement()) fills.pop_back();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return svg;
}

// --plot FILE.svg writes SVG: valid XML of the same picture, the dots in red and blue by the
// labels' sorted order (9 before 10, though 10 comes first), and the legend's texts in that order.
TEST(ProgramRun, SvgPlotHasBothColoursAndASortedLegend) {
    TTempFolder dir;
    std::string table = TwoGroups(30);
    for (size_t at = 0; (at = table.find("left\n", at)) != std::string::npos;)
        table.replace(at, 5, "10\n");
    for (size_t at = 0; (at = table.find("right\n", at)) != std::string::npos;)
        table.replace(at, 6, "9\n");
    WriteFile(dir / "in.csv", table);
    const test::TProgramResult r = RunProgram(
        {"--input", dir / "in.csv", "--label-column", "side", "--seed", "5", "--iterations", "200",
         "--perplexity", "10", "-q", "--plot", dir / "p.svg", "--size", "400x300"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = ReadFile(dir / "p.svg");
    ASSERT_EQ(bytes.rfind("<?xml", 0), 0u) << bytes.substr(0, 80);
    TSvgPlot svg = ParseSvg(bytes);
    EXPECT_EQ(svg.viewBox, "0 0 400 300");
    // Thirty dots of each colour, and a swatch of each in the legend.
    EXPECT_EQ(svg.circlesByFill["#ff0000"], 31);
    EXPECT_EQ(svg.circlesByFill["#0000ff"], 31);
    // The first row is labelled 10: the second class, blue.
    EXPECT_EQ(svg.firstCircleFill, "#0000ff");
    EXPECT_EQ(svg.texts, (std::vector<std::string>{"9", "10"}));
}

// Without a terminal: what runs, at once, then plain progress lines.
TEST(ProgramRun, ProgressLinesOnStandardError) {
    const test::TProgramResult r =
        RunProgram({"--dataset", "gauss", "--iterations", "200", "--threads", "4"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // What runs, at once: the input's size, the settings, the memory estimate; then the first
    // report and the last.
    EXPECT_NE(r.err.find("dataset gauss: 100 rows x 2 columns; perplexity 30, 200 iterations"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; 4 threads, about "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\niteration 10/200 (5%)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\niteration 200/200 (100%)"), std::string::npos) << r.err;
}

// Ctrl-C, termination and hang-up alike stop a run cleanly, with 128 + the signal.
TEST(ProgramRun, StopRequestsEndTheRunWithNothingWritten) {
    TTempFolder dir;
    std::string table = "a,b,c\n";
    for (int i = 0; i < 500; ++i)
        table += std::to_string(i % 13) + "," + std::to_string(i % 17) + "," +
                 std::to_string((i * 7) % 19) + "\n";
    WriteFile(dir / "in.csv", table);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TProgram p({"--input", dir / "in.csv", "--iterations", "6000", "--out", dir / "e.csv",
                    "--plot", dir / "p.png"});
        // Wait for the run proper: the first progress line.
        for (int i = 0; i < 1200 && p.ErrSoFar().find("iteration ") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(p.ErrSoFar().find("iteration "), std::string::npos) << p.ErrSoFar();
        kill(p.Pid(), sig);
        const test::TProgramResult r = p.Wait();
        EXPECT_EQ(r.exitCode, 128 + sig) << r.err;
        EXPECT_NE(r.err.find("interrupted; nothing written"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.csv"});
    }
}

TEST(ProgramRun, HelpAndVersion) {
    const test::TProgramResult help = RunProgram({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: voralin-tsne", 0), 0u) << help.out;
    const test::TProgramResult version = RunProgram({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("voralin-tsne ", 0), 0u) << version.out;
    const test::TProgramResult bad = RunProgram({"--bogus"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("unknown option --bogus\nTry 'voralin-tsne --help'."),
              std::string::npos);
}

} // namespace
} // namespace voralin::cli
