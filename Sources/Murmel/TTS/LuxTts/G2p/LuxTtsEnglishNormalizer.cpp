#include "Murmel/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <memory>

#include "Platform/Text/RegularExpression.hpp"

namespace murmel::LuxTtsEnglishNormalizer {

namespace {

constexpr std::array<const char*, 20> luxNormOnes{
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char*, 10> luxNormTens{"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

struct LuxNormPatterns {
    platform::RegularExpression commaNumber{"([0-9][0-9\\,]+[0-9])"};
    platform::RegularExpression pounds{"£([0-9\\,]*[0-9]+)"};
    platform::RegularExpression dollars{"\\$([0-9\\.\\,]*[0-9]+)"};
    platform::RegularExpression fraction{"([0-9]+)/([0-9]+)"};
    platform::RegularExpression decimal{"([0-9]+\\.[0-9]+)"};
    platform::RegularExpression percent{"([0-9\\.\\,]*[0-9]+%)"};
    platform::RegularExpression ordinal{"[0-9]+(st|nd|rd|th)"};
    platform::RegularExpression number{"[0-9]+"};
    platform::RegularExpression groupedThousands{"^[0-9]{1,3}(?:,[0-9]{3})+$"};
    struct Abbreviation {
        std::unique_ptr<platform::RegularExpression> pattern;
        std::string spoken;
        bool title = false;
    };
    std::vector<Abbreviation> abbreviations;

    LuxNormPatterns() {
        // Titles come before a name: their full stop ("Dr. Smith") belongs to the abbreviation and is
        // dropped when a capitalised word follows, so it does not end the clause (group 1 is that full
        // stop, group 2 the word). The others keep theirs ("etc." often ends a sentence).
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
            if (title) pattern += "(\\.(?=[ \\t]+((?-i:[A-Z])[A-Za-z']*)))?";
            abbreviations.push_back({std::make_unique<platform::RegularExpression>(pattern, insensitive), replacement, title});
        }
    }
};

const LuxNormPatterns& luxNormPatterns() {
    static const LuxNormPatterns patterns;
    return patterns;
}

// The text of the number passes with, beside each byte, whether it lies in a digit run that the last pass
// must read as a quantity ("1,234" is one thousand, two hundred thirty-four, never a year). Kept out of
// the text, so that no character a caller writes can stand for it.
struct LuxNormMarked {
    std::string text;
    std::vector<bool> quantity;
};

// A replacement, and whether its digits are quantities of their own.
struct LuxNormPiece {
    std::string text;
    bool quantity = false;
};

using LuxNormMarkedTransform = std::function<LuxNormPiece(const std::vector<std::string>& groups, bool quantity)>;

bool luxNormIsDigit(char c) { return c >= '0' && c <= '9'; }

// Every match replaced by transform(groups, whether the match begins in a quantity). In a replacement a
// digit run that equals a quantity run of its match stays a quantity, so the money, decimal and
// percentage passes carry a grouped number on as the digits they keep.
LuxNormMarked luxNormReplaceMarked(const platform::RegularExpression& pattern, const LuxNormMarked& in,
                                   const LuxNormMarkedTransform& transform) {
    const auto matches = pattern.matches(in.text);
    if (matches.empty()) return in;
    LuxNormMarked out;
    out.text.reserve(in.text.size());
    out.quantity.reserve(in.text.size());
    std::size_t copied = 0;
    for (const auto& match : matches) {
        out.text.append(in.text, copied, match.begin() - copied);
        out.quantity.insert(out.quantity.end(), in.quantity.begin() + static_cast<std::ptrdiff_t>(copied),
                            in.quantity.begin() + static_cast<std::ptrdiff_t>(match.begin()));
        std::vector<std::string> carried;
        for (std::size_t k = match.begin(); k < match.end();) {
            if (!luxNormIsDigit(in.text[k])) {
                ++k;
                continue;
            }
            std::size_t end = k;
            while (end < match.end() && luxNormIsDigit(in.text[end])) ++end;
            if (in.quantity[k]) carried.push_back(in.text.substr(k, end - k));
            k = end;
        }
        std::vector<std::string> groups;
        groups.reserve(match.groups.size());
        for (std::size_t g = 0; g < match.groups.size(); ++g) groups.emplace_back(match.group(in.text, g));
        const LuxNormPiece piece = transform(groups, in.quantity[match.begin()]);
        const std::size_t start = out.text.size();
        out.text += piece.text;
        out.quantity.resize(out.text.size(), false);
        for (std::size_t k = start; k < out.text.size();) {
            if (!luxNormIsDigit(out.text[k])) {
                ++k;
                continue;
            }
            std::size_t end = k;
            while (end < out.text.size() && luxNormIsDigit(out.text[end])) ++end;
            const bool quantity =
                piece.quantity || std::find(carried.begin(), carried.end(), out.text.substr(k, end - k)) != carried.end();
            std::fill(out.quantity.begin() + static_cast<std::ptrdiff_t>(k), out.quantity.begin() + static_cast<std::ptrdiff_t>(end), quantity);
            k = end;
        }
        copied = match.end();
    }
    out.text.append(in.text, copied, std::string::npos);
    out.quantity.insert(out.quantity.end(), in.quantity.begin() + static_cast<std::ptrdiff_t>(copied), in.quantity.end());
    return out;
}

// Whether the full stop after a title ends the sentence after all: the title is a noun there ("I saw the
// Dr. He left.") when the capitalised word after it opens a sentence rather than names someone. A
// determiner before the title says nothing either way ("the St. Lawrence river", "a St. Bernard"), so
// only the word after it decides.
bool luxNormTitleEndsSentence(std::string_view nextWord) {
    // Pronouns, articles and conjunctions; not "A" or "An", which may be an initial or a name.
    static const std::array<std::string_view, 36> openers{
        "He", "She", "It", "They", "We", "I", "You", "The", "This", "That", "These", "Those",
        "There", "Then", "But", "And", "So", "His", "Her", "Its", "Their", "Our", "My", "Your",
        "When", "What", "Where", "Why", "How", "If", "As", "After", "Before", "Yes", "No", "Now"};
    const std::string_view word = nextWord.substr(0, nextWord.find('\''));  // "He's" opens as "He"
    return std::find(openers.begin(), openers.end(), word) != openers.end();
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
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t dot = amount.find('.', start);
        pieces.push_back(amount.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.size() >= 3) return " " + std::string(amount) + " dollars ";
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
        if (fraction.size() > 2 && luxNormParse(fraction, cents)) return " " + std::string(amount) + " dollars ";
        if (!luxNormParse(fraction, cents)) cents = 0;
        if (fraction.size() == 1) cents *= 10;
    }
    const std::string dollarUnit = dollars == 1 ? "dollar" : "dollars";
    const std::string centUnit = cents == 1 ? "cent" : "cents";
    if (dollars != 0 && cents != 0) {
        return " " + std::to_string(dollars) + " " + dollarUnit + ", " + std::to_string(cents) + " " + centUnit + " ";
    }
    if (dollars != 0) return " " + std::to_string(dollars) + " " + dollarUnit + " ";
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
    LuxNormMarked marked{std::string(text), std::vector<bool>(text.size(), false)};
    const auto plain = [](std::string replacement) { return LuxNormPiece{std::move(replacement)}; };
    marked = luxNormReplaceMarked(p.commaNumber, marked, [&](const std::vector<std::string>& g, bool) {
        const std::string digits = luxNormReplaceAll(g[1], ",", "");
        std::int64_t value = 0;
        const bool grouped = !p.groupedThousands.matches(g[1]).empty();
        return LuxNormPiece{digits, grouped && luxNormParse(digits, value) && value >= 1001 && value <= 2999};
    });
    marked = luxNormReplaceMarked(p.pounds, marked, [&](const std::vector<std::string>& g, bool) { return plain(g[1] + " pounds"); });
    marked = luxNormReplaceMarked(p.dollars, marked, [&](const std::vector<std::string>& g, bool) { return plain(expandDollars(g[1])); });
    marked = luxNormReplaceMarked(p.fraction, marked, [&](const std::vector<std::string>& g, bool) {
        std::int64_t numerator = 0, denominator = 1;
        if (!luxNormParse(g[1], numerator)) numerator = 0;
        if (!luxNormParse(g[2], denominator)) denominator = 1;
        return plain(expandFraction(numerator, denominator));
    });
    marked = luxNormReplaceMarked(p.decimal, marked,
                                  [&](const std::vector<std::string>& g, bool) { return plain(luxNormReplaceAll(g[1], ".", " point ")); });
    marked = luxNormReplaceMarked(p.percent, marked,
                                  [&](const std::vector<std::string>& g, bool) { return plain(luxNormReplaceAll(g[1], "%", " percent")); });
    marked = luxNormReplaceMarked(p.ordinal, marked,
                                  [&](const std::vector<std::string>& g, bool) { return plain(" " + ordinalWords(g[0]) + " "); });
    marked = luxNormReplaceMarked(p.number, marked, [&](const std::vector<std::string>& g, bool quantity) {
        const std::string_view digits = g[0];
        std::int64_t value = 0;
        if (!luxNormParse(digits, value)) {
            // Wider than 64 bits: no one reads it as a number, so read its digits one by one.
            std::string words;
            for (const char digit : digits) words += std::string(" ") + luxNormOnes[static_cast<std::size_t>(digit - '0')];
            return plain(words + " ");
        }
        return plain(quantity ? " " + cardinalWords(value) + " " : expandNumber(value));
    });
    return std::move(marked.text);
}

std::string normalize(std::string_view text) {
    std::string result = mapPunctuations(text);
    for (const auto& abbreviation : luxNormPatterns().abbreviations) {
        const auto matches = abbreviation.pattern->matches(result);
        if (matches.empty()) continue;
        std::string rewritten;
        rewritten.reserve(result.size() + 16);
        std::size_t copied = 0;
        for (const auto& match : matches) {
            rewritten.append(result, copied, match.begin() - copied);
            rewritten += abbreviation.spoken;
            // A title's full stop before a capitalised word was taken into the match; it stays when the
            // sentence ends there after all.
            if (abbreviation.title && match.groups.size() > 2 && match.groups[1].matched &&
                luxNormTitleEndsSentence(match.group(result, 2))) {
                rewritten += '.';
            }
            copied = match.end();
        }
        rewritten.append(result, copied, std::string::npos);
        result = std::move(rewritten);
    }
    return normalizeNumbers(result);
}

}  // namespace murmel::LuxTtsEnglishNormalizer
