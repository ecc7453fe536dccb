// Eigen's product on row-major strided blocks (leading dimensions in elements).
#pragma once

#include <string>

void EigenGemm(const double* A, int lda, const double* B, int ldb, double* C, int ldc, int M, int N,
               int K);
// Eigen's version and the vector instruction sets it was compiled for.
std::string EigenDescription();
