#pragma once
#include <optional>
#include <vector>

namespace murmel {

// What the joint model chose at one step.
struct TdtJointDecision {
    int tokenId = 0;
    float probability = 0;
    int durationBin = 0;                       // the duration class, mapped to frames by TdtDurationMapping
    std::optional<std::vector<int>> topKIds;   // both top-K lists present (of equal length) or both absent
    std::optional<std::vector<float>> topKLogits;
    bool operator==(const TdtJointDecision&) const = default;
};

}  // namespace murmel
