// The two t-SNE workloads shared by bench/TsneBench and the scikit-learn comparison: the demo's
// 100-point two-cluster dataset, and 1000 points in ten 10-dimensional Gaussian clusters.
#pragma once

#include <cstdint>

#include "voralin/datasets/DataSets.h"
#include "voralin/random/RandomEng.h"

namespace voralin::bench {

struct TTsneWorkload {
    const char* name;
    int32_t perplexity;
    int32_t numIter;
    int32_t initDims;
};

inline constexpr TTsneWorkload kTsneDemo{"demo100", 10, 2000, 2};
inline constexpr TTsneWorkload kTsneClusters{"clusters1000", 30, 1000, 10};

// Seeds of the data and of the random start: every run sees the same input and start.
inline constexpr int32_t kTsneDataSeed = 17;
inline constexpr int32_t kTsneStartSeed = 5;

inline IMatrix TsneDemoData() {
    return CreateGaussDataSet(DefaultMatrixClass, kTsneDataSeed);
}

// Cluster c holds rows 100 c .. 100 c + 99: its centre uniform in [-10, 10)^10, each coordinate
// plus a standard normal draw.
inline IMatrix TsneClusterData() {
    constexpr int32_t kClusters = 10, kPerCluster = 100, kDims = 10;
    TRandomGenerator rnd(raMersenneTwister);
    rnd.Init(kTsneDataSeed);
    IMatrix X(new TDoubleMatrix(kDims, kClusters * kPerCluster, 0.0));
    for (int32_t c = 0; c < kClusters; ++c) {
        double centre[kDims];
        for (double& v : centre)
            v = 20.0 * rnd.Random() - 10.0;
        for (int32_t i = 0; i < kPerCluster; ++i)
            for (int32_t d = 0; d < kDims; ++d)
                X->SetItems(d, c * kPerCluster + i, centre[d] + rnd.RandGauss());
    }
    return X;
}

} // namespace voralin::bench
