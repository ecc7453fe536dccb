/*
 * Runs ParseOptions on argument lists that hold no program name and checks both ways it can end: a
 * filled TOptions, or an EUsageError whose whole text is compared. The accepted lists cover the
 * defaults, both spellings of a value, the plot format taken from the file name, and settings that
 * stay unset. Distance, method, neighbour search and init are compared through their name tables,
 * so the tests pin the words a user types and not the numbering behind them. The refusals sit in
 * one table and run through a single loop.
 */
#include "cli/Options.h"

#include <gtest/gtest.h>
#include <utility>

namespace voralin::cli {
namespace {

TEST(Options, DefaultsAreTheWindowsButThePerplexity) {
    // A data source has to be named even to see the defaults: an empty argument list is refused
    // with "no input".
    const TOptions o = ParseOptions({"--dataset", "gauss"});
    EXPECT_EQ(o.DataSet, "gauss");
    EXPECT_EQ(o.Perplexity, 30.0);
    EXPECT_EQ(o.Iterations, 2000);
    EXPECT_EQ(cDistanceNames[o.Distance], "euclid");
    EXPECT_EQ(o.InitDims, 0);
    EXPECT_EQ(o.Dims, 2);
    EXPECT_EQ(o.Seed, 0);
    EXPECT_EQ(o.PlotWidth, 636);
    EXPECT_EQ(o.PlotHeight, 666);
    EXPECT_FALSE(o.Quiet);
}

// The picture's format follows the extension, in either case; names without one are devices or
// pipes and get PNG.
TEST(Options, PlotFormatFollowsTheExtension) {
    // Only the last extension of the file's own name counts: "out.svg.png" is PNG, and the dot in
    // the folder "run.v2" plays no part. The fallback to PNG is for names with no extension at
    // all; an unknown one such as .jpg is refused, as the table of refusals shows.
    const std::pair<const char*, TPlotFormat> cases[] = {
        {"e.png", TPlotFormat::Png},       {"e.svg", TPlotFormat::Svg},
        {"E.SVG", TPlotFormat::Svg},       {"run.v2/e.Png", TPlotFormat::Png},
        {"/dev/stdout", TPlotFormat::Png}, {"out.svg.png", TPlotFormat::Png},
    };
    for (const auto& [file, format] : cases) {
        const TOptions o = ParseOptions({"--dataset", "gauss", "--plot", file});
        EXPECT_EQ(o.Plot, file);
        EXPECT_EQ(o.PlotFormat, format) << file;
    }
}

// -1 asks for every processor, which is also what no --threads does.
TEST(Options, ThreadsMinusOneIsTheDefault) {
    // Both sides go through the parser, so the test holds whatever number stands for the default.
    // The minus sign also shows that an argument starting with a dash is still taken as the value
    // of the option before it.
    EXPECT_EQ(ParseOptions({"--dataset", "gauss", "--threads", "-1"}).Threads,
              ParseOptions({"--dataset", "gauss"}).Threads);
    EXPECT_EQ(ParseOptions({"--dataset", "gauss", "--threads", "3"}).Threads, 3);
}

TEST(Options, ValuesFollowOrJoinWithEquals) {
    // Joined and separate values are mixed on purpose. "-q" takes no value: if it swallowed the
    // next argument, "--max-memory" would be lost and "512" would be left over as an unexpected
    // argument. The plot is needed for --size to be accepted, and --dims 3 is enough for a plot,
    // which needs at least 2.
    const TOptions o = ParseOptions({"--input=-",
                                     "--label-column",
                                     "3",
                                     "--perplexity=42.5",
                                     "--iterations",
                                     "5",
                                     "--distance",
                                     "abs",
                                     "--init-dims",
                                     "4",
                                     "--dims",
                                     "3",
                                     "--seed=7",
                                     "--out",
                                     "e.csv",
                                     "--plot",
                                     "e.png",
                                     "--size",
                                     "800x600",
                                     "-q",
                                     "--max-memory",
                                     "512"});
    // A lone dash is kept as an ordinary value and is not mistaken for an option.
    EXPECT_EQ(o.Input, "-");
    // The column is kept as text, so "3" is not turned into a number at this stage.
    EXPECT_EQ(o.LabelColumn, "3");
    EXPECT_EQ(o.Perplexity, 42.5);
    EXPECT_EQ(o.Iterations, 5);
    EXPECT_EQ(cDistanceNames[o.Distance], "abs");
    EXPECT_EQ(o.InitDims, 4);
    EXPECT_EQ(o.Dims, 3);
    EXPECT_EQ(o.Seed, 7);
    EXPECT_EQ(o.Out, "e.csv");
    EXPECT_EQ(o.Plot, "e.png");
    // "800x600" is split at the x, width first.
    EXPECT_EQ(o.PlotWidth, 800);
    EXPECT_EQ(o.PlotHeight, 600);
    EXPECT_TRUE(o.Quiet);
    EXPECT_EQ(o.MaxMemoryMiB, 512);
}

// The large-data options; what is not given stays unset, for the method's own defaults.
TEST(Options, MethodAndOptimiserSettings) {
    const TOptions none = ParseOptions({"--dataset", "gauss"});
    EXPECT_EQ(cMethodNames[none.Method], "auto");
    EXPECT_EQ(cKnnNames[none.Knn], "auto");
    // Each of these must test as false when its option is absent, or a caller could not tell a
    // user's choice from the method's own default.
    EXPECT_FALSE(none.Theta || none.LearningRate || none.EarlyExaggeration ||
                 none.ExaggerationIterations || none.Init);
    const TOptions o =
        ParseOptions({"--dataset", "gauss", "--method", "barnes-hut", "--knn=approx", "--theta",
                      "0.25", "--learning-rate", "200", "--early-exaggeration", "12",
                      "--exaggeration-iterations", "0", "--init", "pca"});
    EXPECT_EQ(cMethodNames[o.Method], "barnes-hut");
    EXPECT_EQ(cKnnNames[o.Knn], "approx");
    EXPECT_EQ(o.Theta, 0.25);
    EXPECT_EQ(o.LearningRate, 200.0);
    EXPECT_EQ(o.EarlyExaggeration, 12.0);
    // Zero iterations is a legal request, since this range starts at 0, while the range of
    // --early-exaggeration starts above 0.
    EXPECT_EQ(o.ExaggerationIterations, 0);
    // Init has to be dereferenced, so it must hold a value before its name can be looked up.
    EXPECT_EQ(cInitNames[*o.Init], "pca");
    // "auto" is stored as 0. That cannot clash with a typed rate, because "--learning-rate 0" is
    // refused as out of range.
    EXPECT_EQ(ParseOptions({"--dataset", "gauss", "--learning-rate", "auto"}).LearningRate, 0.0);
}

TEST(Options, HelpAndVersionWinOverEverythingElse) {
    // Each of these lists would be refused without its help or version switch: none names an
    // input, 99 is above the perplexity limit and --bogus is unknown. Help wins both after a bad
    // value and before an unknown option, so errors must not be thrown before the whole list has
    // been searched for it.
    EXPECT_TRUE(ParseOptions({"--perplexity", "99", "--help"}).Help);
    EXPECT_TRUE(ParseOptions({"-h", "--bogus"}).Help);
    EXPECT_TRUE(ParseOptions({"--version"}).Version);
    // The bounds in the help text have to agree with the 5 to 50 that the refusals quote; a change
    // of the limits touches both.
    EXPECT_NE(HelpText().find("--perplexity X        neighbourhood size, a number from 5 to 50"),
              std::string::npos);
    // Formatted into a fixed buffer: a text that outgrew it would lose its end silently.
    const std::string help = HelpText();
    // Matching the very last line proves that nothing was cut off; on failure the final 80
    // characters show where the text stopped.
    EXPECT_TRUE(help.ends_with("--plot iris-2d.png --seed 7\n")) << help.substr(help.size() - 80);
}

// One refused command line with the exact text expected from the exception; the text also
// identifies the row if the arguments are accepted.
struct TUsageCase {
    std::vector<std::string> args;
    const char* message;
};

// Refusals say what was wrong and, for numbers, the valid range.
TEST(Options, RefusalsNameTheOptionAndTheValidValues) {
    // Most rows start from a valid "--dataset gauss", so only the fault under test can cause the
    // refusal. Values sit close to the limits: 6001 against 6000, and 4.99 to show that perplexity
    // is not rounded up to 5. Numbers are quoted as typed, so twenty nines come back unchanged as
    // a range error. The number options differ on "nan": --perplexity calls it not a number,
    // --learning-rate calls it out of range. The last rows cover combinations in which each option
    // is valid alone, such as --plot with --dims 1.
    const TUsageCase cases[] = {
        {{"--dataset", "gauss", "--perplexity", "4"},
         "--perplexity 4 is out of range: valid are 5 to 50"},
        {{"--dataset", "gauss", "--perplexity", "51"},
         "--perplexity 51 is out of range: valid are 5 to 50"},
        {{"--dataset", "gauss", "--iterations", "6001"},
         "--iterations 6001 is out of range: valid are 5 to 6000"},
        {{"--dataset", "gauss", "--iterations", "1e3"},
         "--iterations: \"1e3\" is not a whole number (valid: 5 to 6000)"},
        {{"--dataset", "gauss", "--seed", "-1"},
         "--seed -1 is out of range: valid are 0 to 2147483647"},
        {{"--dataset", "gauss", "--dims", "0"}, "--dims 0 is out of range: valid are 1 to 50"},
        {{"--dataset", "gauss", "--threads", "0"},
         "--threads 0 is out of range: valid are 1 to 1024, or -1 for every processor"},
        {{"--dataset", "gauss", "--threads", "-2"},
         "--threads -2 is out of range: valid are 1 to 1024, or -1 for every processor"},
        {{"--dataset", "gauss", "--perplexity", "4.99"},
         "--perplexity 4.99 is out of range: valid are 5 to 50"},
        {{"--dataset", "gauss", "--perplexity", "nan"},
         "--perplexity: \"nan\" is not a number (valid: 5 to 50)"},
        {{"--dataset", "gauss", "--perplexity", "7,5"},
         "--perplexity: \"7,5\" is not a number (valid: 5 to 50)"},
        {{"--dataset", "gauss", "--perplexity", "99999999999999999999"},
         "--perplexity 99999999999999999999 is out of range: valid are 5 to 50"},
        {{"--dataset", "gauss", "--distance", "cosine"},
         "--distance: unknown value \"cosine\" (valid: orig, euclid, normeuclid, abs, "
         "mahalanobis)"},
        {{"--dataset", "moons"}, "--dataset: unknown value \"moons\" (valid: gauss, circles)"},
        {{"--dataset", "gauss", "--method", "fast"},
         "--method: unknown value \"fast\" (valid: auto, exact, barnes-hut, fft)"},
        {{"--dataset", "gauss", "--knn", "hnsw"},
         "--knn: unknown value \"hnsw\" (valid: auto, exact, approx)"},
        {{"--dataset", "gauss", "--init", "spectral"},
         "--init: unknown value \"spectral\" (valid: random, pca)"},
        {{"--dataset", "gauss", "--theta", "-0.5"},
         "--theta -0.5 is out of range: valid are numbers from 0 to 10"},
        {{"--dataset", "gauss", "--theta", "half"},
         "--theta: \"half\" is not a number (valid: from 0 to 10)"},
        {{"--dataset", "gauss", "--learning-rate", "0"},
         "--learning-rate 0 is out of range: valid are numbers above 0 to 1e+09"},
        {{"--dataset", "gauss", "--learning-rate", "nan"},
         "--learning-rate nan is out of range: valid are numbers above 0 to 1e+09"},
        {{"--dataset", "gauss", "--early-exaggeration", "inf"},
         "--early-exaggeration inf is out of range: valid are numbers above 0 to 10000"},
        {{"--dataset", "gauss", "--exaggeration-iterations", "-1"},
         "--exaggeration-iterations -1 is out of range: valid are 0 to 6000"},
        {{"--dataset", "gauss", "--plot", "p.png", "--size", "20x600"},
         "--size width 20 is out of range: valid are 64 to 8192"},
        {{"--dataset", "gauss", "--plot", "p.png", "--size", "640"},
         "--size: \"640\" is not WIDTHxHEIGHT, such as 1200x900"},
        {{"--dataset", "gauss", "--size", "640x480"}, "--size applies to --plot"},
        {{"--dataset", "gauss", "--plot", "p.jpg"},
         "--plot p.jpg: plots are written as PNG (.png) or SVG (.svg), not .jpg"},
        {{"--dataset", "gauss", "--plot", "plot.png.pdf"},
         "--plot plot.png.pdf: plots are written as PNG (.png) or SVG (.svg), not .pdf"},
        {{"--dataset", "gauss", "--perplexity"}, "--perplexity needs a value"},
        {{"--dataset", "gauss", "--colour", "red"}, "unknown option --colour"},
        {{"data.csv"}, "unexpected argument \"data.csv\" (input files go after --input)"},
        {{}, "no input: give --input FILE.csv or --dataset gauss|circles"},
        {{"--input", "a.csv", "--dataset", "gauss"}, "give either --input or --dataset, not both"},
        {{"--dataset", "gauss", "--label-column", "2"},
         "--label-column applies to --input; a dataset brings its groups"},
        {{"--dataset", "gauss", "--out", "same", "--plot", "same"},
         "--out and --plot name the same file: same"},
        {{"--dataset", "gauss", "--dims", "1", "--plot", "p.png"},
         "--plot draws two dimensions: it needs --dims 2 or more"},
    };
    for (const TUsageCase& c : cases) {
        try {
            ParseOptions(c.args);
            // Reached only if ParseOptions returned normally. The failure is not fatal, so the
            // remaining rows still run.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const EUsageError& e) {
            // The conversion to std::string makes this a comparison of text and not of two
            // pointers. Other exception types are not caught here and would end the test at that
            // row.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

} // namespace
} // namespace voralin::cli
