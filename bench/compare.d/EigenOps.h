// Eigen's equivalents of voralin's element-wise and reduction entries, on row-major strided
// blocks (leading dimensions in elements), for the side-by-side comparison.
#pragma once

void EigenAdd(const double* A, const double* B, double* C, int ld, int rows, int cols);
void EigenElemMult(const double* A, const double* B, double* C, int ld, int rows, int cols);
// A := (A + offset) * scale, in place.
void EigenAddAndScale(double* A, int ld, int rows, int cols, double offset, double scale);
// One sum per row into rowSums (rows values) or per column into colSums (cols values).
void EigenRowSums(const double* A, int ld, int rows, int cols, double* rowSums);
void EigenColSums(const double* A, int ld, int rows, int cols, double* colSums);
double EigenMax(const double* A, int ld, int rows, int cols);
// C (cols x rows) := At.
void EigenTranspose(const double* A, int lda, double* C, int ldc, int rows, int cols);
