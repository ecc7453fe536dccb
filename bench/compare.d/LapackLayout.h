// What the LAPACK comparisons share: LAPACK's native column-major layout for the row-major bench
// blocks, and where the dynamic linker found a LAPACK routine.
#pragma once

#include <dlfcn.h>

#include "bench/BenchMatrix.h"

namespace voralin::compare {

using voralin::bench::TBenchMatrix;

// The h x w block src in column-major order, the layout LAPACK works in natively: dst is a
// block of width h and height w (the same allocator, alignment and row padding as ours), so
// column j of src is row j of dst, element (i, j) is dst.At(i, j) and the leading dimension is
// dst.Ld(). Copied outside the clock, so LAPACK is timed without LAPACKE's transposes.
inline void ToColumnMajor(TBenchMatrix& dst, TBenchMatrix& src) {
    for (int32_t y = 0; y < src.Height(); ++y)
        for (int32_t x = 0; x < src.Width(); ++x)
            dst.At(y, x) = src.At(x, y);
}

// The library the dynamic linker binds a symbol to.
inline const char* Provider(const char* symbol) {
    Dl_info info{};
    void* p = dlsym(RTLD_DEFAULT, symbol);
    return p != nullptr && dladdr(p, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname
                                                                              : "?";
}

} // namespace voralin::compare
