// The roman list markers found by hand against the regular expressions they stand for, run by ICU: random
// texts of numerals, brackets, marks, line ends and white space of every kind, and letters and digits of
// other scripts around them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Murmel/TTS/Text/RomanListMarkers.hpp"
#include "Platform/Text/RegularExpression.hpp"

namespace roman_list_markers_tests {

using platform::RegularExpression;

std::string describe(const std::vector<RegularExpression::Match>& matches) {
    std::string out;
    for (const auto& m : matches) {
        out += "[";
        for (const auto& g : m.groups)
            out += std::to_string(g.begin) + "-" + std::to_string(g.end) + (g.matched ? "" : "?") + " ";
        out += "]";
    }
    return out;
}

TEST(RomanListMarkers, FindWhatTheirRegularExpressionsFind) {
    const RegularExpression parenthesized(R"((?<!\p{L})\(([ivx]{1,7}|[IVX]{1,7})\)(?![\p{L}0-9]))");
    const RegularExpression enumerators(R"((^[ \t]*|[;:,.]\s)([ivx]{1,7}|[IVX]{1,7})(\)(?![\p{L}0-9])|\.(?=\s)))",
                                        RegularExpression::Options{false, true});
    const char* const pieces[] = {
        "(", ")", "i", "v", "x", "I", "V", "X", "ii", "iv", "viii", "xxxviii", "iiiiiii", "iiiiiiii", "iV", ".", ";",
        ":", ",", " ", " ", "  ", "\t", "\n", "\r", "\r\n", "\v", "\f", "\u0085", "\u2028", "\u2029", "\u00a0",
        "\u3000", "\u200b", "\u180e", "a", "Z", "\u00e9", "\u0436", "\u4e2d", "\u01c5", "\u02b0", "\U0001d49c",
        "\u2160", "5", "0", "\u0663", "\u00b2", "-", "'", "\U0001f600", "\u0301", "i)", "(iv)", "; ii.", "\nIII) "};
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(random() % 24);
        for (int k = 0; k < count; ++k) text += pieces[random() % std::size(pieces)];
        ASSERT_EQ(describe(murmel::roman_markers::parenthesized(text)), describe(parenthesized.matches(text))) << text;
        ASSERT_EQ(describe(murmel::roman_markers::enumerators(text)), describe(enumerators.matches(text))) << text;
    }
}

}  // namespace roman_list_markers_tests
