// Timing, shape parsing and result comparison shared by the comparison programs.
#pragma once

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "bench/BenchMatrix.h"

namespace voralin::compare {

struct TShape {
    int M, N, K; // result M rows x N columns, inner size K
};

using TMatrix = voralin::bench::TBenchMatrix;

inline double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Best time of at least two runs and of as many as fit into minTime seconds.
template <class TFn>
double BestSeconds(TFn&& run, double minTime) {
    double best = std::numeric_limits<double>::infinity(), total = 0;
    for (int reps = 0; reps < 2 || total < minTime; ++reps) {
        const double t0 = Now();
        run();
        const double dt = Now() - t0;
        best = std::min(best, dt);
        total += dt;
    }
    return best;
}

inline double MaxAbsDiff(TMatrix& a, TMatrix& b) {
    double worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            worst = std::max(worst, std::fabs(a.At(x, y) - b.At(x, y)));
    return worst;
}

// N for N x N x N, or MxNxK.
inline bool ParseShape(const std::string& s, TShape& shape) {
    int m = 0, n = 0, k = 0;
    char tail = 0;
    if (std::sscanf(s.c_str(), "%dx%dx%d%c", &m, &n, &k, &tail) == 3)
        shape = {m, n, k};
    else if (std::sscanf(s.c_str(), "%d%c", &m, &tail) == 1)
        shape = {m, m, m};
    else
        return false;
    return shape.M > 0 && shape.N > 0 && shape.K > 0;
}

// [--min-time=SECONDS] SIZE|MxNxK ...; prints the usage and answers false on anything else.
inline bool ParseArguments(int argc, char** argv, double& minTime, std::vector<TShape>& shapes) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        TShape s{};
        if (arg.rfind("--min-time=", 0) == 0) {
            minTime = std::atof(arg.c_str() + 11);
        } else if (ParseShape(arg, s)) {
            shapes.push_back(s);
        } else {
            std::fprintf(stderr, "usage: %s [--min-time=SECONDS] SIZE|MxNxK ...\n", argv[0]);
            return false;
        }
    }
    return true;
}

// Entries lie in [-1, 1): every result element is a sum of K terms of size <= 1.
inline double AgreementTolerance(const TShape& s) {
    return 8.0 * s.K * std::numeric_limits<double>::epsilon() * s.K;
}

inline std::string ShapeName(const TShape& s) {
    return std::to_string(s.M) + "x" + std::to_string(s.N) + "x" + std::to_string(s.K);
}

} // namespace voralin::compare
