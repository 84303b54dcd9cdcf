#include "Murmel/Diarizer/Offline/KMeansClustering.hpp"

#include "Murmel/Diarizer/Offline/SquaredDistances.hpp"
#include "Murmel/Shared/AppLogger.hpp"

#include <cmath>
#include <limits>
#include <numeric>
#include <string>

namespace murmel {

namespace {

constexpr double largestFinite = std::numeric_limits<double>::max();

const AppLogger& kmeansLogger() {
    static const AppLogger logger("KMeansClustering");
    return logger;
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return largestFinite;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double difference = a[i] - b[i];
        sum += difference * difference;
    }
    return sum;
}

std::vector<std::vector<double>> initializeCentroids(const std::vector<std::vector<double>>& embeddings, int k,
                                                     KMeansClustering::SeededRNG& rng) {
    const std::size_t n = embeddings.size();
    std::vector<std::size_t> indices(n);
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    if (n >= 2) {
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const auto j = static_cast<std::size_t>(rng.uniform(n - i));
            std::swap(indices[i], indices[i + j]);
        }
    }
    std::vector<std::vector<double>> centroids;
    centroids.reserve(static_cast<std::size_t>(k));
    for (int c = 0; c < k; ++c) centroids.push_back(embeddings[indices[static_cast<std::size_t>(c)]]);
    return centroids;
}

std::vector<std::vector<double>> updateCentroids(const std::vector<std::vector<double>>& embeddings,
                                                 const std::vector<int>& assignments, int k, std::size_t dimension,
                                                 KMeansClustering::SeededRNG& rng) {
    std::vector<std::vector<double>> sums(static_cast<std::size_t>(k), std::vector<double>(dimension, 0.0));
    std::vector<std::int64_t> counts(static_cast<std::size_t>(k), 0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const int cluster = assignments[i];
        if (cluster < 0 || cluster >= k) continue;
        auto& sum = sums[static_cast<std::size_t>(cluster)];
        const std::size_t length = std::min(dimension, embeddings[i].size());
        for (std::size_t d = 0; d < length; ++d) sum[d] += embeddings[i][d];
        ++counts[static_cast<std::size_t>(cluster)];
    }
    for (std::size_t c = 0; c < sums.size(); ++c) {
        if (counts[c] > 0) {
            const double scale = 1.0 / static_cast<double>(counts[c]);
            for (double& value : sums[c]) value *= scale;
        } else if (!embeddings.empty()) {
            sums[c] = embeddings[static_cast<std::size_t>(rng.uniform(embeddings.size()))];
        }
    }
    return sums;
}

double inertia(const std::vector<std::vector<double>>& normalized, const KMeansClustering::Result& result) {
    double total = 0;
    for (std::size_t i = 0; i < normalized.size() && i < result.clusters.size(); ++i) {
        const int cluster = result.clusters[i];
        if (cluster < 0 || static_cast<std::size_t>(cluster) >= result.centroids.size()) continue;
        total += squaredDistance(normalized[i], result.centroids[static_cast<std::size_t>(cluster)]);
    }
    return total;
}

}  // namespace

std::uint64_t KMeansClustering::SeededRNG::uniform(std::uint64_t bound) {
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
        const std::uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(next()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

std::vector<std::vector<double>> KMeansClustering::normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings) {
    std::vector<std::vector<double>> result = embeddings;
    for (auto& embedding : result) {
        double sum = 0;
        for (double value : embedding) sum += value * value;
        const double norm = std::sqrt(sum);
        if (norm > 1e-10) {
            const double scale = 1.0 / norm;
            for (double& value : embedding) value *= scale;
        }
    }
    return result;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const std::vector<std::vector<double>>& embeddings,
                                                                int numClusters, int maxIterations,
                                                                std::optional<std::uint64_t> seed) {
    const std::size_t n = embeddings.size();
    if (n == 0) return {};
    const std::size_t dimension = embeddings.front().size();
    if (dimension == 0 || numClusters <= 0) return {std::vector<int>(n, 0), {}};
    if (static_cast<std::size_t>(numClusters) >= n) {
        Result result;
        result.clusters.resize(n);
        std::iota(result.clusters.begin(), result.clusters.end(), 0);
        result.centroids = embeddings;
        return result;
    }
    const int k = numClusters;
    SeededRNG rng{seed.value_or(0)};
    const auto normalized = normalizeEmbeddings(embeddings);
    auto centroids = initializeCentroids(normalized, k, rng);
    std::vector<int> previous(n, 0);
    if (maxIterations <= 0) return {previous, centroids};
    std::vector<int> assignment(n, 0);
    std::vector<const double*> rows(static_cast<std::size_t>(k));
    std::vector<double> distances(static_cast<std::size_t>(k));
    for (int j = 0;; ++j) {
        bool sameLength = true;
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            rows[c] = centroids[c].data();
            sameLength = sameLength && centroids[c].size() == dimension;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (sameLength && normalized[i].size() == dimension) {
                squaredDistancesUnordered(normalized[i].data(), rows.data(), rows.size(), dimension, distances.data());
            } else {
                for (std::size_t c = 0; c < centroids.size(); ++c) distances[c] = squaredDistance(normalized[i], centroids[c]);
            }
            int best = 0;
            double bestDistance = std::numeric_limits<double>::infinity();
            for (int c = 0; c < k; ++c) {
                if (distances[static_cast<std::size_t>(c)] < bestDistance) {
                    bestDistance = distances[static_cast<std::size_t>(c)];
                    best = c;
                }
            }
            assignment[i] = best;
        }
        if (assignment == previous) return {assignment, centroids};
        centroids = updateCentroids(normalized, assignment, k, dimension, rng);
        if (j >= 81) kmeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(j + 1));
        if (j + 1 == maxIterations) return {assignment, centroids};
        previous = assignment;
    }
}

KMeansClustering::Result KMeansClustering::clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings,
                                                                     int numClusters, int maxIterations, int nInit,
                                                                     std::uint64_t baseSeed) {
    if (!(static_cast<std::size_t>(std::max(numClusters, 0)) < embeddings.size() && numClusters >= 0 && nInit > 1)) {
        return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
    }
    const auto normalized = normalizeEmbeddings(embeddings);
    std::optional<Result> best;
    double bestInertia = largestFinite;
    for (int i = 0; i < nInit; ++i) {
        auto run = clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed + static_cast<std::uint64_t>(i));
        const double value = inertia(normalized, run);
        if (value < bestInertia) {
            bestInertia = value;
            best = std::move(run);
        }
    }
    return best ? std::move(*best) : clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
}

}  // namespace murmel
