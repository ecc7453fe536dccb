// What the comparison programs share: the clock, best-of-runs timing and the command line.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace voralin::compare {

inline double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Best time of at least minRuns runs and of as many as fit into minTime seconds; prepare()
// runs before each run and is not timed.
template <class TPrep, class TFn>
double BestSeconds(TPrep&& prepare, TFn&& run, double minTime, int minRuns) {
    double best = std::numeric_limits<double>::infinity(), total = 0;
    for (int reps = 0; reps < minRuns || total < minTime; ++reps) {
        prepare();
        const double t0 = Now();
        run();
        const double dt = Now() - t0;
        best = std::min(best, dt);
        total += dt;
    }
    return best;
}

// "--min-time=SECONDS" and cases parsed by parse(arg, case); false (after printing the usage
// line) for anything else.
template <class TCase, class TParse>
bool ParseArgs(int argc, char** argv, TParse&& parse, const char* usage, double& minTime,
               std::vector<TCase>& cases) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        TCase c{};
        if (arg.rfind("--min-time=", 0) == 0) {
            minTime = std::atof(arg.c_str() + 11);
        } else if (parse(arg, c)) {
            cases.push_back(c);
        } else {
            std::fprintf(stderr, "usage: %s [--min-time=SECONDS] %s\n", argv[0], usage);
            return false;
        }
    }
    return true;
}

// A decomposition to compare: "qr:N", "qr:WxH", "svd:N" or "svd:WxH" (width x height).
struct TDecompCase {
    bool svd;
    int w, h;
};

inline bool ParseDecompCase(const std::string& s, TDecompCase& c) {
    int w = 0, h = 0;
    char tail = 0;
    const bool svd = s.rfind("svd:", 0) == 0;
    if (!svd && s.rfind("qr:", 0) != 0) return false;
    const char* size = s.c_str() + (svd ? 4 : 3);
    if (std::sscanf(size, "%dx%d%c", &w, &h, &tail) == 2)
        c = {svd, w, h};
    else if (std::sscanf(size, "%d%c", &w, &tail) == 1)
        c = {svd, w, w};
    else
        return false;
    return c.w > 0 && c.h > 0;
}

} // namespace voralin::compare
