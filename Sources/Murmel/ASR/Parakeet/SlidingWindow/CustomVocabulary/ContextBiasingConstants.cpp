/*
 * Reads tuning overrides from environment variables and picks rescorer settings by vocabulary
 * size. Each value is parsed strictly and falls back to a built-in default when it is unset or
 * cannot be parsed. envInt accepts an optional sign followed by decimal digits, envFloat accepts a
 * float that fills the whole string in the C locale, and envBool accepts a fixed set of
 * case-insensitive words.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include "Platform/Environment.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace murmel {
namespace {

// strtof in the "C" locale whatever the process locale is: the value must be the whole string.
std::optional<float> parseWholeFloat(const std::string& text) {
    // Leading white space is refused here because strtof would skip it, and trailing text is
    // refused by the end check below, so " 1.5" and "1.5 " both give nothing.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // The "C" locale object is made once and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const float value = strtof_l(text.c_str(), &end, cLocale);
    if (end == text.c_str() || end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> ContextBiasingConstants::envInt(std::string_view name) {
    const auto value = platform::Environment::get(name);
    if (!value || value->empty()) return std::nullopt;
    std::string_view digits = *value;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Only ASCII digits pass, so "1_000", "0x10" and "7 " give nothing.
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsed with the sign so that the most negative 64-bit value still fits.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), parsed);
    // A value beyond the 64-bit range, such as 99999999999999999999, makes from_chars report an
    // error and gives nothing rather than a clamped value.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return parsed;
}

std::optional<float> ContextBiasingConstants::envFloat(std::string_view name) {
    const auto value = platform::Environment::get(name);
    // An empty value reaches parseWholeFloat, which rejects it.
    if (!value) return std::nullopt;
    return parseWholeFloat(*value);
}

std::optional<bool> ContextBiasingConstants::envBool(std::string_view name) {
    const auto value = platform::Environment::get(name);
    if (!value) return std::nullopt;
    std::string lower = *value;
    // Lower-cased byte by byte, so "TRUE", "On" and "YES" match; anything else, including an empty
    // value, gives nothing.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
    if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
    return std::nullopt;
}

std::int64_t ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
    // An unset or invalid variable gives the default: MURML_CBW_TAPER_EXP=1.5 yields 1.5, while
    // =abc yields 2.0.
    return envInt("MURML_CBW_TAPER_PIVOT").value_or(1);
}
float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
    return envFloat("MURML_CBW_TAPER_EXP").value_or(2.0f);
}
float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
    return envFloat("MURML_SPOTTER_MIN_SIM").value_or(0.0f);
}
float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
    return envFloat("MURML_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}
bool ContextBiasingConstants::defaultSpotterRescueEnabled() {
    return envBool("MURML_SPOTTER_RESCUE").value_or(true);
}

// The thresholds are exclusive, so a termCount equal to largeVocabThreshold takes the smallest
// tier; all tiers share 4.5 and differ only in the first value.
ContextBiasingConstants::VocabSizeConfig ContextBiasingConstants::rescorerConfig(std::int64_t termCount) {
    if (termCount > extraLargeVocabThreshold) return {0.60f, 4.5f};
    if (termCount > largeVocabThreshold) return {0.55f, 4.5f};
    return {0.50f, 4.5f};
}

}  // namespace murmel
