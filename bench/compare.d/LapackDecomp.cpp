// QR and SVD on the same inputs through voralin (QRDecomp, SVDDecomp with both factors) and
// LAPACK through OpenBLAS in its native column-major layout (dgeqrf; dgesvd and dgesdd with the
// same thin factors: U height x n, V n x n, called through LAPACKE's _work layer, which passes
// column-major arguments straight to the Fortran routines), one thread each, in one process.
// Every timed run starts from a fresh copy of the input made outside the clock, row-major for
// voralin and column-major for LAPACK; LAPACK's workspace is queried and allocated, and the QR's
// work area of ours allocated, outside the clock too. Prints the best time of the timed runs, the
// ratio LAPACK / voralin (above 1: voralin is faster) and the largest difference from LAPACK's
// result: of |R| for the QR (R is unique up to the signs of its rows), of the singular values for
// the SVD.
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "CompareUtil.h"
#include "LapackLayout.h"
#include "LapackTiming.h"
#include "bench/BenchMatrix.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/LinAlgQR.h"
#include "voralin/linalg/LinAlgSVD.h"

namespace {

using namespace voralin;
using TMatrix = voralin::bench::TBenchMatrix;
using voralin::compare::CompareSingularValues;
using voralin::compare::Provider;
using voralin::compare::TimeLapackQR;
using voralin::compare::TimeLapackSVD;
using voralin::compare::ToColumnMajor;

using TCase = voralin::compare::TDecompCase;

// Best time of the runs that fit into minTime seconds, at least one; prepare() is not timed.
template <class TPrep, class TFn>
double BestSeconds(TPrep&& prepare, TFn&& run, double minTime) {
    return voralin::compare::BestSeconds(prepare, run, minTime, 1);
}

constexpr auto Copy = voralin::compare::CopyBlock;

void PrintRow(const std::string& shape, const char* op, double ours, double lapack, double diff,
              bool agree) {
    std::printf("%-12s %-16s %12.4f %12.4f %10.3f %14.3e  %s\n", shape.c_str(), op, ours, lapack,
                lapack / ours, diff, agree ? "agree" : "DIFFER");
    std::fflush(stdout);
}

bool RunQR(int n, double minTime) {
    TMatrix A(n, n, 1), Ours(n, n, 0), ACol(n, n, 0), Lap(n, n, 0);
    ToColumnMajor(ACol, A);
    std::vector<double> tauOurs(n), tauLap(n);
    TMtxScratch ourWork;
    const int64_t ourWorkBytes = QRDecompWorkMemSize(n, QRBlockSize);
    double* const ourWorkArea = ourWork.AlignZero(ourWorkBytes);
    const double tOurs = BestSeconds(
        [&] {
            Copy(Ours, A);
            MtxMemZero(ourWorkArea, ourWorkBytes);
        },
        [&] {
            QRDecomp(Ours.Data(), Ours.LineWidth(), n, n, tauOurs.data(), ourWorkArea, QRBlockSize,
                     {});
        },
        minTime);
    const double tLap = TimeLapackQR(ACol, Lap, tauLap, n, n, minTime, 1);
    // R(y, x) is Ours.At(x, y) row-major and Lap.At(y, x) column-major.
    double diff = 0, rmax = 0;
    for (int y = 0; y < n; ++y)
        for (int x = y; x < n; ++x) {
            diff = std::max(diff, std::fabs(std::fabs(Ours.At(x, y)) - std::fabs(Lap.At(y, x))));
            rmax = std::max(rmax, std::fabs(Lap.At(y, x)));
        }
    const bool agree = diff <= 100.0 * n * std::numeric_limits<double>::epsilon() * rmax;
    PrintRow(std::to_string(n) + "x" + std::to_string(n), "QR / dgeqrf", tOurs, tLap, diff, agree);
    return agree;
}

bool RunSVD(int w, int h, double minTime) {
    // LAPACK's thin factors for height >= width, as voralin computes them.
    const int k = std::min(w, h);
    TMatrix A(w, h, 1), Ours(w, h, 0), V(w, w, 0), ACol(h, w, 0);
    ToColumnMajor(ACol, A);
    std::vector<double> sOurs(k), sSvd(k), sSdd(k);
    const double tOurs =
        BestSeconds([&] { Copy(Ours, A); },
                    [&] {
                        SVDDecomp(Ours.Data(), Ours.LineWidth(), w, h, sOurs.data(), V.Data(),
                                  V.LineWidth(), A.Data(), A.LineWidth(), SVDBlockSize, {});
                    },
                    minTime);
    const double tSvd = TimeLapackSVD(false, ACol, w, h, sSvd, minTime, 1);
    const double tSdd = TimeLapackSVD(true, ACol, w, h, sSdd, minTime, 1);
    const auto svd = CompareSingularValues(sOurs, sSvd, w, h);
    const auto sdd = CompareSingularValues(sOurs, sSdd, w, h);
    const std::string shape = std::to_string(w) + "x" + std::to_string(h);
    PrintRow(shape, "SVD / dgesvd", tOurs, tSvd, svd.diff, svd.agree);
    PrintRow(shape, "SVD / dgesdd", tOurs, tSdd, sdd.diff, sdd.agree);
    return svd.agree && sdd.agree;
}

bool ParseCase(const std::string& s, TCase& c) {
    // The comparison covers what both sides decompose the same way: square QR, tall SVD.
    return voralin::compare::ParseDecompCase(s, c) && c.h >= c.w && (c.svd || c.w == c.h);
}

} // namespace

int main(int argc, char** argv) {
    double minTime = 0.5;
    std::vector<TCase> cases;
    if (!voralin::compare::ParseArgs(argc, argv, ParseCase, "qr:N ... svd:N|svd:WxH (H >= W) ...",
                                     minTime, cases))
        return 2;
    if (cases.empty())
        cases = {{false, 512, 512}, {false, 1024, 1024}, {true, 100, 1000},
                 {true, 256, 256},  {true, 512, 512},    {true, 1024, 1024}};

    openblas_set_num_threads(1);
    InitMathFunctions(BestInstrSet(), false);
    std::printf("voralin:  QRDecomp / SVDDecomp, %s kernels, panels %d (QR), %d (SVD)\n",
                voralin::bench::InstrSetName(CurrentInstrSet()), QRBlockSize, SVDBlockSize);
    std::printf("LAPACK:   dgeqrf from %s, dgesvd from %s, column-major, copies and workspace "
                "outside the clock\n",
                Provider("dgeqrf_"), Provider("dgesvd_"));
    std::printf("OpenBLAS: core %s, config %s, threads %d\n", openblas_get_corename(),
                openblas_get_config(), openblas_get_num_threads());
    std::printf("seconds = best of the runs within %.2f s (at least one); ratio = LAPACK / "
                "voralin\n\n",
                minTime);
    std::printf("%-12s %-16s %12s %12s %10s %14s  %s\n", "W x H", "operation", "voralin [s]",
                "LAPACK [s]", "ratio", "max diff", "results");
    bool allAgree = true;
    for (const TCase& c : cases)
        allAgree = (c.svd ? RunSVD(c.w, c.h, minTime) : RunQR(c.w, minTime)) && allAgree;
    return allAgree ? 0 : 1;
}
