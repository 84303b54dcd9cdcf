/*
 * Clusters embeddings with Lloyd's k-means on unit-length copies, seeded so that a seed fixes the
 * labels. clusterWithCentroids first settles the trivial cases. When all rows share the first
 * row's length it takes the flat path: one normalised block and a BLAS matrix product per block of
 * rows. Otherwise it loops over nested vectors with initializeCentroids and updateCentroids. Both
 * paths shuffle with the same SeededRNG draws, reseed empty clusters in the same order and stop by
 * the same tests. clusterWithCentroidsNInit repeats runs with seeds baseSeed, baseSeed + 1, … and
 * keeps the run of lowest inertia.
 */
#include "Murmel/Diarizer/Offline/KMeansClustering.hpp"

#include "Murmel/Diarizer/Offline/SquaredDistances.hpp"
#include "Murmel/Shared/AppLogger.hpp"

#include <cblas.h>

#include <algorithm>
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

// A length mismatch gives the largest finite double, not infinity, so such a centroid loses to any
// matching one while the total stays finite.
double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return largestFinite;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double difference = a[i] - b[i];
        sum += difference * difference;
    }
    return sum;
}

// Fisher–Yates shuffle: position i swaps with a uniform position in [i, n). Only the first k
// positions are read, so k must not exceed n (the caller passes k < n). Example n = 3: uniform(3),
// then uniform(2), fix positions 0 and 1.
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

// Each centroid becomes the mean of its members; a row shorter than dimension adds only its
// leading coordinates but still counts. A cluster with no members takes a random embedding, drawn
// in increasing cluster order.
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

// The unit-length embeddings as one row-major n × d block, made once per call (or once for all the
// starts of clusterWithCentroidsNInit).
struct KMeansRows {
    std::size_t n = 0;
    std::size_t d = 0;
    std::vector<double> values;  // n·d
    const double* row(std::size_t i) const { return values.data() + i * d; }
};

// Rows of the embeddings scaled as normalizeEmbeddings scales them, or nothing when a row's length
// differs from the first's (such input takes the general path).
std::optional<KMeansRows> kmeansFlatRows(const std::vector<std::vector<double>>& embeddings) {
    KMeansRows rows;
    rows.n = embeddings.size();
    rows.d = rows.n ? embeddings.front().size() : 0;
    for (const auto& embedding : embeddings) {
        if (embedding.size() != rows.d) return std::nullopt;
    }
    rows.values.resize(rows.n * rows.d);
    for (std::size_t i = 0; i < rows.n; ++i) {
        const auto& embedding = embeddings[i];
        double* out = rows.values.data() + i * rows.d;
        double sum = 0;
        for (double value : embedding) sum += value * value;
        const double norm = std::sqrt(sum);
        // Uses the same threshold and the same multiply as normalizeEmbeddings: rows of norm ≤
        // 1e-10 are copied as they are, so both paths see identical values.
        const double scale = norm > 1e-10 ? 1.0 / norm : 1.0;
        for (std::size_t c = 0; c < rows.d; ++c) out[c] = norm > 1e-10 ? embedding[c] * scale : embedding[c];
    }
    return rows;
}

// Rows per block of the assignment pass: a block of 256-value rows (512 KB) stays in cache between its
// matrix product and its centroid sums.
constexpr std::size_t kmeansChunkRows = 256;
// Product-form distances this close to the smallest are compared again exactly (squared distances of
// unit rows lie in [0, 4]; the product form's rounding stays below 1e-12 there).
constexpr double kmeansTieMargin = 1e-9;

