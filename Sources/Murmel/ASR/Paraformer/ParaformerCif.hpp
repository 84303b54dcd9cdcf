#pragma once
// Continuous integrate-and-fire: sums encoder rows weighted by their alphas into one acoustic
// embedding each time the running weight reaches the threshold, and once more for the tail weight.
#include <cstdint>
#include <span>
#include <vector>

namespace murmel {

struct ParaformerCif {
    ParaformerCif() = delete;

    struct Result {
        std::vector<std::vector<float>> embeds;  // one per fire, as wide as the rows
        std::vector<std::int64_t> fireFrames;    // frame of each fire; the row count for the tail's
    };

    // Rows R0 … R(T−1) (equal widths; with none the width is 512) and at least T alphas; alphas beyond
    // T are not read. A frame fires at most once; a remainder of 1 or more fires the next frame.
    // Throws std::invalid_argument for fewer alphas than rows or rows of unequal width.
    static Result integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                 std::span<const float> alphas);
};

}  // namespace murmel
