/*
 * Says ordinals by turning the last cardinal word into its ordinal form. It also reads written
 * ordinals such as "21st", checking the suffix against the number.
 */
#include "tn/en/Ordinal.hpp"

#include "text/Unicode.hpp"
#include "tn/en/NumberWords.hpp"

namespace tp::tn::en::ordinal {

namespace {

struct Pair {
    std::string_view cardinal;
    std::string_view ordinal;
};

// Only the final word is looked up. Any last word missing here, such as "zero" or "quadrillion",
// takes a plain "th".
constexpr Pair kOrdinals[] = {
    {"one", "first"},          {"two", "second"},         {"three", "third"},          {"four", "fourth"},
    {"five", "fifth"},         {"six", "sixth"},          {"seven", "seventh"},        {"eight", "eighth"},
    {"nine", "ninth"},         {"ten", "tenth"},          {"eleven", "eleventh"},      {"twelve", "twelfth"},
    {"thirteen", "thirteenth"}, {"fourteen", "fourteenth"}, {"fifteen", "fifteenth"},  {"sixteen", "sixteenth"},
    {"seventeen", "seventeenth"}, {"eighteen", "eighteenth"}, {"nineteen", "nineteenth"}, {"twenty", "twentieth"},
    {"thirty", "thirtieth"},   {"forty", "fortieth"},     {"fifty", "fiftieth"},       {"sixty", "sixtieth"},
    {"seventy", "seventieth"}, {"eighty", "eightieth"},   {"ninety", "ninetieth"},     {"hundred", "hundredth"},
    {"thousand", "thousandth"}, {"million", "millionth"}, {"billion", "billionth"},    {"trillion", "trillionth"}};

// The suffix English writes for v. When the last two digits are 11, 12 or 13 it is "th" (111th);
// otherwise the last digit decides (21st, 22nd, 23rd, 24th).
std::string_view expectedSuffix(int64_t v) {
    int64_t hundred = v % 100;
    if (hundred == 11 || hundred == 12 || hundred == 13) return "th";
    switch (v % 10) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

}  // namespace

std::string cardinal_to_ordinal(std::string_view words) {
    auto list = text::splitWords(words);
    if (list.empty()) return std::string(words);
    for (const Pair& p : kOrdinals) {
        if (list.back() != p.cardinal) continue;
        std::string out;
        // Every word but the last is copied back with single spaces, so the output is re-spaced
        // even though only the last word changes.
        for (size_t i = 0; i + 1 < list.size(); ++i) append_word(out, list[i]);
        append_word(out, p.ordinal);
        return out;
    }
    return std::string(words) + "th";
}

std::string number_to_ordinal_words(int64_t n) { return cardinal_to_ordinal(number_to_words(n)); }

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = text::trim(text);
    // There must be room for a two-character suffix. The suffix is compared case-sensitively, so
    // "1ST" is not read.
    if (t.size() <= 1) return std::nullopt;
    std::string_view suffix = t.substr(t.size() - 2);
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
    // Commas are dropped, so "1,000th" reads as 1000 and gives "one thousandth".
    std::string digits = without(t.substr(0, t.size() - 2), ',');
    if (!allDigits(digits)) return std::nullopt;
    auto v = readI64(digits);
    if (!v) return std::nullopt;
    // A fitting suffix gives the ordinal words. Otherwise the number is said as cardinal words
    // below 100 and digit by digit from 100 on, so "122th" gives "one two two th".
    if (suffix == expectedSuffix(*v)) return number_to_ordinal_words(*v);
    // A suffix that does not fit the number is said as a word of its own ("22th": twenty two th).
    std::string out = *v < 100 ? number_to_words(*v) : spell_digits(digits);
    append_word(out, suffix);
    return out;
}

}  // namespace tp::tn::en::ordinal
