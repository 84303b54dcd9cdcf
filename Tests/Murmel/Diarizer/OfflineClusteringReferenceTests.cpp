// The offline clustering algorithms against independent references in the same run: centroid linkage
// against fastcluster, k-means against scikit-learn from the same initial centroids, the assignment
// solvers against scipy.optimize.linear_sum_assignment, VBx against a NumPy implementation of its
// update equations; on random and adversarial inputs (ties, identical points, one cluster, more
// clusters than points).
#include "Murmel/Diarizer/Offline/AHCClustering.hpp"
#include "Murmel/Diarizer/Offline/HungarianAssignment.hpp"
#include "Murmel/Diarizer/Offline/KMeansClustering.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/Diarizer/Offline/SpeakerCountConstraints.hpp"
#include "Murmel/Diarizer/Offline/VBxClustering.hpp"
#include "OfflineDiarizationSupport.hpp"
#include "Support/CapturingLogSink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>

namespace offline_clustering_reference_tests {

using namespace murmel;
namespace support = offline_diarization_support;
using Matrix = std::vector<std::vector<double>>;

// Expands to an if statement that skips the current test with the reason text whenever
// support::missingReferences returns a non-empty string, so it must be used as a statement at the
// top of a test body; tests that need no reference implementation leave it out and always run.
#define SKIP_WITHOUT_REFERENCES()                                                   \
    if (const std::string why = support::missingReferences(); !why.empty()) {       \
        GTEST_SKIP() << why;                                                        \
    }

// `count` points around `clusters` random centres (spread `spread`), in a shuffled order.
Matrix blobs(std::size_t count, std::size_t dimension, std::size_t clusters, double spread, unsigned seed) {
    // The single seeded generator draws the centres, the noise and the shuffle, so a given seed
    // always yields the same Matrix for both the reference request and our call. Point i starts
    // from centre i % clusters, so cluster sizes differ by at most one; with count 40 and clusters
    // 40 every point gets its own centre.
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Matrix centres(clusters, std::vector<double>(dimension));
    for (auto& centre : centres) {
        for (double& value : centre) value = normal(generator);
    }
    Matrix points;
    for (std::size_t i = 0; i < count; ++i) {
        auto point = centres[i % clusters];
        for (double& value : point) value += spread * normal(generator);
        points.push_back(point);
    }
    // Shuffling with the same generator keeps the result reproducible while stopping cluster
    // membership from following index order.
    std::shuffle(points.begin(), points.end(), generator);
    return points;
}

// The merges of a tree as (leaf set, distance), in tree order.
std::vector<std::pair<std::vector<int>, double>> mergesOf(const std::vector<double>& tree, std::size_t n) {
    // The tree is flat with four doubles per merge, read here as two node ids and the merge
    // distance. Ids below n are leaves and id n + s is the cluster made by merge s, so 2n − 1
    // slots cover every node. For n = 3 with merges (0, 2) then (3, 1): members[3] = {0, 2}, then
    // members[4] = {0, 1, 2}. Each merge may only name a leaf or an earlier merge.
    std::vector<std::vector<int>> members(2 * n - 1);
    for (std::size_t i = 0; i < n; ++i) members[i] = {static_cast<int>(i)};
    std::vector<std::pair<std::vector<int>, double>> merges;
    for (std::size_t s = 0; s + 1 < n; ++s) {
        auto leaves = members[static_cast<std::size_t>(tree[4 * s])];
        const auto& other = members[static_cast<std::size_t>(tree[4 * s + 1])];
        leaves.insert(leaves.end(), other.begin(), other.end());
        // Sorted leaf lists make two merges equal exactly when they join the same points, whatever
        // order the ids came in.
        std::sort(leaves.begin(), leaves.end());
        members[n + s] = leaves;
        merges.emplace_back(leaves, tree[4 * s + 2]);
    }
    return merges;
}

// Rows are flattened row-major after scaling each to unit Euclidean length, so {3, 4} becomes
// {0.6, 0.8}; an all-zero row stays zeros instead of dividing by zero. This block is what the
// linkage routine receives.
std::vector<double> unitRows(const Matrix& points) {
    std::vector<double> block;
    for (const auto& row : points) {
        double sum = 0;
        for (double value : row) sum += value * value;
        for (double value : row) block.push_back(sum > 0 ? value / std::sqrt(sum) : 0.0);
    }
    return block;
}

TEST(OfflineAgglomerativeClustering, TheMergeTreeAndTheCutEqualFastclusterOnRandomEmbeddings) {
    SKIP_WITHOUT_REFERENCES();
    struct Case {
        Matrix points;
        double threshold;
    };
    // Three point sets times three thresholds give nine cases; the third set has as many centres
    // as points, so there is no real cluster structure to find.
    std::vector<Case> cases;
    for (const auto& [count, dimension, clusters, spread, seed] :
         {std::tuple{60u, 16u, 4u, 0.3, 1u}, std::tuple{150u, 256u, 6u, 0.5, 2u}, std::tuple{40u, 3u, 40u, 1.0, 3u}}) {
        const auto points = blobs(count, dimension, clusters, spread, seed);
        for (double threshold : {0.2, 0.6, 1.1}) cases.push_back({points, threshold});
    }
    std::vector<std::pair<std::string, nlohmann::json>> requests;
    for (const auto& c : cases) requests.emplace_back("ahc", nlohmann::json{{"points", c.points}, {"threshold", c.threshold}});
    // All requests go out in one batch and the answers come back in request order, so expected[i]
    // belongs to cases[i].
    const auto expected = support::references(requests);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& points = cases[i].points;
        const std::size_t count = points.size();
        SCOPED_TRACE("n=" + std::to_string(count) + " threshold " + std::to_string(cases[i].threshold));
        const auto block = unitRows(points);
        // A tree of count points has count − 1 merges of four values each; every case here has at
        // least 40 points, so the size never underflows.
        std::vector<double> tree(4 * (count - 1));
        ASSERT_EQ(fastcluster_compute_centroid_linkage(block.data(), count, points.front().size(), tree.data(), tree.size()), 0);
        // The peer lists merges by distance, ours in merge order: compare them as sets of leaf sets.
        auto ours = mergesOf(tree, count);
        std::vector<std::pair<std::vector<int>, double>> theirs;
        for (const auto& merge : expected[i]["merges"]) {
            theirs.emplace_back(merge["leaves"].get<std::vector<int>>(), merge["distance"].get<double>());
        }
        // Merges are keyed by leaf set alone; every merge of one tree forms a different set of
        // leaves, so this ordering lines both lists up one to one.
        const auto byLeaves = [](const auto& a, const auto& b) { return a.first < b.first; };
        std::sort(ours.begin(), ours.end(), byLeaves);
        std::sort(theirs.begin(), theirs.end(), byLeaves);
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t m = 0; m < ours.size(); ++m) {
            ASSERT_EQ(ours[m].first, theirs[m].first) << "merge " << m;
            // Heights must agree to 1e-9 absolute, which covers rounding between two
            // implementations of the same linkage.
            EXPECT_NEAR(ours[m].second, theirs[m].second, 1e-9);
        }
        // The labels check the cut at the threshold, separately from the tree itself, against the
        // reference's own cut of its tree.
        EXPECT_EQ(AHCClustering().cluster(points, cases[i].threshold), expected[i]["labels"].get<std::vector<int>>());
    }
}

