// Clustered data for the large t-SNE workloads of bench/compare-tsne: n points of d features in
// ten Gaussian clusters of equal size (point i in cluster i mod 10), centres uniform in
// [-5, 5)^d, every coordinate plus 3 times a standard normal draw, so that neighbouring clusters
// touch and an embedding has both local and global structure to keep.
#pragma once

#include <cstdint>
#include <vector>

#include "voralin/matrix/Matrix.h"
#include "voralin/random/RandomEng.h"

namespace voralin::bench {

inline constexpr int32_t kScaleClusters = 10;

inline IMatrix TsneScaleClusterData(int32_t n, int32_t d, int32_t seed) {
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(seed);
    std::vector<double> centres(static_cast<size_t>(kScaleClusters) * d);
    for (double& v : centres)
        v = 10.0 * rnd.Random() - 5.0;
    IMatrix X(new TDoubleMatrix(d, n, 0.0));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < d; ++c)
            X->SetItems(c, i, centres[size_t(i % kScaleClusters) * d + c] + 3.0 * rnd.RandGauss());
    return X;
}

} // namespace voralin::bench
