#include "cli/Run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/AtomicFile.h"
#include "cli/CsvTable.h"
#include "cli/EmbeddingCsv.h"
#include "cli/Interrupt.h"
#include "cli/MemoryEstimate.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "cli/ScatterPlot.h"
#include "demo/DataSets.h"
#include "voralin/core/Version.h"
#include "voralin/kernels/MtxTimer.h"
#include "voralin/parallel/MtxThreadPool.h"
#include "voralin/tsne/FastTSNE.h"
#include "voralin/tsne/tSNE.h"

namespace voralin::cli {

namespace {

constexpr const char* cProgram = "voralin-tsne: ";
constexpr const char* cStdinName = "standard input";
constexpr const char* cDataSetLabelName = "group";
constexpr int64_t cMiB = 1024 * 1024;

struct TInput {
    std::string Source;
    IMatrix X;
    bool HasLabels = false;
    std::string LabelName;
    std::vector<std::string> Labels;
};

// Refuses a row that would take the run past the memory budget, or past the largest matrix the
// library can index, as soon as the reader reaches it.
class TRowLimit {
public:
    TRowLimit(std::string source, const TOptions& o)
        : fSource(std::move(source)), fOptions(o), fGiven(o.MaxMemoryMiB > 0),
          fBudget(fGiven ? o.MaxMemoryMiB * cMiB : AvailableMemoryBytes()) {}

