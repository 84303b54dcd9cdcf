#pragma once
// Bottom-up clustering of speaker embeddings by centroid linkage: the embeddings are scaled to unit
// length, merged pair by pair (the distance of two clusters is the Euclidean distance of their
// centroids), and the merge tree is cut top-down at a distance threshold.
#include "Murmel/Shared/AppLogger.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace murmel {

// The merge tree of n points of `dim` coordinates (row-major in `data`) by centroid linkage, written to
// `out` as n − 1 rows of (smaller node id, larger node id, merge distance, member count) in merge
// order; node n + s is the cluster made at step s. Needs no n × n matrix: memory is linear in n·dim.
// Status: 0 success (also for n = 0 and n = 1, where nothing is written); 1 data or out missing, or
// dim = 0; 2 n or dim of 2^31 or more, or a centroid table that does not fit in memory sizes;
// 3 out_len below 4(n − 1); 4 memory exhausted; 5 a distance came out NaN (a NaN or infinite
// coordinate); 255 any other failure. `out` is untouched unless the status is 0.
int fastcluster_compute_centroid_linkage(const double* data, std::uint64_t n, std::uint64_t dim, double* out,
                                         std::uint64_t out_len);

class AHCClustering {
public:
    // Merge heights this close to 0 are rounding noise of identical directions, and cut as 0.
    static constexpr double zeroHeight = 1e-12;

    explicit AHCClustering(AppLogger logger = AppLogger("OfflineAHC")) : logger_(std::move(logger)) {}

    // One label per row (rows as long as the first), numbered 0, 1, … by first appearance. The threshold
    // is clamped into [0, 2] (NaN becomes 0) with a warning. A failing linkage is logged and answered with
    // one cluster per row. Never throws.
    std::vector<int> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const;

    // The labels of a tree written by the linkage routine, cut top-down: the first cluster on each path
    // from the root whose height is ≤ the threshold becomes one output cluster. Heights within
    // `zeroHeight` of 0 count as 0.
    static std::vector<int> assignmentsFromDendrogram(const std::vector<double>& dendrogram, std::size_t count,
                                                      double distanceThreshold);

private:
    double clampDistanceThreshold(double threshold) const;

    AppLogger logger_;
};

}  // namespace murmel
