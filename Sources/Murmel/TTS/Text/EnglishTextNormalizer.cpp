/*
 * Rewrites English text so that digits and roman list markers become words before phonemisation.
 * normalizeForFrontend first spells roman enumerators, then tries the grammar's text
 * normalisation. It keeps that result only when it is not canonically equivalent to its input;
 * otherwise spellNumericForms runs a fixed series of regex passes, each over the previous pass's
 * output. Any spelled form that still holds a digit is refused, so its match stays as written.
 */
#include "Murmel/TTS/Text/EnglishTextNormalizer.hpp"

#include <functional>
#include <optional>
#include <vector>

#include "Murmel/ITN/TextNormalizer.hpp"
#include "Murmel/TTS/Text/RomanListMarkers.hpp"
#include "Murmel/TTS/Text/SayAsInterpreter.hpp"
#include "Murmel/TTS/Text/TextCharacters.hpp"
#include "Platform/Text/RegularExpression.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel {

namespace {

using platform::RegularExpression;
using Groups = std::vector<std::string_view>;
using Transform = std::function<std::optional<std::string>(const Groups&)>;

// Every pattern refuses a match right after a letter, digit, '.', ',' or ':'. Most also refuse one
// before a letter, a digit, or a separator followed by a digit, so tokens such as "v2" or
// "3.14.15" are not matched at all.
struct Patterns {
    RegularExpression meridiemTime{
        R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))"};
    RegularExpression decade{R"((?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))"};
    RegularExpression decimal{R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"};
    RegularExpression ordinal{R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))"};
    RegularExpression leadingZero{R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"};
    RegularExpression year{R"((?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))"};
    RegularExpression cardinal{R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"};
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

// Any character with a numeric type.
bool containsDigit(std::string_view s) {
    // Returns at once on an ASCII digit, and gives false for pure ASCII text. Only text with a
    // byte of 0x80 or above is walked character by character, testing the first code point of each
    // character.
    bool ascii = true;
    for (char c : s) {
        if (c >= '0' && c <= '9') return true;
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    }
    if (ascii) return false;
    bool found = false;
    forEachCharacter(s, [&](std::string_view, char32_t first) { found = found || platform::unicode::hasNumericType(first); });
    return found;
}

bool hasAsciiDigit(std::string_view s) {
    for (char c : s)
        if (c >= '0' && c <= '9') return true;
    return false;
}

// Every list marker ends in a roman digit followed by ")" or ".": a text without that pair has none, and
// the patterns need not run.
bool mayHoldRomanMarker(std::string_view s) {
    // Starts at 1 because each ')' or '.' needs a preceding character; "iv)" and "X." pass, while
    // "(a)" does not.
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] != ')' && s[i] != '.') continue;
        switch (s[i - 1]) {
            case 'i': case 'v': case 'x': case 'I': case 'V': case 'X': return true;
            default: break;
        }
    }
    return false;
}

std::string sayAs(std::string_view content, std::string_view kind) {
    return SayAsInterpreter::interpret(content, kind, std::nullopt);
}

std::string hyphensSpaced(std::string s) {
    for (char& c : s)
        if (c == '-') c = ' ';
    return s;
}

// Every match found on the original text is offered to `transform`; a match it gives no text for stays.
std::string applyMatches(const std::vector<RegularExpression::Match>& matches, const std::string& text,
                         const Transform& transform) {
    if (matches.empty()) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t copied = 0;
    Groups groups;
    for (const auto& match : matches) {
        groups.clear();
        // Group 0 is the whole match, so the transforms read their captures from index 1.
        for (std::size_t g = 0; g < match.groups.size(); ++g) groups.push_back(match.group(text, g));
        std::optional<std::string> replacement = transform(groups);
        if (!replacement) continue;
        // The matches are in order and do not overlap; the text between the last replaced match
        // and this one is copied unchanged.
        out.append(text, copied, match.begin() - copied);
        out += *replacement;
        copied = match.end();
    }
    out.append(text, copied, std::string::npos);
    return out;
}

std::string apply(const RegularExpression& pattern, const std::string& text, const Transform& transform) {
    return applyMatches(pattern.matches(text), text, transform);
}

