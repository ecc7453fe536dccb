// t-SNE of a CSV file: reads the numeric columns (a header line is skipped, a non-numeric
// column such as a label is carried through), embeds the rows in two dimensions with a
// progress callback, and writes the embedding as CSV.
//
//   example_tsne_csv INPUT.csv OUTPUT.csv [iterations]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "voralin/tsne/tSNE.h"

using namespace voralin;

namespace {

struct TTable {
    std::vector<std::vector<double>> rows;
    std::vector<std::string> labels; // the first non-numeric column, if any
};

bool ParseNumber(const std::string& cell, double& value) {
    char* end = nullptr;
    value = std::strtod(cell.c_str(), &end);
    return !cell.empty() && end == cell.c_str() + cell.size() && std::isfinite(value);
}

// Rows of numbers; the first line is a header when it does not parse as numbers.
bool ReadTable(const char* path, TTable& table) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return false;
    }
    std::string line;
    for (int32_t lineNo = 1; std::getline(in, line); ++lineNo) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<double> row;
        std::string label, cell;
        bool numeric = true;
        std::stringstream cells(line);
        while (std::getline(cells, cell, ',')) {
            double v;
            if (ParseNumber(cell, v))
                row.push_back(v);
            else if (label.empty() && lineNo > 1)
                label = cell;
            else
                numeric = false;
        }
        if (!numeric && lineNo == 1) continue; // the header
        if (!numeric || row.empty() ||
            (!table.rows.empty() && row.size() != table.rows[0].size())) {
            std::fprintf(stderr, "%s, line %d: not a row of %zu numbers\n", path, lineNo,
                         table.rows.empty() ? row.size() : table.rows[0].size());
            return false;
        }
        table.rows.push_back(row);
        table.labels.push_back(label);
    }
    return table.rows.size() >= 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INPUT.csv OUTPUT.csv [iterations]\n", argv[0]);
        return 2;
    }
    TTable table;
    if (!ReadTable(argv[1], table)) return 1;
    const int32_t n = static_cast<int32_t>(table.rows.size());
    const int32_t d = static_cast<int32_t>(table.rows[0].size());

    // One example per row, one feature per column.
    IMatrix X(new TDoubleMatrix(d, n));
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < d; ++x)
            X->SetItems(x, y, table.rows[y][x]);

    const int32_t numIter = argc > 3 ? std::atoi(argv[3]) : 1000;
    const int32_t perplexity = n > 40 ? 10 : 5;
    TtSNE engine(d, perplexity, numIter, dfEuclid);
    engine.SetSeed(42); // repeatable; 0 would seed from the clock
    // Called every 10 iterations and at the last one, on this thread; the lambda must outlive
    // the run (TMethod::Of keeps a reference to it).
    const auto printProgress = [numIter](TtSNE*, int32_t iter, double cost, const IMatrix&) {
        if (iter % 100 == 0 || iter == numIter)
            std::printf("iteration %4d of %d, cost %.4f\n", iter, numIter, cost);
    };
    engine.SetOnProgress(TTSNEProgress::Of(printProgress));
    IMatrix Y;
    try {
        Y = engine.SymTSNE(X, 2);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "t-SNE failed: %s\n", e.what());
        return 1;
    }

    std::ofstream out(argv[2]);
    out.precision(17);
    out << "x,y,label\n";
    for (int32_t y = 0; y < n; ++y)
        out << Y->GetItems(0, y) << ',' << Y->GetItems(1, y) << ',' << table.labels[y] << '\n';
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("embedded %d rows of %d features into %s\n", n, d, argv[2]);
    return 0;
}
