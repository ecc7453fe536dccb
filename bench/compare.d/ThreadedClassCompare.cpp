// The threaded matrix class side by side, in one process (bench/compare --threaded-class):
//  1. QR and SVD with both factors: voralin's threaded routines (ThrQRDecomp, ThrSVDDecomp, as
//     TThreadedMatrix runs them) on row-major blocks against LAPACK through OpenBLAS on all
//     logical processors (dgeqrf, dgesvd, dgesdd), called column-major, LAPACK's own layout;
//     every input is copied (and laid out) and LAPACK's workspace allocated before the clock
//     starts (LapackTiming.h, as bench/compare --lapack times it).
//  2. Element-wise methods at 2000 x 2000: TThreadedMatrix against TDoubleMatrix (one thread).
// Prints the best time of the timed runs, the ratios and, for the decompositions, the largest
// difference from LAPACK (|R| for the QR, the singular values for the SVD).
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "CompareUtil.h"
#include "LapackLayout.h"
#include "LapackTiming.h"
#include "bench/BenchMatrix.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/winCPUInfo.h"
#include "voralin/linalg/LinAlgQR.h"
#include "voralin/linalg/LinAlgSVD.h"
#include "voralin/matrix/ThreadedMatrix.h"
#include "voralin/parallel/MtxThreadPool.h"

