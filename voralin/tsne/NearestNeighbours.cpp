/*
 * Finds each example's k nearest rows by squared Euclidean distance and measures how well another
 * neighbour table agrees with such a result. The exact search flattens the matrix, then lets
 * blocks of rows run in parallel against tiles of columns, with a bounded heap per row choosing
 * the candidates from matrix products. That pass fills only the indices. A second pass recomputes
 * the chosen distances directly, sorts each row and fills in the distances, so it has to come
 * last.
 */
#include "voralin/tsne/NearestNeighbours.h"

#include <algorithm>
#include <queue>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "voralin/tsne/detail/NeighbourRows.h"
#include "voralin/tsne/detail/TsneShares.h"

namespace voralin {

namespace {

// Rows per block and columns per tile of the distance products: a block's candidates and one
// tile of products (kRowBlock x kColTile doubles, 4 MiB) stay small, and each product is large
// enough for the blocked kernels.
constexpr int32_t kRowBlock = 256;
constexpr int32_t kColTile = 2048;

using TCandidate = std::pair<double, int32_t>; // (distance, index): ties by index

// Copies rows [first, first + count) of the contiguous rows into M's window.
void FillRows(const std::vector<double>& rows, int32_t d, int32_t first, int32_t count,
              TDoubleMatrix& M) {
    // The window shrinks to count rows, so a short last block or tile is multiplied without rows
    // left over from the previous fill.
    M.SetSubMatrix(0, 0, d, count);
    for (int32_t r = 0; r < count; ++r) {
        const double* src = rows.data() + int64_t{first + r} * d;
        for (int32_t c = 0; c < d; ++c)
            M(c, r) = src[c];
    }
}

} // namespace

namespace detail {

// Row i starts at i * d in the result, while X is read column first. The product is formed in 64
// bits because n * d can pass the int32_t range, as 70,000 x 40,000 does.
std::vector<double> ContiguousRows(const TDoubleMatrix& X) {
    const int32_t n = X.Height();
    const int32_t d = X.Width();
    std::vector<double> rows(static_cast<size_t>(int64_t{n} * d));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < d; ++c)
            rows[static_cast<size_t>(int64_t{i} * d + c)] = X(c, i);
    return rows;
}

// An example is not its own neighbour, so at most n - 1 candidates exist. ExactNeighbours relies
// on this bound when it pops exactly k entries from each heap.
void CheckNeighbourCount(int32_t n, int32_t k) {
    if (k < 1 || k >= n)
        throw std::runtime_error("t-SNE neighbours: k = " + std::to_string(k) +
                                 " must be at least 1 and below the number of examples (" +
                                 std::to_string(n) + ")");
}

// Expects nb.index to hold k valid row numbers per example and nb.dist2 to have the same size; the
// old contents of dist2 are never read. Each share writes only the rows of its own range.
void ExactDistancesSorted(const std::vector<double>& rows, int32_t d, TNeighbours& nb,
                          int32_t shares) {
    const int32_t k = nb.k;
    RunRanges(nb.n, shares, [&](int32_t begin, int32_t end, int32_t) {
        std::vector<TCandidate> row(static_cast<size_t>(k));
        for (int32_t i = begin; i < end; ++i) {
            const double* xi = rows.data() + int64_t{i} * d;
            for (int32_t m = 0; m < k; ++m) {
                const int32_t j = nb.index[static_cast<size_t>(int64_t{i} * k + m)];
                const double* xj = rows.data() + int64_t{j} * d;
                double s = 0.0;
                for (int32_t c = 0; c < d; ++c)
                    s += (xi[c] - xj[c]) * (xi[c] - xj[c]);
                row[m] = {s, j};
            }
            // Direct distances can order a row differently from the values that selected it, hence
            // the new sort. Pairs compare by distance, then by index.
            std::sort(row.begin(), row.end());
            for (int32_t m = 0; m < k; ++m) {
                nb.dist2[static_cast<size_t>(int64_t{i} * k + m)] = row[m].first;
                nb.index[static_cast<size_t>(int64_t{i} * k + m)] = row[m].second;
            }
        }
    });
}

} // namespace detail

