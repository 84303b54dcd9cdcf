/*
 * Counts the clusters of a VBx result in two ways: by mixture weights above a small threshold, and
 * by the distinct clusters that win some embedding's responsibility row.
 */
#include "Murmel/Diarizer/Offline/VBxOutput.hpp"

#include <set>

namespace murmel {

int VBxOutput::activeClusterCount() const {
    if (pi.empty()) return numClusters;
    int count = 0;
    for (double weight : pi) count += weight > activeClusterEpsilon ? 1 : 0;
    return count;
}

int VBxOutput::assignedClusterCount() const {
    std::set<std::size_t> picked;
    for (const auto& row : gamma) {
        if (row.empty()) continue;
        std::size_t best = 0;
        for (std::size_t k = 1; k < row.size(); ++k) {
            if (row[k] > row[best]) best = k;
        }
        picked.insert(best);
    }
    // Example: rows {0.2, 0.8}, {0.9, 0.1} and {0.3, 0.7} pick clusters 1, 0 and 1, so the count
    // is 2.
    return picked.empty() ? activeClusterCount() : static_cast<int>(picked.size());
}

}  // namespace murmel