namespace {

using namespace voralin;
using voralin::compare::BestSeconds;
using TMatrix = voralin::bench::TBenchMatrix;
using voralin::compare::CompareSingularValues;
using voralin::compare::TimeLapackQR;
using voralin::compare::TimeLapackSVD;
using voralin::compare::ToColumnMajor;

using TCase = voralin::compare::TDecompCase;

// Refills the work matrix from the untouched input before each run, as both decompositions
// overwrite what they are given.
constexpr auto Copy = voralin::compare::CopyBlock;

// The ratio is peer / ours: 0.5 s for voralin against 1.0 s for LAPACK prints 2.000. The agree
// flag only picks the word at the end of the row; the callers pass it on towards the exit code.
void Row(const std::string& shape, const char* op, double ours, double peer, double diff,
         bool agree) {
    std::printf("%-12s %-22s %12.4f %12.4f %10.3f %14.3e  %s\n", shape.c_str(), op, ours, peer,
                peer / ours, diff, agree ? "agree" : "DIFFER");
    // Cases can take long, so each row is pushed out at once, even into a pipe or a log.
    std::fflush(stdout);
}

// Times one QR on both sides and compares R. ACol and Lap are declared with width and height
// swapped: each of their rows holds one column of A, which is the column-major layout LAPACK
// reads.
bool RunQR(int w, int h, double minTime) {
    TMatrix A(w, h, 1), Ours(w, h, 0), ACol(h, w, 0), Lap(h, w, 0);
    ToColumnMajor(ACol, A);
    // One scalar per Householder reflector, of which there are min(w, h). They are outputs only
    // and are not compared.
    std::vector<double> tauOurs(std::min(w, h)), tauLap(std::min(w, h));
    const double tOurs = BestSeconds([&] { Copy(Ours, A); },
                                     [&] {
                                         ThrQRDecomp(Ours.Data(), Ours.LineWidth(), w, h,
                                                     tauOurs.data(), nullptr, QRBlockSize, {});
                                     },
                                     minTime, 2);
    const double tLap = TimeLapackQR(ACol, Lap, tauLap, w, h, minTime, 2);
    // R(y, x) is Ours.At(x, y) row-major and Lap.At(y, x) column-major.
    double diff = 0, rmax = 0;
    // R is the part on and right of the diagonal; the entries below it are left out. For 2000 x
    // 500, y runs over 0..499 and x from y to 1999.
    for (int y = 0; y < std::min(w, h); ++y)
        for (int x = y; x < w; ++x) {
            // Absolute values, because a QR fixes R only up to the sign of each row, and the two
            // libraries may choose differently.
            diff = std::max(diff, std::fabs(std::fabs(Ours.At(x, y)) - std::fabs(Lap.At(y, x))));
            rmax = std::max(rmax, std::fabs(Lap.At(y, x)));
        }
    // The bound grows with the height and with the largest entry of R, so it is relative to the
    // input's scale. For h = 500 it is 100 * 500 * 2.2e-16, about 1.1e-11, times rmax.
    const bool agree = diff <= 100.0 * h * std::numeric_limits<double>::epsilon() * rmax;
    Row(std::to_string(w) + "x" + std::to_string(h), "ThrQRDecomp / dgeqrf", tOurs, tLap, diff,
        agree);
    return agree;
}

// Times voralin's SVD once and sets that one time, and the singular values of its last run,
// against both LAPACK drivers, which gives two rows per case. There are k = min(w, h) singular
// values, so V is w wide and k high.
bool RunSVD(int w, int h, double minTime) {
    const int k = std::min(w, h);
    TMatrix A(w, h, 1), Ours(w, h, 0), V(w, k, 0), ACol(h, w, 0);
    ToColumnMajor(ACol, A);
    std::vector<double> sOurs(k), sSvd(k), sSdd(k);
    const double tOurs =
        BestSeconds([&] { Copy(Ours, A); },
                    [&] {
                        // A is passed next to its copy Ours. It has to keep the input, since the
                        // next run's setup copies from it again.
                        ThrSVDDecomp(Ours.Data(), Ours.LineWidth(), w, h, sOurs.data(), V.Data(),
                                     V.LineWidth(), A.Data(), A.LineWidth(), SVDBlockSize, {});
                    },
                    minTime, 2);
    const double tSvd = TimeLapackSVD(false, ACol, w, h, sSvd, minTime, 2);
    const double tSdd = TimeLapackSVD(true, ACol, w, h, sSdd, minTime, 2);
    const auto svd = CompareSingularValues(sOurs, sSvd, w, h);
    const auto sdd = CompareSingularValues(sOurs, sSdd, w, h);
    const std::string shape = std::to_string(w) + "x" + std::to_string(h);
    Row(shape, "ThrSVDDecomp / dgesvd", tOurs, tSvd, svd.diff, svd.agree);
    Row(shape, "ThrSVDDecomp / dgesdd", tOurs, tSdd, sdd.diff, sdd.agree);
    // Both rows are already printed here, so one driver's disagreement fails the case without
    // hiding the other's result.
    return svd.agree && sdd.agree;
}

// A named function, so that its address can be passed to ElementwiseFuncInPlace, beside the
// TMatrixFuncRef variant below.
void Square(double& v) {
    v = v * v * 0.5;
}

// The same method on a plain and on a threaded 2000 x 2000 matrix.
void RunElementwise(double minTime) {
    const int n = 2000;
    TMatrix seed(n, n, 3);
    TDoubleMatrix plain(n, n), other(n, n, 0.25);
    TThreadedMatrix threaded(n, n);
    // The methods work in place, so both matrices get the same seed values back before a run.
    // Without this, repeated runs would work on ever different numbers: Square takes 1 to 0.5,
    // then to 0.125, and on towards zero.
    const auto reset = [&] {
        for (TDoubleMatrix* m :
             {static_cast<TDoubleMatrix*>(&plain), static_cast<TDoubleMatrix*>(&threaded)})
            MatrixCopy(m->StartElement(), m->LineWidth(), seed.Data(), seed.LineWidth(), n, n);
    };
    const TMatrixFuncRef closure =
        TMatrixFuncRef::Make([](double& v) { v = std::sqrt(v * v + 1); });
    // The lambdas capture nothing and so convert to plain function pointers; unused parameters
    // keep one signature for all rows. m is a base class reference, so a call reaches
    // TThreadedMatrix's own methods only where they override virtual ones.
    struct TOp {
        const char* name;
        void (*run)(TDoubleMatrix& m, const TDoubleMatrix& other, const TMatrixFuncRef& closure);
    } ops[] = {
        {"AddInplace",
         [](TDoubleMatrix& m, const TDoubleMatrix& o, const TMatrixFuncRef&) { m.AddInplace(o); }},
        {"AddAndScaleInPlace", [](TDoubleMatrix& m, const TDoubleMatrix&,
                                  const TMatrixFuncRef&) { m.AddAndScaleInPlace(0.5, 0.75); }},
        {"ElementwiseFuncInPlace(fn)",
         [](TDoubleMatrix& m, const TDoubleMatrix&, const TMatrixFuncRef&) {
             m.ElementwiseFuncInPlace(&Square);
         }},
        {"ElementwiseFuncInPlace(ref)",
         [](TDoubleMatrix& m, const TDoubleMatrix&, const TMatrixFuncRef& c) {
             m.ElementwiseFuncInPlace(c);
         }},
    };
    std::printf("\n%-30s %12s %12s %10s\n", "2000 x 2000", "1 thread [s]", "threaded [s]",
                "speed-up");
    for (const TOp& op : ops) {
        const double tPlain = BestSeconds(
            reset, [&] { op.run(plain, other, closure); }, minTime, 3);
        const double tThr = BestSeconds(
            reset, [&] { op.run(threaded, other, closure); }, minTime, 3);
        // Plain over threaded time: 0.008 s against 0.002 s prints 4.00. The results are not
        // compared here and do not touch the exit code.
        std::printf("%-30s %12.5f %12.5f %10.2f\n", op.name, tPlain, tThr, tPlain / tThr);
        std::fflush(stdout);
    }
}

} // namespace

