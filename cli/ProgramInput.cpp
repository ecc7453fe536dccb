#include "cli/ProgramInput.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/FdSource.h"
#include "cli/GzipSource.h"
#include "cli/MemoryEstimate.h"
#include "cli/NpyArray.h"
#include "cli/OutputFile.h"
#include "voralin/datasets/CsvTable.h"
#include "voralin/datasets/DataSets.h"
#include "voralin/datasets/LineReader.h"

namespace voralin::cli {

namespace {

constexpr const char* cStdinName = "standard input";
constexpr const char* cDataSetLabelName = "group";
constexpr int64_t cMiB = 1024 * 1024;

// Refuses a row that would take the run (of the method asked for) past the memory budget, or
// past the largest matrix the library can index, as soon as the reader reaches it; the labels
// read so far count against the budget too.
class TRowLimit {
public:
    TRowLimit(std::string source, const TOptions& o)
        : fSource(std::move(source)), fOptions(o), fGiven(o.MaxMemoryMiB > 0),
          fBudget(fGiven ? o.MaxMemoryMiB * cMiB : AvailableMemoryBytes()) {}

    void operator()(int64_t rows, int32_t cols, int64_t labelBytes = 0) {
        const auto method = static_cast<TTSNEMethod>(fOptions.Method);
        const auto knn = static_cast<TTSNENeighbours>(fOptions.Knn);
        const double perplexity = fOptions.Perplexity;
        auto estimate = [&](int64_t r) {
            return EstimateRunBytes(r, cols, fOptions.Dims, method, perplexity, knn);
        };
        if (fMaxRows < 0)
            fMaxRows = MaxRowsWithin(fBudget > 0 ? fBudget : int64_t{1} << 62, cols, fOptions.Dims,
                                     method, perplexity, knn);
        if (rows <= fMaxRows) {
            const int64_t run = estimate(rows);
            if (fBudget <= 0 || run + labelBytes <= fBudget) return;
            throw EInputError(fSource + ": the labels of " + std::to_string(rows - 1) +
                              " rows take " + FormatBytes(labelBytes) + "; with the run's " +
                              FormatBytes(run) + " that is more than " +
                              (fGiven ? "--max-memory allows (" : "the system has available (") +
                              FormatBytes(fBudget) + ")");
        }
        const auto n = static_cast<int32_t>(std::min<int64_t>(rows, cMaxMatrixRows + 1));
        const TTSNEMethod resolved = TFastTSNE::ResolveMethod(method, n, fOptions.Dims);
        const std::string more = fSource + ": more than " + std::to_string(fMaxRows) + " rows: ";
        if (resolved == tmExact && fMaxRows == cMaxMatrixRows)
            throw EInputError(more + "the exact t-SNE's n x n matrices hold at most " +
                              std::to_string(cMaxMatrixRows) +
                              " rows (--method fft or barnes-hut take more)");
        throw EInputError(more + "a t-SNE (" + cMethodNames[resolved] + ") of " +
                          std::to_string(rows) + " rows x " + std::to_string(cols) +
                          " columns needs about " + FormatBytes(estimate(rows)) + ", " +
                          (fGiven ? "--max-memory allows " : "the system has ") +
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

} // namespace

TInput ReadInput(const TOptions& o) {
    if (!o.DataSet.empty()) return ReadDataSet(o);
    const TInputFile input(o);
    CheckNotTheInput(input, "--out", o.Out);
    CheckNotTheInput(input, "--plot", o.Plot);
    return ReadFileInput(o, input);
}

namespace {

// At most this many different whole numbers in a first column look like class labels.
constexpr int32_t cMaxLabelLikeValues = 10;

} // namespace

std::string LabelLikeFirstColumnNote(const TInput& in) {
    const TDoubleMatrix& X = *in.X;
    if (!in.FromFile || in.HasLabels || X.Width() < 2) return {};
    std::vector<double> values;
    for (int32_t r = 0; r < X.Height(); ++r) {
        const double v = X(0, r);
        if (v != std::floor(v)) return {};
        if (std::find(values.begin(), values.end(), v) == values.end()) {
            values.push_back(v);
            if (static_cast<int32_t>(values.size()) > cMaxLabelLikeValues) return {};
        }
    }
    // Every value repeated on average at least twice.
    if (static_cast<int64_t>(values.size()) * 2 > X.Height()) return {};
    const std::string name = in.FirstColumnName.empty() ? "1" : in.FirstColumnName;
    return "note: column 1" +
           (in.FirstColumnName.empty() ? std::string() : " (" + in.FirstColumnName + ")") +
           " holds only " + std::to_string(values.size()) +
           " different whole numbers; if they are labels, give --label-column " + name;
}

} // namespace voralin::cli