// Lloyd's iterations on flat buffers made once. The squared distance ‖x‖² − 2x·c + ‖c‖² is found for all
// rows and centroids at once through one matrix product per iteration; ‖x‖² is the same for every
// centroid of a row and is left out of the comparison.
KMeansClustering::Result kmeansFlatRun(const KMeansRows& rows, int k, int maxIterations, std::uint64_t seed) {
    const std::size_t n = rows.n, d = rows.d, clusters = static_cast<std::size_t>(k);
    KMeansClustering::SeededRNG rng{seed};
    std::vector<std::size_t> indices(n);
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    // This is the same shuffle as initializeCentroids with the same RNG draws, so a seed picks the
    // same starting rows on both paths.
    for (std::size_t i = 0; n >= 2 && i + 1 < n; ++i) {
        const auto j = static_cast<std::size_t>(rng.uniform(n - i));
        std::swap(indices[i], indices[i + j]);
    }
    std::vector<double> centroids(clusters * d);
    for (std::size_t c = 0; c < clusters; ++c) std::copy_n(rows.row(indices[c]), d, centroids.data() + c * d);
    // Copies the centroids as they are when called, so each return sees the current centroids.
    const auto result = [&](std::vector<int> labels) {
        KMeansClustering::Result out;
        out.clusters = std::move(labels);
        out.centroids.reserve(clusters);
        for (std::size_t c = 0; c < clusters; ++c) out.centroids.emplace_back(centroids.data() + c * d, centroids.data() + (c + 1) * d);
        return out;
    };
    // previous starts at all 0. A first pass that puts every row in cluster 0 therefore counts as
    // unchanged and returns the starting centroids, as the general path's assignment == previous
    // test does.
    std::vector<int> previous(n, 0);
    if (maxIterations <= 0) return result(previous);

    std::vector<int> assignment(n, 0);
    std::vector<double> products(kmeansChunkRows * clusters), centroidNorms(clusters), approximate(clusters), sums(clusters * d);
    std::vector<std::int64_t> counts(clusters);
    for (int j = 0;; ++j) {
        for (std::size_t c = 0; c < clusters; ++c) {
            double squares = 0;
            for (std::size_t e = 0; e < d; ++e) squares += centroids[c * d + e] * centroids[c * d + e];
            centroidNorms[c] = squares;
        }
        // One pass over the rows, a block at a time: the block's products with all centroids, its
        // assignment, and its sums for the next centroids while the block is still in cache.
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        bool changed = false;
        for (std::size_t first = 0; first < n; first += kmeansChunkRows) {
            const std::size_t count = std::min(kmeansChunkRows, n - first);
            // products (count × k) = block (count × d) · centroidsᵀ; row r holds the dot products
            // of row first + r with every centroid.
            cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count), k, static_cast<int>(d), 1.0,
                        rows.row(first), static_cast<int>(d), centroids.data(), static_cast<int>(d), 0.0, products.data(), k);
            for (std::size_t r = 0; r < count; ++r) {
                const std::size_t i = first + r;
                const double* x = rows.row(i);
                const double* dots = products.data() + r * clusters;
                int best = 0;
                double bestDistance = std::numeric_limits<double>::infinity();
                bool close = false;
                for (std::size_t c = 0; c < clusters; ++c) {
                    // ‖c‖² − 2x·c is the squared distance minus ‖x‖² (about 1 for unit rows), so
                    // it can be negative; only the differences between centroids matter.
                    const double distance = centroidNorms[c] - 2.0 * dots[c];
                    approximate[c] = distance;
                    // The test runs against the best so far, so it may flag rows whose final best
                    // has no near rival; such rows only cost an exact recheck.
                    close = close || std::fabs(distance - bestDistance) <= kmeansTieMargin;
                    if (distance < bestDistance) {  // strictly: ties keep the lowest index
                        bestDistance = distance;
                        best = static_cast<int>(c);
                    }
                }
                // The product form rounds at about 1e-13 for unit rows; where two centroids come that
                // close (a centroid and a copy of it), the exact distances decide.
                if (close) {
                    double bestExact = std::numeric_limits<double>::infinity();
                    for (std::size_t c = 0; c < clusters; ++c) {
                        // Only centroids within the margin of the approximate best are measured
                        // exactly; the exact minimum decides, and ties again go to the lowest
                        // index.
                        if (!(approximate[c] <= bestDistance + kmeansTieMargin)) continue;
                        double exact = 0;
                        const double* centroid = centroids.data() + c * d;
                        squaredDistancesUnordered(x, &centroid, 1, d, &exact);
                        if (exact < bestExact) {
                            bestExact = exact;
                            best = static_cast<int>(c);
                        }
                    }
                }
                assignment[i] = best;
                changed = changed || best != previous[i];
                // sum += 1·x: the same additions in the same order, done with vector instructions.
                cblas_daxpy(static_cast<int>(d), 1.0, x, 1, sums.data() + static_cast<std::size_t>(best) * d, 1);
                ++counts[static_cast<std::size_t>(best)];
            }
        }
        // Sums gathered during the pass are dropped here, so a converged result carries the
        // centroids that produced this assignment, before any update.
        if (!changed) return result(assignment);

        for (std::size_t c = 0; c < clusters; ++c) {
            if (counts[c] > 0) {
                const double scale = 1.0 / static_cast<double>(counts[c]);
                for (std::size_t e = 0; e < d; ++e) centroids[c * d + e] = sums[c * d + e] * scale;
            } else {
                // An empty cluster restarts from a random embedding, drawn in increasing cluster order.
                std::copy_n(rows.row(static_cast<std::size_t>(rng.uniform(n))), d, centroids.data() + c * d);
            }
        }
        // Warns once per iteration from the 82nd iteration on.
        if (j >= 81) kmeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(j + 1));
        // At the cap, the result pairs the assignment with the centroids just updated from it, as
        // on the general path.
        if (j + 1 == maxIterations) return result(assignment);
        // A swap is enough here, because the next pass rewrites every entry of assignment.
        std::swap(previous, assignment);
    }
}

