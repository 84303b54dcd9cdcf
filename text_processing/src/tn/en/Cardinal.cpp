// Plain written integers (1,234; -5; 0123 digit by digit).
#include "text/Unicode.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Rules.hpp"

namespace tp::tn::en::cardinal {

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = text::trim(text);
    if (t.empty()) return std::nullopt;
    bool negative = t[0] == '-';
    std::string_view body = t.substr(negative ? 1 : 0);
    bool comma = false;
    bool digit = false;
    for (char c : body) {
        if (c == ',') {
            comma = true;
        } else if (isDigit(c)) {
            digit = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    if (!negative && !comma && body.size() >= 2 && (body[0] == '0' || body.size() >= 5)) return spell_digits(body);
    auto value = readU128(without(body, ','));
    if (!value) return std::nullopt;
    // Beyond the scale words (2 × 10^21 and more) number_to_words_and says the digits one by one.
    std::string words = number_to_words_and(*value);
    return negative ? "minus " + words : words;
}

}  // namespace tp::tn::en::cardinal
