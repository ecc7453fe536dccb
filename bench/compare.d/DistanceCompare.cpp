// The voralin side of bench/compare-distance: writes the inputs to <dir> as raw little-endian
// doubles (row-major), times voralin on them (one thread, the single-threaded matrix class) and
// writes its results beside them for the script to compare with scipy and numpy. One line per
// timed operation:
//   <name> <seconds (median of the runs)> <runs> [<extra>]
//
//   pair          MahalonobisPairDist of X (5000 x 50)      -> pair.bin (condensed)
//   mahal_fit     InitMahal(X, true); mahal_eval MahalDist(Y) -> mahal.bin
//   euclid_fit / euclid_eval                                   -> euclid.bin
//   l1_fit        InitL1Dist(X, 200, 1e-6, 1e-5) (extra: passes); l1_eval -> l1.bin
//   rpca_fit      TFastRobustPCA (defaults) on E (100 x 2000, a tenth corrupted), 10 components
//   rpca_full     the plain PCA of the same examples (the robust fit's full decomposition)
//   rpca_fit_s10  the same fit with SubSpaceSizes 0.1 (10 dimensions per small model)
//   rpca_project  robust projection of the first 100 examples (rpca_project_10models: with 10
//                 small models); rpca_project_plain the ordinary projection
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "voralin/analysis/Dist.h"
#include "voralin/analysis/PCA.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/random/RandomEng.h"

