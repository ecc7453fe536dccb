#include "voralin/tsne/SparseAffinities.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "voralin/tsne/TsneBisection.h"
#include "voralin/tsne/TsneSchedule.h"
#include "voralin/tsne/detail/TsneShares.h"

namespace voralin {

TSparseAffinities SparseAffinities(const TNeighbours& nb, double perplexity, double tol,
                                   int32_t shares) {
    const int32_t n = nb.n;
    const int32_t k = nb.k;
    const double logU = std::log(perplexity);
    std::vector<double> cond(nb.dist2.size());
    RunRanges(n, shares, [&](int32_t begin, int32_t end, int32_t) {
        for (int32_t i = begin; i < end; ++i) {
            double beta = 1.0;
            CalibrateAffinityRow(nb.dist2.data() + int64_t{i} * k, k, logU, tol, beta,
                                 cond.data() + int64_t{i} * k, i);
        }
    });

    // Every conditional entry (i, j) goes to row i and, transposed, to row j, straight into the
    // compressed rows; equal columns of a row are summed and the rows closed up afterwards.
    TSparseAffinities P;
    P.n = n;
    std::vector<int64_t>& start = P.rowStart;
    start.assign(static_cast<size_t>(n) + 1, 0);
    for (int32_t i = 0; i < n; ++i) {
        start[i + 1] += k;
        for (int32_t m = 0; m < k; ++m)
            ++start[nb.index[int64_t{i} * k + m] + 1];
    }
    for (int32_t i = 0; i < n; ++i)
        start[i + 1] += start[i];
    P.col.resize(static_cast<size_t>(start[n]));
    P.val.resize(P.col.size());
    {
        std::vector<int64_t> fill(start.begin(), start.end() - 1);
        const double scale = 1.0 / (2.0 * n);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t m = 0; m < k; ++m) {
                const int32_t j = nb.index[int64_t{i} * k + m];
                const double v = cond[int64_t{i} * k + m] * scale;
                P.col[fill[i]] = j;
                P.val[fill[i]++] = v;
                P.col[fill[j]] = i;
                P.val[fill[j]++] = v;
            }
    }
    cond = {};

    std::vector<int64_t> kept(static_cast<size_t>(n), 0);
    RunRanges(n, shares, [&](int32_t begin, int32_t end, int32_t) {
        std::vector<std::pair<int32_t, double>> row;
        for (int32_t i = begin; i < end; ++i) {
            row.clear();
            for (int64_t e = start[i]; e < start[i + 1]; ++e)
                row.emplace_back(P.col[e], P.val[e]);
            std::sort(row.begin(), row.end());
            int64_t out = start[i];
            for (size_t e = 0; e < row.size(); ++e) {
                if (out > start[i] && P.col[out - 1] == row[e].first) {
                    P.val[out - 1] += row[e].second;
                } else {
                    P.col[out] = row[e].first;
                    P.val[out++] = row[e].second;
                }
            }
            kept[i] = out - start[i];
        }
    });
    // Closing up moves every entry to a place at or before its own.
    int64_t to = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t from = start[i];
        start[i] = to;
        for (int64_t e = 0; e < kept[i]; ++e, ++to) {
            P.col[to] = P.col[from + e];
            P.val[to] = P.val[from + e];
        }
    }
    start[n] = to;
    P.col.resize(static_cast<size_t>(to));
    P.val.resize(static_cast<size_t>(to));
    // The conditional rows each sum to 1, so P sums to 1 up to rounding; it is normalised
    // exactly as the dense P is.
    double sum = 0.0;
    for (double v : P.val)
        sum += v;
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