// The value of a roman numeral from I to XXXIX (either case), or none.
std::optional<int> romanValue(std::string_view numeral) {
    // Up to three leading Xs give the tens, and the rest must equal one unit form exactly. "xxiv"
    // gives 2*10+4 = 24, "XL" leaves "L" and fails, and "" gives 0, which the callers refuse.
    static const std::pair<std::string_view, int> units[] = {{"", 0},   {"I", 1},  {"II", 2},  {"III", 3},   {"IV", 4},
                                                             {"V", 5},  {"VI", 6}, {"VII", 7}, {"VIII", 8}, {"IX", 9}};
    std::string upper(numeral);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::size_t tens = 0;
    while (tens < upper.size() && tens < 3 && upper[tens] == 'X') ++tens;
    const std::string_view rest = std::string_view(upper).substr(tens);
    for (const auto& [form, value] : units)
        if (form == rest) return static_cast<int>(10 * tens) + value;
    return std::nullopt;
}

// Any capital refuses the token and "i" is accepted. Other single letters are refused, and longer
// tokens pass unless made only of x: "ii" passes, "xx" does not.
bool isSelfEvidentEnumerator(std::string_view token) {
    for (char c : token)
        if (c >= 'A' && c <= 'Z') return false;
    if (token == "i") return true;
    if (token.size() == 1) return false;
    return token.find_first_not_of('x') != std::string_view::npos;
}

std::optional<std::string> spellNumeral(std::string_view numeral, bool force) {
    // Without force only self-evident tokens are spelled. A value below 1, or spelled words that
    // still hold a digit, give nothing, so the marker stays as written.
    if (!force && !isSelfEvidentEnumerator(numeral)) return std::nullopt;
    const auto value = romanValue(numeral);
    if (!value || *value < 1) return std::nullopt;
    std::string words = hyphensSpaced(sayAs(std::to_string(*value), "cardinal"));
    if (containsDigit(words)) return std::nullopt;
    return words;
}

std::optional<std::string> spellMeridiemTime(const Groups& g) {
    std::string words = hyphensSpaced(sayAs(std::string(g[1]) + ":" + std::string(g[2]), "time"));
    if (containsDigit(words)) return std::nullopt;
    return words + ((g[3] == "p" || g[3] == "P") ? " p m" : " a m");
}

// Splits on spaces, drops empty pieces and rejoins them with single spaces. Only the last word is
// pluralised, a final y becoming "ies": "nineteen ninety" gives "nineteen nineties".
std::string pluralizeLastWord(const std::string& phrase) {
    std::vector<std::string_view> words;
    std::string_view rest(phrase);
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        const std::string_view word = rest.substr(0, space);
        if (!word.empty()) words.push_back(word);
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    if (words.empty()) return phrase;
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        if (i + 1 < words.size()) {
            out += words[i];
        } else if (words[i].back() == 'y') {
            out += words[i].substr(0, words[i].size() - 1);
            out += "ies";
        } else {
            out += words[i];
            out += 's';
        }
    }
    return out;
}

std::optional<std::string> spellDecade(const Groups& g) {
    const std::string_view digits = g[1];
    // Only decades are spelled: the digits must end in 0 and not be all zeros, so "1990s" and
    // "80s" qualify, while "1995s" and "00s" stay.
    if (digits.back() != '0' || digits.find_first_not_of('0') == std::string_view::npos) return std::nullopt;
    std::string words = hyphensSpaced(sayAs(digits, digits.size() == 4 ? "year" : "cardinal"));
    if (words.empty() || containsDigit(words)) return std::nullopt;
    return pluralizeLastWord(words);
}

std::optional<std::string> spellDecimal(const Groups& g) {
    const std::string whole = hyphensSpaced(sayAs(g[1], "cardinal"));
    const std::string fraction = sayAs(g[2], "digits");
    // The fraction is read digit by digit and keeps its hyphens, so "3.14" gives the cardinal of
    // 3, " point ", then the digit words of "14".
    if (containsDigit(whole) || containsDigit(fraction)) return std::nullopt;
    return whole + " point " + fraction;
}

std::optional<std::string> spellOrdinal(const Groups& g) {
    // The value must be a 64-bit integer; only its last two digits decide the suffix.
    if (g[1].size() > 19 || (g[1].size() == 19 && g[1] > std::string_view("9223372036854775807"))) return std::nullopt;
    const long long value = std::stoll(std::string(g[1]));
    const long long lastTwo = value % 100;
    const long long last = value % 10;
    std::string_view expected = "th";
    // Values ending in 11 to 13 take "th" (11th, 112th); otherwise the last digit picks "st", "nd"
    // or "rd". The written suffix must match in any case, so "21ST" is spelled but "21th" stays.
    if (!(lastTwo >= 11 && lastTwo <= 13)) {
        if (last == 1) expected = "st";
        else if (last == 2) expected = "nd";
        else if (last == 3) expected = "rd";
    }
    if (platform::unicode::lowercased(g[2]) != expected) return std::nullopt;
    std::string words = hyphensSpaced(sayAs(g[1], "ordinal"));
    if (containsDigit(words)) return std::nullopt;
    return words;
}

