// Decimal fractions, and integers or decimals with a scale word or letter (1.5 million, 2.5 K).
#include "text/Unicode.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Rules.hpp"

namespace tp::tn::en::decimal {

// A scale word, or failing that a spaced capital letter, is cut from the end. What is left must be
// a decimal, or a whole number when a scale was found, so a bare integer such as "42" gives
// nothing.
std::optional<std::string> parse(std::string_view text) {
    std::string_view t = text::trim(text);
    if (t.empty()) return std::nullopt;
    // The first word that ends the text is taken. None of these words ends with another, so their
    // order does not change which one matches.
    static constexpr std::string_view kWords[] = {"billion", "million", "trillion", "quadrillion", "quintillion", "thousand"};
    std::string_view suffix;
    std::string_view number = t;
    for (std::string_view w : kWords) {
        // The strict size test keeps a lone scale word from matching. No space is needed before
        // the word, so "5million" reads like "5 million".
        if (t.size() > w.size() && t.ends_with(w)) {
            suffix = w;
            number = trimEnd(t.substr(0, t.size() - w.size()));
            break;
        }
    }
    // A letter scale needs a space before it and must be upper case, so "2.5 K" matches but "2.5K"
    // and "2.5 k" do not.
    if (suffix.empty() && t.size() >= 2 && t[t.size() - 2] == ' ') {
        char last = t.back();
        if (last == 'K' || last == 'M' || last == 'B' || last == 'G' || last == 'T') {
            suffix = t.substr(t.size() - 1);
            number = trimEnd(t.substr(0, t.size() - 1));
        }
    }
    std::string reading;
    if (size_t dot = number.find('.'); dot != std::string_view::npos) {
        // A minus counts only before the point. In "-.5" the point is at 1, so the text is
        // negative with an empty integer part and reads as "minus point" and its digits.
        bool negative = dot > 0 && number[0] == '-';
        std::string_view integer = number.substr(negative ? 1 : 0, dot - (negative ? 1 : 0));
        std::string_view fraction = number.substr(dot + 1);
        if (!allDigits(fraction)) return std::nullopt;
        for (char c : integer) {
            if (!isDigit(c)) return std::nullopt;
        }
        if (integer.empty()) {
            reading = "point " + spell_digits(fraction);
        } else {
            auto v = readI64(integer);
            if (!v) return std::nullopt;
            reading = number_to_words(*v) + " point " + spell_digits(fraction);
        }
        if (negative) reading = "minus " + reading;
    } else if (!suffix.empty()) {
        bool negative = !number.empty() && number[0] == '-';
        std::string_view digits = number.substr(negative ? 1 : 0);
        if (!allDigits(digits)) return std::nullopt;
        auto v = readI64(digits);
        if (!v) return std::nullopt;
        reading = (negative ? "minus " : "") + number_to_words(*v);
    } else {
        return std::nullopt;
    }
    append_word(reading, suffix);
    return reading;
}

}  // namespace tp::tn::en::decimal