TEST(OfflineAgglomerativeClustering, AdversarialInputsCutLikeTheReference) {
    SKIP_WITHOUT_REFERENCES();
    // Seven copies of one point put every pairwise distance at zero, so merge order rests only on
    // tie-breaking.
    const Matrix identical(7, std::vector<double>{0.3, -0.2, 0.9});
    Matrix scaled;  // one direction at many lengths: all merge at distance 0
    for (int i = 1; i <= 6; ++i) scaled.push_back({1.0 * i, 2.0 * i, -1.0 * i});
    Matrix grid;  // many equal distances
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 4; ++y) grid.push_back({1.0 + x, 1.0 + y, 0.5});
    }
    // The appended zero row stays all zeros after unitRows, so it has no direction like the
    // others.
    Matrix withZero = blobs(12, 5, 3, 0.2, 9);
    withZero.push_back({0, 0, 0, 0, 0});
    // Two orthogonal unit vectors lie √2 ≈ 1.414 apart, which falls between the thresholds 1.0 and
    // 1.5.
    const Matrix pair{{1.0, 0.0}, {0.0, 1.0}};
    // An inversion: the root merges below the first merge's height.
    const Matrix inversion{{1.0, 0.0}, {0.5, 0.8660254037844386}, {0.5, -0.8660254037844386}};
    const std::vector<std::pair<std::string, Matrix>> inputs{{"identical", identical}, {"scaled", scaled}, {"grid", grid},
                                                             {"zero row", withZero},   {"pair", pair},     {"inversion", inversion}};
    // Distances between unit vectors range from 0 to 2, and these thresholds span that range
    // including both ends.
    const std::vector<double> thresholds{0.0, 0.3, 0.6, 1.0, 1.5, 2.0};
    std::vector<std::pair<std::string, nlohmann::json>> requests;
    for (const auto& input : inputs) {
        for (double threshold : thresholds) {
            requests.emplace_back("ahc", nlohmann::json{{"points", input.second}, {"threshold", threshold}});
        }
    }
    const auto expected = support::references(requests);
    // Requests were built input-major and threshold-minor, so next walks the answers in the same
    // order; the "scaled" input at threshold 0.6 is answer 1 × 6 + 2 = 8.
    std::size_t next = 0;
    for (const auto& [name, points] : inputs) {
        for (double threshold : thresholds) {
            EXPECT_EQ(AHCClustering().cluster(points, threshold), expected[next++]["labels"].get<std::vector<int>>())
                << name << " at " << threshold;
        }
    }
}

TEST(OfflineAgglomerativeClustering, TheRoutineRefusesBadArgumentsAndTheClusteringDegradesToSingletons) {
    const std::vector<double> data{1, 0, 0, 1, 1, 1};
    // The −7 sentinel shows whether any call wrote into the output buffer.
    std::vector<double> out(8, -7.0);
    // A null input or output pointer and a zero dimension return 1, while n = 0 returns 0 and
    // writes nothing.
    EXPECT_EQ(fastcluster_compute_centroid_linkage(nullptr, 3, 2, out.data(), out.size()), 1);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 3, 2, nullptr, 8), 1);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 0, 2, out.data(), out.size()), 0);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 3, 0, out.data(), out.size()), 1);
    // 2147483648 is 2³¹, one past the largest 32-bit int, and gives status 2.
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 2147483648ull, 2, out.data(), out.size()), 2);
    // Three points need 4 × (3 − 1) = 8 output values, so a buffer of 7 gives status 3.
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 3, 2, out.data(), 7), 3);
    // A single point has no merges, so an empty buffer is accepted and 0 is returned.
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 1, 2, out.data(), 0), 0);
    EXPECT_EQ(out, std::vector<double>(8, -7.0)) << "nothing is written on failure or for n < 2";
    const std::vector<double> withNaN{1, 0, std::nan(""), 1, 1, 1};
    // A NaN coordinate gives status 5 and, like every failure above, leaves the buffer untouched.
    EXPECT_EQ(fastcluster_compute_centroid_linkage(withNaN.data(), 3, 2, out.data(), out.size()), 5);
    EXPECT_EQ(out, std::vector<double>(8, -7.0));

    testsupport::ScopedLogCapture capture;
    // When the linkage fails, the clustering returns one label per point in order and logs the
    // status under the "OfflineAHC" tag.
    EXPECT_EQ(AHCClustering().cluster({{1, 0}, {std::nan(""), 1}, {0, 1}}, 0.6), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(capture->messages("OfflineAHC"), std::vector<std::string>{"fastcluster failed with status 5"});
    EXPECT_EQ(AHCClustering().cluster({}, 0.6), std::vector<int>{});
    // Two zero-length rows still form one cluster rather than failing.
    EXPECT_EQ(AHCClustering().cluster({{}, {}}, 0.6), (std::vector<int>{0, 0}));
    EXPECT_EQ(AHCClustering().cluster({{3, 4}}, 0.6), std::vector<int>{0});
}