// The run's inertia over the flat rows: Σ ‖x − c(x)‖², each summed coordinate by coordinate.
double kmeansFlatInertia(const KMeansRows& rows, const KMeansClustering::Result& result) {
    double total = 0;
    for (std::size_t i = 0; i < rows.n && i < result.clusters.size(); ++i) {
        const int cluster = result.clusters[i];
        if (cluster < 0 || static_cast<std::size_t>(cluster) >= result.centroids.size()) continue;
        const auto& centroid = result.centroids[static_cast<std::size_t>(cluster)];
        if (centroid.size() != rows.d) {
            // A centroid of another length adds largestFinite, which pushes that run behind any
            // run whose centroids match.
            total += largestFinite;
            continue;
        }
        const double* x = rows.row(i);
        double sum = 0;
        for (std::size_t e = 0; e < rows.d; ++e) {
            const double difference = x[e] - centroid[e];
            sum += difference * difference;
        }
        total += sum;
    }
    return total;
}

// Labels without a centroid (for example all 0 with no centroids when numClusters is 0) add
// nothing; length mismatches add largestFinite through squaredDistance.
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

// Returns a value in [0, bound): the high 64 bits of next()·bound. Draws whose low half falls
// below 2^64 mod bound are rejected, which removes the bias; (0 − bound) % bound computes that
// remainder in unsigned arithmetic. The modulo is taken only when low < bound.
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

// Works on a copy; a row of norm ≤ 1e-10, such as all zeros, stays as it is instead of being
// divided by nearly zero.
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
    // With no coordinates or no clusters asked for, every row gets label 0 and there are no
    // centroids.
    if (dimension == 0 || numClusters <= 0) return {std::vector<int>(n, 0), {}};
    // When k ≥ n, every row is its own cluster and the centroids are the input rows, unnormalised,
    // with no iteration.
    if (static_cast<std::size_t>(numClusters) >= n) {
        Result result;
        result.clusters.resize(n);
        std::iota(result.clusters.begin(), result.clusters.end(), 0);
        result.centroids = embeddings;
        return result;
    }
    const int k = numClusters;
    // Rows of uniform length take the flat path; an absent seed counts as 0 on both paths.
    if (const auto rows = kmeansFlatRows(embeddings)) return kmeansFlatRun(*rows, k, maxIterations, seed.value_or(0));
    // Rows of different lengths: centroids of another length than a row are never the closest.
    SeededRNG rng{seed.value_or(0)};
    const auto normalized = normalizeEmbeddings(embeddings);
    auto centroids = initializeCentroids(normalized, k, rng);
    std::vector<int> previous(n, 0);
    // With maxIterations ≤ 0, every label is 0 and the starting centroids are returned.
    if (maxIterations <= 0) return {previous, centroids};
    std::vector<int> assignment(n, 0);
    std::vector<const double*> rows(static_cast<std::size_t>(k));
    std::vector<double> distances(static_cast<std::size_t>(k));
    for (int j = 0;; ++j) {
        bool sameLength = true;
        // The batched squaredDistancesUnordered is used only when every centroid has the first
        // row's length; otherwise each distance goes through squaredDistance.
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
            // Strict < keeps the lowest cluster index on ties.
            for (int c = 0; c < k; ++c) {
                if (distances[static_cast<std::size_t>(c)] < bestDistance) {
                    bestDistance = distances[static_cast<std::size_t>(c)];
                    best = c;
                }
            }
            assignment[i] = best;
        }
        // On convergence the centroids returned are those that produced this assignment, before
        // any update.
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
    // Falls back to one run with baseSeed when nInit ≤ 1, numClusters < 0 or numClusters ≥ the row
    // count. Past this test there is at least one row, so front() below has a row to read.
    if (!(static_cast<std::size_t>(std::max(numClusters, 0)) < embeddings.size() && numClusters >= 0 && nInit > 1)) {
        return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
    }
    // The rows are normalised once for every start, and for scoring.
    const bool flat = numClusters > 0 && !embeddings.front().empty();
    const auto rows = flat ? kmeansFlatRows(embeddings) : std::nullopt;
    const auto normalized = rows ? std::vector<std::vector<double>>() : normalizeEmbeddings(embeddings);
    std::optional<Result> best;
    double bestInertia = largestFinite;
    for (int i = 0; i < nInit; ++i) {
        // Start i uses seed baseSeed + i, so start 0 reproduces a single run with baseSeed; the
        // unsigned sum wraps at 2^64.
        const std::uint64_t seed = baseSeed + static_cast<std::uint64_t>(i);
        auto run = rows ? kmeansFlatRun(*rows, numClusters, maxIterations, seed)
                        : clusterWithCentroids(embeddings, numClusters, maxIterations, seed);
        const double value = rows ? kmeansFlatInertia(*rows, run) : inertia(normalized, run);
        // Strict <: equal inertia keeps the earlier start.
        if (value < bestInertia) {
            bestInertia = value;
            best = std::move(run);
        }
    }
    // best stays empty only if no run scored below largestFinite; the run with baseSeed is then
    // repeated.
    return best ? std::move(*best) : clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
}

}  // namespace murmel
