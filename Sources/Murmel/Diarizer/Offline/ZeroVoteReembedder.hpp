#pragma once
// Finds runs of frames judged to hold one speaker where no cluster received any activation, and picks
// the centroid most similar to a fresh embedding of such a run.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace murmel {

class ZeroVoteReembedder {
public:
    struct Assignment {
        int clusterIndex = 0;              // index into the centroids
        std::vector<double> similarities;  // cosine similarity with every centroid, in order
    };
    using Run = std::pair<std::size_t, std::size_t>;  // [first, end) global frames

    // Maximal runs of frames whose speaker count is exactly 1 and whose activation row is all exactly 0,
    // kept when at least `minDurationSeconds` long; none for a frame duration not above 0.
    static std::vector<Run> detectRuns(const std::vector<int>& speakerCountPerFrame,
                                       const std::vector<std::vector<double>>& activationSums, double frameDuration,
                                       double minDurationSeconds);

    // The centroid of highest cosine similarity (lowest index on ties); nothing for an empty or
    // non-finite embedding, no centroids, a centroid of another length or a degenerate cosine.
    static std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                                const std::vector<std::vector<double>>& centroids);
};

}  // namespace murmel
