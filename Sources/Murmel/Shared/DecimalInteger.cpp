/*
 * Parses strict signed decimal text into a 64-bit integer, refusing empty digits, any other
 * character and values out of range.
 */
#include "Murmel/Shared/DecimalInteger.hpp"

#include <charconv>
#include <string>

namespace murmel {

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        // Refuses anything after the sign that is not a digit, such as "-+5" or "5 ".
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign so that the most negative value fits.
    std::string signedDigits = negative ? "-" : "";
    signedDigits += digits;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // Too large a magnitude gives result_out_of_range: 9223372036854775808 without a minus is
    // refused.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

}  // namespace murmel