namespace {

using namespace voralin;

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Runs fn until minTime has passed (at least twice); the median of the runs.
double Time(const std::function<void()>& fn, double minTime, int32_t& runs) {
    std::vector<double> t;
    const double begin = Now();
    while (t.size() < 2 || Now() - begin < minTime) {
        const double t0 = Now();
        fn();
        t.push_back(Now() - t0);
    }
    std::sort(t.begin(), t.end());
    runs = int32_t(t.size());
    return t[t.size() / 2];
}

void Report(const char* name, const std::function<void()>& fn, double minTime,
            const std::string& extra = "") {
    int32_t runs = 0;
    const double t = Time(fn, minTime, runs);
    std::printf("%s %.6f %d %s\n", name, t, runs, extra.c_str());
    std::fflush(stdout);
}

void WriteRaw(const TDoubleMatrix& m, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    for (int32_t y = 0; y < m.Height(); ++y)
        for (int32_t x = 0; x < m.Width(); ++x) {
            const double v = m.GetItems(x, y);
            out.write(reinterpret_cast<const char*>(&v), sizeof(v));
        }
    if (!out) throw std::runtime_error("cannot write " + path);
}

// n rows of d correlated features of different scales.
IMatrix Correlated(int32_t d, int32_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    IMatrix X(new TDoubleMatrix(d, n, 0.0));
    for (int32_t y = 0; y < n; ++y) {
        double previous = 0;
        for (int32_t x = 0; x < d; ++x) {
            const double z = g(rng) * (1 + 0.1 * x) + 0.6 * previous;
            X->SetItems(x, y, 1.0 + z);
            previous = z;
        }
    }
    return X;
}

// d x N examples (one per column) on 10 latent factors with a little noise; a tenth of all
// entries replaced by values far off.
IMatrix CorruptedExamples(int32_t d, int32_t N, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> u;
    const int32_t k = 10;
    std::vector<double> loadings(size_t(d) * k);
    for (double& v : loadings)
        v = g(rng);
    IMatrix E(new TDoubleMatrix(N, d, 0.0));
    for (int32_t j = 0; j < N; ++j) {
        std::vector<double> f(k);
        for (int32_t c = 0; c < k; ++c)
            f[c] = g(rng) * (k - c);
        for (int32_t r = 0; r < d; ++r) {
            double v = 0.01 * g(rng);
            for (int32_t c = 0; c < k; ++c)
                v += loadings[size_t(r) * k + c] * f[c];
            if (u(rng) < 0.1) v = (u(rng) < 0.5 ? -1 : 1) * (100 + 100 * u(rng));
            E->SetItems(j, r, v);
        }
    }
    return E;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: voralin_distance_compare <directory> [min seconds]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const double minTime = argc == 3 ? std::atof(argv[2]) : 0.5;
    const auto report = [minTime](const char* name, const std::function<void()>& fn) {
        Report(name, fn, minTime);
    };
    InitMathFunctions(BestInstrSet(), false);
    std::printf("# voralin kernels: %s\n", InstrSetName(CurrentInstrSet()));

    IMatrix X = Correlated(50, 5000, 1);
    IMatrix Y = Correlated(50, 5000, 2);
    WriteRaw(*X, dir + "/X.bin");
    WriteRaw(*Y, dir + "/Y.bin");

    IMatrix pair;
    report("pair", [&] { pair = TDistance::MahalonobisPairDist(X); });
    WriteRaw(*pair, dir + "/pair.bin");
    pair = nullptr;

    TDistance model;
    IMatrix result;
    report("mahal_fit", [&] { model.InitMahal(X, true); });
    report("mahal_eval", [&] { result = model.MahalDist(Y); });
    WriteRaw(*result, dir + "/mahal.bin");
    report("euclid_fit", [&] { model.InitEuclid(X); });
    report("euclid_eval", [&] { result = model.EuclidDist(Y); });
    WriteRaw(*result, dir + "/euclid.bin");
    model.InitL1Dist(X, 200, 1e-6, 1e-5);
    Report(
        "l1_fit", [&] { model.InitL1Dist(X, 200, 1e-6, 1e-5); }, minTime,
        std::to_string(model.NumIter()));
    report("l1_eval", [&] { result = model.L1Dist(Y); });
    WriteRaw(*result, dir + "/l1.bin");
    WriteRaw(*model.DistMean(), dir + "/l1centre.bin");

    IMatrix E = CorruptedExamples(100, 2000, 3);
    WriteRaw(*E, dir + "/E.bin");
    const auto learned = [&](TFastRobustPCA& pca, int32_t models, double size) {
        TFastRobustPCAProps props;
        props.NumSubSubSpaces = models;
        props.SubSpaceSizes = size;
        pca.SetProperties(props);
        ProcessRandSeed(1);
        if (!pca.PCA(*E, 10, false)) throw std::runtime_error("robust PCA failed");
    };
    report("rpca_fit", [&] {
        TFastRobustPCA pca;
        learned(pca, 100, 0.01);
    });
    report("rpca_full", [&] {
        TMatrixPCA pca;
        if (!pca.PCA(*E, 10, false)) throw std::runtime_error("PCA failed");
    });
    report("rpca_fit_s10", [&] {
        TFastRobustPCA pca;
        learned(pca, 100, 0.1);
    });

    TFastRobustPCA pca, fewModels;
    learned(pca, 100, 0.01);
    learned(fewModels, 10, 0.01);
    std::vector<IMatrix> examples;
    for (int32_t j = 0; j < 100; ++j) {
        IMatrix x(new TDoubleMatrix(1, 100));
        for (int32_t r = 0; r < 100; ++r)
            x->SetItems(0, r, E->GetItems(j, r));
        examples.push_back(x);
    }
    const auto projectAll = [&](const std::function<IMatrix(const IMatrix&)>& project) {
        return [&examples, &result, project] {
            for (const IMatrix& x : examples)
                result = project(x);
        };
    };
    report("rpca_project",
           projectAll([&](const IMatrix& x) { return pca.ProjectToFeatureSpace(x); }));
    report("rpca_project_10models",
           projectAll([&](const IMatrix& x) { return fewModels.ProjectToFeatureSpace(x); }));
    report("rpca_project_plain",
           projectAll([&](const IMatrix& x) { return pca.ProjectToFeatureSpaceNonRobust(x); }));
    return 0;
}
