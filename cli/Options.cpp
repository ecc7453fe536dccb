/*
 * Turns the command line into a TOptions, or throws an EUsageError that says what was wrong.
 * ParseOptions walks the arguments once and looks up each option that takes a value in a table,
 * whose entry parses the text and stores the result. The small parsers check spelling and range
 * one option at a time; rules that involve several options wait for CheckCombination, after the
 * last argument, so the order on the command line does not matter to them. HelpText prints limits
 * from the same constants that the parsers test against.
 */
#include "cli/Options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "voralin/tsne/FastTSNE.h"

namespace voralin::cli {

namespace {

std::string RangeText(TIntRange r) {
    return std::to_string(r.lo) + " to " + std::to_string(r.hi);
}

// %g keeps six significant digits and drops trailing zeros, so 0.5 prints as 0.5 and 1000.0 as
// 1000: enough for limits in messages, not for a round trip.
std::string Shortest(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// from_chars takes a leading minus but neither a plus sign nor leading blanks, and ptr shows where
// it stopped: "12x" leaves ptr at the x and is refused as no whole number.
int64_t ParseInt(const std::string& option, const std::string& text, TIntRange range) {
    int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ptr != end || ec == std::errc::invalid_argument)
        throw EUsageError(option + ": \"" + text +
                          "\" is not a whole number (valid: " + RangeText(range) + ")");
    // On overflow from_chars leaves v at 0, which may lie in the range, so the error code has to
    // be tested beside the limits: a row of twenty nines is out of range, not 0.
    if (ec == std::errc::result_out_of_range || v < range.lo || v > range.hi)
        throw EUsageError(option + " " + text + " is out of range: valid are " + RangeText(range));
    return v;
}

// Unlike ParseInt it accepts fractions and exponents, such as 12.5 or 1e2, while the limits stay
// whole numbers. from_chars also reads "inf" and "nan" without an error; the finiteness test turns
// them away as not numbers, whereas 1e999 is reported as out of range.
double ParseReal(const std::string& option, const std::string& text, TIntRange range) {
    double v = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ptr != end || ec == std::errc::invalid_argument ||
        (ec == std::errc() && !std::isfinite(v)))
        throw EUsageError(option + ": \"" + text +
                          "\" is not a number (valid: " + RangeText(range) + ")");
    if (ec == std::errc::result_out_of_range || v < static_cast<double>(range.lo) ||
        v > static_cast<double>(range.hi))
        throw EUsageError(option + " " + text + " is out of range: valid are " + RangeText(range));
    return v;
}

// A decimal number in (lo, hi] (lo itself too when loIncluded), written in the words of ParseReal.
double ParseRealBetween(const std::string& option, const std::string& text, double lo,
                        bool loIncluded, double hi) {
    double v = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    const std::string range =
        (loIncluded ? "from " : "above ") + Shortest(lo) + " to " + Shortest(hi);
    if (text.empty() || ptr != end || ec == std::errc::invalid_argument)
        throw EUsageError(option + ": \"" + text + "\" is not a number (valid: " + range + ")");
    // The comparisons are negated so that nan, for which each of them is false, is refused too.
    // With lo at 0, a typed 0 passes only when loIncluded is true.
    if (ec == std::errc::result_out_of_range || !(loIncluded ? v >= lo : v > lo) || !(v <= hi))
        throw EUsageError(option + " " + text + " is out of range: valid are numbers " + range);
    return v;
}

// The cast loses nothing only while range lies within 32 bits, which the caller has to see to.
int32_t ParseInt32(const std::string& option, const std::string& text, TIntRange range) {
    return static_cast<int32_t>(ParseInt(option, text, range));
}

// Matches the exact spelling, case included, and returns the position in names. --distance,
// --method, --knn and --init store that position as the setting, so the order of a names list
// carries meaning: moving an entry changes the number its word stands for.
int32_t ParseChoice(const std::string& option, const std::string& text,
                    const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<int32_t>(i);
    std::string valid;
    for (const std::string& n : names)
        valid += (valid.empty() ? "" : ", ") + n;
    throw EUsageError(option + ": unknown value \"" + text + "\" (valid: " + valid + ")");
}

// -1 asks for every processor, as scikit-learn's n_jobs does; that is also the default.
void ParseThreads(const std::string& text, TOptions& o) {
    if (text == "-1") {
        // TOptions holds 0 for every processor, while the user writes -1; the text must be exactly
        // that.
        o.Threads = 0;
        return;
    }
    // Caught and thrown again because the range in ParseInt's message does not mention -1; the
    // addition goes on both the not-a-number and the out-of-range message.
    try {
        o.Threads = ParseInt32("--threads", text, cThreadsRange);
    } catch (const EUsageError& e) {
        throw EUsageError(std::string(e.what()) + ", or -1 for every processor");
    }
}

// Refused here, before any input is read, so that a long run never ends in a picture the user
// cannot open. A name without an extension (a device, a pipe) gets PNG.
void ParsePlot(const std::string& text, TOptions& o) {
    std::string ext = std::filesystem::path(text).extension().string();
    // tolower is undefined for negative values other than EOF, which a plain char may hold for
    // non-ASCII bytes; hence the unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".svg")
        o.PlotFormat = TPlotFormat::Svg;
    else if (ext.empty() || ext == ".png")
        o.PlotFormat = TPlotFormat::Png;
    else
        throw EUsageError("--plot " + text +
                          ": plots are written as PNG (.png) or SVG (.svg), not " + ext);
    o.Plot = text;
}

void ParseSize(const std::string& text, TOptions& o) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos)
        throw EUsageError("--size: \"" + text + "\" is not WIDTHxHEIGHT, such as 1200x900");
    // "1200x900" splits at index 4 into "1200" and "900". A missing side leaves an empty text and
    // a second x stays in the height; ParseInt refuses both.
    o.PlotWidth = ParseInt32("--size width", text.substr(0, x), cPlotSideRange);
    o.PlotHeight = ParseInt32("--size height", text.substr(x + 1), cPlotSideRange);
    // The sides have defaults, so this flag is what tells CheckCombination that --size was given.
    o.SizeGiven = true;
}

