// dest := A*B on the same inputs through voralin's MatrixMult (the bound kernel family, direct or
// blocked by size as the library decides), OpenBLAS's cblas_dgemm and Eigen, one thread each.
// Prints GFLOP/s per library and size (best of the timed runs), the ratio voralin / OpenBLAS and
// the largest element difference from OpenBLAS's result.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "CompareUtil.h"
#include "EigenGemm.h"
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

} // namespace

int main(int argc, char** argv) {
    double minTime = 0.5;
    std::vector<TShape> shapes;
    if (!voralin::compare::ParseArgs(argc, argv, ParseShape, "SIZE|MxNxK ...", minTime, shapes))
        return 2;
    if (shapes.empty())
        shapes = {{64, 64, 64},       {128, 128, 128},    {256, 256, 256}, {512, 512, 512},
                  {1024, 1024, 1024}, {2048, 2048, 2048}, {4000, 100, 100}};

    openblas_set_num_threads(1);
    InitMathFunctions(isFMA, false);
    std::printf("voralin:  MatrixMult, %s kernels\n",
                voralin::bench::InstrSetName(CurrentInstrSet()));
    std::printf("OpenBLAS: core %s, config %s, threads %d\n", openblas_get_corename(),
                openblas_get_config(), openblas_get_num_threads());
    std::printf("Eigen:    %s\n", EigenDescription().c_str());
    std::printf("GFLOP/s = 2*M*N*K / best time of >= 2 runs (>= %.2f s per library and size)\n\n",
                minTime);
    std::printf("%-16s %10s %10s %10s %10s %14s %14s  %s\n", "M x N x K", "voralin", "OpenBLAS",
                "Eigen", "ours/OB", "max|ours-OB|", "max|Eigen-OB|", "results");

    bool allAgree = true;
    for (const TShape& s : shapes) {
        TMatrix A(s.K, s.M, 1), B(s.N, s.K, 2);
        TMatrix Cours(s.N, s.M, 0), Cblas(s.N, s.M, 0), Ceigen(s.N, s.M, 0);
        const double flops = 2.0 * s.M * s.N * s.K;

        const double tOurs = BestSeconds(
            [&] {
                MatrixMult(Cours.Data(), Cours.LineWidth(), A.Data(), B.Data(), s.K, s.M, s.N, s.K,
                           A.LineWidth(), B.LineWidth());
            },
            minTime);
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

        const double dOurs = MaxAbsDiff(Cours, Cblas);
        const double dEigen = MaxAbsDiff(Ceigen, Cblas);
        // Entries lie in [-1, 1): every result element is a sum of K terms of size <= 1.
        const double tol = 8.0 * s.K * std::numeric_limits<double>::epsilon() * s.K;
        const bool agree = dOurs <= tol && dEigen <= tol;
        allAgree = allAgree && agree;

        const std::string name =
            std::to_string(s.M) + "x" + std::to_string(s.N) + "x" + std::to_string(s.K);
        std::printf("%-16s %10.2f %10.2f %10.2f %10.3f %14.3e %14.3e  %s\n", name.c_str(),
                    1e-9 * flops / tOurs, 1e-9 * flops / tBlas, 1e-9 * flops / tEigen,
                    tBlas / tOurs, dOurs, dEigen, agree ? "agree" : "DIFFER");
        std::fflush(stdout);
    }
    return allAgree ? 0 : 1;
}
