// How the comparison programs time a run: the best of at least two runs and of as many as fit
// into a minimum time.
#pragma once

#include <time.h>

#include <algorithm>
#include <limits>

namespace voralin::bench {

inline double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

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

} // namespace voralin::bench
