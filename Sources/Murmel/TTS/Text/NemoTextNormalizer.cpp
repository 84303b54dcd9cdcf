/*
 * Looks up each language's two-letter code by position in one table, then passes the text with
 * that code to the library bridge's tnFst, keeping the input when the bridge gives nothing.
 */
#include "Murmel/TTS/Text/NemoTextNormalizer.hpp"

#include <array>

#include "Murmel/ITN/TextNormalizer.hpp"

namespace murmel {

namespace {
// rawValue and fromRawValue index this table by the enumerator's value, so its order must follow
// the order in which Language declares them.
constexpr std::array<std::string_view, 7> kCodes = {"en", "zh", "ja", "fr", "es", "de", "hi"};
}

std::string_view NemoTextNormalizer::rawValue(Language language) { return kCodes[static_cast<std::size_t>(language)]; }

std::optional<NemoTextNormalizer::Language> NemoTextNormalizer::fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < kCodes.size(); ++i)
        if (kCodes[i] == raw) return static_cast<Language>(i);
    return std::nullopt;
}

std::string NemoTextNormalizer::normalize(const std::string& text, Language language) {
    return normalize(text, language, TextNormalizer::shared());
}

std::string NemoTextNormalizer::normalize(const std::string& text, Language language, const TextNormalizer& grammar) {
    return grammar.tnFst(text, std::string(rawValue(language))).value_or(text);
}

}  // namespace murmel
