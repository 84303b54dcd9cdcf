/*
 * Reads a spoken decimal number into digits. It handles a plain point decimal ("one point five"
 * gives "1.5"), and a number before a scale word, which keeps the scale as a word ("one point five
 * million" gives "1.5 million"). parse first checks the last word and the presence of "point",
 * then tries the scale endings. If none gives a result, it hands the whole lower-cased span to
 * parse_point_decimal.
 */
#include "itn/en/Decimal.hpp"

#include "itn/en/Rules.hpp"
#include "itn/en/SpokenText.hpp"
#include "text/Unicode.hpp"

namespace tp::itn::en::decimal {

std::optional<std::string> parse_point_decimal(std::string_view text) {
    bool negative = false;
    // For "minus one point five", the sign is removed here, the whole part "one" becomes "1", the
    // fraction "five" becomes "5", and the result is "-1.5".
    if (text.size() >= 6 && text.starts_with("minus ")) {
        negative = true;
        text.remove_prefix(6);
    } else if (text.size() >= 9 && text.starts_with("negative ")) {
        negative = true;
        text.remove_prefix(9);
    }
    std::string whole;
    std::string_view fraction;
    // A leading "point" leaves the whole part empty, so "point five" gives ".5".
    if (text.size() >= 6 && text.starts_with("point ")) {
        fraction = text.substr(6);
    } else if (size_t at = text.find(" point "); at != std::string_view::npos) {
        auto n = spoken::read(text.substr(0, at));
        if (!n) return std::nullopt;
        whole = spoken::digits(*n);
        fraction = text.substr(at + 7);
    } else {
        return std::nullopt;
    }
    std::string digits;
    // Each word after the point is a digit word, or else a number whose digits are appended:
    // "point two five" gives "25", and "point twenty" gives "20".
    for (std::string_view w : text::splitWords(fraction)) {
        if (auto d = spoken::digitWord(w)) {
            digits += *d;
        } else if (auto n = spoken::read(w)) {
            digits += spoken::digits(*n);
        } else {
            return std::nullopt;
        }
    }
    // A point with no words after it ("one point") is no decimal.
    if (digits.empty()) return std::nullopt;
    return (negative ? "-" : "") + whole + "." + digits;
}

std::optional<std::string> parse(std::string_view input) {
    // Every reading holds "point" or ends in a scale word.
    std::string last = text::lower(spoken::lastWord(input));
    if (!std::string_view(last).ends_with("illion") && !std::string_view(last).ends_with("thousand") &&
        !spoken::holds(input, "point")) {
        return std::nullopt;
    }
    spoken::Span span(input);
    std::string_view l = span.lower;
    struct Scale {
        std::string_view word;
        size_t minimum;
    };
    static constexpr Scale scales[] = {{"trillion", 8}, {"billion", 7}, {"million", 7}, {"thousand", 8}};
    for (const Scale& s : scales) {
        if (l.size() < s.minimum || !l.ends_with(s.word)) continue;
        std::string_view n = text::trim(l.substr(0, l.size() - s.word.size()));
        // span.tail keeps the scale word as it was spoken, including its letter case.
        std::string scale = span.tail(s.word.size());
        // The number before the scale may be a point decimal or a plain cardinal: "two billion"
        // gives "2 billion".
        if (n.find(" point ") != std::string_view::npos || n.starts_with("point ")) {
            if (auto d = parse_point_decimal(n)) return *d + " " + scale;
        } else if (auto v = spoken::read(n)) {
            return spoken::digits(*v) + " " + scale;
        }
        // The first scale that ends the span decides; if its number cannot be read, only the plain
        // point reading of the whole span is left.
        break;
    }
    return parse_point_decimal(l);
}

}  // namespace tp::itn::en::decimal
