#include "Murmel/TTS/Shared/FiniteValues.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <cmath>

namespace murmel {

namespace {

std::string finiteValuesAt(std::span<const float> values, std::size_t at, const char* unit) {
    return shortestFloatDecimal(values[at]) + " at " + std::to_string(at) + " of " + std::to_string(values.size()) + " " + unit;
}

}  // namespace

std::optional<std::size_t> FiniteValues::firstNonFinite(std::span<const float> values) {
    // Blocks without a branch per value (audio is checked whole on every call): value × 0 is 0 for a
    // finite value and NaN otherwise, so a block's sum of them is NaN exactly when the block holds a value
    // that is not finite; the search then goes on value by value from that block.
    constexpr std::size_t block = 64;
    std::size_t start = 0;
    for (; start + block <= values.size(); start += block) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < block; ++k) sum += values[start + k] * 0.0f;
        if (sum != 0.0f) break;
    }
    for (std::size_t k = start; k < values.size(); ++k) {
        if (!std::isfinite(values[k])) return k;
    }
    return std::nullopt;
}

std::optional<std::string> FiniteValues::valuesFault(std::span<const float> values, const char* unit) {
    if (const auto at = firstNonFinite(values)) return "holds " + finiteValuesAt(values, *at, unit);
    return std::nullopt;
}

std::optional<std::string> FiniteValues::tableFault(std::span<const float> values, const char* unit) {
    if (values.empty()) return std::string("is empty");
    return valuesFault(values, unit);
}

std::optional<std::string> FiniteValues::audioFault(std::span<const float> samples) {
    if (const auto at = firstNonFinite(samples)) return "returned a non-finite sample (" + finiteValuesAt(samples, *at, "samples") + ")";
    return std::nullopt;
}

}  // namespace murmel