TEST(OfflineAgglomerativeClustering, ThresholdsOutsideTheUnitRangeAreClampedWithAWarning) {
    // After normalisation the first two rows coincide, {0, 1} is √2 from them, and {−1, 0.01} is
    // almost opposite at nearly 2, so only a threshold clamped to 2 joins all four.
    const Matrix points{{1, 0}, {2, 0}, {0, 1}, {-1, 0.01}};
    testsupport::ScopedLogCapture capture;
    // Same directions merge at 0 and stay together even at threshold 0 (NaN and −1 become 0).
    EXPECT_EQ(AHCClustering().cluster(points, std::nan("")), (std::vector<int>{0, 0, 1, 2}));
    EXPECT_EQ(AHCClustering().cluster(points, -1), (std::vector<int>{0, 0, 1, 2}));
    // Threshold 3 is clamped to 2, which reaches every distance between unit vectors, so all four
    // points merge.
    EXPECT_EQ(AHCClustering().cluster(points, 3), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(capture->messages("OfflineAHC"),
              (std::vector<std::string>{"Clustering threshold is NaN; disabling AHC merging",
                                        "Clustering threshold -1.0 outside [0, 2]; clamping",
                                        "Clustering threshold 3.0 outside [0, 2]; clamping"}));
}

// One direction at several lengths normalises to vectors a few units in the last place apart, so they
// merge at heights of about 1e-16: at threshold 0 (also NaN or negative) they are still one cluster.
TEST(OfflineAgglomerativeClustering, SameDirectionsAtRoundingDistanceStayTogetherAtThresholdZero) {
    // A fixed seed of its own makes the two random 24-dimensional directions the same on every
    // run.
    std::mt19937 generator(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> direction(24), other(24);
    for (double& value : direction) value = normal(generator);
    for (double& value : other) value = normal(generator);
    Matrix points;
    // Five scaled copies of one direction, over lengths from 0.007 to 1e5, are expected to form
    // cluster 0; the unrelated sixth row should stay alone.
    for (const double length : {1.0, 3.0, 0.007, 1e5, 0.3}) {
        points.push_back(direction);
        for (double& value : points.back()) value *= length;
    }
    points.push_back(other);
    // The lengths do leave rounding differences after normalisation (else this shows nothing).
    const auto unit = unitRows(points);
    // Row i of the flat unit block starts at i × 24, so each copy is measured against row 0, and
    // largest keeps the widest of those four gaps.
    double largest = 0;
    for (std::size_t i = 1; i < 5; ++i) {
        double squares = 0;
        for (std::size_t d = 0; d < 24; ++d) squares += std::pow(unit[i * 24 + d] - unit[d], 2);
        largest = std::max(largest, std::sqrt(squares));
    }
    // Both bounds are needed: a gap of 0 would not test rounding at all, and anything near 1e-12
    // or above would no longer count as a rounding difference.
    ASSERT_GT(largest, 0.0);
    ASSERT_LT(largest, 1e-12);
    testsupport::ScopedLogCapture capture;
    // NaN disables merging and −1 clamps to 0, so all three thresholds take the same path as 0 and
    // give the same labels.
    for (const double threshold : {0.0, std::nan(""), -1.0}) {
        EXPECT_EQ(AHCClustering().cluster(points, threshold), (std::vector<int>{0, 0, 0, 0, 0, 1})) << threshold;
    }
}

TEST(OfflineKMeans, LabelsAndCentroidsEqualScikitLearnFromTheSameInitialCentroids) {
    SKIP_WITHOUT_REFERENCES();
    struct Case {
        Matrix points;
        int k;
        std::uint64_t seed;
    };
    std::vector<Case> cases;
    // Every set has four true centres while k is 4, 3, 7 or 2, so several runs have to split or
    // join blobs. The blob seed is the k-means seed plus 100.
    for (const auto& [count, dimension, k, spread, seed] :
         {std::tuple{200, 16, 4, 0.4, 0ull}, std::tuple{300, 256, 3, 0.6, 1ull}, std::tuple{90, 8, 7, 0.8, 12345ull},
          std::tuple{50, 4, 2, 2.0, 7ull}}) {
        cases.push_back({blobs(static_cast<std::size_t>(count), static_cast<std::size_t>(dimension), 4, spread,
                               static_cast<unsigned>(seed) + 100),
                         k, seed});
    }
    std::vector<std::pair<std::string, nlohmann::json>> requests;
    for (const auto& c : cases) {
        // maxIter 100 matches the iteration limit our call uses at the same seed.
        requests.emplace_back("kmeans", nlohmann::json{{"points", c.points}, {"k", c.k}, {"seed", c.seed}, {"maxIter", 100}});
    }
    const auto expected = support::references(requests);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("seed " + std::to_string(cases[i].seed));
        const auto ours = KMeansClustering::clusterWithCentroids(cases[i].points, cases[i].k, 100, cases[i].seed);
        EXPECT_EQ(ours.clusters, expected[i]["labels"].get<std::vector<int>>());
        const auto centroids = expected[i]["centroids"].get<Matrix>();
        ASSERT_EQ(ours.centroids.size(), centroids.size());
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            // Centroids must agree to 1e-9 in every coordinate as well as in the labels.
            for (std::size_t d = 0; d < centroids[c].size(); ++d) EXPECT_NEAR(ours.centroids[c][d], centroids[c][d], 1e-9);
        }
    }
}

