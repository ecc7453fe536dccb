/*
 * Sums the pairwise repulsion of an embedding by building a tree of nested cells over the points
 * and walking it once per point. BarnesHutRepulsion turns the run-time dimension into a template
 * argument; Repulsion then builds one TTree and lets the shares call Repulse on it. The tree is
 * complete when its constructor returns and is only read afterwards, so the shares need no lock. Y
 * must not change during the call, because the cells hold means of its coordinates while the
 * leaves read the points themselves.
 */
#include "voralin/tsne/BarnesHut.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "voralin/tsne/detail/TsneShares.h"

namespace voralin {

namespace {

// A cell holding this few points is summed point by point; coincident points end in a leaf at
// the depth limit whatever their number.
constexpr int32_t kLeafPoints = 8;
// Bounds both the recursion of Build and the fixed stack of Repulse. The side halves at each
// level, so at this depth it is about 1e-12 of the root's.
constexpr int32_t kMaxDepth = 40;

template <int D>
struct TCell {
    std::array<double, D> centre;
    std::array<double, D> mass; // centre of mass
    double half;                // half the side
    int32_t count;
    int32_t begin, end; // the cell's points: order[begin .. end - 1]
    int32_t firstChild; // -1 for a leaf; else 2^D consecutive cells
};

template <int D>
class TTree {
public:
    TTree(const double* Y, int32_t n) : fY(Y), fOrder(static_cast<size_t>(n)) {
        for (int32_t i = 0; i < n; ++i)
            fOrder[i] = i;
        std::array<double, D> lo, hi;
        lo.fill(INFINITY);
        hi.fill(-INFINITY);
        for (int32_t i = 0; i < n; ++i)
            for (int c = 0; c < D; ++c) {
                lo[c] = std::min(lo[c], Y[int64_t{i} * D + c]);
                hi[c] = std::max(hi[c], Y[int64_t{i} * D + c]);
            }
        TCell<D> root{};
        double half = 0.0;
        // The largest half extent serves every axis, so one number describes a cell: points spread
        // over 10 by 4 get a root with half a little above 5 both ways.
        for (int c = 0; c < D; ++c) {
            root.centre[c] = 0.5 * (lo[c] + hi[c]);
            half = std::max(half, 0.5 * (hi[c] - lo[c]));
        }
        // A little wider, so no point lies on the outer border.
        root.half = half * (1.0 + 1e-9) + 1e-300;
        root.begin = 0;
        root.end = n;
        fCells.push_back(root);
        Build(0, 0);
    }

    const std::vector<int32_t>& Order() const noexcept { return fOrder; }

