#pragma once
// Seeded k-means on unit-length embeddings: reproducible for a given seed, since every random number
// comes from the call's own linear congruential generator. Never throws.
#include <cstdint>
#include <optional>
#include <vector>

namespace murmel {

class KMeansClustering {
public:
    // state = state × 6364136223846793005 + 1442695040888963407 (mod 2^64); each draw returns the new state.
    struct SeededRNG {
        std::uint64_t state = 0;
        std::uint64_t next() {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return state;
        }
        // A uniform integer in [0, bound) by the multiply-and-reject method; bound ≥ 1.
        std::uint64_t uniform(std::uint64_t bound);
    };

    struct Result {
        std::vector<int> clusters;                   // one cluster index per embedding
        std::vector<std::vector<double>> centroids;  // one centroid per cluster
    };

    // Lloyd's iterations from k shuffled embeddings (after scaling every embedding to unit length) until
    // the assignment repeats or `maxIterations` (≥ 0) runs; empty clusters are refilled with a random
    // embedding. numClusters ≤ 0 gives all zeros and no centroids; numClusters ≥ n gives 0 … n−1 with
    // the caller's embeddings as centroids. No seed means seed 0.
    static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, int numClusters,
                                       int maxIterations, std::optional<std::uint64_t> seed = std::nullopt);
    // The run of lowest inertia among seeds baseSeed … baseSeed + nInit − 1 (the earliest on ties).
    static Result clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings, int numClusters,
                                            int maxIterations, int nInit, std::uint64_t baseSeed);

    // Every embedding scaled to unit length when its norm is above 1e-10.
    static std::vector<std::vector<double>> normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings);
};

}  // namespace murmel
