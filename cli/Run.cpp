#include "cli/Run.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/ByteSource.h"
#include "cli/CsvTable.h"
#include "cli/EmbeddingCsv.h"
#include "cli/GzipSource.h"
#include "cli/Interrupt.h"
#include "cli/LineReader.h"
#include "cli/MemoryEstimate.h"
#include "cli/NpyArray.h"
#include "cli/Options.h"
#include "cli/OutputFile.h"
#include "cli/Progress.h"
#include "cli/ScatterPlot.h"
#include "cli/Standardize.h"
#include "voralin/core/StopCheck.h"
#include "voralin/core/Version.h"
#include "voralin/datasets/DataSets.h"
#include "voralin/kernels/MtxTimer.h"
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
    // The first numeric column's header name; empty without a header (or for a dataset).
    std::string FirstColumnName;
    bool FromFile = false;
};

// Refuses a row that would take the exact run past the memory budget, or past the largest
// matrix the library can index, as soon as the reader reaches it; the labels read so far count
// against the budget too.
class TRowLimit {
public:
    TRowLimit(std::string source, const TOptions& o)
        : fSource(std::move(source)), fDims(o.Dims), fGiven(o.MaxMemoryMiB > 0),
          fBudget(fGiven ? o.MaxMemoryMiB * cMiB : AvailableMemoryBytes()) {}

    void operator()(int64_t rows, int32_t cols, int64_t labelBytes = 0) {
        if (fMaxRows < 0)
            fMaxRows = fBudget > 0 ? MaxRowsWithin(fBudget, cols, fDims) : cMaxMatrixRows;
        if (rows <= fMaxRows) {
            const int64_t run = EstimateRunBytes(rows, cols, fDims);
            if (fBudget <= 0 || run + labelBytes <= fBudget) return;
            throw EInputError(fSource + ": the labels of " + std::to_string(rows - 1) +
                              " rows take " + FormatBytes(labelBytes) + "; with the run's " +
                              FormatBytes(run) + " that is more than " +
                              (fGiven ? "--max-memory allows (" : "the system has available (") +
                              FormatBytes(fBudget) + ")");
        }
        const std::string more = fSource + ": more than " + std::to_string(fMaxRows) + " rows: ";
        if (fMaxRows == cMaxMatrixRows)
            throw EInputError(more + "the exact t-SNE's n x n matrices hold at most " +
                              std::to_string(cMaxMatrixRows) + " rows");
        throw EInputError(more + "an exact t-SNE of " + std::to_string(rows) + " rows x " +
                          std::to_string(cols) + " columns needs about " +
                          FormatBytes(EstimateRunBytes(rows, cols, fDims)) + ", " +
                          (fGiven ? "--max-memory allows " : "the system has ") +
                          FormatBytes(fBudget) + (fGiven ? "" : " available"));
    }

private:
    std::string fSource;
    int32_t fDims;
    bool fGiven;
    int64_t fBudget;
    int64_t fMaxRows = -1;
};

TInput ReadDataSet(const TOptions& o) {
    TInput in;
    in.Source = "dataset " + o.DataSet;
    in.X = o.DataSet == "gauss" ? CreateGaussDataSet(TDoubleMatrix::ClassType(), o.Seed)
                                : CreateCircleDataSet(TDoubleMatrix::ClassType(), o.Seed);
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
    in.FirstColumnName = table.ColumnNames.empty() ? std::string() : table.ColumnNames.front();
    in.FromFile = true;
    return in;
}

void Note(const std::string& text) {
    std::cerr << cProgram << text << "\n";
}

// At most this many different whole numbers in a first column look like class labels.
constexpr int32_t cMaxLabelLikeValues = 10;

// A first column of a few whole numbers, each repeated (0, 1, 2 for three species), is most
// likely a column of labels that was meant to be left out: it would be embedded as a feature.
void NoteLabelLikeFirstColumn(const TInput& in) {
    const TDoubleMatrix& X = *in.X;
    if (!in.FromFile || in.HasLabels || X.Width() < 2) return;
    std::vector<double> values;
    for (int32_t r = 0; r < X.Height(); ++r) {
        const double v = X(0, r);
        if (v != std::floor(v)) return;
        if (std::find(values.begin(), values.end(), v) == values.end()) {
            values.push_back(v);
            if (static_cast<int32_t>(values.size()) > cMaxLabelLikeValues) return;
        }
    }
    // Every value repeated on average at least twice.
    if (static_cast<int64_t>(values.size()) * 2 > X.Height()) return;
    const std::string name = in.FirstColumnName.empty() ? "1" : in.FirstColumnName;
    Note("note: column 1" +
         (in.FirstColumnName.empty() ? std::string() : " (" + in.FirstColumnName + ")") +
         " holds only " + std::to_string(values.size()) +
         " different whole numbers; if they are labels, give --label-column " + name);
}

