// The program's command line: options, their defaults and ranges, and the help text.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/PlotFormat.h"
#include "voralin/datasets/DemoSettings.h"

namespace voralin::cli {

// A command line the program cannot follow; the message says what to change.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TIntRange {
    int64_t lo;
    int64_t hi;
};

// The window's ranges and iteration default. The perplexity may be any number in the window's
// range; its default is the one t-SNE programs commonly use, not the window's 10.
inline constexpr TIntRange cPerplexityRange{cPerplexityTrackBar.Min, cPerplexityTrackBar.Max};
inline constexpr double cDefaultPerplexity = 30.0;
inline constexpr TIntRange cIterationsRange{cIterationsTrackBar.Min, cIterationsTrackBar.Max};
inline constexpr int32_t cDefaultIterations = cIterationsTrackBar.Position;
// Without --init-dims the input columns are all kept, up to this many.
inline constexpr int32_t cMaxDefaultInitDims = 50;
inline constexpr TIntRange cDimsRange{1, 50};
inline constexpr int32_t cDefaultDims = 2;
inline constexpr TIntRange cSeedRange{0, 2147483647};
inline constexpr TIntRange cThreadsRange{1, 1024};
// The window's plot area drawn twice as large.
inline constexpr int32_t cDefaultPlotWidth = 2 * cPlotAreaWidth;
inline constexpr int32_t cDefaultPlotHeight = 2 * cPlotAreaHeight;
inline constexpr TIntRange cPlotSideRange{64, 8192};
inline constexpr TIntRange cMaxMemoryMiBRange{1, int64_t{1} << 40};

// Names of --distance, in the order of the engine's distance functions.
inline const std::vector<std::string> cDistanceNames = {"orig", "euclid", "normeuclid", "abs",
                                                        "mahalanobis"};
inline const std::vector<std::string> cDataSetNames = {"gauss", "circles"};
// Names of --method in the order of the engine's methods, of --knn and of --init likewise.
inline const std::vector<std::string> cMethodNames = {"auto", "exact", "barnes-hut", "fft"};
inline const std::vector<std::string> cKnnNames = {"auto", "exact", "approx"};
inline const std::vector<std::string> cInitNames = {"random", "pca"};
inline constexpr double cMaxTheta = 10.0;
inline constexpr double cMaxLearningRate = 1e9;
inline constexpr double cMaxExaggeration = 1e4;

struct TOptions {
    bool Help = false;
    bool Version = false;
    // Exactly one of the two: a CSV file ("-" for standard input) or a demo dataset.
    std::string Input;
    std::string DataSet;
    std::string LabelColumn;
    // Columns left out, by name or number.
    std::vector<std::string> IgnoreColumns;
    // 0: found from the input; else the cell separator (' ' for runs of blanks).
    char Delimiter = 0;
    double Perplexity = cDefaultPerplexity;
    int32_t Iterations = cDefaultIterations;
    // Index into cDistanceNames; "euclid" by default.
    int32_t Distance = 1;
    // 0: the number of input columns, at most cMaxDefaultInitDims.
    int32_t InitDims = 0;
    int32_t Dims = cDefaultDims;
    // 0 seeds from the clock; anything else repeats a run exactly.
    int32_t Seed = 0;
    // 0 when not given or given as -1: every processor of the affinity set.
    int32_t Threads = 0;
    // Indices into cMethodNames and cKnnNames; "auto" by default.
    int32_t Method = 0;
    int32_t Knn = 0;
    // The optimiser's settings; what is not given comes from the method's defaults.
    std::optional<double> Theta;
    // 0 for "auto".
    std::optional<double> LearningRate;
    std::optional<double> EarlyExaggeration;
    std::optional<int32_t> ExaggerationIterations;
    // Index into cInitNames.
    std::optional<int32_t> Init;
    std::string Out;
    std::string Plot;
    // From the plot's extension; a name without one (a device, a pipe) gets PNG.
    TPlotFormat PlotFormat = TPlotFormat::Png;
    int32_t PlotWidth = cDefaultPlotWidth;
    int32_t PlotHeight = cDefaultPlotHeight;
    bool SizeGiven = false;
    // 0: what the system has available.
    int64_t MaxMemoryMiB = 0;
    bool Quiet = false;
    // Every column to mean 0 and variance 1 before the run.
    bool Standardize = false;
};

// args excludes the program name. Options take their value as the next argument or after '='.
TOptions ParseOptions(const std::vector<std::string>& args);

std::string HelpText();

} // namespace voralin::cli