TEST(OfflineKMeans, SeveralInitialisationsKeepTheRunOfLowestInertiaLikeTheReference) {
    SKIP_WITHOUT_REFERENCES();
    const auto points = blobs(120, 6, 5, 0.9, 77);
    // Inertia is measured on the normalised embeddings, the space the reference centroids are
    // compared in here.
    const auto normalized = KMeansClustering::normalizeEmbeddings(points);
    std::vector<std::pair<std::string, nlohmann::json>> requests;
    // Ten single-start reference runs use seeds 40 to 49, matching the count 10 and start seed 40
    // of the multi-start call below.
    for (std::uint64_t seed = 40; seed < 50; ++seed) {
        requests.emplace_back("kmeans", nlohmann::json{{"points", points}, {"k", 5}, {"seed", seed}, {"maxIter", 100}});
    }
    double best = std::numeric_limits<double>::max();
    std::vector<int> bestLabels;
    for (const auto& run : support::references(requests)) {
        const auto labels = run["labels"].get<std::vector<int>>();
        const auto centroids = run["centroids"].get<Matrix>();
        double inertia = 0;
        for (std::size_t i = 0; i < normalized.size(); ++i) {
            for (std::size_t d = 0; d < normalized[i].size(); ++d) {
                const double difference = normalized[i][d] - centroids[static_cast<std::size_t>(labels[i])][d];
                inertia += difference * difference;
            }
        }
        // Only an improvement of more than 1e-9 replaces the best, so near-equal inertias keep the
        // earlier seed.
        if (inertia < best - 1e-9) {
            best = inertia;
            bestLabels = labels;
        }
    }
    EXPECT_EQ(KMeansClustering::clusterWithCentroidsNInit(points, 5, 100, 10, 40).clusters, bestLabels);
}

// Repeated embeddings make clusters that lose every member (two starts on one vector: the later index
// never wins a tie); those are refilled from the seeded generator, which scikit-learn does otherwise, so
// the reference here is k-means written from its definition. Hundreds of rows cross the block size of
// the assignment pass.
TEST(OfflineKMeans, EmptiedClustersAreRefilledFromTheSeededGeneratorLikeTheReference) {
    SKIP_WITHOUT_REFERENCES();
    struct Case {
        Matrix points;
        int k;
        std::uint64_t seed;
    };
    std::vector<Case> cases;
    // Two layouts: 6 distinct vectors × 5 copies = 30 rows with k = 4, and 10 × 30 = 300 rows with
    // k = 6. Since blobs gets as many centres as points, each distinct vector comes from its own
    // centre.
    for (const auto& [distinct, copies, dimension, k] : {std::tuple{6u, 5u, 5u, 4}, std::tuple{10u, 30u, 6u, 6}}) {
        const auto vectors = blobs(distinct, dimension, distinct, 1.0, distinct);
        Matrix points;
        for (std::size_t copy = 0; copy < copies; ++copy) points.insert(points.end(), vectors.begin(), vectors.end());
        // Shuffling with a generator seeded by the dimension mixes the copies in a fixed order, so
        // duplicates are not next to each other.
        std::shuffle(points.begin(), points.end(), std::mt19937(dimension));
        // Twelve seeds per layout give 24 cases in all.
        for (std::uint64_t seed = 0; seed < 12; ++seed) cases.push_back({points, k, seed});
    }
    std::vector<std::pair<std::string, nlohmann::json>> requests;
    for (const auto& c : cases) {
        // These use the "lloyd" reference, not "kmeans", for the reason given above this test.
        requests.emplace_back("lloyd", nlohmann::json{{"points", c.points}, {"k", c.k}, {"seed", c.seed}, {"maxIter", 100}});
    }
    const auto expected = support::references(requests);
    int refills = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        // Refill counts are summed over every case so the final check can show that at least one
        // case emptied a cluster.
        refills += expected[i]["refills"].get<int>();
        const auto ours = KMeansClustering::clusterWithCentroids(cases[i].points, cases[i].k, 100, cases[i].seed);
        EXPECT_EQ(ours.clusters, expected[i]["labels"].get<std::vector<int>>());
        const auto centroids = expected[i]["centroids"].get<Matrix>();
        ASSERT_EQ(ours.centroids.size(), centroids.size());
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            // The tolerance is 1e-12 here because the reference follows the same definition step
            // by step.
            for (std::size_t d = 0; d < centroids[c].size(); ++d) EXPECT_NEAR(ours.centroids[c][d], centroids[c][d], 1e-12);
        }
    }
    EXPECT_GT(refills, 0) << "no case emptied a cluster";
}

