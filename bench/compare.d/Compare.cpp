// Side by side, one thread each, on the same inputs:
//  - dest := A*B through voralin's MatrixMult in every kernel family this machine binds (direct or
//    blocked by size as the library decides), the best family's MatrixMultDirect entry plain and
//    with Strassen-Winograd, OpenBLAS's cblas_dgemm and Eigen: GFLOP/s per size (best of the
//    timed runs), the ratio of the best family to OpenBLAS and the largest element difference
//    from OpenBLAS's result;
//  - element-wise entries and reductions of voralin (generic and the best family) against
//    Eigen's equivalent expressions at 64 x 64 (in cache) and 2000 x 2000 (memory bound), in GB/s
//    of operand traffic (every operand read once, every result written once).
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "CompareUtil.h"
#include "EigenGemm.h"
#include "EigenOps.h"
#include "bench/BenchMatrix.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace {

using namespace voralin;

struct TShape {
    int M, N, K; // result M rows x N columns, inner size K
};

using TMatrix = voralin::bench::TBenchMatrix;

// Best time of at least two runs and of as many as fit into minTime seconds.
template <class TFn>
double BestSeconds(TFn&& run, double minTime) {
    return voralin::compare::BestSeconds([] {}, run, minTime, 2);
}

double MaxAbsDiff(TMatrix& a, TMatrix& b) {
    double worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            worst = std::max(worst, std::fabs(a.At(x, y) - b.At(x, y)));
    return worst;
}

bool ParseShape(const std::string& s, TShape& shape) {
    int m = 0, n = 0, k = 0;
    char tail = 0;
    if (std::sscanf(s.c_str(), "%dx%dx%d%c", &m, &n, &k, &tail) == 3)
        shape = {m, n, k};
    else if (std::sscanf(s.c_str(), "%d%c", &m, &tail) == 1)
        shape = {m, m, m};
    else
        return false;
    return shape.M > 0 && shape.N > 0 && shape.K > 0;
}

// The families this machine binds, the generic one first.
std::vector<TCPUInstrSet> BoundFamilies() {
    std::vector<TCPUInstrSet> sets;
    for (TCPUInstrSet set : {isGeneric, isSSE, isAVX, isFMA}) {
        InitMathFunctions(set, false);
        if (CurrentInstrSet() == set) sets.push_back(set);
    }
    InitMathFunctions(isFMA, false);
    return sets;
}

// The generic kernels run 2 * 512^3 operations at most here; larger sizes would take minutes.
constexpr double kGenericMaxFlops = 2.0 * 512 * 512 * 512;

// Best time of one call, timed over enough calls that a run lasts at least a millisecond.
double BestSecondsPerCall(const std::function<void()>& call, double minTime) {
    int reps = 1;
    for (;;) {
        const double t0 = voralin::compare::Now();
        for (int r = 0; r < reps; ++r)
            call();
        if (voralin::compare::Now() - t0 >= 1e-3 || reps >= (1 << 24)) break;
        reps *= 2;
    }
    return BestSeconds(
               [&] {
                   for (int r = 0; r < reps; ++r)
                       call();
               },
               minTime) /
           reps;
}