// The blank stands for separation by whitespace, and a Delimiter of 0 means that none was given,
// which CheckCombination relies on. A quote or line break is refused, since CSV gives them another
// role; so is a character of several bytes, as size() counts bytes.
void ParseDelimiter(const std::string& text, TOptions& o) {
    if (text == "tab" || text == "\t")
        o.Delimiter = '\t';
    else if (text == "whitespace" || text == " ")
        o.Delimiter = ' ';
    else if (text.size() == 1 && text != "\"" && text != "\n" && text != "\r")
        o.Delimiter = text[0];
    else
        throw EUsageError("--delimiter: \"" + text +
                          "\" is not a separator (valid: one character such as , or ;, tab, "
                          "whitespace)");
}

// Entries are appended, so a repeated option adds to the earlier one. "id,3" gives "id" up to the
// comma at index 2, then "3" from index 3, where no comma is left and the loop ends. A comma at
// the end makes a last, empty entry, which is refused like the one in "a,,b".
void ParseIgnoreColumns(const std::string& text, TOptions& o) {
    size_t pos = 0;
    for (;;) {
        const size_t comma = text.find(',', pos);
        const std::string column =
            text.substr(pos, comma == std::string::npos ? text.npos : comma - pos);
        if (column.empty())
            throw EUsageError("--ignore-columns: \"" + text +
                              "\" has an empty entry (give names or numbers, comma separated)");
        o.IgnoreColumns.push_back(column);
        if (comma == std::string::npos) return;
        pos = comma + 1;
    }
}

void ParseDistance(const std::string& text, TOptions& o) {
    o.Distance = ParseChoice("--distance", text, cDistanceNames);
}

// Options that take a value, and what they do with it.
struct TValueOption {
    const char* name;
    void (*apply)(const std::string& value, TOptions& o);
};

// For --init-dims, whose true upper limit, the number of input columns, is not known before the
// input is read.
constexpr TIntRange cPositive{1, std::numeric_limits<int32_t>::max()};

