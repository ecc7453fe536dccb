// The steps both t-SNE engines take before and at the start of the gradient descent: the input
// check, the normalisation, the PCA reduction and the start of the embedding.
#pragma once

#include <cstdint>
#include <memory>

#include "voralin/matrix/Matrix.h"
#include "voralin/tsne/TsneSchedule.h"

namespace voralin {

class TMatrixPCA;

// The checks every engine runs before any work: a std::runtime_error when the perplexity is below
// 1, numDims below 1 or X holds NaN or infinities, "No data assigned" for an empty window.
void CheckTsneInput(const TDoubleMatrix& X, double perplexity, int32_t numDims);

// Every feature into [0, 1] by one common scale, then mean-free; a new matrix, X unchanged.
// "Error normalizing dataset - empty matrix" (std::runtime_error) when all elements are equal.
[[nodiscard]] TDoubleMatrix* NormalizeDataSet(const TDoubleMatrix& X);

// The leading initDims principal coordinates of the normalised A (n x min(initDims, d), one
// example per row), computed by pca (a new object, freed here on every path; null asks for a
// default TMatrixPCA).
[[nodiscard]] TDoubleMatrix* ReduceByPCA(const TDoubleMatrix& A, int32_t initDims,
                                         std::unique_ptr<TMatrixPCA> pca);

// The start of the embedding (n x numDims), created through cls: uniform values in [0, 1e-4)
// from the Mersenne Twister with seed (0 seeds from the tick counter), or X's leading numDims
// principal coordinates scaled so that the first has standard deviation 1e-4. principal says that
// X's columns already are principal coordinates in decreasing variance (the output of
// ReduceByPCA), which then need no decomposition of their own. The PCA start needs numDims
// principal components: a std::runtime_error when X has fewer.
[[nodiscard]] IMatrix InitialEmbedding(const TDoubleMatrix& X, int32_t numDims, TTSNEInit init,
                                       int32_t seed, TDoubleMatrixClass cls, bool principal);

} // namespace voralin