    // rep_i and sum_j w_ij for the point i.
    double Repulse(int32_t i, double theta2, double* rep) const {
        const double* yi = fY + int64_t{i} * D;
        std::array<double, D> force{};
        double z = 0.0;
        // Replacing an inner cell by its children adds 2^D - 1 entries, at most once per level on
        // the way down. In two dimensions that makes 1 + 40 * 3 = 121 entries at most, and 122
        // fit.
        int32_t stack[kMaxDepth * ((1 << D) - 1) + 2];
        int32_t top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const TCell<D>& cell = fCells[stack[--top]];
            if (cell.count == 0) continue;
            std::array<double, D> diff;
            double d2 = 0.0;
            for (int c = 0; c < D; ++c) {
                diff[c] = yi[c] - cell.mass[c];
                d2 += diff[c] * diff[c];
            }
            const double width = 2.0 * cell.half;
            // Squares are compared to save the root; with theta 0 the test never holds. At theta
            // 0.5 a cell of width 1 must be more than 2 away, farther than its diagonal even in
            // three dimensions (1.73), so the cell around point i itself is opened.
            if (cell.firstChild >= 0 && width * width < theta2 * d2) {
                const double w = 1.0 / (1.0 + d2);
                z += cell.count * w;
                for (int c = 0; c < D; ++c)
                    force[c] += cell.count * w * w * diff[c];
            } else if (cell.firstChild < 0) {
                for (int32_t p = cell.begin; p < cell.end; ++p) {
                    const int32_t j = fOrder[p];
                    // The pair of i with itself would add 1 to z. Another point at the same place
                    // does count, with w = 1 and no force.
                    if (j == i) continue;
                    const double* yj = fY + int64_t{j} * D;
                    double e2 = 0.0;
                    std::array<double, D> dj;
                    for (int c = 0; c < D; ++c) {
                        dj[c] = yi[c] - yj[c];
                        e2 += dj[c] * dj[c];
                    }
                    const double w = 1.0 / (1.0 + e2);
                    z += w;
                    for (int c = 0; c < D; ++c)
                        force[c] += w * w * dj[c];
                }
            } else {
                for (int32_t ch = 0; ch < (1 << D); ++ch)
                    stack[top++] = cell.firstChild + ch;
            }
        }
        for (int c = 0; c < D; ++c)
            rep[c] = force[c];
        return z;
    }

private:
    void Build(int32_t index, int32_t depth) {
        // A copy, not a reference: the push_back calls below may move fCells. It is stored back
        // before the children are built.
        TCell<D> cell = fCells[index];
        cell.count = cell.end - cell.begin;
        cell.mass.fill(0.0);
        for (int32_t p = cell.begin; p < cell.end; ++p)
            for (int c = 0; c < D; ++c)
                cell.mass[c] += fY[int64_t{fOrder[p]} * D + c];
        // An empty cell takes its centre, which avoids 0 / 0.
        for (int c = 0; c < D; ++c)
            cell.mass[c] = cell.count > 0 ? cell.mass[c] / cell.count : cell.centre[c];
        cell.firstChild = -1;
        if (cell.count <= kLeafPoints || depth >= kMaxDepth) {
            fCells[index] = cell;
            return;
        }
        // Sort the cell's points into its children: child bit c set when coordinate c lies at or
        // above the centre.
        constexpr int32_t kChildren = 1 << D;
        // Counts go in one slot late, so the running sum turns them into starts: children with 3,
        // 0, 5 and 2 points give 0, 3, 3, 8, 10, and child 2 owns offsets 3 to 7.
        std::array<int32_t, kChildren + 1> bounds{};
        auto childOf = [&](int32_t point) {
            int32_t ch = 0;
            for (int c = 0; c < D; ++c)
                if (fY[int64_t{point} * D + c] >= cell.centre[c]) ch |= 1 << c;
            return ch;
        };
        for (int32_t p = cell.begin; p < cell.end; ++p)
            ++bounds[childOf(fOrder[p]) + 1];
        for (int32_t ch = 0; ch < kChildren; ++ch)
            bounds[ch + 1] += bounds[ch];
        // Refilling the range in place would overwrite points not yet moved. One buffer serves all
        // levels because it is used up before the recursion below.
        fScratch.assign(fOrder.begin() + cell.begin, fOrder.begin() + cell.end);
        std::array<int32_t, kChildren> fill;
        for (int32_t ch = 0; ch < kChildren; ++ch)
            fill[ch] = cell.begin + bounds[ch];
        for (int32_t point : fScratch)
            fOrder[fill[childOf(point)]++] = point;

        cell.firstChild = static_cast<int32_t>(fCells.size());
        fCells[index] = cell;
        // All siblings are appended before any of them is built; otherwise grandchildren would
        // land between them and firstChild + ch would find the wrong cell.
        for (int32_t ch = 0; ch < kChildren; ++ch) {
            TCell<D> child{};
            child.half = 0.5 * cell.half;
            for (int c = 0; c < D; ++c)
                child.centre[c] = cell.centre[c] + ((ch >> c) & 1 ? child.half : -child.half);
            child.begin = cell.begin + bounds[ch];
            child.end = cell.begin + bounds[ch + 1];
            fCells.push_back(child);
        }
        for (int32_t ch = 0; ch < kChildren; ++ch)
            Build(cell.firstChild + ch, depth + 1);
    }

    // Borrowed, so the coordinates must outlive the tree.
    const double* fY;
    std::vector<int32_t> fOrder;
    std::vector<int32_t> fScratch;
    std::vector<TCell<D>> fCells;
};

template <int D>
double Repulsion(const double* Y, int32_t n, double theta, double* rep, int32_t shares) {
    const TTree<D> tree(Y, n);
    const std::vector<int32_t>& order = tree.Order();
    std::vector<double> z(static_cast<size_t>(n));
    const double theta2 = theta * theta;
    // Neighbouring points in tree order walk nearly the same cells.
    RunRanges(n, shares, [&](int32_t begin, int32_t end, int32_t) {
        for (int32_t p = begin; p < end; ++p) {
            // The order is a permutation of the points, so no two shares write the same z entry or
            // row of rep.
            const int32_t i = order[p];
            z[i] = tree.Repulse(i, theta2, rep + int64_t{i} * D);
        }
    });
    // Added up in index order on one thread, so the rounding is the same for any share count.
    double Z = 0.0;
    for (double v : z)
        Z += v;
    return Z;
}

} // namespace

double BarnesHutRepulsion(const double* Y, int32_t n, int32_t dims, double theta, double* rep,
                          int32_t shares) {
    switch (dims) {
    case 1:
        return Repulsion<1>(Y, n, theta, rep, shares);
    case 2:
        return Repulsion<2>(Y, n, theta, rep, shares);
    case 3:
        return Repulsion<3>(Y, n, theta, rep, shares);
    default:
        throw std::runtime_error("Barnes-Hut t-SNE embeds in 1, 2 or 3 dimensions");
    }
}

} // namespace voralin