// The input file, open for reading; standard input is not closed.
class TInputFile {
public:
    explicit TInputFile(const TOptions& o)
        : fName(o.Input == "-" ? cStdinName : o.Input), fOwned(o.Input != "-") {
        if (fOwned) {
            // Non-blocking: opening a FIFO would otherwise wait for its writer where no stop
            // request can end the wait; reads wait in poll instead.
            fFd = open(o.Input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (fFd < 0) throw EInputError("cannot read " + o.Input + ": " + std::strerror(errno));
        }
        struct stat st {};
        if (fstat(fFd, &st) == 0) {
            if (S_ISDIR(st.st_mode))
                throw EInputError("cannot read " + o.Input + ": it is a folder");
            if (S_ISREG(st.st_mode)) fId = TFileId{st.st_dev, st.st_ino};
        }
    }
    ~TInputFile() {
        if (fOwned) close(fFd);
    }
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    int Fd() const noexcept { return fFd; }
    const std::string& Name() const noexcept { return fName; }
    // The regular file read, when it is one.
    const std::optional<TFileId>& Id() const noexcept { return fId; }

private:
    std::string fName;
    bool fOwned;
    int fFd = STDIN_FILENO;
    std::optional<TFileId> fId;
};

// Writing an output over the file being read would destroy the input: refused by the file's
// identity, however the two are spelt (links, "./", standard input redirected from it).
void CheckNotTheInput(const TInputFile& input, const std::string& option,
                      const std::string& target) {
    if (target.empty() || !input.Id()) return;
    if (TOutputFile::ExistingFileOf(target) == input.Id())
        throw EUsageError(option + " " + target + " is the input file " + input.Name() +
                          ": writing it would destroy the input");
}

// Enough of the input to tell its kind.
constexpr size_t cPeekBytes = 4096;

constexpr const char* cFormatsRead =
    "voralin-tsne reads tables of text separated by commas, tabs or blanks (gzip-compressed or "
    "not) and .npy arrays of float64 or float32";

// Binary data: a NUL, or more than a tenth of control bytes other than line breaks and tabs.
bool LooksBinary(std::string_view head) {
    size_t control = 0;
    for (const char ch : head) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == 0) return true;
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') ++control;
    }
    return control * 10 > head.size();
}

TInput ReadNpyInput(const TOptions& o, TByteSource& bytes, const std::string& name) {
    if (!o.LabelColumn.empty() || !o.IgnoreColumns.empty() || o.Delimiter != 0)
        throw EUsageError("--label-column, --ignore-columns and --delimiter apply to tables of "
                          "text; " +
                          name + " is a .npy array");
    TRowLimit limit(name, o);
    const TNpyArray a = ReadNpy(bytes, name, std::ref(limit));
    TInput in;
    in.Source = name;
    in.X = IMatrix(TDoubleMatrix::ClassType()->Create(a.Values, a.Cols, a.Rows));
    in.FromFile = true;
    return in;
}

// A table of text, a .npy array, either of them gzip-compressed: told apart by their first
// bytes, not by the file's name (standard input has none).
TInput ReadFileInput(const TOptions& o, const TInputFile& input) {
    const std::string& name = input.Name();
    TFdSource raw(input.Fd(), name);
    TPeekedSource peeked(raw, cPeekBytes);
    TByteSource* bytes = &peeked;
    std::string_view head = peeked.Head();
    std::optional<TGzipSource> gzip;
    std::optional<TPeekedSource> inflated;
    if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == cGzipMagic[0] &&
        static_cast<unsigned char>(head[1]) == cGzipMagic[1]) {
        gzip.emplace(peeked, name);
        inflated.emplace(*gzip, cPeekBytes);
        bytes = &*inflated;
        head = inflated->Head();
    }
    if (head.starts_with(cNpyMagic)) return ReadNpyInput(o, *bytes, name);
    if (LooksBinary(head)) throw EInputError(name + ": not a table of text; " + cFormatsRead);
    TLineReader lines(*bytes, name);
    TRowLimit limit(name, o);
    TCsvOptions options;
    options.LabelColumn = o.LabelColumn;
    options.IgnoreColumns = o.IgnoreColumns;
    options.Delimiter = o.Delimiter;
    return FromTable(ReadCsv(lines, input.Name(), options, std::ref(limit)), input.Name());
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

