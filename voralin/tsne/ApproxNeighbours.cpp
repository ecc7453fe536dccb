// The approximate neighbours of NearestNeighbours.h, through hnswlib.
//
// Without hnswlib's hand-vectorised paths: their prefetches read one element past the end of a
// link list (AddressSanitizer: heap-buffer-overflow in searchBaseLayer, Debian's 0.6.2), and
// intrinsics outside the kernel families would not follow the library's rules anyway.
#define NO_MANUAL_VECTORIZATION
#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "voralin/tsne/NearestNeighbours.h"
#include "voralin/tsne/detail/NeighbourRows.h"
#include "voralin/tsne/detail/TsneShares.h"

namespace voralin {

namespace {

// The graph's degree, the candidate list while building and while searching (at least this, and
// at least twice k + 1). Measured recall of the k = 90 neighbours of bench/TsneScaleData.h's
// 50-dimensional clusters: 0.990 of 50,000 points (0.956 with a search list of k + 1).
constexpr size_t kGraphDegree = 16;
constexpr size_t kBuildCandidates = 200;
constexpr size_t kMinSearchCandidates = 100;

} // namespace

TNeighbours ApproxNeighbours(const TDoubleMatrix& X, int32_t k, int32_t shares, int32_t seed) {
    const int32_t n = X.Height();
    const int32_t d = X.Width();
    detail::CheckNeighbourCount(n, k);
    const std::vector<double> rows = detail::ContiguousRows(X);
    // The graph compares in single precision; the kept pairs get double distances at the end.
    std::vector<float> data(rows.begin(), rows.end());
    hnswlib::L2Space space(static_cast<size_t>(d));
    hnswlib::HierarchicalNSW<float> graph(&space, static_cast<size_t>(n), kGraphDegree,
                                          kBuildCandidates, static_cast<size_t>(seed));
    // One insertion at a time: concurrent insertions hold their own element's lock while they
    // take their new neighbours' (a lock-order inversion two inserts can deadlock on), and the
    // graph then depends on the order. The searches below only read it.
    for (int32_t i = 0; i < n; ++i)
        graph.addPoint(data.data() + int64_t{i} * d, static_cast<hnswlib::labeltype>(i));
    graph.setEf(std::max(kMinSearchCandidates, 2 * (static_cast<size_t>(k) + 1)));

    TNeighbours nb;
    nb.n = n;
    nb.k = k;
    nb.index.resize(static_cast<size_t>(int64_t{n} * k));
    nb.dist2.resize(nb.index.size());
    RunRanges(n, shares, [&](int32_t begin, int32_t end, int32_t) {
        std::vector<int32_t> found;
        for (int32_t i = begin; i < end; ++i) {
            auto result = graph.searchKnn(data.data() + int64_t{i} * d, static_cast<size_t>(k) + 1);
            found.clear();
            while (!result.empty()) {
                const auto j = static_cast<int32_t>(result.top().second);
                if (j != i) found.push_back(j);
                result.pop();
            }
            // Farthest first; without the example itself in the result one too many.
            std::reverse(found.begin(), found.end());
            if (static_cast<int32_t>(found.size()) < k)
                throw std::runtime_error("t-SNE approximate neighbours: the graph gave " +
                                         std::to_string(found.size()) + " of the " +
                                         std::to_string(k) + " neighbours of example " +
                                         std::to_string(i) + " (take the exact neighbours)");
            std::copy_n(found.begin(), k, nb.index.begin() + int64_t{i} * k);
        }
    });
    detail::ExactDistancesSorted(rows, d, nb, shares);
    return nb;
}

} // namespace voralin
