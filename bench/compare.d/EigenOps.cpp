/*
 * Runs element-wise, reduction and transpose operations through Eigen on caller-owned memory. Each
 * function wraps its raw pointers in strided maps and assigns or reduces one Eigen expression, so
 * elements beyond cols in a row stay untouched.
 */
#include "EigenOps.h"

#include <Eigen/Core>

namespace {

using TRowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using TConstMap = Eigen::Map<const TRowMajor, Eigen::Unaligned, Eigen::OuterStride<>>;
using TMap = Eigen::Map<TRowMajor, Eigen::Unaligned, Eigen::OuterStride<>>;

TConstMap In(const double* p, int ld, int rows, int cols) {
    return TConstMap(p, rows, cols, Eigen::OuterStride<>(ld));
}

TMap Out(double* p, int ld, int rows, int cols) {
    return TMap(p, rows, cols, Eigen::OuterStride<>(ld));
}

} // namespace

void EigenAdd(const double* A, const double* B, double* C, int ld, int rows, int cols) {
    Out(C, ld, rows, cols).noalias() = In(A, ld, rows, cols) + In(B, ld, rows, cols);
}

void EigenElemMult(const double* A, const double* B, double* C, int ld, int rows, int cols) {
    Out(C, ld, rows, cols).noalias() = In(A, ld, rows, cols).cwiseProduct(In(B, ld, rows, cols));
}

void EigenAddAndScale(double* A, int ld, int rows, int cols, double offset, double scale) {
    TMap a = Out(A, ld, rows, cols);
    // Each element depends only on itself, so updating in place is sound; with offset 1 and scale
    // 2, 3 becomes 8.
    a = (a.array() + offset) * scale;
}

void EigenRowSums(const double* A, int ld, int rows, int cols, double* rowSums) {
    Eigen::Map<Eigen::VectorXd>(rowSums, rows).noalias() = In(A, ld, rows, cols).rowwise().sum();
}

void EigenColSums(const double* A, int ld, int rows, int cols, double* colSums) {
    Eigen::Map<Eigen::RowVectorXd>(colSums, cols).noalias() = In(A, ld, rows, cols).colwise().sum();
}

double EigenMax(const double* A, int ld, int rows, int cols) {
    // The block must hold at least one element, as maxCoeff() has no result for an empty one.
    return In(A, ld, rows, cols).maxCoeff();
}

void EigenTranspose(const double* A, int lda, double* C, int ldc, int rows, int cols) {
    // The output shape is swapped: a 2 x 3 input fills 3 rows of 2, so ldc must be at least rows.
    // C must not overlap A, since noalias() writes while reading.
    Out(C, ldc, cols, rows).noalias() = In(A, lda, rows, cols).transpose();
}