std::optional<std::string> spellWith(std::string_view digits, std::string_view kind, bool spaced) {
    std::string words = sayAs(digits, kind);
    if (spaced) words = hyphensSpaced(std::move(words));
    if (containsDigit(words)) return std::nullopt;
    return words;
}

std::optional<std::string> spellYear(const Groups& g) {
    // The pattern gives exactly four digits, so stoi cannot overflow. Runs outside 1000 to 2099
    // are left to the cardinal pass.
    const int value = std::stoi(std::string(g[1]));
    if (value < 1000 || value > 2099) return std::nullopt;
    return spellWith(g[1], "year", true);
}

}  // namespace

std::string EnglishTextNormalizer::spellRomanEnumerators(std::string_view input) {
    const std::string text = platform::unicode::wellFormed(input);
    // A text with no roman digit before ')' or '.' is returned, made well-formed, without either
    // pattern search.
    if (!mayHoldRomanMarker(text)) return text;
    // Each form is searched for in the whole text once; its matches serve again below where the text is the same.
    const auto parenthesizedMatches = roman_markers::parenthesized(text);
    const auto enumeratorMatches = roman_markers::enumerators(text);
    std::vector<std::string> candidates;
    for (const auto& m : parenthesizedMatches) candidates.emplace_back(m.group(text, 1));
    for (const auto& m : enumeratorMatches) candidates.emplace_back(m.group(text, 2));
    // Counts the candidates of both forms that are roman numerals worth 1 or more. With two or
    // more, force spells each one even when it is not self-evident; a lone one is spelled only if
    // it is self-evident.
    std::size_t count = 0;
    for (const auto& c : candidates)
        if (auto value = romanValue(c); value && *value >= 1) ++count;
    if (count == 0) return text;
    const bool force = count > 1;
    const std::string parenthesized = applyMatches(parenthesizedMatches, text, [&](const Groups& g) -> std::optional<std::string> {
        auto words = spellNumeral(g[1], force);
        if (!words) return std::nullopt;
        return "(" + *words + ")";
    });
    // The first enumerator matches are reused only when the parenthesised pass changed nothing;
    // otherwise their offsets would not fit the new text, so it is searched again.
    const auto markerMatches = parenthesized == text ? enumeratorMatches : roman_markers::enumerators(parenthesized);
    return applyMatches(markerMatches, parenthesized, [&](const Groups& g) -> std::optional<std::string> {
        auto words = spellNumeral(g[2], force);
        if (!words) return std::nullopt;
        return std::string(g[1]) + *words + std::string(g[3]);
    });
}

std::string EnglishTextNormalizer::spellNumericForms(std::string_view input) {
    std::string text = platform::unicode::wellFormed(input);
    // Every pass needs an ASCII digit.
    if (!hasAsciiDigit(text)) return text;
    const Patterns& p = patterns();
    // Order matters: the specific forms (10:30pm, 1990s, 2.5, 21st, 007, 1999) are taken before
    // the cardinal pass spells any digit run still standing alone.
    text = apply(p.meridiemTime, text, spellMeridiemTime);
    text = apply(p.decade, text, spellDecade);
    text = apply(p.decimal, text, spellDecimal);
    text = apply(p.ordinal, text, spellOrdinal);
    text = apply(p.leadingZero, text, [](const Groups& g) { return spellWith(g[1], "digits", false); });
    text = apply(p.year, text, spellYear);
    return apply(p.cardinal, text, [](const Groups& g) { return spellWith(g[1], "cardinal", true); });
}

std::string EnglishTextNormalizer::normalizeForFrontend(std::string_view text) {
    return normalizeForFrontend(text, TextNormalizer::shared());
}

std::string EnglishTextNormalizer::normalizeForFrontend(std::string_view text, const TextNormalizer& grammar) {
    const std::string t = spellRomanEnumerators(text);
    // When the grammar gives nothing, or a text canonically equivalent to its input, the regex
    // passes run on the roman-spelled text instead.
    if (const auto s = grammar.tnFst(t, "en"); s && !platform::unicode::canonicallyEquivalent(*s, t)) return *s;
    return spellNumericForms(t);
}

}  // namespace murmel
