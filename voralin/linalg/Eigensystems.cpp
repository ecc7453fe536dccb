/*
 * Checks the arguments of the dense eigenvalue routines and runs the steps of voralin::eigen in
 * the order each problem needs. The symmetric path goes through a tridiagonal form to QL
 * iteration, the general one through optional balancing and a Hessenberg form to QR iteration,
 * with or without vectors. Each step leaves its results in the matrix and work arrays that later
 * ones read, so the calls cannot be reordered. NormalizeEigVecs is a separate pass over finished
 * vectors, which the caller runs with the matching wi.
 */
#include "voralin/linalg/Eigensystems.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "voralin/core/Check.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/linalg/detail/EigensystemsSteps.h"
#include "voralin/linalg/detail/LinAlgBlock.h"

namespace voralin {

namespace {

using eigen::VecAt;

void CheckSize(int32_t N) {
    VORALIN_ASSERT(N > 0, "Dimension Error");
}
void CheckLine(int32_t LineWidth, int32_t N) {
    VORALIN_ASSERT(FitsLine(LineWidth, N), "Dimension error");
}
void CheckStride(int32_t stride) {
    VORALIN_ASSERT(stride >= kContiguous, "Dimension error");
}

// An N x N block of scratch with rows on 32-byte boundaries, zeroed.
struct TSquareScratch {
    // Members are initialised in declaration order: owner must exist before AllocZeroed receives
    // it, and lw must be set before the size of data is computed from it.
    TMtxScratch owner;
    int32_t lw;
    double* data;

    // N = 5 rounds up to 8 doubles per row, a line width of 64 bytes.
    explicit TSquareScratch(int32_t N)
        : lw(CheckedMul((N + 3) / 4 * 4, int32_t{kContiguous})),
          data(AllocZeroed(owner, int64_t{lw} * N)) {}
};

} // namespace

TEigenvalueConvergence SymEigDecomp(double* Z, int32_t LineWidthZ, const double* A,
                                    int32_t LineWidthA, double* d, int32_t strideD, int32_t N) {
    CheckSize(N);
    CheckLine(LineWidthZ, N);
    CheckLine(LineWidthA, N);
    CheckStride(strideD);
    MatrixCopy(Z, LineWidthZ, A, LineWidthA, N, N);
    std::vector<double> e(N), work(N), sn(N);
    eigen::Tridiagonalize(Z, LineWidthZ, N, d, strideD, e.data(), work.data());
    // The QL rotations turn columns of Z: they run on its transpose, row by row.
    MatrixTransposeInplace(Z, LineWidthZ, N);
    const TEigenvalueConvergence res =
        eigen::TridiagonalQL(Z, LineWidthZ, N, d, strideD, e.data(), work.data(), sn.data());
    // Runs whatever res says, so Z has its columns back in place after a failed iteration too.
    MatrixTransposeInplace(Z, LineWidthZ, N);
    return res;
}

TEigenvalueConvergence EigValues(const double* A, int32_t LineWidthA, int32_t N, double* wr,
                                 int32_t strideWr, double* wi, int32_t strideWi) {
    CheckSize(N);
    CheckLine(LineWidthA, N);
    CheckStride(strideWr);
    CheckStride(strideWi);
    TSquareScratch H(N);
    MatrixCopy(H.data, H.lw, A, LineWidthA, N, N);
    // HessenbergElim records its row exchanges here; nothing reads them afterwards, as no vectors
    // are accumulated.
    std::vector<int32_t> perm(N);
    eigen::HessenbergElim(H.data, H.lw, N, perm.data());
    return eigen::HessenbergQR(H.data, H.lw, N, wr, strideWr, wi, strideWi);
}

TEigenvalueConvergence EigDecomp(double* A, int32_t LineWidthA, int32_t N, bool balance, double* Z,
                                 int32_t LineWidthZ, double* wr, int32_t strideWr, double* wi,
                                 int32_t strideWi) {
    CheckSize(N);
    CheckLine(LineWidthA, N);
    CheckLine(LineWidthZ, N);
    CheckStride(strideWr);
    CheckStride(strideWi);
    std::vector<double> scale(N, 1.0), work(4 * size_t(N));
    std::vector<int32_t> perm(N);
    if (balance) eigen::BalanceMatrix(A, LineWidthA, N, scale.data());
    eigen::HessenbergElim(A, LineWidthA, N, perm.data());
    TSquareScratch ZT(N);
    // Reads the multipliers that HessenbergElim left below the subdiagonal of A, so it must run
    // before A is handed to the QR iteration. ZT has to start zeroed, because the accumulation
    // does not write all of its elements.
    eigen::HessenbergAccumulateT(ZT.data, ZT.lw, A, LineWidthA, N, perm.data());
    const TEigenvalueConvergence res = eigen::HessenbergQRVectors(
        A, LineWidthA, N, ZT.data, ZT.lw, Z, LineWidthZ, wr, strideWr, wi, strideWi, work.data());
    if (res == qlOk && balance) eigen::BalanceBack(Z, LineWidthZ, N, scale.data());
    return res;
}

void NormalizeEigVecs(double* Z, int32_t LineWidthZ, int32_t N, const double* wi,
                      int32_t strideWi) {
    CheckSize(N);
    CheckLine(LineWidthZ, N);
    CheckStride(strideWi);
    auto z = [&](int32_t r, int32_t c) -> double& { return RowAt(Z, LineWidthZ, r)[c]; };
    for (int32_t i = 0; i < N; ++i) {
        // A pair's imaginary part in column i + 1; an unpaired last column is taken as real.
        if (VecAt(wi, strideWi, i) == 0.0 || i + 1 == N) {
            int32_t best = 0;
            for (int32_t k = 1; k < N; ++k)
                if (std::fabs(z(k, i)) > std::fabs(z(best, i))) best = k;
            // Dividing by the signed value makes the largest component +1: (2, -4, 1) becomes
            // (-0.5, 1, -0.25).
            const double pivot = z(best, i);
            if (pivot == 0.0) continue;
            for (int32_t k = 0; k < N; ++k)
                z(k, i) /= pivot;
        } else {
            int32_t best = 0;
            double bestMod = eigen::Pythag(z(0, i), z(0, i + 1));
            for (int32_t k = 1; k < N; ++k) {
                const double mod = eigen::Pythag(z(k, i), z(k, i + 1));
                if (mod > bestMod) {
                    best = k;
                    bestMod = mod;
                }
            }
            if (bestMod != 0.0) {
                // The pivot is copied because the loop also overwrites row best, which would
                // otherwise change the divisor partway.
                const double re = z(best, i), im = z(best, i + 1);
                for (int32_t k = 0; k < N; ++k)
                    eigen::ComplexDiv(z(k, i), z(k, i + 1), re, im, z(k, i), z(k, i + 1));
            }
            // The pair took two columns, so the second is skipped, also when both were zero.
            ++i;
        }
    }
}

} // namespace voralin