// Exits with 0 when every decomposition agrees with LAPACK, 1 when one differs and 2 on arguments
// that do not parse.
int main(int argc, char** argv) {
    double minTime = 0.5;
    std::vector<TCase> cases;
    if (!voralin::compare::ParseArgs(argc, argv, voralin::compare::ParseDecompCase,
                                     "qr:N|qr:WxH ... svd:N|svd:WxH ...", minTime, cases))
        return 2;
    // Without cases on the command line: two SVDs, 1024 square and 2000 wide by 500 high, and one
    // QR at 2048 square.
    if (cases.empty()) cases = {{true, 1024, 1024}, {true, 2000, 500}, {false, 2048, 2048}};

    // Kernels and pool are set up before the lines below report them and before the first threaded
    // routine runs.
    InitMathFunctions(isFMA, false);
    TThreadedMatrix::InitThreadPool();
    openblas_set_num_threads(numCPUCores);
    std::printf("voralin:  threaded class, %s kernels, %d logical processors, %d physical cores, "
                "pool of %d workers\n",
                voralin::bench::InstrSetName(CurrentInstrSet()), numCPUCores, numPhysCores,
                GlobalThreadPool()->NumThreads());
    std::printf("OpenBLAS: core %s, config %s, threads %d; LAPACK called column-major\n",
                openblas_get_corename(), openblas_get_config(), openblas_get_num_threads());
    std::printf("seconds = best of >= 2 runs within %.2f s; ratio = LAPACK / voralin (above 1: "
                "voralin is faster); sizes width x height\n\n",
                minTime);
    std::printf("%-12s %-22s %12s %12s %10s %14s  %s\n", "W x H", "operation", "voralin [s]",
                "LAPACK [s]", "ratio", "max diff", "results");
    bool allAgree = true;
    // The run stands left of &&, so a case is still run after an earlier one differed; the other
    // way round, the short circuit would skip it.
    for (const TCase& c : cases)
        allAgree = (c.svd ? RunSVD(c.w, c.h, minTime) : RunQR(c.w, c.h, minTime)) && allAgree;
    RunElementwise(minTime);
    // Ends the pool only after the last threaded work, the element-wise runs above.
    TThreadedMatrix::FinalizeThreadPool();
    return allAgree ? 0 : 1;
}
