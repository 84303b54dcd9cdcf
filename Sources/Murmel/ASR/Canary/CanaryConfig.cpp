/*
 * Maps precisions and prompt languages to their text codes and token ids, builds the decoder
 * prompt from two languages and the punctuation flag, and clamps the pause length of the
 * segmentation settings. Languages are looked up by position, so the order of the enum and the
 * order of the table rows are tied.
 */
#include "Murmel/ASR/Canary/CanaryConfig.hpp"

#include "Murmel/Shared/ASRError.hpp"

#include <limits>

namespace murmel {

namespace {

struct CanaryLanguageRow {
    const char* code;
    std::int32_t tokenId;
};

// In the order of CanaryLanguage::Case.
constexpr CanaryLanguageRow canaryLanguageRows[] = {
    {"bg", 46},  {"hr", 58},  {"cs", 59},  {"da", 60},  {"nl", 62},  {"en", 64},  {"et", 66},
    {"fi", 70},  {"fr", 71},  {"de", 78},  {"el", 79},  {"hu", 89},  {"it", 99},  {"lv", 117},
    {"lt", 120}, {"mt", 127}, {"pl", 150}, {"pt", 151}, {"ro", 154}, {"ru", 157}, {"sk", 167},
    {"sl", 168}, {"es", 171}, {"sv", 175}, {"uk", 192},
};

}  // namespace

// A value outside the three cases falls through the switch and reads as "int4".
std::string rawValue(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return "int4";
        case CanaryPrecision::fp16: return "fp16";
        case CanaryPrecision::int8: return "int8";
    }
    return "int4";
}

std::optional<CanaryPrecision> canaryPrecision(const std::string& text) {
    for (const auto precision : allCanaryPrecisions()) {
        if (rawValue(precision) == text) return precision;
    }
    return std::nullopt;
}

const std::array<CanaryPrecision, 3>& allCanaryPrecisions() {
    static const std::array<CanaryPrecision, 3> all = {CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8};
    return all;
}

std::optional<CanaryLanguage> CanaryLanguage::fromRawValue(const std::string& text) {
    for (const auto language : allCases()) {
        if (language.rawValue() == text) return language;
    }
    return std::nullopt;
}

// Built once, on the first call, by counting from 0 up to ukrainian. This relies on the cases
// being numbered 0 to 24 without gaps and on ukrainian staying last; a case added after it would
// be left out.
const std::vector<CanaryLanguage>& CanaryLanguage::allCases() {
    static const std::vector<CanaryLanguage> all = [] {
        std::vector<CanaryLanguage> languages;
        for (int i = 0; i <= static_cast<int>(ukrainian); ++i) languages.emplace_back(static_cast<Case>(i));
        return languages;
    }();
    return all;
}

// value_ indexes canaryLanguageRows directly, so row k must describe case k: english is case 5,
// and row 5 is {"en", 64}.
std::string CanaryLanguage::rawValue() const { return canaryLanguageRows[value_].code; }

std::int32_t CanaryLanguage::tokenId() const { return canaryLanguageRows[value_].tokenId; }

// Equal to makePrompt(english, english, true): english's token id 64 fills both language slots,
// and the flag gives 5.
const std::vector<std::int32_t> CanaryConfig::promptEnTranscribePnc = {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};

std::vector<std::int32_t> CanaryConfig::makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc) {
    const auto from = source.rawValue();
    const auto to = target.rawValue();
    // Two identical languages always pass, so any language can be transcribed; otherwise one side
    // must be English, e.g. de→en passes and de→fr throws.
    if (from != to && from != "en" && to != "en") {
        throw ASRError::processingFailed("canary-1b-v2 only supports translation to or from English; " + from + "\u2192" + to +
                                         " is not a trained task");
    }
    // Only index 4 (source), index 5 (target) and index 6 (5 with pnc, 6 without) vary; the other
    // seven ids are fixed.
    return {16053, 7, 4, 16, source.tokenId(), target.tokenId(), pnc ? 5 : 6, 9, 11, 13};
}

VadSegmentationConfig CanaryConfig::vadSegmentation(double minSilence) {
    // `!(x > 0)` also catches NaN: never a negative or undefined pause.
    const double silence = !(minSilence > 0) ? 0.0 : minSilence;
    return VadSegmentationConfig(0.15, silence, std::numeric_limits<double>::infinity(), 0.1, 0.3f, std::nullopt, 0.15f,
                                 0.098, true);
}

}  // namespace murmel
