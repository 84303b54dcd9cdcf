#pragma once
// A thin bridge from a language code to the grammar-based written-to-spoken normaliser of the
// text-normalisation library, for its seven languages.
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

class TextNormalizer;

class NemoTextNormalizer {
public:
    enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

    // "en", "zh", "ja", "fr", "es", "de", "hi".
    static std::string_view rawValue(Language language);
    // Exact match of a raw value; anything else ("EN", "eng") gives none.
    static std::optional<Language> fromRawValue(std::string_view raw);
    static constexpr bool isAvailable = true;

    // The library's text for `text` (changed or not), or `text` itself when the library gives nothing.
    static std::string normalize(const std::string& text, Language language);
    static std::string normalize(const std::string& text, Language language, const TextNormalizer& grammar);
};

}  // namespace murmel