    void operator()(int64_t rows, int32_t cols) {
        const auto method = static_cast<TTSNEMethod>(fOptions.Method);
        const auto knn = static_cast<TTSNENeighbours>(fOptions.Knn);
        if (fMaxRows < 0)
            fMaxRows = fBudget > 0 ? MaxRowsWithin(fBudget, cols, fOptions.Dims, method,
                                                   fOptions.Perplexity, knn)
                                   : MaxRowsWithin(int64_t{1} << 62, cols, fOptions.Dims, method,
                                                   fOptions.Perplexity, knn);
        if (rows <= fMaxRows) return;
        const auto n = static_cast<int32_t>(std::min<int64_t>(rows, cMaxMatrixRows + 1));
        const TTSNEMethod resolved = TFastTSNE::ResolveMethod(method, n, fOptions.Dims);
        const std::string more = fSource + ": more than " + std::to_string(fMaxRows) + " rows: ";
        if (resolved == tmExact && fMaxRows == cMaxMatrixRows)
            throw EInputError(more + "the exact t-SNE's n x n matrices hold at most " +
                              std::to_string(cMaxMatrixRows) + " rows (--method fft or " +
                              "barnes-hut take more)");
        throw EInputError(more + "a t-SNE (" + cMethodNames[resolved] + ") of " +
                          std::to_string(rows) + " rows x " + std::to_string(cols) +
                          " columns needs about " +
                          FormatBytes(EstimateRunBytes(rows, cols, fOptions.Dims, method,
                                                       fOptions.Perplexity, knn)) +
                          ", " + (fGiven ? "--max-memory allows " : "the system has ") +
                          FormatBytes(fBudget) + (fGiven ? "" : " available"));
    }

private:
    std::string fSource;
    const TOptions& fOptions;
    bool fGiven;
    int64_t fBudget;
    int64_t fMaxRows = -1;
};

TInput ReadDataSet(const TOptions& o) {
    TInput in;
    in.Source = "dataset " + o.DataSet;
    in.X = o.DataSet == "gauss" ? demo::CreateGaussDataSet(TDoubleMatrix::ClassType(), o.Seed)
                                : demo::CreateCircleDataSet(TDoubleMatrix::ClassType(), o.Seed);
    TRowLimit limit(in.Source, o);
    limit(in.X->Height(), in.X->Width());
    // The window's two groups: the first half of the rows and the rest.
    in.HasLabels = true;
    in.LabelName = cDataSetLabelName;
    const int32_t n = in.X->Height();
    for (int32_t r = 0; r < n; ++r)
        in.Labels.emplace_back(r < n / 2 ? "1" : "2");
    return in;
}

TInput FromTable(TCsvTable&& table, std::string source) {
    TInput in;
    in.Source = std::move(source);
    in.X = IMatrix(TDoubleMatrix::ClassType()->Create(table.Values, table.Cols, table.Rows));
    in.HasLabels = table.HasLabels;
    in.LabelName = std::move(table.LabelName);
    in.Labels = std::move(table.Labels);
    return in;
}

TInput ReadCsvInput(const TOptions& o) {
    if (o.Input == "-") {
        TRowLimit limit(cStdinName, o);
        return FromTable(ReadCsv(std::cin, cStdinName, o.LabelColumn, std::ref(limit)), cStdinName);
    }
    struct stat st {};
    if (stat(o.Input.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw EInputError("cannot read " + o.Input + ": it is a folder");
    std::ifstream file(o.Input, std::ios::binary);
    if (!file) throw EInputError("cannot read " + o.Input + ": " + std::strerror(errno));
    TRowLimit limit(o.Input, o);
    return FromTable(ReadCsv(file, o.Input, o.LabelColumn, std::ref(limit)), o.Input);
}

int32_t InitDimsFor(const TOptions& o, int32_t cols) {
    if (o.InitDims == 0) return std::min(cols, cMaxDefaultInitDims);
    if (o.InitDims > cols)
        throw EUsageError("--init-dims " + std::to_string(o.InitDims) +
                          " is out of range: valid are 1 to " + std::to_string(cols) +
                          " (the input's columns)");
    return o.InitDims;
}

double Seconds() {
    return static_cast<double>(MtxTimerTicks()) / static_cast<double>(MtxTimerFrequency());
}

// Carries the engine's reports to the printer; a noted Ctrl-C ends the run from here.
class TProgressRelay {
public:
    explicit TProgressRelay(TProgressPrinter& printer) : fPrinter(printer) {}
    void Report(TtSNE* /*Sender*/, int32_t iter, double cost, const IMatrix& /*yMap*/) {
        ThrowIfInterrupted();
        fPrinter.Report(iter, cost);
    }
    void ReportFast(TFastTSNE* /*Sender*/, int32_t iter, double cost, const IMatrix& /*yMap*/) {
        ThrowIfInterrupted();
        fPrinter.Report(iter, cost);
    }

private:
    TProgressPrinter& fPrinter;
};

void Note(const std::string& text) {
    std::cerr << cProgram << text << "\n";
}

TTSNEMethod MethodFor(const TOptions& o, const TInput& in) {
    return TFastTSNE::ResolveMethod(static_cast<TTSNEMethod>(o.Method), in.X->Height(), o.Dims);
}

void DescribeRun(const TOptions& o, const TInput& in, int32_t initDims) {
    const TDoubleMatrix& X = *in.X;
    const TTSNEMethod method = MethodFor(o, in);
    std::string how = cMethodNames[method];
    if (method != tmExact)
        how +=
            o.Knn == tnApprox || (o.Knn == tnAuto && X.Height() > TFastTSNE::kApproxNeighboursAbove)
                ? " (approximate neighbours)"
                : " (exact neighbours)";
    Note(in.Source + ": " + std::to_string(X.Height()) + " rows x " + std::to_string(X.Width()) +
         " columns; perplexity " + std::to_string(o.Perplexity) + ", " +
         std::to_string(o.Iterations) + " iterations, " + cDistanceNames[o.Distance] +
         " distance, PCA to " + std::to_string(initDims) + ", " + std::to_string(o.Dims) +
         " output dimensions, method " + how + ", " +
         (o.Seed ? "seed " + std::to_string(o.Seed) : std::string("seed from the clock")));
    if (method == tmExact && o.Perplexity >= X.Height() - 1)
        Note("note: perplexity " + std::to_string(o.Perplexity) +
             " is not below the number of other rows (" + std::to_string(X.Height() - 1) +
             "); the affinities cannot reach it");
}

// The method's settings, with what the command line gives in their place.
TTSNESchedule ScheduleFor(const TOptions& o, TTSNEMethod method) {
    TTSNESchedule s = TFastTSNE::DefaultSchedule(method);
    if (o.LearningRate) s.LearningRate = *o.LearningRate;
    if (o.EarlyExaggeration) s.EarlyExaggeration = *o.EarlyExaggeration;
    if (o.ExaggerationIterations) s.ExaggerationIters = *o.ExaggerationIterations;
    if (o.Init) s.Init = *o.Init == 0 ? tiRandom : tiPCA;
    return s;
}

// The pool for the fast methods' threads while a run needs it.
class TPoolForRun {
public:
    explicit TPoolForRun(bool needed) : fOwn(needed && !GlobalThreadPool()) {
        if (fOwn) InitMtxThreadPool();
    }
    ~TPoolForRun() {
        if (fOwn) FinalizeMtxThreadPool();
    }
    TPoolForRun(const TPoolForRun&) = delete;
    TPoolForRun& operator=(const TPoolForRun&) = delete;

private:
    bool fOwn;
};

// A terminal that moves back to the line's start and clears to its end.
bool CanRewriteLine() {
    const char* term = std::getenv("TERM");
    return isatty(STDERR_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
}

IMatrix Embed(const TOptions& o, const TInput& in, int32_t initDims) {
    const TTSNEMethod method = MethodFor(o, in);
    const TProgressMode mode = o.Quiet ? pmQuiet : CanRewriteLine() ? pmLive : pmPlain;
    TProgressPrinter printer(std::cerr, mode, o.Iterations, Seconds);
    TProgressRelay relay(printer);
    try {
        IMatrix Y;
        if (method == tmExact) {
            TtSNE engine(initDims, o.Perplexity, o.Iterations,
                         static_cast<TTSNEDistFunc>(o.Distance));
            engine.SetSeed(o.Seed);
            engine.SetSchedule(ScheduleFor(o, method));
            // Also when quiet: the reports are where a Ctrl-C stops the run.
            engine.SetOnProgress(TTSNEProgress::Bind<&TProgressRelay::Report>(&relay));
            Y = engine.SymTSNE(in.X, o.Dims);
        } else {
            TFastTSNE engine(initDims, o.Perplexity, o.Iterations, method);
            engine.SetSeed(o.Seed);
            engine.SetSchedule(ScheduleFor(o, method));
            if (o.Theta) engine.SetTheta(*o.Theta);
            engine.SetNeighbours(static_cast<TTSNENeighbours>(o.Knn));
            engine.SetThreads(o.Threads);
            engine.SetOnProgress(TFastTSNEProgress::Bind<&TProgressRelay::ReportFast>(&relay));
            const TPoolForRun pool(o.Threads != 1);
            Y = engine.SymTSNE(in.X, o.Dims);
        }
        printer.Finish();
        return Y;
    } catch (...) {
        printer.Finish();
        throw;
    }
}

void WriteOutputs(const TOptions& o, const std::string& csv, const std::string& png) {
    {
        // Both files are complete on disk before either replaces its target.
        const TInterruptBlock hold;
        std::optional<TAtomicFile> plotFile;
        std::optional<TAtomicFile> csvFile;
        if (!o.Plot.empty()) plotFile.emplace(o.Plot).Write(png);
        if (!o.Out.empty()) csvFile.emplace(o.Out).Write(csv);
        if (plotFile) plotFile->Commit();
        if (csvFile) csvFile->Commit();
    }
    if (o.Out.empty()) {
        std::cout << csv << std::flush;
        if (!std::cout) throw EOutputError("cannot write the embedding to standard output");
    }
}

int Run(const TOptions& o) {
    InstallInterruptHandlers();
    // Qt first: a plot that cannot be drawn should fail before the run, not after it.
    std::optional<TOffscreenGui> gui;
    if (!o.Plot.empty()) gui.emplace();

    TInput in = o.DataSet.empty() ? ReadCsvInput(o) : ReadDataSet(o);
    ThrowIfInterrupted();
    const int32_t initDims = InitDimsFor(o, in.X->Width());
    if (!o.Out.empty()) TAtomicFile::CheckWritable(o.Out);
    if (!o.Plot.empty()) TAtomicFile::CheckWritable(o.Plot);
    if (!o.Out.empty() && !o.Plot.empty() && TAtomicFile::SameTarget(o.Out, o.Plot))
        throw EUsageError("--out and --plot name the same file: " + o.Out + " and " + o.Plot);

    const TTSNEMethod method = MethodFor(o, in);
    if (method == tmExact && o.Threads > 1)
        Note("--threads " + std::to_string(o.Threads) +
             ": this build has no multi-threaded matrix class yet; the exact method computes on "
             "one thread");
    if (method != tmExact && o.Distance != dfEuclid && o.Distance != dfOrig)
        throw EUsageError("--distance " + cDistanceNames[o.Distance] +
                          " works with the exact method only; " + cMethodNames[method] +
                          " measures Euclidean distances");
    if (!o.Quiet) DescribeRun(o, in, initDims);
    const IMatrix Y = Embed(o, in, initDims);
    ThrowIfInterrupted();

    std::string png;
    if (!o.Plot.empty())
        png = RenderScatterPng(*Y, in.HasLabels ? ClassesOf(in.Labels) : OneClass(Y->Height()),
                               o.PlotWidth, o.PlotHeight);
    const std::string csv = EmbeddingCsv(*Y, in.HasLabels ? &in.Labels : nullptr, in.LabelName);
    ThrowIfInterrupted();
    WriteOutputs(o, csv, png);
    return cExitOK;
}

} // namespace

int RunProgram(const std::vector<std::string>& args) {
    try {
        const TOptions o = ParseOptions(args);
        if (o.Help) {
            std::cout << HelpText();
            return cExitOK;
        }
        if (o.Version) {
            std::cout << "voralin-tsne " << Version() << "\n";
            return cExitOK;
        }
        return Run(o);
    } catch (const EUsageError& e) {
        std::cerr << cProgram << e.what() << "\n"
                  << "Try 'voralin-tsne --help'.\n";
        return cExitUsage;
    } catch (const std::exception& e) {
        // A request to stop also ends reads it breaks off: report the request, not the read.
        if (InterruptSignal() != 0) {
            std::cerr << cProgram << "interrupted; nothing written\n";
            return cExitSignalBase + InterruptSignal();
        }
        if (dynamic_cast<const std::bad_alloc*>(&e)) {
            std::cerr << cProgram << "out of memory; nothing written\n";
            return cExitFailure;
        }
        std::cerr << cProgram << e.what() << "\n";
        return cExitFailure;
    }
}

} // namespace voralin::cli
