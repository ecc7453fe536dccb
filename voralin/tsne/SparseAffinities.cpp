#include "voralin/tsne/SparseAffinities.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "voralin/tsne/TsneBisection.h"
#include "voralin/tsne/TsneSchedule.h"
#include "voralin/tsne/TsneShares.h"

namespace voralin {

TSparseAffinities SparseAffinities(const TNeighbours& nb, int32_t perplexity, double tol,
                                   int32_t shares) {
    const int32_t n = nb.n;
    const int32_t k = nb.k;
    const double logU = std::log(static_cast<double>(perplexity));
    std::vector<double> cond(nb.dist2.size());
    RunRanges(n, shares, [&](int32_t begin, int32_t end, int32_t) {
        for (int32_t i = begin; i < end; ++i) {
            double beta = 1.0;
            CalibrateAffinityRow(nb.dist2.data() + int64_t{i} * k, k, logU, tol, beta,
                                 cond.data() + int64_t{i} * k, i);
        }
    });

    // Every conditional entry (i, j) goes to row i and, transposed, to row j; equal columns of a
    // row are summed afterwards.
    std::vector<int64_t> start(static_cast<size_t>(n) + 1, 0);
    for (int32_t i = 0; i < n; ++i) {
        start[i + 1] += k;
        for (int32_t m = 0; m < k; ++m)
            ++start[nb.index[int64_t{i} * k + m] + 1];
    }
    for (int32_t i = 0; i < n; ++i)
        start[i + 1] += start[i];
    std::vector<std::pair<int32_t, double>> entries(static_cast<size_t>(start[n]));
    std::vector<int64_t> fill(start.begin(), start.end() - 1);
    const double scale = 1.0 / (2.0 * n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t m = 0; m < k; ++m) {
            const int32_t j = nb.index[int64_t{i} * k + m];
            const double v = cond[int64_t{i} * k + m] * scale;
            entries[fill[i]++] = {j, v};
            entries[fill[j]++] = {i, v};
        }
    cond = {};

    std::vector<int64_t> kept(static_cast<size_t>(n), 0);
    RunRanges(n, shares, [&](int32_t begin, int32_t end, int32_t) {
        for (int32_t i = begin; i < end; ++i) {
            auto first = entries.begin() + start[i];
            auto last = entries.begin() + start[i + 1];
            std::sort(first, last);
            auto out = first;
            for (auto e = first; e != last; ++e) {
                if (out != first && (out - 1)->first == e->first)
                    (out - 1)->second += e->second;
                else
                    *out++ = *e;
            }
            kept[i] = out - first;
        }
    });
    TSparseAffinities P;
    P.n = n;
    P.rowStart.assign(static_cast<size_t>(n) + 1, 0);
    for (int32_t i = 0; i < n; ++i)
        P.rowStart[i + 1] = P.rowStart[i] + kept[i];
    P.col.resize(static_cast<size_t>(P.rowStart[n]));
    P.val.resize(P.col.size());
    // The conditional rows each sum to 1, so P sums to 1 up to rounding; it is normalised
    // exactly as the dense P is.
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i)
        for (int64_t e = 0; e < kept[i]; ++e) {
            const auto& [j, v] = entries[start[i] + e];
            P.col[P.rowStart[i] + e] = j;
            P.val[P.rowStart[i] + e] = v;
            sum += v;
        }
    for (double& v : P.val)
        v = std::max(v / sum, kTsneProbabilityFloor);
    return P;
}

double AffinityEntropyTerm(const TSparseAffinities& P) {
    double s = 0.0;
    for (double v : P.val)
        s += v * std::log(v);
    return s;
}

} // namespace voralin