// One row per option that takes a value; ParseOptions finds it by its full name, without
// abbreviations. Apart from --ignore-columns, each entry overwrites what an earlier use stored, so
// the last one wins. Flags without a value are handled in ParseOptions itself, and the help text
// is separate, so a new row needs its lines there.
const TValueOption cValueOptions[] = {
    {"--input", [](const std::string& v, TOptions& o) { o.Input = v; }},
    {"--dataset",
     [](const std::string& v, TOptions& o) {
         o.DataSet = cDataSetNames[ParseChoice("--dataset", v, cDataSetNames)];
     }},
    {"--label-column", [](const std::string& v, TOptions& o) { o.LabelColumn = v; }},
    {"--ignore-columns", ParseIgnoreColumns},
    {"--delimiter", ParseDelimiter},
    {"--perplexity",
     [](const std::string& v, TOptions& o) {
         o.Perplexity = ParseReal("--perplexity", v, cPerplexityRange);
     }},
    {"--iterations",
     [](const std::string& v, TOptions& o) {
         o.Iterations = ParseInt32("--iterations", v, cIterationsRange);
     }},
    {"--distance", ParseDistance},
    {"--init-dims", [](const std::string& v,
                       TOptions& o) { o.InitDims = ParseInt32("--init-dims", v, cPositive); }},
    {"--dims",
     [](const std::string& v, TOptions& o) { o.Dims = ParseInt32("--dims", v, cDimsRange); }},
    {"--seed",
     [](const std::string& v, TOptions& o) { o.Seed = ParseInt32("--seed", v, cSeedRange); }},
    {"--threads", ParseThreads},
    {"--method", [](const std::string& v,
                    TOptions& o) { o.Method = ParseChoice("--method", v, cMethodNames); }},
    {"--knn",
     [](const std::string& v, TOptions& o) { o.Knn = ParseChoice("--knn", v, cKnnNames); }},
    {"--theta",
     [](const std::string& v, TOptions& o) {
         o.Theta = ParseRealBetween("--theta", v, 0.0, true, cMaxTheta);
     }},
    {"--learning-rate",
     [](const std::string& v, TOptions& o) {
         // 0.0 stands for auto; it cannot clash with a typed value, because the lower limit 0 is
         // excluded.
         o.LearningRate =
             v == "auto" ? 0.0
                         : ParseRealBetween("--learning-rate", v, 0.0, false, cMaxLearningRate);
     }},
    {"--early-exaggeration",
     [](const std::string& v, TOptions& o) {
         o.EarlyExaggeration =
             ParseRealBetween("--early-exaggeration", v, 0.0, false, cMaxExaggeration);
     }},
    {"--exaggeration-iterations",
     [](const std::string& v, TOptions& o) {
         o.ExaggerationIterations =
             ParseInt32("--exaggeration-iterations", v, {0, cIterationsRange.hi});
     }},
    {"--init",
     [](const std::string& v, TOptions& o) { o.Init = ParseChoice("--init", v, cInitNames); }},
    {"--out", [](const std::string& v, TOptions& o) { o.Out = v; }},
    {"--plot", ParsePlot},
    {"--size", ParseSize},
    {"--max-memory",
     [](const std::string& v, TOptions& o) {
         o.MaxMemoryMiB = ParseInt("--max-memory", v, cMaxMemoryMiBRange);
     }},
};

// Runs once all arguments are in, with defaults in place for what was not given. The first broken
// rule throws, so one message comes out even when several are broken.
void CheckCombination(const TOptions& o) {
    // Equal means both empty or both given, and either is an error; the message then depends on
    // which.
    if (o.Input.empty() == o.DataSet.empty())
        throw EUsageError(o.Input.empty()
                              ? "no input: give --input FILE.csv or --dataset gauss|circles"
                              : "give either --input or --dataset, not both");
    if (!o.DataSet.empty() && !o.LabelColumn.empty())
        throw EUsageError("--label-column applies to --input; a dataset brings its groups");
    if (!o.DataSet.empty() && (!o.IgnoreColumns.empty() || o.Delimiter != 0))
        throw EUsageError(std::string(o.Delimiter != 0 ? "--delimiter" : "--ignore-columns") +
                          " applies to --input");
    if (!o.Out.empty() && o.Out == o.Plot)
        throw EUsageError("--out and --plot name the same file: " + o.Out);
    if (!o.Plot.empty() && o.Dims < 2)
        throw EUsageError("--plot draws two dimensions: it needs --dims 2 or more");
    if (o.SizeGiven && o.Plot.empty()) throw EUsageError("--size applies to --plot");
}

} // namespace

