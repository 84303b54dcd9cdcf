#pragma once
// English text into the spoken form that the synthesis engines' grapheme-to-phoneme front ends expect:
// roman-numeral list markers become number words, then the grammar-based written-to-spoken normaliser of
// the text-normalisation library runs on the whole text, and only when it fails or changes nothing do the
// fallback passes spell clock times, decades, decimals, ordinals, zero-led digit strings, years and plain
// numbers. Stateless, callable from any thread, never throws.
#include <string>
#include <string_view>

namespace murmel {

class TextNormalizer;

class EnglishTextNormalizer {
public:
    // Through the shared text-normalisation library (TextNormalizer::shared()); without the library only
    // the enumerators and the fallback passes apply. UTF-8 in and out; ill-formed bytes read as U+FFFD.
    static std::string normalizeForFrontend(std::string_view text);
    // The same through the given library bridge.
    static std::string normalizeForFrontend(std::string_view text, const TextNormalizer& grammar);

    // The fallback passes alone: a.m./p.m. times, decades, decimals, ordinals, leading zeros, years and
    // cardinals, each left as written where its words would still hold a digit.
    static std::string spellNumericForms(std::string_view text);
    // Roman-numeral list markers ("ii)", "(iv)", "II. Methods") as number words.
    static std::string spellRomanEnumerators(std::string_view text);
};

}  // namespace murmel
