// t-SNE's input affinities from each example's k nearest neighbours: the row of example i is
// calibrated to the perplexity on its k distances alone (the same precision search as the exact
// engine's rows over all n - 1), then P = (P_cond + P_cond^T) / (2n) is kept as a sparse matrix
// of at most 2 n k entries. Pairs that are nobody's neighbours get 0; with k = 3 · perplexity
// the affinities they would have had are below exp(-beta d_k) of the row, which is far below
// the row's share.
#pragma once

#include <cstdint>
#include <vector>

#include "voralin/tsne/NearestNeighbours.h"

namespace voralin {

// A symmetric n x n matrix in compressed rows: row i's entries are col[rowStart[i] ..
// rowStart[i + 1] - 1] in increasing column order, with their values val.
struct TSparseAffinities {
    int32_t n = 0;
    std::vector<int64_t> rowStart;
    std::vector<int32_t> col;
    std::vector<double> val;

    int64_t Entries() const noexcept { return rowStart.empty() ? 0 : rowStart.back(); }
};

// The conditional rows of nb calibrated to the perplexity (tolerance tol on the entropy),
// symmetrised and normalised to sum 1, every value at least the smallest normal double.
[[nodiscard]] TSparseAffinities SparseAffinities(const TNeighbours& nb, double perplexity,
                                                 double tol, int32_t shares);

// sum p ln p over the entries.
[[nodiscard]] double AffinityEntropyTerm(const TSparseAffinities& P);

} // namespace voralin
