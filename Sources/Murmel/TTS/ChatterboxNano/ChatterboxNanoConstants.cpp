/*
 * Maps the two output capacities to their names and back, and derives each capacity's flow-token
 * bucket, mel-frame bucket and speech-token budget from the standard numbers in
 * ChatterboxNanoConstants.
 */
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoConstants.hpp"

#include <algorithm>

namespace murmel {

std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) noexcept {
    // Any capacity other than extended is named standard.
    return capacity == ChatterboxNanoOutputCapacity::extended ? "extended" : "standard";
}

std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacity(std::string_view raw) noexcept {
    if (raw == "standard") return ChatterboxNanoOutputCapacity::standard;
    if (raw == "extended") return ChatterboxNanoOutputCapacity::extended;
    return std::nullopt;
}

std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::extended ? 1000 : ChatterboxNanoConstants::flowTokenBucket;
}

std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity capacity) noexcept { return 2 * flowTokenBucket(capacity); }

std::int64_t generationBudget(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokens) noexcept {
    // For example, standard with 120 prompt tokens gives 500 - 120 - 3 = 377; with 600 it would be
    // -103, clamped to 0.
    return std::max<std::int64_t>(flowTokenBucket(capacity) - promptTokens - ChatterboxNanoConstants::silenceTokenCount, 0);
}

}  // namespace murmel