// Element-wise and reduction entries against Eigen, on n x n blocks.
void CompareElementWise(double minTime) {
    std::printf("\nelement-wise and reductions, GB/s = bytes read and written / best time; voralin "
                "generic and best family (%s) against Eigen\n\n",
                InstrSetName(CurrentInstrSet()));
    std::printf("%-22s %10s %10s %10s %10s %10s\n", "operation", "n x n", "generic",
                InstrSetName(CurrentInstrSet()), "Eigen", "ours/Eigen");
    const TCPUInstrSet best = CurrentInstrSet();
    for (int n : {64, 2000}) {
        TMatrix A(n, n, 1), B(n, n, 2), C(n, n, 3), S(n, n, 4);
        std::vector<double> sums(size_t(n) * 2);
        const int lw = A.LineWidth(), ld = A.Ld();
        const double elements = double(n) * n;
        volatile double sink = 0;
        struct TOp {
            const char* name;
            double bytes;
            std::function<void()> ours, eigen;
        };
        const TOp ops[] = {
            {"MatrixAdd", 24 * elements,
             [&] { MatrixAdd(C.Data(), lw, A.Data(), B.Data(), n, n, lw, lw); },
             [&] { EigenAdd(A.Data(), B.Data(), C.Data(), ld, n, n); }},
            {"MatrixElemMult", 24 * elements,
             [&] { MatrixElemMult(C.Data(), lw, A.Data(), B.Data(), n, n, lw, lw); },
             [&] { EigenElemMult(A.Data(), B.Data(), C.Data(), ld, n, n); }},
            // Offset and scale keep the values bounded over any number of calls.
            {"MatrixAddAndScale", 16 * elements,
             [&] { MatrixAddAndScale(S.Data(), lw, n, n, 0.5, 0.5); },
             [&] { EigenAddAndScale(S.Data(), ld, n, n, 0.5, 0.5); }},
            {"MatrixSum row-wise", 8 * elements,
             [&] { MatrixSum(sums.data(), 8, A.Data(), lw, n, n, true); },
             [&] { EigenRowSums(A.Data(), ld, n, n, sums.data()); }},
            {"MatrixSum column-wise", 8 * elements,
             [&] { MatrixSum(sums.data(), 8 * n, A.Data(), lw, n, n, false); },
             [&] { EigenColSums(A.Data(), ld, n, n, sums.data()); }},
            {"MatrixMax", 8 * elements, [&] { sink = MatrixMax(A.Data(), n, n, lw); },
             [&] { sink = EigenMax(A.Data(), ld, n, n); }},
            {"MatrixTranspose", 16 * elements,
             [&] { MatrixTranspose(C.Data(), lw, A.Data(), lw, n, n); },
             [&] { EigenTranspose(A.Data(), ld, C.Data(), ld, n, n); }},
        };
        for (const TOp& op : ops) {
            InitMathFunctions(isGeneric, false);
            const double tGeneric = BestSecondsPerCall(op.ours, minTime);
            InitMathFunctions(best, false);
            const double tOurs = BestSecondsPerCall(op.ours, minTime);
            const double tEigen = BestSecondsPerCall(op.eigen, minTime);
            std::printf("%-22s %10d %10.2f %10.2f %10.2f %10.3f\n", op.name, n,
                        1e-9 * op.bytes / tGeneric, 1e-9 * op.bytes / tOurs,
                        1e-9 * op.bytes / tEigen, tEigen / tOurs);
            std::fflush(stdout);
        }
        (void)sink;
    }
}

} // namespace

