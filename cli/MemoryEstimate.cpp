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

int64_t MaxRowsWithin(int64_t budget, int64_t cols, int64_t dims) noexcept {
    int64_t lo = 0;
    int64_t hi = cMaxMatrixRows;
    while (lo < hi) {
        const int64_t mid = (lo + hi + 1) / 2;
        if (EstimateRunBytes(mid, cols, dims) <= budget)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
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