TEST(OfflineKMeans, DegenerateRequestsHaveDefinedResults) {
    const Matrix points{{3, 4}, {0, 2}, {1, 1}};
    const auto asMany = KMeansClustering::clusterWithCentroids(points, 3, 100, 0);
    // With k equal to the point count each point becomes its own cluster in input order.
    EXPECT_EQ(asMany.clusters, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(asMany.centroids, points) << "one cluster per point keeps the caller's vectors";
    // k = 0 still labels every point 0, while k = −2 yields no centroids.
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(points, 0, 100, 0).clusters, (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(KMeansClustering::clusterWithCentroids(points, -2, 100, 0).centroids.empty());
    EXPECT_TRUE(KMeansClustering::clusterWithCentroids({}, 2, 100, 0).clusters.empty());
    // With no iterations allowed, every point gets label 0 and k = 2 centroids are still returned.
    const auto none = KMeansClustering::clusterWithCentroids(points, 2, 0, 0);
    EXPECT_EQ(none.clusters, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(none.centroids.size(), 2u);
    // Identical points: every initial centroid coincides, the first assignment repeats the start.
    const Matrix same(6, std::vector<double>{0.6, 0.8});
    const auto duplicates = KMeansClustering::clusterWithCentroids(same, 3, 100, 5);
    EXPECT_EQ(duplicates.clusters, std::vector<int>(6, 0));
    EXPECT_EQ(duplicates.centroids, Matrix(3, std::vector<double>{0.6, 0.8}));
    const auto blobsOf = blobs(40, 5, 3, 0.5, 4);
    // Leaving out the seed gives the same labels as seed 0.
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(blobsOf, 3, 100).clusters,
              KMeansClustering::clusterWithCentroids(blobsOf, 3, 100, 0).clusters);
    // This pins the generator's first output from state 0, so any change to the generator would
    // show up here first.
    KMeansClustering::SeededRNG rng{0};
    EXPECT_EQ(rng.next(), 1442695040888963407ull);
}

TEST(OfflineSpeakerCountConstraints, ResolveBoundsTheCountsByTheEmbeddings) {
    struct Case {
        int embeddings;
        std::optional<int> exact, min, max;
        SpeakerCountConstraints expected;
    };
    // min 5 above max 3 clamps to 3; exact 7 is capped by 4 embeddings; exact 0 and zero
    // embeddings both give 1; min 2 alone gets max = the 10 embeddings; an exact count of 3
    // overrides min and max.
    const Case cases[] = {
        {10, std::nullopt, 5, 3, {3, 3, 3}},
        {4, 7, std::nullopt, std::nullopt, {4, 4, 4}},
        {4, 0, std::nullopt, std::nullopt, {1, 1, 1}},
        {0, std::nullopt, std::nullopt, std::nullopt, {1, 1, 1}},
        {10, std::nullopt, 2, std::nullopt, {std::nullopt, 2, 10}},
        {10, 3, 1, 9, {3, 3, 3}},
    };
    testsupport::ScopedLogCapture capture;
    for (const auto& c : cases) {
        EXPECT_EQ(SpeakerCountConstraints::resolve(c.embeddings, c.exact, c.min, c.max), c.expected) << c.embeddings;
    }
    // Only the clamping warning is searched for, so other messages under this tag do not affect
    // the result.
    const auto messages = capture->messages("SpeakerCountConstraints");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "minSpeakers (5) > maxSpeakers (3); clamping minSpeakers to 3"),
              messages.end());
}

