/*
 * Maps each Language to its two-letter code by position: the code table is in the same order as
 * the enum, so an enumerator's integer value indexes the table, and an index found in the table
 * casts back to the enumerator. script puts five languages in Cyrillic, Greek in Greek, and every
 * other language in Latin.
 */
#include "Murmel/ASR/Language.hpp"

namespace murmel {
namespace {

// This order must match the enum's declaration order. Both rawValue and languageFromRawValue rely
// on that position.
constexpr std::array<std::string_view, 28> languageCodes{"en", "es", "fr", "de", "it", "pt", "ro", "nl", "da", "sv",
                                                 "fi", "hu", "et", "lv", "lt", "mt", "pl", "cs", "sk", "sl",
                                                 "hr", "bs", "ru", "uk", "be", "bg", "sr", "el"};

}  // namespace

const std::array<Language, 28>& allLanguages() {
    // Built once, on the first call. Static local initialisation makes concurrent first calls wait
    // for it.
    static const std::array<Language, 28> languages = [] {
        std::array<Language, 28> all{};
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<Language>(i);
        return all;
    }();
    return languages;
}

std::string_view rawValue(Language language) { return languageCodes[static_cast<std::size_t>(language)]; }

std::optional<Language> languageFromRawValue(std::string_view code) {
    for (std::size_t i = 0; i < languageCodes.size(); ++i) {
        // This is an exact, case-sensitive comparison, so "EN" or "en-US" finds nothing.
        if (languageCodes[i] == code) return static_cast<Language>(i);
    }
    return std::nullopt;
}

Script script(Language language) {
    switch (language) {
        case Language::russian:
        case Language::ukrainian:
        case Language::belarusian:
        case Language::bulgarian:
        case Language::serbian: return Script::cyrillic;
        case Language::greek: return Script::greek;
        default: return Script::latin;
    }
}

}  // namespace murmel
