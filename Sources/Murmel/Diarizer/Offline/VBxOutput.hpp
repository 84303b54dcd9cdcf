#pragma once
// The result of VBx refinement and of the speaker-count adjustment.
#include <optional>
#include <vector>

namespace murmel {

struct VBxOutput {
    static constexpr double activeClusterEpsilon = 1e-7;

    std::vector<std::vector<double>> gamma;     // per training embedding, its responsibility for every cluster
    std::vector<double> pi;                     // mixture weight of every cluster
    std::vector<std::vector<int>> hardClusters;  // one list: the label of every training embedding
    std::vector<std::vector<double>> centroids;  // set by the speaker-count adjustment; empty from VBx
    int numClusters = 0;
    std::vector<double> elbos;                   // the evidence lower bound after each iteration
    bool wasAdjusted = false;                    // the count was forced into the speaker-count bounds
    std::optional<int> originalClusterCount{};   // the count before that adjustment

    // Weights strictly above activeClusterEpsilon; numClusters when there are no weights.
    int activeClusterCount() const;
    // Distinct row-wise argmax indices of gamma (first index wins ties); activeClusterCount() when no
    // row has an entry.
    int assignedClusterCount() const;
};

}  // namespace murmel