TEST(OfflineAssignment, TheSquareSolverReachesTheOptimumOfLinearSumAssignment) {
    SKIP_WITHOUT_REFERENCES();
    std::mt19937 generator(11);
    std::vector<std::vector<std::vector<double>>> matrices;
    // n runs from 1 to 12 with costs drawn from 0..3 (many ties) and 0..1000, giving 24 matrices.
    for (int n = 1; n <= 12; ++n) {
        for (int range : {3, 1000}) {  // few distinct costs (many ties) and many
            std::uniform_int_distribution<int> cost(0, range);
            std::vector<std::vector<double>> matrix(static_cast<std::size_t>(n));
            for (auto& row : matrix) {
                for (int j = 0; j < n; ++j) row.push_back(cost(generator));
            }
            matrices.push_back(matrix);
        }
    }
    std::vector<std::pair<std::string, nlohmann::json>> requests;
    for (const auto& matrix : matrices) requests.emplace_back("lsa", nlohmann::json{{"matrix", matrix}});
    const auto expected = support::references(requests);
    // Only totals are compared, because with ties several permutations can be optimal and the two
    // solvers may choose different ones.
    for (std::size_t m = 0; m < matrices.size(); ++m) {
        const auto& matrix = matrices[m];
        const int n = static_cast<int>(matrix.size());
        std::vector<std::int64_t> flat;
        for (const auto& row : matrix) {
            // The costs are whole numbers held as doubles, so the conversion to int64 is exact and
            // the totals can be compared with EXPECT_EQ.
            for (double value : row) flat.push_back(static_cast<std::int64_t>(value));
        }
        const auto solved = HungarianAssignment::solve(flat, n);
        // n distinct column indices for n rows prove the result is a permutation.
        ASSERT_EQ(std::set<int>(solved.begin(), solved.end()).size(), static_cast<std::size_t>(n)) << "a permutation";
        double total = 0;
        for (int i = 0; i < n; ++i) total += matrix[static_cast<std::size_t>(i)][static_cast<std::size_t>(solved[static_cast<std::size_t>(i)])];
        EXPECT_EQ(total, expected[m]["total"].get<double>()) << "n=" << n;
    }
    // A cheaper diagonal gives the identity and a cheaper anti-diagonal gives the swap; with every
    // cost zero the solver returns the identity.
    EXPECT_EQ(HungarianAssignment::solve({1, 2, 2, 1}, 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(HungarianAssignment::solve({2, 1, 1, 2}, 2), (std::vector<int>{1, 0}));
    EXPECT_EQ(HungarianAssignment::solve(std::vector<std::int64_t>(16, 0), 4), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(HungarianAssignment::solve({5}, 1), std::vector<int>{0});
    EXPECT_TRUE(HungarianAssignment::solve({}, 0).empty());
}

TEST(OfflineAssignment, MaximumScoreAssignmentOfRectangularScoresMatchesTheReferenceTotal) {
    SKIP_WITHOUT_REFERENCES();
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> score(-1.0, 1.0);
    std::vector<std::vector<std::vector<double>>> matrices;
    // Wide, tall, square and single-row or single-column shapes; tall matrices leave rows −
    // columns rows without a column.
    for (const auto& [rows, columns] : {std::pair{3, 5}, std::pair{5, 3}, std::pair{7, 7}, std::pair{1, 4}, std::pair{4, 1}}) {
        std::vector<std::vector<double>> scores(static_cast<std::size_t>(rows));
        for (auto& row : scores) {
            for (int j = 0; j < columns; ++j) row.push_back(score(generator));
        }
        matrices.push_back(scores);
    }
    std::vector<std::pair<std::string, nlohmann::json>> requests;
    for (const auto& matrix : matrices) requests.emplace_back("lsa", nlohmann::json{{"matrix", matrix}, {"maximize", true}});
    const auto expected = support::references(requests);
    for (std::size_t m = 0; m < matrices.size(); ++m) {
        const auto& scores = matrices[m];
        const int rows = static_cast<int>(scores.size());
        const int columns = static_cast<int>(scores.front().size());
        const auto chosen = HungarianAssignment::maxScoreAssignment(scores);
        double total = 0;
        std::set<int> used;
        int unassigned = 0;
        for (int i = 0; i < rows; ++i) {
            const int column = chosen[static_cast<std::size_t>(i)];
            // A negative column marks a row that was left unassigned.
            if (column < 0) {
                ++unassigned;
                continue;
            }
            EXPECT_TRUE(used.insert(column).second) << "columns are used once";
            total += scores[static_cast<std::size_t>(i)][static_cast<std::size_t>(column)];
        }
        EXPECT_EQ(unassigned, std::max(rows - columns, 0));
        // The tolerance grows by 1e-5 for each assigned pair, allowing for the conversion of
        // scores to integer costs referred to in the error cases below.
        EXPECT_NEAR(total, expected[m]["total"].get<double>(), 1e-5 * std::min(rows, columns)) << rows << "x" << columns;
    }
    // Row 0 → 0 and row 1 → 1 scores 0.9 + 0.7 = 1.6, which beats 0.1 + 0.8 = 0.9.
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{0.9, 0.1}, {0.8, 0.7}}), (std::vector<int>{0, 1}));
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Since NaN and +∞ rank lowest, the only finite pairing, 0.2 + 0.5, wins and gives {1, 0}.
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{nan, 0.2}, {0.5, inf}}), (std::vector<int>{1, 0}))
        << "non-finite scores rank below every finite one, +∞ included";
    // With zero columns every row is marked −1; an empty score matrix gives an empty result.
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{}, {}}), (std::vector<int>{-1, -1}));
    EXPECT_TRUE(HungarianAssignment::maxScoreAssignment({}).empty());
}

TEST(OfflineAssignment, ConstrainedAssignmentGivesEachWindowsSpeakersDistinctClusters) {
    // Windows 4 and 9 each hold two speakers who both score best on cluster 0.
    const std::vector<std::vector<double>> scores{{0.9, 0.8}, {0.95, 0.3}, {0.2, 0.1}, {0.9, 0.85}, {0.8, 0.1}};
    // In window 4, rows 0 and 1 score 0.8 + 0.95 = 1.75 swapped against 0.9 + 0.3 = 1.2 straight;
    // in window 9, 0.85 + 0.8 = 1.65 against 0.9 + 0.1 = 1.0; row 2 is alone in window 7 and takes
    // cluster 0.
    EXPECT_EQ(ConstrainedClusterAssignment::assign(scores, {4, 4, 7, 9, 9}), (std::vector<int>{1, 0, 0, 1, 0}));
    // Three local speakers, two clusters: the one left over is marked.
    EXPECT_EQ(ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.2, 0.8}, {0.5, 0.4}}, {0, 0, 0}),
              (std::vector<int>{0, 1, -2}));
    EXPECT_TRUE(ConstrainedClusterAssignment::assign({}, {}).empty());
}

// Input outside the solvers' contract is refused with the offline diarizer's own error.
TEST(OfflineAssignment, InputOutsideTheContractThrowsTheOfflineDiarizationError) {
    // Each lambda breaks one precondition: a cost count that is not n², a negative n, ragged rows,
    // a score range of 1e12, and mismatched lengths.
    const std::vector<std::pair<const char*, std::function<void()>>> refused{
        {"3 costs for n = 2", [] { HungarianAssignment::solve({1, 2, 3}, 2); }},
        {"a negative n", [] { HungarianAssignment::solve({}, -1); }},
        {"rows of different lengths", [] { HungarianAssignment::maxScoreAssignment({{0.1, 0.2}, {0.3}}); }},
        {"a score range too wide for integer costs", [] { HungarianAssignment::maxScoreAssignment({{0.0, 1e12}}); }},
        {"scores and chunk indices of different lengths", [] { ConstrainedClusterAssignment::assign({{1.0}}, {}); }},
    };
    for (const auto& [name, call] : refused) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.code(), OfflineDiarizationError::Code::processingFailed) << error.what();
        }
    }
}

// Rho features of `clusters` speakers and a warm start that splits one speaker in two.
struct VBxCase {
    // Rows of points, multiplied by 3 after generation.
    Matrix features;
    // Warm-start labels, one per feature row.
    std::vector<int> labels;
    // One PLDA psi value per feature dimension.
    std::vector<double> psi;
};