TOptions ParseOptions(const std::vector<std::string>& args) {
    TOptions o;
    // Asking for help is answered whatever else the line holds.
    for (const std::string& arg : args) {
        o.Help = o.Help || arg == "--help" || arg == "-h";
        o.Version = o.Version || arg == "--version";
    }
    // Returned before parsing and CheckCombination: apart from these two flags the result holds
    // only defaults, so a caller must look at Help and Version before it uses the rest.
    if (o.Help || o.Version) return o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Flags match as whole arguments; "--quiet=1" falls through to the table, is not found
        // there and is refused as unknown.
        if (arg == "--quiet" || arg == "-q") {
            o.Quiet = true;
            continue;
        }
        if (arg == "--standardize") {
            o.Standardize = true;
            continue;
        }
        // Only the first = splits, so "--out=a=b.csv" names the file a=b.csv. Without one, eq is
        // npos and substr yields the whole argument.
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const TValueOption* option = nullptr;
        for (const TValueOption& candidate : cValueOptions)
            if (name == candidate.name) option = &candidate;
        if (!option) {
            if (arg.starts_with("-")) throw EUsageError("unknown option " + name);
            throw EUsageError("unexpected argument \"" + arg + "\" (input files go after --input)");
        }
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else {
            if (i + 1 >= args.size()) throw EUsageError(name + " needs a value");
            // The next argument is taken whatever it looks like, so that "--threads -1" and
            // "--input -" work; the increment keeps the loop from reading it again as an option.
            value = args[++i];
        }
        option->apply(value, o);
    }
    CheckCombination(o);
    return o;
}