int main(int argc, char** argv) {
    double minTime = 0.5;
    bool skipElementWise = false;
    std::vector<TShape> shapes;
    // --products-only skips the element-wise table; the rest is the shared command line.
    std::vector<char*> args(argv, argv + argc);
    const auto productsOnly = std::find_if(args.begin() + 1, args.end(), [](const char* a) {
        return std::string(a) == "--products-only";
    });
    if (productsOnly != args.end()) {
        skipElementWise = true;
        args.erase(productsOnly);
    }
    if (!voralin::compare::ParseArgs(int(args.size()), args.data(), ParseShape,
                                     "[--products-only] SIZE|MxNxK ...", minTime, shapes))
        return 2;
    if (shapes.empty())
        shapes = {{64, 64, 64},       {128, 128, 128},    {256, 256, 256}, {512, 512, 512},
                  {1024, 1024, 1024}, {2048, 2048, 2048}, {4000, 100, 100}};

    openblas_set_num_threads(1);
    const std::vector<TCPUInstrSet> families = BoundFamilies();
    const TCPUInstrSet best = families.back();
    std::printf("voralin:  MatrixMult per bound family; %s MatrixMultDirect entry plain (direct) "
                "and with Strassen-Winograd\n",
                InstrSetName(best));
    std::printf("OpenBLAS: core %s, config %s, threads %d\n", openblas_get_corename(),
                openblas_get_config(), openblas_get_num_threads());
    std::printf("Eigen:    %s\n", EigenDescription().c_str());
    std::printf("GFLOP/s = 2*M*N*K / best time of >= 2 runs (>= %.2f s per library and size); "
                "generic only up to 512^3\n\n",
                minTime);
    std::printf("%-16s", "M x N x K");
    for (TCPUInstrSet f : families)
        std::printf(" %9s", InstrSetName(f));
    std::printf(" %9s %9s %9s %9s %8s %12s %12s  %s\n", "direct", "Strassen", "OpenBLAS", "Eigen",
                "best/OB", "max|ours-OB|", "max|Eig-OB|", "results");

    bool allAgree = true;
    for (const TShape& s : shapes) {
        TMatrix A(s.K, s.M, 1), B(s.N, s.K, 2);
        TMatrix Cours(s.N, s.M, 0), Cblas(s.N, s.M, 0), Ceigen(s.N, s.M, 0), Cdirect(s.N, s.M, 0);
        const double flops = 2.0 * s.M * s.N * s.K;
        const std::string name =
            std::to_string(s.M) + "x" + std::to_string(s.N) + "x" + std::to_string(s.K);
        std::printf("%-16s", name.c_str());

        double tBest = 0;
        for (TCPUInstrSet f : families) {
            if (f == isGeneric && flops > kGenericMaxFlops) {
                std::printf(" %9s", "-");
                continue;
            }
            InitMathFunctions(f, false);
            tBest = BestSeconds(
                [&] {
                    MatrixMult(Cours.Data(), Cours.LineWidth(), A.Data(), B.Data(), s.K, s.M, s.N,
                               s.K, A.LineWidth(), B.LineWidth());
                },
                minTime);
            std::printf(" %9.2f", 1e-9 * flops / tBest);
            std::fflush(stdout);
        }
        double dDirect = 0;
        for (bool strassen : {false, true}) {
            InitMathFunctions(best, strassen);
            const TMatrixMultFunc direct = MathFunctions().MatrixMultDirect;
            const double t = BestSeconds(
                [&] {
                    direct(Cdirect.Data(), Cdirect.LineWidth(), A.Data(), B.Data(), s.K, s.M, s.N,
                           s.K, A.LineWidth(), B.LineWidth());
                },
                minTime);
            std::printf(" %9.2f", 1e-9 * flops / t);
            std::fflush(stdout);
            dDirect = std::max(dDirect, MaxAbsDiff(Cdirect, Cours));
        }
        InitMathFunctions(isFMA, false);
        const double tBlas = BestSeconds(
            [&] {
                cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, s.M, s.N, s.K, 1.0, A.Data(),
                            A.Ld(), B.Data(), B.Ld(), 0.0, Cblas.Data(), Cblas.Ld());
            },
            minTime);
        const double tEigen = BestSeconds(
            [&] {
                EigenGemm(A.Data(), A.Ld(), B.Data(), B.Ld(), Ceigen.Data(), Ceigen.Ld(), s.M, s.N,
                          s.K);
            },
            minTime);

        const double dOurs = std::max(MaxAbsDiff(Cours, Cblas), dDirect);
        const double dEigen = MaxAbsDiff(Ceigen, Cblas);
        // Entries lie in [-1, 1): every result element is a sum of K terms of size <= 1.
        const double tol = 8.0 * s.K * std::numeric_limits<double>::epsilon() * s.K;
        const bool agree = dOurs <= tol && dEigen <= tol;
        allAgree = allAgree && agree;

        std::printf(" %9.2f %9.2f %8.3f %12.3e %12.3e  %s\n", 1e-9 * flops / tBlas,
                    1e-9 * flops / tEigen, tBlas / tBest, dOurs, dEigen,
                    agree ? "agree" : "DIFFER");
        std::fflush(stdout);
    }
    if (!skipElementWise) CompareElementWise(minTime);
    return allAgree ? 0 : 1;
}
