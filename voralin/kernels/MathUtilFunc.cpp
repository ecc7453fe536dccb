#include "voralin/kernels/MathUtilFunc.h"

#include <cmath>
#include <utility>

#include "voralin/core/MatrixExceptions.h"

namespace voralin {

namespace {

// NaN compares false with everything, which breaks the ordering both algorithms below rely on
// (KthSmallest's scans would run past the window with a NaN pivot). NaNs are therefore moved
// behind the numbers first: they sort last, and the numbers are handled by the plain algorithm.
// Returns the count of numbers; NaN-free input is left untouched.
int32_t MoveNaNsToEnd(double* data, int32_t count) {
    int32_t lo = 0;
    int32_t hi = count - 1;
    for (;;) {
        while (lo <= hi && !std::isnan(data[lo]))
            ++lo;
        while (hi >= lo && std::isnan(data[hi]))
            --hi;
        if (lo >= hi) break;
        std::swap(data[lo], data[hi]);
    }
    return lo;
}

// Hoare partition around the middle element, both sides recursed. The smaller side recurses and
// the larger one loops, which gives the same result as recursing on both but bounds the stack
// depth by log2(count).
void QuickSortRange(double* data, int32_t lo, int32_t hi) {
    while (lo < hi) {
        const double pivot = data[lo + (hi - lo) / 2];
        int32_t i = lo;
        int32_t j = hi;
        do {
            while (data[i] < pivot)
                ++i;
            while (data[j] > pivot)
                --j;
            if (i <= j) {
                std::swap(data[i], data[j]);
                ++i;
                --j;
            }
        } while (i <= j);

        if (j - lo < hi - i) {
            if (lo < j) QuickSortRange(data, lo, j);
            lo = i;
        } else {
            if (i < hi) QuickSortRange(data, i, hi);
            hi = j;
        }
    }
}

void CompareExchange(double* data, int32_t a, int32_t b) {
    if (data[a] > data[b]) std::swap(data[a], data[b]);
}

// Selection on the NaN-free window [0, count - 1]. The median-of-three ordering leaves
// data[l] <= pivot <= data[r], and neither end is touched by the exchanges, so both scans stop
// inside the window.
double SelectKth(double* data, int32_t count, int32_t k) {
    int32_t l = 0;
    int32_t r = count - 1;
    for (;;) {
        if (r <= l + 1) {
            if (r == l + 1 && data[r] < data[l]) std::swap(data[l], data[r]);
            return data[k];
        }
        const int32_t mid = l + (r - l) / 2;
        std::swap(data[mid], data[l + 1]);
        CompareExchange(data, l, r);
        CompareExchange(data, l + 1, r);
        CompareExchange(data, l, l + 1);
        const double pivot = data[l + 1];

        int32_t i = l + 1;
        int32_t j = r;
        for (;;) {
            do {
                ++i;
            } while (data[i] < pivot);
            do {
                --j;
            } while (data[j] > pivot);
            if (j < i) break;
            std::swap(data[i], data[j]);
        }
        data[l + 1] = data[j];
        data[j] = pivot;

        if (j >= k) r = j - 1;
        if (j <= k) l = i;
    }
}

} // namespace

void QuickSortDoubles(double* data, int32_t count) {
    if (count < 2) return;
    const int32_t numbers = MoveNaNsToEnd(data, count);
    if (numbers >= 2) QuickSortRange(data, 0, numbers - 1);
}

double KthSmallest(double* data, int32_t count, int32_t k) {
    if (count <= 0) return 0.0;
    VORALIN_ASSERT(k >= 0 && k < count, "Index out of range");
    const int32_t numbers = MoveNaNsToEnd(data, count);
    if (k >= numbers) return data[k];
    return SelectKth(data, numbers, k);
}

} // namespace voralin