std::string HelpText() {
    // snprintf cuts a longer text off without an exception, so the filled-in help has to stay
    // below 8192 characters. The arguments follow the conversions in order of appearance: a %lld
    // or %d added to the text needs its argument at the same place in the list, and a literal
    // percent sign has to be written twice. Defaults typed into the text, such as 0.5 for --theta,
    // have to be kept up by hand.
    char buf[8192];
    std::snprintf(
        buf, sizeof buf,
        "Usage: voralin-tsne (--input FILE | --dataset gauss|circles) [options]\n"
        "\n"
        "Embeds the rows of a numeric table with t-SNE and writes the embedding as CSV.\n"
        "\n"
        "Input:\n"
        "  --input FILE          a table of numbers, one example per line: comma or tab\n"
        "                        separated, or aligned by blanks (found from the first line),\n"
        "                        or a numpy .npy array of float64 or float32; either one\n"
        "                        gzip-compressed or not; a header line is detected; '-'\n"
        "                        reads standard input\n"
        "  --delimiter SEP       the cell separator instead: one character (, ; |), tab or\n"
        "                        whitespace\n"
        "  --dataset NAME        a demo dataset of 100 points in two groups: gauss (two\n"
        "                        clusters) or circles (two rings)\n"
        "  --label-column COL    a column (header name, or number from 1) that is not\n"
        "                        embedded but carried to the output and colours the plot\n"
        "  --ignore-columns COLS columns left out (identifiers, notes): names or numbers from\n"
        "                        1, comma separated\n"
        "  --standardize         scale every column to mean 0 and variance 1 first: for\n"
        "                        columns in different units, which otherwise the widest\n"
        "                        one dominates\n"
        "\n"
        "t-SNE:\n"
        "  --perplexity X        neighbourhood size, a number from %lld to %lld below the\n"
        "                        number of rows less one (default %g)\n"
        "  --iterations N        gradient iterations, %lld to %lld (default %d)\n"
        "  --distance NAME       euclid, orig, normeuclid, abs or mahalanobis (default euclid;\n"
        "                        other than euclid only with the exact method)\n"
        "  --init-dims N         PCA components kept before t-SNE, 1 to the number of input\n"
        "                        columns (default: all columns, at most %d)\n"
        "  --dims N              output dimensions, %lld to %lld (default %d)\n"
        "  --seed N              random start, %lld to %lld; 0 takes the clock (default),\n"
        "                        any other value repeats a run exactly\n"
        "  --threads N           threads to compute on, %lld to %lld, or -1 for every\n"
        "                        processor this process may run on (the default); 1 uses no\n"
        "                        thread pool. With the same --threads a --seed repeats a run\n"
        "                        bit for bit.\n"
        "                        Across thread counts the t-SNE steps are bit-identical; the\n"
        "                        PCA of 128 or more columns may round differently on several\n"
        "                        threads, which t-SNE magnifies into a different (equally\n"
        "                        good) embedding\n"
        "  --max-memory MIB      refuse inputs whose run needs more than this (default: the\n"
        "                        memory available now)\n"
        "\n"
        "Large data:\n"
        "  --method NAME         exact (every pair, O(n^2) memory), barnes-hut or fft (nearest\n"
        "                        neighbours, O(n) memory; fft embeds in 1 or 2 dimensions,\n"
        "                        barnes-hut in up to 3); auto (default) takes exact up to %d rows\n"
        "                        or beyond 3 dimensions, barnes-hut up to %d rows or in 3-D,\n"
        "                        else fft\n"
        "  --knn exact|approx    how barnes-hut and fft find the neighbours (default: exact up\n"
        "                        to %d rows)\n"
        "  --theta X             barnes-hut's accuracy, 0 (every pair) to %g (default 0.5)\n"
        "  --learning-rate N|auto  gradient step (exact: 500; barnes-hut, fft: auto,\n"
        "                        rows / (4 * early exaggeration), at least 50)\n"
        "  --early-exaggeration X  affinities multiplied by X at first (exact: 4, else 12)\n"
        "  --exaggeration-iterations N  for this many iterations (exact: 100, else 250)\n"
        "  --init pca|random     start from the principal components or at random (exact:\n"
        "                        random, else pca)\n"
        "\n"
        "Output:\n"
        "  --out FILE.csv        the embedding (header x,y or d1..dk, then the label column);\n"
        "                        standard output without this option\n"
        "  --plot FILE           the first two dimensions as the demo window draws them,\n"
        "                        with a legend of the labels: FILE.png or FILE.svg\n"
        "  --size WxH            picture size in pixels, each %lld to %lld (default %dx%d)\n"
        "  -q, --quiet           no progress on standard error\n"
        "  -h, --help            this text\n"
        "  --version             the program's version\n"
        "\n"
        "Files are written whole or not at all. Exit status: 0 done, 1 bad input or failed\n"
        "run, 2 bad command line, 128 + the signal when stopped (130 for Ctrl-C).\n"
        "\n"
        "Example:\n"
        "  voralin-tsne --input iris.csv --label-column species --out iris-2d.csv \\\n"
        "               --plot iris-2d.png --seed 7\n",
        static_cast<long long>(cPerplexityRange.lo), static_cast<long long>(cPerplexityRange.hi),
        cDefaultPerplexity, static_cast<long long>(cIterationsRange.lo),
        static_cast<long long>(cIterationsRange.hi), cDefaultIterations, cMaxDefaultInitDims,
        static_cast<long long>(cDimsRange.lo), static_cast<long long>(cDimsRange.hi), cDefaultDims,
        static_cast<long long>(cSeedRange.lo), static_cast<long long>(cSeedRange.hi),
        static_cast<long long>(cThreadsRange.lo), static_cast<long long>(cThreadsRange.hi),
        TFastTSNE::kExactUpTo, TFastTSNE::kFftAbove, TFastTSNE::kApproxNeighboursAbove, cMaxTheta,
        static_cast<long long>(cPlotSideRange.lo), static_cast<long long>(cPlotSideRange.hi),
        cDefaultPlotWidth, cDefaultPlotHeight);
    return buf;
}

} // namespace voralin::cli