VBxCase vbxCase(std::size_t count, std::size_t dimension, std::size_t clusters, double spread, unsigned seed) {
    VBxCase c;
    c.features = blobs(count, dimension, clusters, spread, seed);
    for (auto& row : c.features) {
        for (double& value : row) value *= 3.0;
    }
    // Psi comes from a generator reseeded with the case seed, separate from the one inside blobs,
    // so it is reproducible too.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> psi(0.3, 5.0);
    for (std::size_t d = 0; d < dimension; ++d) c.psi.push_back(psi(generator));
    // The warm start runs k-means with one cluster more than the blobs have, using the case seed.
    const auto warm = KMeansClustering::clusterWithCentroids(c.features, static_cast<int>(clusters) + 1, 100, seed);
    c.labels = warm.clusters;
    return c;
}

struct VBxRun {
    VBxCase c;
    OfflineDiarizerConfig config;
    // Usually equal to c.psi; it differs when our side is expected to fall back to identity.
    std::vector<double> phi;  // what the reference uses
};

void expectVBxEqualReferences(const std::vector<VBxRun>& runs) {
    std::vector<std::pair<std::string, nlohmann::json>> requests;
    for (const auto& run : runs) {
        // Smoothing is fixed at 7 in every request, while our side takes everything else from
        // run.config.
        requests.emplace_back("vbx", nlohmann::json{{"features", run.c.features}, {"labels", run.c.labels}, {"phi", run.phi},
                                                    {"Fa", run.config.clustering.warmStartFa},
                                                    {"Fb", run.config.clustering.warmStartFb},
                                                    {"maxIters", run.config.vbx.maxIterations},
                                                    {"epsilon", run.config.vbx.convergenceTolerance}, {"smoothing", 7.0}});
    }
    const auto expected = support::references(requests);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE("run " + std::to_string(r));
        const auto& run = runs[r];
        // Each run builds its own clusterer from that run's config and psi, matching the request
        // sent for the same index.
        const VBxClustering vbx(run.config, PLDATransform(nullptr, run.c.psi));
        const auto ours = vbx.refine(run.c.features, run.c.labels);
        const auto gamma = expected[r]["gamma"].get<Matrix>();
        const auto pi = expected[r]["pi"].get<std::vector<double>>();
        const auto elbos = expected[r]["elbos"].get<std::vector<double>>();
        ASSERT_EQ(ours.gamma.size(), gamma.size());
        for (std::size_t t = 0; t < gamma.size(); ++t) {
            ASSERT_EQ(ours.gamma[t].size(), gamma[t].size());
            // Responsibilities and weights must agree to 1e-5 absolute; evidence values use 1e-5
            // relative, with a floor of 1e-5 for values smaller than 1.
            for (std::size_t k = 0; k < gamma[t].size(); ++k) EXPECT_NEAR(ours.gamma[t][k], gamma[t][k], 1e-5) << t << "," << k;
        }
        ASSERT_EQ(ours.pi.size(), pi.size());
        for (std::size_t k = 0; k < pi.size(); ++k) EXPECT_NEAR(ours.pi[k], pi[k], 1e-5);
        ASSERT_EQ(ours.elbos.size(), elbos.size());
        for (std::size_t i = 0; i < elbos.size(); ++i) EXPECT_NEAR(ours.elbos[i], elbos[i], 1e-5 * std::max(1.0, std::fabs(elbos[i])));
        // The reference's weight vector length sets the expected cluster count.
        EXPECT_EQ(ours.numClusters, static_cast<int>(pi.size()));
        ASSERT_EQ(ours.hardClusters.size(), 1u);
        for (std::size_t t = 0; t < gamma.size(); ++t) {
            // Hard labels must be the argmax of each reference responsibility row, and max_element
            // takes the first column on a tie.
            EXPECT_EQ(ours.hardClusters[0][t], std::max_element(gamma[t].begin(), gamma[t].end()) - gamma[t].begin());
        }
    }
}

TEST(OfflineVBx, ResponsibilitiesWeightsAndEvidenceEqualTheNumPyReference) {
    SKIP_WITHOUT_REFERENCES();
    std::vector<VBxRun> runs;
    for (const auto& [count, dimension, clusters, spread, seed] :
         {std::tuple{40u, 16u, 3u, 0.3, 21u}, std::tuple{120u, 128u, 4u, 0.5, 22u}, std::tuple{25u, 8u, 1u, 0.4, 23u}}) {
        auto c = vbxCase(count, dimension, clusters, spread, seed);
        runs.push_back({c, OfflineDiarizerConfig{}, c.psi});
    }
    // Other factors, more iterations, a tolerance that is never met.
    OfflineDiarizerConfig other;
    other.clustering.warmStartFa = 0.3;
    other.clustering.warmStartFb = 2.5;
    other.vbx.maxIterations = 35;
    other.vbx.convergenceTolerance = 1e-12;
    const auto c = vbxCase(60, 12, 3, 0.8, 24);
    runs.push_back({c, other, c.psi});
    // A psi of another length than the features: the reference runs with phi = 1.
    auto mismatched = vbxCase(30, 10, 2, 0.3, 31);
    mismatched.psi.assign(4, 2.0);
    runs.push_back({mismatched, OfflineDiarizerConfig{}, std::vector<double>(10, 1.0)});
    // The capture must exist before the runs so it records the fallback warning.
    testsupport::ScopedLogCapture capture;
    expectVBxEqualReferences(runs);
    const auto messages = capture->messages("OfflineVBx");
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "PLDA psi dimension (4) mismatches rho dimension (10); falling back to identity"),
              messages.end());
}

