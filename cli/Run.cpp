#include "cli/Run.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/EmbeddingCsv.h"
#include "cli/Interrupt.h"
#include "cli/MemoryEstimate.h"
#include "cli/Options.h"
#include "cli/OutputFile.h"
#include "cli/ProgramInput.h"
#include "cli/Progress.h"
#include "cli/ScatterPlot.h"
#include "cli/Standardize.h"
#include "voralin/core/StopCheck.h"
#include "voralin/core/Version.h"
#include "voralin/datasets/CsvTable.h"
#include "voralin/kernels/MtxTimer.h"
#include "voralin/matrix/ComputeThreads.h"
#include "voralin/tsne/FastTSNE.h"
#include "voralin/tsne/tSNE.h"

namespace voralin::cli {

namespace {

constexpr const char* cProgram = "voralin-tsne: ";

void Note(const std::string& text) {
    std::cerr << cProgram << text << "\n";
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

std::string ShortText(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Each row's affinities are calibrated to the perplexity over the other rows: it cannot reach
// their number, and the bisection would end on a meaningless precision without a word.
void CheckPerplexity(const TOptions& o, const TInput& in) {
    const int32_t others = in.X->Height() - 1;
    if (o.Perplexity < others) return;
    throw EUsageError("--perplexity " + ShortText(o.Perplexity) +
                      (o.Perplexity == cDefaultPerplexity ? " (the default)" : "") +
                      " is too large for " + in.Source +
                      ": it must be below the number of "
                      "other rows, " +
                      std::to_string(others));
}

TTSNEMethod MethodFor(const TOptions& o, const TInput& in) {
    return TFastTSNE::ResolveMethod(static_cast<TTSNEMethod>(o.Method), in.X->Height(), o.Dims);
}

void DescribeRun(const TOptions& o, const TInput& in, int32_t initDims, int32_t threads) {
    const TDoubleMatrix& X = *in.X;
    const TTSNEMethod method = MethodFor(o, in);
    std::string how = cMethodNames[method];
    if (method != tmExact)
        how +=
            o.Knn == tnApprox || (o.Knn == tnAuto && X.Height() > TFastTSNE::kApproxNeighboursAbove)
                ? " (approximate neighbours)"
                : " (exact neighbours)";
    Note(in.Source + ": " + std::to_string(X.Height()) + " rows x " + std::to_string(X.Width()) +
         " columns; perplexity " + ShortText(o.Perplexity) + ", " + std::to_string(o.Iterations) +
         " iterations, " + cDistanceNames[o.Distance] + " distance, PCA to " +
         std::to_string(initDims) + ", " + std::to_string(o.Dims) + " output dimensions, " +
         "method " + how + ", " + (o.Standardize ? "columns standardized, " : "") +
         (o.Seed ? "seed " + std::to_string(o.Seed) : std::string("seed from the clock")) + "; " +
         std::to_string(threads) + (threads == 1 ? " thread" : " threads") + ", about " +
         FormatBytes(EstimateRunBytes(X.Height(), X.Width(), o.Dims,
                                      static_cast<TTSNEMethod>(o.Method), o.Perplexity,
                                      static_cast<TTSNENeighbours>(o.Knn))) +
         " of memory");
}

// Columns of the terminal on standard error now; 0 when it does not say.
int32_t TerminalColumns() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 0;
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

// A terminal that moves back to the line's start and clears to its end.
bool CanRewriteLine() {
    const char* term = std::getenv("TERM");
    return isatty(STDERR_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
}

IMatrix Embed(const TOptions& o, const TInput& in, int32_t initDims,
              const TComputeThreads& threads) {
    const TTSNEMethod method = MethodFor(o, in);
    // Between the rows and bands of every step, not only at the reports ten iterations apart.
    const TStopCheckScope stopCheck([] { ThrowIfInterrupted(); });
    const TProgressMode mode = o.Quiet ? pmQuiet : CanRewriteLine() ? pmLive : pmPlain;
    TProgressPrinter printer(std::cerr, mode, o.Iterations, Seconds, TerminalColumns);
    TProgressRelay relay(printer);
    try {
        IMatrix Y;
        if (method == tmExact) {
            TtSNE engine(initDims, o.Perplexity, o.Iterations,
                         static_cast<TTSNEDistFunc>(o.Distance));
            engine.SetSeed(o.Seed);
            engine.SetMatrixClass(threads.MatrixClass());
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
            engine.SetThreads(threads.Threads());
            engine.SetOnProgress(TFastTSNEProgress::Bind<&TProgressRelay::ReportFast>(&relay));
            Y = engine.SymTSNE(in.X, o.Dims);
        }
        printer.Finish();
        return Y;
    } catch (...) {
        printer.Finish();
        throw;
    }
}

void WriteOutputs(const TOptions& o, const std::string& csv, const std::string& plot) {
    // Opened outside the hold below: a pipe waits for its reader, and a stop request must be
    // able to end that wait.
    std::optional<TOutputFile> plotFile;
    std::optional<TOutputFile> csvFile;
    if (!o.Plot.empty()) plotFile.emplace(o.Plot);
    if (!o.Out.empty()) csvFile.emplace(o.Out);
    // Devices and pipes first, as their readers take the bytes; a stop breaks a stalled write
    // off before any file has been replaced.
    if (plotFile && plotFile->Direct()) plotFile->Write(plot);
    if (csvFile && csvFile->Direct()) csvFile->Write(csv);
    ThrowIfInterrupted();
    {
        // Both files are complete on disk before either replaces its target.
        const TInterruptBlock hold;
        if (plotFile && !plotFile->Direct()) plotFile->Write(plot);
        if (csvFile && !csvFile->Direct()) csvFile->Write(csv);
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

    TInput in = ReadInput(o);
    ThrowIfInterrupted();
    const int32_t initDims = InitDimsFor(o, in.X->Width());
    if (!o.Out.empty()) TOutputFile::CheckWritable(o.Out);
    if (!o.Plot.empty()) TOutputFile::CheckWritable(o.Plot);
    if (!o.Out.empty() && !o.Plot.empty() && TOutputFile::SameTarget(o.Out, o.Plot))
        throw EUsageError("--out and --plot name the same file: " + o.Out + " and " + o.Plot);

    CheckPerplexity(o, in);
    const TTSNEMethod method = MethodFor(o, in);
    if (method != tmExact && o.Distance != dfEuclid && o.Distance != dfOrig)
        throw EUsageError("--distance " + cDistanceNames[o.Distance] +
                          " works with the exact method only; " + cMethodNames[method] +
                          " measures Euclidean distances");
    if (o.Standardize) {
        StandardizeColumns(*in.X);
        if (in.X->Max() == 0.0 && in.X->Min() == 0.0)
            throw EInputError(in.Source + ": every column is constant; standardized, nothing "
                                          "is left to embed");
    }
    const TComputeThreads threads(o.Threads > 0 ? o.Threads : DefaultThreads());
    if (!o.Quiet) {
        DescribeRun(o, in, initDims, threads.Threads());
        if (const std::string note = LabelLikeFirstColumnNote(in); !note.empty()) Note(note);
    }
    const IMatrix Y = Embed(o, in, initDims, threads);
    ThrowIfInterrupted();

    std::string plot;
    if (!o.Plot.empty())
        plot = RenderScatter(*Y, in.HasLabels ? ClassesOf(in.Labels) : OneClass(Y->Height()),
                             o.PlotWidth, o.PlotHeight, o.PlotFormat);
    const std::string csv = EmbeddingCsv(*Y, in.HasLabels ? &in.Labels : nullptr, in.LabelName);
    ThrowIfInterrupted();
    WriteOutputs(o, csv, plot);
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
