#include "cli/MemoryEstimate.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>

namespace voralin::cli {

namespace {

constexpr int64_t cDoubleBytes = 8;
// n x n matrices alive at once while the gradient iterates: the affinities P, the kernel
// (then Q, then the gradient weights), the Student-t denominators, the reported Q and the
// scratch of the reported cost; one more for the allocator's slack and transient copies. (The
// preparation peaks lower: distances, their condensed form and P.)
constexpr int64_t cPeakSquareMatrices = 6;
// n x cols copies of the input (read, the matrix, normalised, transposed, reduced) and n x dims
// copies of the embedding (Y, gradient, update, gains, report copies).
constexpr int64_t cInputCopies = 5;
constexpr int64_t cEmbeddingCopies = 8;

// The fast methods: the neighbour lists (index and distance, 12 bytes per neighbour), the
// conditional affinities (8) and the sparse matrix (up to two entries per neighbour, 12 bytes
// each): 44 bytes per neighbour at the peak. One more contiguous
// copy of the input for the neighbour search, and the embedding's working arrays (position,
// update, gains, gradient, repulsion, grid weights, report copies).
constexpr int64_t cBytesPerNeighbour = 44;
constexpr int64_t cFastInputCopies = cInputCopies + 1;
constexpr int64_t cFastEmbeddingCopies = 12;
// The approximate search's graph: per row its single-precision copy and about 200 bytes of links.
constexpr int64_t cGraphBytesPerRow = 200;
constexpr int64_t cGraphBytesPerValue = 4;
// Grids of the FFT method and the per-thread tiles of the exact neighbour search.
constexpr int64_t cFastFixedBytes = int64_t{128} << 20;
constexpr int64_t cMaxFastRows = 2147483647;

bool Exact(int64_t rows, int64_t dims, TTSNEMethod method) noexcept {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(rows, cMaxFastRows));
    return TFastTSNE::ResolveMethod(method, n, static_cast<int32_t>(dims)) == tmExact;
}

int64_t MaxRowsBetween(int64_t lo, int64_t hi, int64_t budget, const auto& estimate) noexcept {
    // The largest rows in [lo, hi] within budget, lo - 1 when none; estimate grows with rows.
    --lo;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo + 1) / 2;
        if (estimate(mid) <= budget)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

int64_t ReadMemAvailable() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    int64_t kib = 0;
    std::string unit;
    while (in >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib * 1024;
    return 0;
}

int64_t ReadCgroupLimit() {
    std::ifstream in("/sys/fs/cgroup/memory.max");
    int64_t limit = 0;
    if (in >> limit) return limit; // "max" fails to read: no limit
    return 0;
}

} // namespace

int64_t EstimateRunBytes(int64_t rows, int64_t cols, int64_t dims) noexcept {
    return cDoubleBytes * (cPeakSquareMatrices * rows * rows + cInputCopies * rows * cols +
                           cEmbeddingCopies * rows * dims);
}

int64_t EstimateRunBytes(int64_t rows, int64_t cols, int64_t dims, TTSNEMethod method,
                         double perplexity, TTSNENeighbours knn) noexcept {
    if (Exact(rows, dims, method)) return EstimateRunBytes(rows, cols, dims);
    const int64_t k = std::min<int64_t>(rows - 1, static_cast<int64_t>(3.0 * perplexity));
    const bool approx =
        knn == tnApprox || (knn == tnAuto && rows > TFastTSNE::kApproxNeighboursAbove);
    const int64_t graph = approx ? rows * (cGraphBytesPerRow + cGraphBytesPerValue * cols) : 0;
    return cDoubleBytes * (cFastInputCopies * rows * cols + cFastEmbeddingCopies * rows * dims) +
           cBytesPerNeighbour * rows * k + graph + cFastFixedBytes;
}

int64_t MaxRowsWithin(int64_t budget, int64_t cols, int64_t dims) noexcept {
    return std::max<int64_t>(0, MaxRowsBetween(1, cMaxMatrixRows, budget, [&](int64_t rows) {
                                 return EstimateRunBytes(rows, cols, dims);
                             }));
}

int64_t MaxRowsWithin(int64_t budget, int64_t cols, int64_t dims, TTSNEMethod method,
                      double perplexity, TTSNENeighbours knn) noexcept {
    auto estimate = [&](int64_t rows) {
        return EstimateRunBytes(rows, cols, dims, method, perplexity, knn);
    };
    if (Exact(cMaxFastRows, dims, method)) return MaxRowsWithin(budget, cols, dims);
    // Automatic: the exact method for the small sizes, a fast one above.
    const int64_t firstFast = Exact(1, dims, method) ? int64_t{TFastTSNE::kExactUpTo} + 1 : 1;
    const int64_t fast = MaxRowsBetween(firstFast, cMaxFastRows, budget, estimate);
    if (fast >= firstFast) return fast;
    return std::max<int64_t>(0, MaxRowsBetween(1, firstFast - 1, budget, estimate));
}

int64_t AvailableMemoryBytes() {
    const int64_t available = ReadMemAvailable();
    const int64_t limit = ReadCgroupLimit();
    if (available > 0 && limit > 0) return std::min(available, limit);
    return std::max(available, limit);
}

std::string FormatBytes(int64_t bytes) {
    static constexpr const char* cUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    size_t u = 0;
    while (v >= 1024.0 && u + 1 < std::size(cUnits)) {
        v /= 1024.0;
        ++u;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, cUnits[u]);
    return buf;
}

} // namespace voralin::cli