TEST(OfflineVBx, LabelsAreClampedIntoTheClusterCount) {
    auto c = vbxCase(30, 10, 2, 0.3, 31);
    // Labels {0, 5}: two clusters, 5 treated as the last one.
    for (int& label : c.labels) label = label == 0 ? 0 : 5;
    std::vector<int> clamped(c.labels);
    for (int& label : clamped) label = std::min(label, 1);
    const VBxClustering vbx(OfflineDiarizerConfig{}, PLDATransform(nullptr, c.psi));
    const auto output = vbx.refine(c.features, c.labels);
    EXPECT_EQ(output.numClusters, 2);
    // The gamma must match exactly, not just within a tolerance, which shows that label 5 is
    // handled just like label 1.
    EXPECT_EQ(output.gamma, vbx.refine(c.features, clamped).gamma);
}

TEST(OfflineVBx, EdgeCasesOfTheWarmStart) {
    const VBxClustering vbx(OfflineDiarizerConfig{}, PLDATransform(nullptr, std::vector<double>(3, 1.0)));
    // No rows gives zero clusters.
    EXPECT_EQ(vbx.refine({}, {}).numClusters, 0);
    // Rows with no labels form a single cluster with responsibility 1 each.
    const auto unlabelled = vbx.refine({{1, 2, 3}, {3, 2, 1}}, {});
    EXPECT_EQ(unlabelled.numClusters, 1);
    EXPECT_EQ(unlabelled.hardClusters, (std::vector<std::vector<int>>{{0, 0}}));
    EXPECT_EQ(unlabelled.gamma, (Matrix{{1.0}, {1.0}}));
    testsupport::ScopedLogCapture capture;
    // Rows of length zero return an empty gamma and log one message.
    EXPECT_TRUE(vbx.refine({{}, {}}, {0, 1}).gamma.empty());
    EXPECT_EQ(capture->messages("OfflineVBx"), std::vector<std::string>{"VBx received empty feature vectors"});
    // The smoothing of 7 makes a labelled row e⁷ / (e⁷ + 1) for its label before the first iteration;
    // with no iteration budget beyond one the weights still move, but a zero-iteration run keeps it.
    const auto zero = VBxClustering::runVBx({1, 2, 3, 4}, 2, 2, {1, 1}, {1, 0, 0, 1}, 2, 0, 1e-4, 0.07, 0.8, 7.0);
    // The flat gamma is row-major, so entries 0 and 1 are the first row's two responsibilities: e⁷
    // / (e⁷ + 1) ≈ 0.99909 and its complement ≈ 0.00091. No evidence values are recorded.
    EXPECT_NEAR(zero.gamma[0], std::exp(7.0) / (std::exp(7.0) + 1), 1e-12);
    EXPECT_NEAR(zero.gamma[1], 1 / (std::exp(7.0) + 1), 1e-12);
    EXPECT_TRUE(zero.elbos.empty());
}

TEST(OfflineVBx, SpeakerCountConstraintsReclusterIntoTheNearerBound) {
    const auto points = blobs(60, 8, 6, 0.2, 41);
    VBxOutput six;
    six.numClusters = 6;
    // Row t puts all responsibility on cluster t % 6, giving six equally weighted clusters.
    for (std::size_t t = 0; t < points.size(); ++t) {
        std::vector<double> row(6, 0.0);
        row[t % 6] = 1.0;
        six.gamma.push_back(row);
    }
    six.pi.assign(6, 1.0 / 6);
    const SpeakerCountConstraints twoToFour{std::nullopt, 2, 4};
    // Six clusters against a range of 2 to 4: the nearer bound is 4, so the points are reclustered
    // into four.
    const auto adjusted = VBxClustering::applyConstraints(six, points, twoToFour);
    EXPECT_TRUE(adjusted.wasAdjusted);
    EXPECT_EQ(adjusted.originalClusterCount, 6);
    EXPECT_EQ(adjusted.numClusters, 4);
    EXPECT_EQ(adjusted.centroids.size(), 4u);
    // The new hard labels must equal the multi-start k-means at k = 4 with seed 0.
    EXPECT_EQ(adjusted.hardClusters.front(), KMeansClustering::clusterWithCentroidsNInit(points, 4, 100, 10, 0).clusters);
    EXPECT_EQ(adjusted.gamma, six.gamma) << "responsibilities are kept";

    // Three assigned clusters but only one weight above 1e-7: checked against the active count.
    VBxOutput oneActive = six;
    // Columns 3–5 are folded into 0–2, so three columns hold responsibility while the last three
    // are zero.
    for (auto& row : oneActive.gamma) row = {row[0] + row[3], row[1] + row[4], row[2] + row[5], 0, 0, 0};
    // 1e-7 does not exceed the 1e-7 cut, so only the weight 1.0 counts as active.
    oneActive.pi = {1.0, 1e-7, 1e-8, 0, 0, 0};
    const auto raised = VBxClustering::applyConstraints(oneActive, points, twoToFour);
    // One active cluster is below the minimum of 2, so the count is raised to 2, and the original
    // count reports the active count, 1.
    EXPECT_EQ(raised.numClusters, 2);
    EXPECT_EQ(raised.originalClusterCount, 1);
    // No constraints, or a range 2 to 6 that already contains six, leave the output unadjusted.
    EXPECT_FALSE(VBxClustering::applyConstraints(six, points, std::nullopt).wasAdjusted);
    EXPECT_FALSE(VBxClustering::applyConstraints(six, points, SpeakerCountConstraints{std::nullopt, 2, 6}).wasAdjusted);
}

}  // namespace offline_clustering_reference_tests

#undef SKIP_WITHOUT_REFERENCES
