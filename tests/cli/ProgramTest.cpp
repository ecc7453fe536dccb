// End-to-end runs of the installed program: refusals, the files it writes and how it stops.
#include <QColor>
#include <QImage>
#include <QLineF>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

#include "cli/CsvTable.h"
#include "cli/ProgramRunner.h"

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

TCsvTable ParseCsv(const std::string& text, const std::string& label) {
    std::istringstream in(text);
    return ReadCsv(in, "output", label);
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
    EXPECT_EQ(dir.Entries(), before);
}

const char* const cTwoRows = "x,y\n1,2\n3,5\n";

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
     cTwoRows,
     {"--method", "fft", "--dims", "3"},
     1,
     "the t-SNE fft method embeds in at most 2 dimensions, not 3"},
    {"PerplexityAboveTheNeighbours",
     cTwoRows,
     {"--method", "barnes-hut"},
     1,
     "t-SNE perplexity 10 is too large for 2 examples"},
    {"DistanceOfTheExactMethodOnly",
     cTwoRows,
     {"--method", "fft", "--distance", "abs"},
     2,
     "--distance abs works with the exact method only; fft measures Euclidean distances"},
    {"OutputFolderMissing",
     cTwoRows,
     {"--out", "@dir/none/out.csv"},
     1,
     "none/out.csv: No such file or directory"},
};

INSTANTIATE_TEST_SUITE_P(Table, BadRun, ::testing::ValuesIn(cBadRuns),
                         [](const auto& info) { return std::string(info.param.name); });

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
    int32_t sameLabel = 0;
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
        sameLabel += out.Labels[nearest] == out.Labels[i];
    }
    EXPECT_GE(sameLabel, out.Rows * 9 / 10);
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
    // Uniform noise from a fixed linear congruential sequence: the same table on every run.
    uint32_t state = 12345;
    const auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    };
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
    const std::vector<QPoint> red = PixelsOf(img, QColor(255, 0, 0));
    const std::vector<QPoint> blue = PixelsOf(img, QColor(0, 0, 255));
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

// Without a terminal, progress is one line per tenth of the run; --quiet silences it.
TEST(ProgramRun, ProgressLinesOnStandardError) {
    const test::TProgramResult r =
        RunProgram({"--dataset", "gauss", "--iterations", "200", "--threads", "4"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("--threads 4: this build has no multi-threaded matrix class yet"),
              std::string::npos)
        << r.err;
    int lines = 0;
    for (size_t at = r.err.find("iteration "); at != std::string::npos;
         at = r.err.find("iteration ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 10) << r.err;
    EXPECT_NE(r.err.find("iteration 200/200 (100%)"), std::string::npos) << r.err;
}

TEST(ProgramRun, CtrlCStopsCleanlyWithNothingWritten) {
    TTempFolder dir;
    std::string table = "a,b,c\n";
    for (int i = 0; i < 500; ++i)
        table += std::to_string(i % 13) + "," + std::to_string(i % 17) + "," +
                 std::to_string((i * 7) % 19) + "\n";
    WriteFile(dir / "in.csv", table);
    TProgram p({"--input", dir / "in.csv", "--iterations", "6000", "--out", dir / "e.csv", "--plot",
                dir / "p.png"});
    // Wait for the run proper: the first progress line.
    for (int i = 0; i < 1200 && p.ErrSoFar().find("iteration ") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(p.ErrSoFar().find("iteration "), std::string::npos) << p.ErrSoFar();
    kill(p.Pid(), SIGINT);
    const test::TProgramResult r = p.Wait();
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted; nothing written"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.csv"});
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
