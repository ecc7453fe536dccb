// What the product comparisons share: the product shape and its parsing, the operands, and the
// comparison of a result with OpenBLAS's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "CompareUtil.h"
#include "bench/BenchMatrix.h"

namespace voralin::compare {

struct TShape {
    int M, N, K; // result M rows x N columns, inner size K
};

using TMatrix = voralin::bench::TBenchMatrix;

// Best time of at least two runs and of as many as fit into minTime seconds.
template <class TFn>
double BestSeconds(TFn&& run, double minTime) {
    return BestSeconds([] {}, run, minTime, 2);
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

} // namespace voralin::compare
