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

#include "CompareProduct.h"
#include "CompareUtil.h"
#include "EigenGemm.h"
#include "EigenOps.h"
#include "bench/BenchMatrix.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace {

using namespace voralin;

using voralin::compare::MaxAbsDiff;
using voralin::compare::Now;
using voralin::compare::ParseShape;
using voralin::compare::TMatrix;
using voralin::compare::TShape;

// Best times of several runs taken in turns, one call of each per round, so that a change in
// the machine's load reaches all of them alike; at least three rounds, and as many as it takes
// for every run to have spent minTime.
// Each run is (prepare, timed): prepare (binding a kernel family, say) stays outside the time.
struct TTimedRun {
    std::function<void()> prepare, timed;
};

std::vector<double> BestSecondsInTurns(const std::vector<TTimedRun>& runs, double minTime) {
    std::vector<double> best(runs.size(), std::numeric_limits<double>::infinity());
    std::vector<double> total(runs.size(), 0.0);
    for (int round = 0;; ++round) {
        bool done = round >= 3;
        for (size_t i = 0; i < runs.size(); ++i) {
            if (runs[i].prepare) runs[i].prepare();
            const double t0 = Now();
            runs[i].timed();
            const double dt = Now() - t0;
            best[i] = std::min(best[i], dt);
            total[i] += dt;
            done = done && total[i] >= minTime;
        }
        if (done) return best;
    }
}

// The families this machine binds, the generic one first.
std::vector<TCPUInstrSet> BoundFamilies() {
    std::vector<TCPUInstrSet> sets;
    for (TCPUInstrSet set : {isGeneric, isSSE, isAVX, isFMA, isAVX512}) {
        InitMathFunctions(set, false);
        if (CurrentInstrSet() == set) sets.push_back(set);
    }
    InitMathFunctions(BestInstrSet(), false);
    return sets;
}

// The generic kernels run 2 * 512^3 operations at most here; larger sizes would take minutes.
constexpr double kGenericMaxFlops = 2.0 * 512 * 512 * 512;

// Calls of call that take at least a millisecond together.
int CallsPerMillisecond(const std::function<void()>& call) {
    int reps = 1;
    for (;;) {
        const double t0 = voralin::compare::Now();
        for (int r = 0; r < reps; ++r)
            call();
        if (Now() - t0 >= 1e-3 || reps >= (1 << 24)) return reps;
        reps *= 2;
    }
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
            // Generic, the best family and Eigen in turns, each timed over enough calls.
            const TCPUInstrSet sets[] = {isGeneric, best, best};
            const std::function<void()> calls[] = {op.ours, op.ours, op.eigen};
            std::vector<TTimedRun> runs;
            std::vector<int> reps;
            for (int i = 0; i < 3; ++i) {
                InitMathFunctions(sets[i], false);
                reps.push_back(CallsPerMillisecond(calls[i]));
                runs.push_back({[set = sets[i]] { InitMathFunctions(set, false); },
                                [call = calls[i], n = reps.back()] {
                                    for (int r = 0; r < n; ++r)
                                        call();
                                }});
            }
            const std::vector<double> t = BestSecondsInTurns(runs, minTime);
            InitMathFunctions(best, false);
            const double tGeneric = t[0] / reps[0], tOurs = t[1] / reps[1], tEigen = t[2] / reps[2];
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
    // --products-only is this program's own; the rest is the comparisons' common command line.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
        if (i == 0 || std::string(argv[i]) != "--products-only")
            args.push_back(argv[i]);
        else
            skipElementWise = true;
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
    std::printf("GFLOP/s = 2*M*N*K / best time of >= 3 runs taken in turns (>= %.2f s each); "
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

        // Every family's MatrixMult, the best family's direct entry plain and with Strassen,
        // OpenBLAS and Eigen, timed in turns.
        std::vector<TTimedRun> runs;
        std::vector<bool> shown;
        for (TCPUInstrSet f : families) {
            shown.push_back(!(f == isGeneric && flops > kGenericMaxFlops));
            if (!shown.back()) continue;
            runs.push_back({[f] { InitMathFunctions(f, false); },
                            [&] {
                                MatrixMult(Cours.Data(), Cours.LineWidth(), A.Data(), B.Data(), s.K,
                                           s.M, s.N, s.K, A.LineWidth(), B.LineWidth());
                            }});
        }
        for (bool strassen : {false, true})
            runs.push_back({[best, strassen] { InitMathFunctions(best, strassen); },
                            [&] {
                                MathFunctions().MatrixMultDirect(
                                    Cdirect.Data(), Cdirect.LineWidth(), A.Data(), B.Data(), s.K,
                                    s.M, s.N, s.K, A.LineWidth(), B.LineWidth());
                            }});
        runs.push_back({nullptr, [&] {
                            cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, s.M, s.N, s.K,
                                        1.0, A.Data(), A.Ld(), B.Data(), B.Ld(), 0.0, Cblas.Data(),
                                        Cblas.Ld());
                        }});
        runs.push_back({nullptr, [&] {
                            EigenGemm(A.Data(), A.Ld(), B.Data(), B.Ld(), Ceigen.Data(),
                                      Ceigen.Ld(), s.M, s.N, s.K);
                        }});
        const std::vector<double> t = BestSecondsInTurns(runs, minTime);
        InitMathFunctions(BestInstrSet(), false);
        size_t k = 0;
        for (bool show : shown)
            if (show)
                std::printf(" %9.2f", 1e-9 * flops / t[k++]);
            else
                std::printf(" %9s", "-");
        const double tBest = t[k - 1];
        const double tDirect = t[k], tStrassen = t[k + 1], tBlas = t[k + 2], tEigen = t[k + 3];
        std::printf(" %9.2f %9.2f", 1e-9 * flops / tDirect, 1e-9 * flops / tStrassen);
        // Cours holds the best family's result (its run came last), Cdirect Strassen's.
        const double dDirect = MaxAbsDiff(Cdirect, Cours);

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