TNeighbours ExactNeighbours(const TDoubleMatrix& X, int32_t k, int32_t shares) {
    const int32_t n = X.Height();
    const int32_t d = X.Width();
    detail::CheckNeighbourCount(n, k);
    const std::vector<double> rows = detail::ContiguousRows(X);
    std::vector<double> norms(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (int32_t c = 0; c < d; ++c)
            s += rows[int64_t{i} * d + c] * rows[int64_t{i} * d + c];
        norms[i] = s;
    }
    TNeighbours nb;
    nb.n = n;
    nb.k = k;
    nb.index.resize(static_cast<size_t>(int64_t{n} * k));
    nb.dist2.resize(nb.index.size());
    // Rounds up so that the remainder gets a block: n = 600 gives 3 blocks, the last with 600 -
    // 512 = 88 rows.
    const int32_t blocks = (n + kRowBlock - 1) / kRowBlock;
    RunRanges(blocks, shares, [&](int32_t firstBlock, int32_t endBlock, int32_t) {
        const int32_t tile = std::min(kColTile, n);
        const int32_t block = std::min(kRowBlock, n);
        TDoubleMatrix A(d, block), B(d, tile), G(tile, block);
        // Per row of the block: the k best candidates so far, the worst on top.
        std::vector<std::priority_queue<TCandidate>> best(static_cast<size_t>(block));
        for (int32_t b = firstBlock; b < endBlock; ++b) {
            const int32_t r0 = b * kRowBlock;
            const int32_t rh = std::min(kRowBlock, n - r0);
            FillRows(rows, d, r0, rh, A);
            for (int32_t c0 = 0; c0 < n; c0 += kColTile) {
                const int32_t cw = std::min(kColTile, n - c0);
                FillRows(rows, d, c0, cw, B);
                G.SetSubMatrix(0, 0, cw, rh);
                // G(c, r) becomes the inner product of block row r and tile row c, the cross term
                // of the expansion below.
                A.MultT2To(B, G);
                for (int32_t r = 0; r < rh; ++r) {
                    const int32_t i = r0 + r;
                    std::priority_queue<TCandidate>& heap = best[r];
                    for (int32_t c = 0; c < cw; ++c) {
                        const int32_t j = c0 + c;
                        if (j == i) continue;
                        const TCandidate cand{norms[i] + norms[j] - 2.0 * G(c, r), j};
                        if (static_cast<int32_t>(heap.size()) < k) {
                            heap.push(cand);
                        } else if (cand < heap.top()) {
                            // The heap is full and its top is the worst kept pair, so the newcomer
                            // replaces it. With k = 2 and (1, 4), (3, 7) kept, (3, 5) evicts (3,
                            // 7): at equal distance the smaller index wins.
                            heap.pop();
                            heap.push(cand);
                        }
                    }
                }
            }
            for (int32_t r = 0; r < rh; ++r)
                for (int32_t m = k - 1; m >= 0; --m) {
                    // The top is the farthest pair left, so the row is filled from its end.
                    // Popping all k entries also leaves the heap empty for the next block of this
                    // share.
                    nb.index[static_cast<size_t>(int64_t{r0 + r} * k + m)] = best[r].top().second;
                    best[r].pop();
                }
        }
    });
    // The expansion loses digits for close pairs far from the origin; the kept pairs get their
    // distances directly.
    detail::ExactDistancesSorted(rows, d, nb, shares);
    return nb;
}

// Counts matches regardless of their order within a row, and the two k may differ. The divisor is
// the number of exact neighbours: 10 rows with k = 3 and 20 matches give 20 / 30. approx needs at
// least exact.n rows.
double NeighbourRecall(const TNeighbours& approx, const TNeighbours& exact) {
    int64_t found = 0;
    for (int32_t i = 0; i < exact.n; ++i) {
        std::unordered_set<int32_t> mine;
        for (int32_t m = 0; m < approx.k; ++m)
            mine.insert(approx.index[static_cast<size_t>(int64_t{i} * approx.k + m)]);
        for (int32_t m = 0; m < exact.k; ++m)
            found += mine.count(exact.index[static_cast<size_t>(int64_t{i} * exact.k + m)]);
    }
    return static_cast<double>(found) / (static_cast<double>(exact.n) * exact.k);
}

} // namespace voralin
