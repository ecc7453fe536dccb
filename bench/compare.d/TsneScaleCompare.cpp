// The voralin side of the large t-SNE comparison (bench/compare-tsne --scale), three commands:
//   generate <n> <d> <seed> <out.csv>      the clustered data of bench/TsneScaleData.h
//   embed <in.csv> <threads> <perplexity> <iterations> <out.csv>
//                                          voralin's fast engine (method auto, PCA to all input
//                                          columns); prints "<seconds> <method> <neighbours>";
//                                          in.csv "gen:<n>" embeds n generated 50-dimensional
//                                          points without a file (the million-point run)
//   evaluate <in.csv> <embedding.csv> <perplexity>
//                                          prints "<KL> <10-NN preservation>" of any tool's
//                                          embedding, measured the same way for every tool:
// KL(P || Q) with P the sparse affinities of the input (no PCA) (exact 3 · perplexity neighbours,
// the engine's precision search) and Q over all pairs (Z summed exactly); the preservation is the
// mean fraction of each point's 10 nearest input neighbours among its 10 nearest embedded ones.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/TsneScaleData.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/parallel/MtxThreadPool.h"
#include "voralin/tsne/FastTSNE.h"
#include "voralin/tsne/NearestNeighbours.h"
#include "voralin/tsne/SparseAffinities.h"
#include "voralin/tsne/TsnePreprocess.h"
#include "voralin/tsne/detail/TsneShares.h"

namespace {

using namespace voralin;

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

IMatrix ReadCsv(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<double> values;
    int32_t cols = 0, rows = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::stringstream s(line);
        std::string cell;
        int32_t c = 0;
        while (std::getline(s, cell, ',')) {
            values.push_back(std::stod(cell));
            ++c;
        }
        if (rows == 0) cols = c;
        if (c != cols) throw std::runtime_error(path + ": ragged rows");
        ++rows;
    }
    return IMatrix(new TDoubleMatrix(values, cols, rows));
}

void WriteCsv(const TDoubleMatrix& X, const std::string& path) {
    std::ofstream out(path);
    char buf[32];
    for (int32_t y = 0; y < X.Height(); ++y)
        for (int32_t x = 0; x < X.Width(); ++x) {
            std::snprintf(buf, sizeof(buf), "%.17g", X.GetItems(x, y));
            out << buf << (x + 1 < X.Width() ? ',' : '\n');
        }
    if (!out) throw std::runtime_error("cannot write " + path);
}

const char* Name(TTSNEMethod m) {
    return m == tmFFT ? "fft" : m == tmBarnesHut ? "barnes-hut" : "exact";
}

int Embed(const std::string& input, int32_t threads, int32_t perplexity, int32_t iterations,
          const std::string& output) {
    const IMatrix X = input.starts_with("gen:")
                          ? bench::TsneScaleClusterData(std::atoi(input.c_str() + 4), 50, 17)
                          : ReadCsv(input);
    if (threads != 1) InitMtxThreadPool();
    TFastTSNE engine(X->Width(), perplexity, iterations, tmAuto);
    engine.SetSeed(5);
    engine.SetThreads(threads);
    const double t0 = Now();
    const IMatrix Y = engine.SymTSNE(X, 2);
    const double seconds = Now() - t0;
    if (output != "-") WriteCsv(*Y, output);
    const int32_t n = X->Height();
    std::printf("%.3f %s %s\n", seconds, Name(TFastTSNE::ResolveMethod(tmAuto, n, 2)),
                n > TFastTSNE::kApproxNeighboursAbove ? "approx" : "exact");
    return 0;
}

int Evaluate(const std::string& input, const std::string& embedding, int32_t perplexity) {
    // One common scale and shift leave the calibrated affinities as they are and keep the
    // precision search's start in range.
    const IMatrix X(NormalizeDataSet(*ReadCsv(input)));
    const IMatrix Y = ReadCsv(embedding);
    const int32_t n = X->Height();
    if (Y->Height() != n) throw std::runtime_error("the embedding has another number of rows");
    InitMtxThreadPool();
    const int32_t shares = TsneShareCount(0);
    const TNeighbours nx = ExactNeighbours(*X, TFastTSNE::NeighbourCount(n, perplexity), shares);
    const TSparseAffinities P = SparseAffinities(nx, perplexity, TtSNE::kDefaultTol, shares);
    const int32_t D = Y->Width();
    std::vector<double> y(static_cast<size_t>(n) * D);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < D; ++c)
            y[size_t(i) * D + c] = Y->GetItems(c, i);
    auto w = [&](int32_t i, int32_t j) {
        double s = 0.0;
        for (int32_t c = 0; c < D; ++c)
            s += (y[size_t(i) * D + c] - y[size_t(j) * D + c]) *
                 (y[size_t(i) * D + c] - y[size_t(j) * D + c]);
        return 1.0 / (1.0 + s);
    };
    std::vector<double> zRow(static_cast<size_t>(n));
    RunRanges(n, shares, [&](int32_t begin, int32_t end, int32_t) {
        for (int32_t i = begin; i < end; ++i) {
            double s = 0.0;
            for (int32_t j = 0; j < n; ++j)
                if (j != i) s += w(i, j);
            zRow[i] = s;
        }
    });
    double Z = 0.0;
    for (double v : zRow)
        Z += v;
    double kl = 0.0;
    for (int32_t i = 0; i < n; ++i)
        for (int64_t e = P.rowStart[i]; e < P.rowStart[i + 1]; ++e)
            kl += P.val[e] * (std::log(P.val[e]) - std::log(w(i, P.col[e]) / Z));

    constexpr int32_t kKeep = 10;
    const TNeighbours ny = ExactNeighbours(*Y, kKeep, shares);
    int64_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        std::unordered_set<int32_t> near(ny.index.begin() + int64_t{i} * kKeep,
                                         ny.index.begin() + int64_t{i + 1} * kKeep);
        // The input's 10 nearest: the first 10 of its 3 · perplexity, in increasing distance.
        for (int32_t m = 0; m < kKeep; ++m)
            kept += near.count(nx.index[int64_t{i} * nx.k + m]);
    }
    std::printf("%.6f %.4f\n", kl, static_cast<double>(kept) / (double(n) * kKeep));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        InitMathFunctions(isFMA, false);
        const std::string cmd = argc > 1 ? argv[1] : "";
        if (cmd == "generate" && argc == 6) {
            const IMatrix X = bench::TsneScaleClusterData(std::atoi(argv[2]), std::atoi(argv[3]),
                                                          std::atoi(argv[4]));
            WriteCsv(*X, argv[5]);
            return 0;
        }
        if (cmd == "embed" && argc == 7)
            return Embed(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                         argv[6]);
        if (cmd == "evaluate" && argc == 5) return Evaluate(argv[2], argv[3], std::atoi(argv[4]));
        std::fprintf(stderr, "usage: voralin_tsne_scale_compare generate N D SEED OUT.csv | embed "
                             "IN.csv THREADS PERPLEXITY ITERATIONS OUT.csv | evaluate IN.csv "
                             "EMBEDDING.csv PERPLEXITY\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "voralin_tsne_scale_compare: %s\n", e.what());
        return 1;
    }
}
