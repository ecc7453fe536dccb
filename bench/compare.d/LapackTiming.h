// LAPACK's QR and SVD timed as the LAPACK comparisons time them: on a fresh column-major copy per
// run (made outside the clock), through LAPACKE's _work layer with the workspace queried and
// allocated before the timed runs.
#pragma once

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "CompareUtil.h"
#include "bench/BenchMatrix.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin::compare {

using voralin::bench::TBenchMatrix;

inline void CopyBlock(TBenchMatrix& dst, TBenchMatrix& src) {
    MatrixCopy(dst.Data(), dst.LineWidth(), src.Data(), src.LineWidth(), src.Width(), src.Height());
}

// dgeqrf of the column-major copy aCol of an h x w matrix (a block of width h, height w); R and
// the reflectors are left in lap (the same shape), tau receives min(w, h) values.
inline double TimeLapackQR(TBenchMatrix& aCol, TBenchMatrix& lap, std::vector<double>& tau, int w,
                           int h, double minTime, int minRuns) {
    double lworkQuery = 0;
    LAPACKE_dgeqrf_work(LAPACK_COL_MAJOR, h, w, lap.Data(), lap.Ld(), tau.data(), &lworkQuery, -1);
    std::vector<double> work(std::max<size_t>(static_cast<size_t>(lworkQuery), 1));
    return BestSeconds([&] { CopyBlock(lap, aCol); },
                       [&] {
                           LAPACKE_dgeqrf_work(LAPACK_COL_MAJOR, h, w, lap.Data(), lap.Ld(),
                                               tau.data(), work.data(), lapack_int(work.size()));
                       },
                       minTime, minRuns);
}

// dgesdd (divide) or dgesvd of the column-major copy aCol (h x w) with thin factors; the
// singular values in s.
inline double TimeLapackSVD(bool divide, TBenchMatrix& aCol, int w, int h, std::vector<double>& s,
                            double minTime, int minRuns) {
    const int k = std::min(w, h);
    // Column-major: A h x w, U h x k, V^T k x w (each a block of width = its height).
    TBenchMatrix Lap(h, w, 0), U(h, k, 0), Vt(k, w, 0);
    std::vector<lapack_int> iwork(static_cast<size_t>(8) * k);
    auto call = [&](double* work, lapack_int lwork) {
        if (divide)
            LAPACKE_dgesdd_work(LAPACK_COL_MAJOR, 'S', h, w, Lap.Data(), Lap.Ld(), s.data(),
                                U.Data(), U.Ld(), Vt.Data(), Vt.Ld(), work, lwork, iwork.data());
        else
            LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, 'S', 'S', h, w, Lap.Data(), Lap.Ld(), s.data(),
                                U.Data(), U.Ld(), Vt.Data(), Vt.Ld(), work, lwork);
    };
    double lworkQuery = 0;
    call(&lworkQuery, -1);
    std::vector<double> work(std::max<size_t>(static_cast<size_t>(lworkQuery), 1));
    return BestSeconds([&] { CopyBlock(Lap, aCol); },
                       [&] { call(work.data(), lapack_int(work.size())); }, minTime, minRuns);
}

// The largest difference between two lists of singular values, and whether it is within
// 100 max(w, h) eps times the largest value (both sides backward stable).
struct TValueAgreement {
    double diff;
    bool agree;
};

inline TValueAgreement CompareSingularValues(const std::vector<double>& ours,
                                             const std::vector<double>& lapack, int w, int h) {
    double diff = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        diff = std::max(diff, std::fabs(ours[i] - lapack[i]));
    const double tol =
        100.0 * std::max(w, h) * std::numeric_limits<double>::epsilon() * lapack.front();
    return {diff, diff <= tol};
}

} // namespace voralin::compare
