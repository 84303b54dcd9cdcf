#pragma once
// The PocketTts language packs that can be downloaded and loaded.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

enum class PocketTtsLanguage {
    english,
    english2026Apr,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

namespace PocketTtsLanguages {

// Every pack, in declaration order.
const std::array<PocketTtsLanguage, 11>& allCases();
// "english", "english_2026-04", "french_24l", ...
std::string rawValue(PocketTtsLanguage language);
// The pack of an exact (case-sensitive) raw value; nothing for any other text.
std::optional<PocketTtsLanguage> fromRawValue(std::string_view raw);
// The pack's folder in the model repository: "v2.1/" + raw value, except english ("v2.1/english_2026-10")
// and english2026Apr ("v2.1/english").
std::string repoSubdirectory(PocketTtsLanguage language);
// 0.3 for english, 0.7 for every other pack.
float defaultTemperature(PocketTtsLanguage language);
// Flow-LM transformer layers: 24 for the "_24l" packs, 6 for the others.
int transformerLayers(PocketTtsLanguage language);

}  // namespace PocketTtsLanguages

}  // namespace murmel
