/*
 * Reads common and mixed fractions. parse joins spaces around the slash and takes text before the
 * first remaining space as a whole number, and only there may 1/2 be said "a half". parse_simple
 * reads one numerator and denominator, with denominator 1 said "over one", 2 to 4 said by name,
 * and others said as ordinals.
 */
#include "tn/en/Fraction.hpp"

#include "text/Unicode.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Ordinal.hpp"

namespace tp::tn::en::fraction {

std::optional<std::string> parse_simple(std::string_view text, bool allowAHalf) {
    size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // The numerator is everything before the first slash, so "1/2/3" fails when its denominator
    // "2/3" is read.
    auto num = readI64(text::trim(text.substr(0, slash)));
    if (!num) return std::nullopt;
    std::string_view denText = text::trim(text.substr(slash + 1));
    if (denText.size() > 2) {
        // An ordinal ending on the denominator (3/4th) is dropped when the rest is plain digits.
        std::string ending = lowerAscii(denText.substr(denText.size() - 2));
        bool ascii = static_cast<unsigned char>(ending[0]) < 0x80 && static_cast<unsigned char>(ending[1]) < 0x80;
        if (ascii && (ending == "nd" || ending == "rd" || ending == "st" || ending == "th") &&
            allDigits(denText.substr(0, denText.size() - 2))) {
            // "3/4th" becomes "3/4", while "3/th" keeps its ending because nothing is left to be
            // digits.
            denText.remove_suffix(2);
        }
    }
    auto den = readI64(denText);
    if (!den) return std::nullopt;
    std::string words = number_to_words(*num);
    // A denominator of 1 is said as a plain count, e.g. "3/1" gives "three over one".
    if (*den == 1) return words + " over one";
    if (*num == 1 && allowAHalf && *den == 2) return std::string("a half");
    if (*den >= 2 && *den <= 4) {
        static constexpr std::string_view singular[] = {"half", "third", "quarter"};
        static constexpr std::string_view plural[] = {"halves", "thirds", "quarters"};
        // The denominator is known to be 2 to 4 here, so the index is 0 to 2.
        auto i = static_cast<size_t>(*den - 2);
        append_word(words, *num == 1 ? singular[i] : plural[i]);
        return words;
    }
    std::string ordinal = ordinal::number_to_ordinal_words(*den);
    // Any numerator other than exactly 1 makes the ordinal plural, e.g. "3/5" reads as three with
    // the plural of fifth.
    if (*num != 1) ordinal += 's';
    append_word(words, ordinal);
    return words;
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = text::trim(text);
    if (t.find('/') == std::string_view::npos) return std::nullopt;
    // One space on each side of the slash is removed, so "2 1 / 2" becomes "2 1/2" and its first
    // space then separates the whole number.
    std::string joined = text::replaceAll(text::replaceAll(t, " /", "/"), "/ ", "/");
    size_t space = joined.find(' ');
    if (space == std::string::npos) return parse_simple(joined, false);
    std::string_view view(joined);
    auto whole = readI64(text::trim(view.substr(0, space)));
    if (!whole) return std::nullopt;
    auto simple = parse_simple(text::trim(view.substr(space + 1)), true);
    if (!simple) return std::nullopt;
    // "2 1/2" gives the whole part, "and", then "a half".
    return number_to_words(*whole) + " and " + *simple;
}

}  // namespace tp::tn::en::fraction
