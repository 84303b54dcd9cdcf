/*
 * Turns encoder rows into token embeddings by integrate-and-fire. Alphas are summed frame by
 * frame, and while the sum stays under cifThreshold each row is added to the accumulator, weighted
 * by its alpha. When a frame brings the sum to the threshold, the share of its alpha that fills it
 * closes the current embedding, and the leftover starts the next one.
 */
#include "Murmel/ASR/Paraformer/ParaformerCif.hpp"

#include "Murmel/ASR/Paraformer/ParaformerConfig.hpp"
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace murmel {

ParaformerCif::Result ParaformerCif::integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                                    std::span<const float> alphas) {
    const std::size_t frames = encRows.size();
    // Surplus alphas are allowed; only too few are refused.
    if (alphas.size() < frames) {
        throw platform::InvalidArgument("Integrate and fire: " + std::to_string(alphas.size()) + " alphas for " +
                                    std::to_string(frames) + " rows");
    }
    const std::size_t width = frames == 0 ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows.front().size();
    for (const auto& row : encRows) {
        if (row.size() != width) throw platform::InvalidArgument("Integrate and fire: rows of unequal width");
    }
    Result result;
    std::vector<float> accumulator(width, 0.0f);
    float integrated = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float alpha = alphas[i];
        const auto& row = encRows[i];
        integrated += alpha;
        if (integrated < ParaformerConfig::cifThreshold) {
            for (std::size_t d = 0; d < width; ++d) accumulator[d] += alpha * row[d];
            continue;
        }
        // For example, with integrated at 0.7 and an alpha of 0.5, the sum is 1.2, so remainder is
        // 0.2 and used is 0.3. The embedding gets 0.3 × row, and the next one starts at 0.2 × row.
        const float remainder = integrated - ParaformerConfig::cifThreshold;
        const float used = alpha - remainder;
        for (std::size_t d = 0; d < width; ++d) accumulator[d] += used * row[d];
        result.embeds.push_back(accumulator);
        result.fireFrames.push_back(static_cast<std::int64_t>(i));
        for (std::size_t d = 0; d < width; ++d) accumulator[d] = remainder * row[d];
        integrated = remainder;
    }
    // The leftover plus 0.45 fires once more if it reaches 1, so a leftover of 0.55 or more yields
    // a final embedding marked with the row count.
    integrated += ParaformerConfig::cifTailThreshold;
    if (integrated >= ParaformerConfig::cifThreshold) {
        result.embeds.push_back(accumulator);
        result.fireFrames.push_back(static_cast<std::int64_t>(frames));
    }
    return result;
}

}  // namespace murmel
