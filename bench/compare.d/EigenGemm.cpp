/*
 * Multiplies caller-owned row-major blocks with Eigen by viewing the raw pointers through strided
 * maps, and reports the Eigen build in use.
 */
#include "EigenGemm.h"

#include <Eigen/Core>

namespace {

using TRowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using TConstMap = Eigen::Map<const TRowMajor, Eigen::Unaligned, Eigen::OuterStride<>>;
using TMap = Eigen::Map<TRowMajor, Eigen::Unaligned, Eigen::OuterStride<>>;

} // namespace

void EigenGemm(const double* A, int lda, const double* B, int ldb, double* C, int ldc, int M, int N,
               int K) {
    // The outer stride is the distance between row starts, so lda must be at least K.
    const TConstMap a(A, M, K, Eigen::OuterStride<>(lda));
    const TConstMap b(B, K, N, Eigen::OuterStride<>(ldb));
    TMap c(C, M, N, Eigen::OuterStride<>(ldc));
    // Without noalias() Eigen would build the product in a temporary and copy it; in return C must
    // not overlap A or B.
    c.noalias() = a * b;
}

std::string EigenDescription() {
    return "Eigen " + std::to_string(EIGEN_WORLD_VERSION) + "." +
           std::to_string(EIGEN_MAJOR_VERSION) + "." + std::to_string(EIGEN_MINOR_VERSION) + " (" +
           Eigen::SimdInstructionSetsInUse() + ", threads " + std::to_string(Eigen::nbThreads()) +
           ")";
}
