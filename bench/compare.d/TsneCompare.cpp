// The voralin side of the t-SNE comparison (bench/compare-tsne): writes each workload's input to
// <dir>/<name>.csv and runs voralin's t-SNE on it from fixed random starts (<demo starts> for
// the 100 points, <cluster starts> for the 1000), each once
// without a progress receiver (the time) and once with one (the final cost, the KL divergence;
// the same embedding, since the cost does not steer the run). One line per workload and start:
//   <name> <start> <n> <d> <perplexity> <iterations> <seconds silent> <seconds w/ progress> <KL>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "bench/BenchMatrix.h"
#include "bench/TsneData.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/tsne/tSNE.h"

namespace {

using namespace voralin;
using namespace voralin::bench;

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

struct TLastCost {
    double cost = 0.0;
    void OnProgress(TtSNE*, int32_t, double c, const IMatrix&) { cost = c; }
};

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

bool SameElements(const TDoubleMatrix& a, const TDoubleMatrix& b) {
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            if (a.GetItems(x, y) != b.GetItems(x, y)) return false;
    return true;
}

void Run(const TTsneWorkload& w, const IMatrix& X, int32_t start) {
    auto engine = [&w, start] {
        auto e = std::make_unique<TtSNE>(w.initDims, w.perplexity, w.numIter, dfEuclid);
        e->SetSeed(kTsneStartSeed + start);
        return e;
    };
    auto silent = engine();
    double t0 = Now();
    IMatrix Ysilent = silent->SymTSNE(X, 2);
    const double tSilent = Now() - t0;

    auto reporting = engine();
    TLastCost last;
    reporting->SetOnProgress(TTSNEProgress::Bind<&TLastCost::OnProgress>(&last));
    t0 = Now();
    IMatrix Yreport = reporting->SymTSNE(X, 2);
    const double tReport = Now() - t0;
    if (!SameElements(*Ysilent, *Yreport))
        throw std::runtime_error("the two runs of one workload differ");
    std::printf("%s %d %d %d %d %d %.6f %.6f %.9g\n", w.name, start, X->Height(), X->Width(),
                w.perplexity, w.numIter, tSilent, tReport, last.cost);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const int32_t demoStarts = argc == 4 ? std::atoi(argv[2]) : 0;
    const int32_t clusterStarts = argc == 4 ? std::atoi(argv[3]) : 0;
    if (demoStarts < 1 || clusterStarts < 1) {
        std::fprintf(stderr, "usage: voralin_tsne_compare <directory for the inputs> "
                             "<demo starts> <cluster starts>\n");
        return 2;
    }
    InitMathFunctions(BestInstrSet(), false);
    std::printf("# voralin kernels: %s\n", InstrSetName(CurrentInstrSet()));
    const std::string dir = argv[1];
    for (auto [w, X, starts] : {std::tuple{kTsneDemo, TsneDemoData(), demoStarts},
                                std::tuple{kTsneClusters, TsneClusterData(), clusterStarts}}) {
        WriteCsv(*X, dir + "/" + w.name + ".csv");
        for (int32_t start = 0; start < starts; ++start)
            Run(w, X, start);
    }
    return 0;
}
