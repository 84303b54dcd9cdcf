/*
 * Keeps one table row per PocketTtsLanguage, holding its raw string and transformer layer count,
 * and answers every lookup from it. rawValue and transformerLayers look up by enum position, and
 * fromRawValue by linear search. allCases lists the languages in row order, and repoSubdirectory
 * and defaultTemperature single out the English packs.
 */
#include "Murmel/TTS/PocketTts/PocketTtsLanguage.hpp"

namespace murmel::PocketTtsLanguages {

namespace {

struct PocketTtsLanguageRow {
    PocketTtsLanguage language;
    const char* raw;
    int layers;
};

constexpr std::array<PocketTtsLanguageRow, 11> pocketTtsLanguageRows = {{
    {PocketTtsLanguage::english, "english", 6},
    {PocketTtsLanguage::english2026Apr, "english_2026-04", 6},
    {PocketTtsLanguage::french24L, "french_24l", 24},
    {PocketTtsLanguage::german, "german", 6},
    {PocketTtsLanguage::german24L, "german_24l", 24},
    {PocketTtsLanguage::italian, "italian", 6},
    {PocketTtsLanguage::italian24L, "italian_24l", 24},
    {PocketTtsLanguage::portuguese, "portuguese", 6},
    {PocketTtsLanguage::portuguese24L, "portuguese_24l", 24},
    {PocketTtsLanguage::spanish, "spanish", 6},
    {PocketTtsLanguage::spanish24L, "spanish_24l", 24},
}};

const PocketTtsLanguageRow& pocketTtsLanguageRow(PocketTtsLanguage language) {
    // Indexes by the enum's underlying value, so the rows must stay in the enum's declaration
    // order; a row placed elsewhere would hand back another language's data.
    return pocketTtsLanguageRows[static_cast<std::size_t>(language)];
}

}  // namespace

const std::array<PocketTtsLanguage, 11>& allCases() {
    static const std::array<PocketTtsLanguage, 11> cases = [] {
        // Built once, in table order.
        std::array<PocketTtsLanguage, 11> all{};
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = pocketTtsLanguageRows[i].language;
        return all;
    }();
    return cases;
}

std::string rawValue(PocketTtsLanguage language) { return pocketTtsLanguageRow(language).raw; }

std::optional<PocketTtsLanguage> fromRawValue(std::string_view raw) {
    // Exact, case-sensitive match: "german_24l" gives german24L, while "German" gives nullopt.
    for (const auto& row : pocketTtsLanguageRows) {
        if (raw == row.raw) return row.language;
    }
    return std::nullopt;
}

std::string repoSubdirectory(PocketTtsLanguage language) {
    // The current English pack took over the old name's place in the model list but not its folder.
    switch (language) {
        case PocketTtsLanguage::english: return "v2.1/english_2026-10";
        case PocketTtsLanguage::english2026Apr: return "v2.1/english";
        // Every other language uses its raw value, so german24L lives under german_24l.
        default: return "v2.1/" + rawValue(language);
    }
}

// Only english gets 0.3; english2026Apr and all others get 0.7.
float defaultTemperature(PocketTtsLanguage language) { return language == PocketTtsLanguage::english ? 0.3f : 0.7f; }

// 6 for the base packs, 24 for the _24l ones.
int transformerLayers(PocketTtsLanguage language) { return pocketTtsLanguageRow(language).layers; }

}  // namespace murmel::PocketTtsLanguages
