#pragma once
// The language hint of the batch recogniser: 28 languages, each written in one script. The decoder
// keeps tokens in the hinted language's script.
#include <array>
#include <optional>
#include <string_view>

namespace murmel {

enum class Script { latin, cyrillic, greek };

enum class Language {
    english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish, finnish,
    hungarian, estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian, croatian, bosnian,
    russian, ukrainian, belarusian, bulgarian, serbian, greek,
};

// Every language, in declaration order.
const std::array<Language, 28>& allLanguages();
// The two-letter lower-case code ("en", "ru", "el", ...).
std::string_view rawValue(Language language);
// The language of exactly one of the 28 codes; nothing for anything else ("EN", "auto", "en-US").
std::optional<Language> languageFromRawValue(std::string_view code);
// Latin, Cyrillic (ru, uk, be, bg, sr) or Greek (el).
Script script(Language language);

}  // namespace murmel
