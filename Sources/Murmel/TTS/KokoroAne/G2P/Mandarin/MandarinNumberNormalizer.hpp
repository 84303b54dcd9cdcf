#pragma once
// Writes the Arabic-numeral expressions of Mandarin text in Chinese characters: dates, bare years,
// clock times, four currencies, percentages, fractions, decimals and integers, by a fixed list of
// regular-expression rules applied one after the other. Pure text processing; never fails.
#include <cstdint>
#include <string>
#include <string_view>

namespace murmel {

struct MandarinNumberNormalizer {
    // Joins thousands separators inside numbers (1,000 → 1000), then applies every rule in order.
    static std::string normalize(std::string_view text);
    // The reading of an integer by groups of four digits (万, 亿, 兆); a zero group between two written
    // groups is read as one 零; 10^16 and beyond are read digit by digit.
    static std::string cardinal(std::int64_t n);
    // The reading of digits with at most one decimal point (trailing zeros of the fraction dropped).
    static std::string decimal(std::string_view s);
    // Each digit as its character (any character with a numeric value 0-9), "-" as 负, "." as 点;
    // everything else dropped.
    static std::string digitString(std::string_view s);

    MandarinNumberNormalizer() = delete;
};

}  // namespace murmel
