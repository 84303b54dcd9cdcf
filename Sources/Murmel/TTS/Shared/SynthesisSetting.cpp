/*
 * Both whyNot overloads turn the value into a double plus its own text form, then share one check.
 * That check tries the lower bound, then the upper bound, then finiteness, and returns the first
 * message that applies.
 */
#include "Murmel/TTS/Shared/SynthesisSetting.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <cmath>

namespace murmel {

namespace {

// A bound as the reason shows it: whole numbers without a fraction ("> 0", "< 1"), others shortest.
std::string synthesisSettingBound(double bound) {
    // Integral bounds print without a fraction, so 1.0 gives "1". The 9e15 limit lies below 2^53,
    // keeping the cast exact and in range. Infinite or NaN bounds fall through to shortestDecimal.
    if (bound == std::trunc(bound) && std::abs(bound) < 9.0e15) return std::to_string(static_cast<long long>(bound));
    return shortestDecimal(bound);
}

std::optional<std::string> synthesisSettingWhyNot(double value, const std::string& valueText, const SynthesisSetting::Range& range) {
    if (range.lowest) {
        // A NaN compares false against any bound, so it fails at the first bound present. For
        // example, -inf against positive() fails here.
        const bool fits = range.lowestIncluded ? value >= *range.lowest : value > *range.lowest;
        if (!fits) {
            return std::string("must be ") + (range.lowestIncluded ? ">= " : "> ") + synthesisSettingBound(*range.lowest) +
                   ", got " + valueText;
        }
    }
    if (range.highest) {
        const bool fits = range.highestIncluded ? value <= *range.highest : value < *range.highest;
        if (!fits) {
            return std::string("must be ") + (range.highestIncluded ? "<= " : "< ") + synthesisSettingBound(*range.highest) +
                   ", got " + valueText;
        }
    }
    // Reached only when no bound rejected the value, such as NaN or infinity with finite(), or
    // +inf with only a lower bound.
    if (!std::isfinite(value)) return "must be finite, got " + valueText;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> SynthesisSetting::whyNot(float value, const Range& range) {
    return synthesisSettingWhyNot(static_cast<double>(value), shortestFloatDecimal(value), range);
}

std::optional<std::string> SynthesisSetting::whyNot(std::int64_t value, const Range& range) {
    return synthesisSettingWhyNot(static_cast<double>(value), std::to_string(value), range);
}

}  // namespace murmel