void DescribeRun(const TOptions& o, const TInput& in, int32_t initDims) {
    const TDoubleMatrix& X = *in.X;
    Note(in.Source + ": " + std::to_string(X.Height()) + " rows x " + std::to_string(X.Width()) +
         " columns; perplexity " + ShortText(o.Perplexity) + ", " + std::to_string(o.Iterations) +
         " iterations, " + cDistanceNames[o.Distance] + " distance, PCA to " +
         std::to_string(initDims) + ", " + std::to_string(o.Dims) + " output dimensions, " +
         (o.Standardize ? "columns standardized, " : "") +
         (o.Seed ? "seed " + std::to_string(o.Seed) : std::string("seed from the clock")) +
         "; 1 thread, about " + FormatBytes(EstimateRunBytes(X.Height(), X.Width(), o.Dims)) +
         " of memory");
}

// Columns of the terminal on standard error now; 0 when it does not say.
int32_t TerminalColumns() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 0;
}

// A terminal that moves back to the line's start and clears to its end.
bool CanRewriteLine() {
    const char* term = std::getenv("TERM");
    return isatty(STDERR_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
}

IMatrix Embed(const TOptions& o, const TInput& in, int32_t initDims) {
    TtSNE engine(initDims, o.Perplexity, o.Iterations, static_cast<TTSNEDistFunc>(o.Distance));
    engine.SetSeed(o.Seed);
    // Between the rows and bands of every step, not only at the reports ten iterations apart.
    const TStopCheckScope stopCheck([] { ThrowIfInterrupted(); });
    const TProgressMode mode = o.Quiet ? pmQuiet : CanRewriteLine() ? pmLive : pmPlain;
    TProgressPrinter printer(std::cerr, mode, o.Iterations, Seconds, TerminalColumns);
    TProgressRelay relay(printer);
    // Also when quiet: the reports are where a Ctrl-C stops the run.
    engine.SetOnProgress(TTSNEProgress::Bind<&TProgressRelay::Report>(&relay));
    try {
        IMatrix Y = engine.SymTSNE(in.X, o.Dims);
        printer.Finish();
        return Y;
    } catch (...) {
        printer.Finish();
        throw;
    }
}

void WriteOutputs(const TOptions& o, const std::string& csv, const std::string& png) {
    // Opened outside the hold below: a pipe waits for its reader, and a stop request must be
    // able to end that wait.
    std::optional<TOutputFile> plotFile;
    std::optional<TOutputFile> csvFile;
    if (!o.Plot.empty()) plotFile.emplace(o.Plot);
    if (!o.Out.empty()) csvFile.emplace(o.Out);
    // Devices and pipes first, as their readers take the bytes; a stop breaks a stalled write
    // off before any file has been replaced.
    if (plotFile && plotFile->Direct()) plotFile->Write(png);
    if (csvFile && csvFile->Direct()) csvFile->Write(csv);
    ThrowIfInterrupted();
    {
        // Both files are complete on disk before either replaces its target.
        const TInterruptBlock hold;
        if (plotFile && !plotFile->Direct()) plotFile->Write(png);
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
    if (o.Threads > 1)
        Note("--threads " + std::to_string(o.Threads) +
             ": this build has no multi-threaded matrix class yet; computing on one thread");
    // Qt first: a plot that cannot be drawn should fail before the run, not after it.
    std::optional<TOffscreenGui> gui;
    if (!o.Plot.empty()) gui.emplace();

    TInput in;
    if (o.DataSet.empty()) {
        const TInputFile input(o);
        CheckNotTheInput(input, "--out", o.Out);
        CheckNotTheInput(input, "--plot", o.Plot);
        in = ReadFileInput(o, input);
    } else {
        in = ReadDataSet(o);
    }
    ThrowIfInterrupted();
    const int32_t initDims = InitDimsFor(o, in.X->Width());
    if (!o.Out.empty()) TOutputFile::CheckWritable(o.Out);
    if (!o.Plot.empty()) TOutputFile::CheckWritable(o.Plot);
    if (!o.Out.empty() && !o.Plot.empty() && TOutputFile::SameTarget(o.Out, o.Plot))
        throw EUsageError("--out and --plot name the same file: " + o.Out + " and " + o.Plot);

    CheckPerplexity(o, in);
    if (o.Standardize) {
        StandardizeColumns(*in.X);
        if (in.X->Max() == 0.0 && in.X->Min() == 0.0)
            throw EInputError(in.Source + ": every column is constant; standardized, nothing "
                                          "is left to embed");
    }
    if (!o.Quiet) {
        DescribeRun(o, in, initDims);
        NoteLabelLikeFirstColumn(in);
    }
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
