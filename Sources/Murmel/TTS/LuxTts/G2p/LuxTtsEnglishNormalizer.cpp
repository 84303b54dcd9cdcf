#include "Murmel/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"

#include <array>
#include <charconv>
#include <functional>
#include <memory>

#include "Platform/Text/RegularExpression.hpp"

namespace murmel::LuxTtsEnglishNormalizer {

namespace {

// Marks, just before its digits, a number written with thousands separators that the number pass must
// read as a quantity: "1,234" is one thousand two hundred thirty-four, never a year. Private use, removed
// before the text leaves the normaliser.
constexpr std::string_view luxNormGroupedMark = "\xEE\x80\x80";  // U+E000

constexpr std::array<const char*, 20> luxNormOnes{
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char*, 10> luxNormTens{"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

struct LuxNormPatterns {
    platform::RegularExpression commaNumber{"([0-9][0-9\\,]+[0-9])"};
    platform::RegularExpression pounds{"£((?:\\x{E000})?[0-9\\,]*[0-9]+)"};
    platform::RegularExpression dollars{"\\$((?:\\x{E000})?[0-9\\.\\,]*[0-9]+)"};
    platform::RegularExpression fraction{"([0-9]+)/([0-9]+)"};
    platform::RegularExpression decimal{"([0-9]+\\.[0-9]+)"};
    platform::RegularExpression percent{"([0-9\\.\\,]*[0-9]+%)"};
    platform::RegularExpression ordinal{"[0-9]+(st|nd|rd|th)"};
    platform::RegularExpression number{"(\\x{E000})?[0-9]+"};
    platform::RegularExpression groupedThousands{"^[0-9]{1,3}(?:,[0-9]{3})+$"};
    std::vector<std::pair<std::unique_ptr<platform::RegularExpression>, std::string>> abbreviations;

    LuxNormPatterns() {
        // Titles come before a name: their full stop ("Dr. Smith") belongs to the abbreviation and is
        // dropped when a capitalised word follows, so it does not end the clause. The others keep theirs
        // ("etc." often ends a sentence).
        const std::array<std::tuple<const char*, const char*, bool>, 20> table{{
            {"mrs", "misess", true}, {"mr", "mister", true}, {"dr", "doctor", true}, {"st", "saint", true},
            {"co", "company", false}, {"jr", "junior", false}, {"maj", "major", true}, {"gen", "general", true},
            {"drs", "doctors", true}, {"rev", "reverend", true}, {"lt", "lieutenant", true}, {"hon", "honorable", true},
            {"sgt", "sergeant", true}, {"capt", "captain", true}, {"esq", "esquire", false}, {"ltd", "limited", false},
            {"col", "colonel", true}, {"ft", "fort", true}, {"etc", "et cetera", false}, {"btw", "by the way", false},
        }};
        platform::RegularExpression::Options insensitive;
        insensitive.caseInsensitive = true;
        for (const auto& [abbreviation, replacement, title] : table) {
            std::string pattern = std::string("\\b") + abbreviation + "\\b";
            if (title) pattern += "(?:\\.(?=[ \\t]+(?-i:[A-Z])))?";
            abbreviations.emplace_back(std::make_unique<platform::RegularExpression>(pattern, insensitive), replacement);
        }
    }
};

const LuxNormPatterns& luxNormPatterns() {
    static const LuxNormPatterns patterns;
    return patterns;
}

using LuxNormTransform = std::function<std::string(const std::vector<std::string>&)>;

// Every match replaced by transform(groups), from the last match back, so earlier ranges stay valid and
// no replacement is searched again within the pass.
std::string luxNormReplace(const platform::RegularExpression& pattern, std::string_view text, const LuxNormTransform& transform) {
    const auto matches = pattern.matches(text);
    if (matches.empty()) return std::string(text);
    std::string result(text);
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        std::vector<std::string> groups;
        groups.reserve(match->groups.size());
        for (std::size_t g = 0; g < match->groups.size(); ++g) groups.emplace_back(match->group(text, g));
        result.replace(match->begin(), match->end() - match->begin(), transform(groups));
    }
    return result;
}

std::string luxNormReplaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

bool luxNormParse(std::string_view digits, std::int64_t& value) {
    if (digits.empty()) return false;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc{} && end == digits.data() + digits.size();
}

std::string luxNormCardinal(std::uint64_t n) {
    if (n < 20) return luxNormOnes[n];
    if (n < 100) return std::string(luxNormTens[n / 10]) + (n % 10 != 0 ? std::string("-") + luxNormOnes[n % 10] : "");
    if (n < 1000) return std::string(luxNormOnes[n / 100]) + " hundred" + (n % 100 != 0 ? " " + luxNormCardinal(n % 100) : "");
    static constexpr std::array<std::pair<std::uint64_t, const char*>, 4> scales{
        {{1000000000000ULL, "trillion"}, {1000000000ULL, "billion"}, {1000000ULL, "million"}, {1000ULL, "thousand"}}};
    std::string words;
    for (const auto& [scale, name] : scales) {
        if (n >= scale) {
            words += (words.empty() ? "" : ", ") + luxNormCardinal(n / scale) + " " + name;
            n %= scale;
        }
    }
    if (n >= 1) words += (words.empty() ? "" : ", ") + luxNormCardinal(n);
    return words;
}

}  // namespace

std::string cardinalWords(std::int64_t value) {
    if (value < 0) return "minus " + luxNormCardinal(0 - static_cast<std::uint64_t>(value));
    return luxNormCardinal(static_cast<std::uint64_t>(value));
}

std::string ordinalize(std::string_view words) {
    const std::size_t cut = words.find_last_of(" -");
    const std::string_view last = cut == std::string_view::npos ? words : words.substr(cut + 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> irregular{{
        {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
        {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}}};
    std::string ordinal;
    for (const auto& [cardinal, form] : irregular) {
        if (last == cardinal) ordinal = form;
    }
    if (ordinal.empty()) {
        if (!last.empty() && last.back() == 'y') {
            ordinal = std::string(last.substr(0, last.size() - 1)) + "ieth";
        } else {
            ordinal = std::string(last) + "th";
        }
    }
    if (cut == std::string_view::npos) return ordinal;
    return std::string(words.substr(0, cut + 1)) + ordinal;
}

std::string ordinalWords(std::string_view token) {
    std::size_t digits = 0;
    while (digits < token.size() && token[digits] >= '0' && token[digits] <= '9') ++digits;
    std::int64_t value = 0;
    if (!luxNormParse(token.substr(0, digits), value)) return std::string(token);
    return ordinalize(cardinalWords(value));
}

std::string expandNumber(std::int64_t n) {
    if (n < 1001 || n > 2999) return " " + cardinalWords(n) + " ";
    if (n == 2000) return " two thousand ";
    if (n >= 2001 && n <= 2009) return std::string(" two thousand ") + luxNormOnes[n % 100] + " ";
    const std::int64_t high = n / 100, rest = n % 100;
    if (rest == 0) return " " + cardinalWords(high) + " hundred ";
    if (rest <= 9) return " " + cardinalWords(high) + " oh " + luxNormOnes[rest] + " ";
    return " " + cardinalWords(high) + " " + cardinalWords(rest) + " ";
}

std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
    if (numerator == 1 && denominator == 2) return " one half ";
    if (numerator == 1 && denominator == 4) return " one quarter ";
    if (denominator == 2) return " " + cardinalWords(numerator) + " halves ";
    if (denominator == 4) return " " + cardinalWords(numerator) + " quarters ";
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + " ";
}

std::string expandDollars(std::string_view amount) {
    // A grouped amount ("$1,500") keeps its mark in front of the dollar figure for the number pass.
    std::string mark;
    if (amount.substr(0, luxNormGroupedMark.size()) == luxNormGroupedMark) {
        mark = luxNormGroupedMark;
        amount.remove_prefix(luxNormGroupedMark.size());
    }
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t dot = amount.find('.', start);
        pieces.push_back(amount.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.size() >= 3) return " " + mark + std::string(amount) + " dollars ";
    std::int64_t dollars = 0;
    if (!pieces[0].empty() && !luxNormParse(pieces[0], dollars)) {
        if (pieces.size() == 1) return " zero dollars ";
        dollars = 0;
    }
    std::int64_t cents = 0;
    if (pieces.size() == 2) {
        const std::string_view fraction = pieces[1];
        // Digits after the point are a decimal fraction of a dollar: "$1.5" is one dollar fifty. Beyond two
        // digits they are not whole cents, so the amount is read as a decimal number of dollars.
        if (fraction.size() > 2 && luxNormParse(fraction, cents)) return " " + mark + std::string(amount) + " dollars ";
        if (!luxNormParse(fraction, cents)) cents = 0;
        if (fraction.size() == 1) cents *= 10;
    }
    const std::string dollarUnit = dollars == 1 ? "dollar" : "dollars";
    const std::string centUnit = cents == 1 ? "cent" : "cents";
    if (dollars != 0 && cents != 0) {
        return " " + mark + std::to_string(dollars) + " " + dollarUnit + ", " + std::to_string(cents) + " " + centUnit + " ";
    }
    if (dollars != 0) return " " + mark + std::to_string(dollars) + " " + dollarUnit + " ";
    if (cents != 0) return " " + std::to_string(cents) + " " + centUnit + " ";
    return " zero dollars ";
}

std::string mapPunctuations(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> map{{
        {"\uFF0C", ","}, {"\u3002", "."}, {"\uFF01", "!"}, {"\uFF1F", "?"}, {"\uFF1B", ";"}, {"\uFF1A", ":"},
        {"\u3001", ","}, {"\u2018", "'"}, {"\u201C", "\""}, {"\u201D", "\""}, {"\u2019", "'"},
        {"\u22EF", "\u2026"}, {"\u00B7\u00B7\u00B7", "\u2026"}, {"\u30FB\u30FB\u30FB", "\u2026"}, {"...", "\u2026"}}};
    std::string result(text);
    for (const auto& [from, to] : map) result = luxNormReplaceAll(std::move(result), from, to);
    return result;
}

std::string normalizeNumbers(std::string_view text) {
    const auto& p = luxNormPatterns();
    std::string result = luxNormReplace(p.commaNumber, text, [&](const std::vector<std::string>& g) {
        const std::string digits = luxNormReplaceAll(g[1], ",", "");
        std::int64_t value = 0;
        const bool grouped = !p.groupedThousands.matches(g[1]).empty();
        if (grouped && luxNormParse(digits, value) && value >= 1001 && value <= 2999) return std::string(luxNormGroupedMark) + digits;
        return digits;
    });
    result = luxNormReplace(p.pounds, result, [](const std::vector<std::string>& g) { return g[1] + " pounds"; });
    result = luxNormReplace(p.dollars, result, [](const std::vector<std::string>& g) { return expandDollars(g[1]); });
    result = luxNormReplace(p.fraction, result, [](const std::vector<std::string>& g) {
        std::int64_t numerator = 0, denominator = 1;
        if (!luxNormParse(g[1], numerator)) numerator = 0;
        if (!luxNormParse(g[2], denominator)) denominator = 1;
        return expandFraction(numerator, denominator);
    });
    result = luxNormReplace(p.decimal, result, [](const std::vector<std::string>& g) { return luxNormReplaceAll(g[1], ".", " point "); });
    result = luxNormReplace(p.percent, result, [](const std::vector<std::string>& g) { return luxNormReplaceAll(g[1], "%", " percent"); });
    result = luxNormReplace(p.ordinal, result, [](const std::vector<std::string>& g) { return " " + ordinalWords(g[0]) + " "; });
    result = luxNormReplace(p.number, result, [](const std::vector<std::string>& g) {
        const bool quantity = !g[1].empty();
        const std::string_view digits = std::string_view(g[0]).substr(g[1].size());
        std::int64_t value = 0;
        if (!luxNormParse(digits, value)) {
            // Wider than 64 bits: no one reads it as a number, so read its digits one by one.
            std::string words;
            for (const char digit : digits) words += std::string(" ") + luxNormOnes[static_cast<std::size_t>(digit - '0')];
            return words + " ";
        }
        return quantity ? " " + cardinalWords(value) + " " : expandNumber(value);
    });
    return luxNormReplaceAll(std::move(result), luxNormGroupedMark, "");
}

std::string normalize(std::string_view text) {
    std::string result = mapPunctuations(text);
    for (const auto& [pattern, replacement] : luxNormPatterns().abbreviations) {
        result = luxNormReplace(*pattern, result, [&spoken = replacement](const std::vector<std::string>&) { return spoken; });
    }
    return normalizeNumbers(result);
}

}  // namespace murmel::LuxTtsEnglishNormalizer
