/*
 * Turns a say-as content string into English words according to its interpret-as kind and an
 * optional date format. interpret makes the content well-formed, lower-cases and trims the kind,
 * trims the content, and hands it to one reader per kind. A reader that cannot parse its input
 * gives the text back unchanged, and an unknown kind gives the well-formed content. Every number
 * is spelled through spellOut, which works in groups of three digits; ordinals, years, dates,
 * times and fractions all build on it.
 */
#include "Murmel/TTS/Text/SayAsInterpreter.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "Murmel/TTS/Text/TextCharacters.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel {

namespace {

// Indexed by values 0 to 19, and also by the hundreds digit 1 to 9 in appendBelowThousand.
constexpr std::array<const char*, 20> kUnits = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit; entries 0 and 1 stay empty because values below 20 come from kUnits.
constexpr std::array<const char*, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                               "fifty", "sixty", "seventy", "eighty", "ninety"};
// Indexed by the position of a three-digit group; seven groups cover every 64-bit magnitude, whose
// largest has 19 digits.
constexpr std::array<const char*, 7> kScales = {"",         "thousand",    "million",    "billion",
                                                "trillion", "quadrillion", "quintillion"};
// Entry 0 is empty because ordinalWord reads this table only for 1 to 19.
constexpr std::array<const char*, 20> kOrdinalWords = {
    "",         "first",     "second",     "third",      "fourth",    "fifth",     "sixth",
    "seventh",  "eighth",    "ninth",      "tenth",      "eleventh",  "twelfth",   "thirteenth",
    "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};
// Entry 0 is empty so that a month number 1 to 12 indexes its name directly.
constexpr std::array<const char*, 13> kMonthNames = {"",     "January", "February", "March",     "April",
                                                     "May",  "June",    "July",     "August",    "September",
                                                     "October", "November", "December"};
constexpr std::array<const char*, 10> kDigitWords = {"zero", "one", "two",   "three", "four",
                                                     "five", "six", "seven", "eight", "nine"};

// Takes a value from 0 to 999 with no "and": 305 gives "three hundred five" and 342 gives "three
// hundred forty-two". A value of 0 would append "zero", so spellOut skips groups that are zero.
void appendBelowThousand(std::string& out, unsigned value) {
    if (value >= 100) {
        out += kUnits[value / 100];
        out += " hundred";
        value %= 100;
        if (value == 0) return;
        out += ' ';
    }
    if (value < 20) {
        out += kUnits[value];
    } else {
        out += kTens[value / 10];
        if (value % 10 != 0) {
            out += '-';
            out += kUnits[value % 10];
        }
    }
}

std::string cardinal(long long n) { return SayAsInterpreter::spellOut(n); }

// An optional "+" or "-" followed by ASCII digits, within the signed 64-bit range.
std::optional<long long> parseSayAsInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::size_t at = 0;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        at = 1;
    }
    if (at == text.size()) return std::nullopt;
    unsigned long long magnitude = 0;
    // A negative number may reach one more than a positive one, so that the 64-bit minimum parses.
    const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // This is digit-by-digit overflow: magnitude * 10 + digit stays within limit exactly when
        // magnitude ≤ (limit − digit) / 10. For "9223372036854775808", the last step has
        // 922337203685477580 against 922337203685477579, so the result is none.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // Negating 2^63 as a long long would overflow, so the minimum is returned directly.
    if (negative) return magnitude == 9223372036854775808ULL ? INT64_MIN : -static_cast<long long>(magnitude);
    return static_cast<long long>(magnitude);
}

// The number characters of the text (characters whose first scalar has a numeric type), in order;
// `keepHyphens` keeps every "-" too.
std::string numberCharacters(std::string_view text, bool keepHyphens) {
    std::string out;
    forEachCharacter(text, [&](std::string_view character, char32_t first) {
        if (platform::unicode::hasNumericType(first) || (keepHyphens && character == "-")) out += character;
    });
    return out;
}

// Example: 112 is first spelled "one hundred twelve", and the last word is then replaced to give
// "one hundred twelfth". This early branch is needed because "twelve" does not end in "two".
std::string addOrdinalSuffix(std::string word, long long n) {
    const long long lastTwo = n % 100;
    if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) {
        const std::size_t space = word.rfind(' ');
        const std::size_t begin = space == std::string::npos ? 0 : space + 1;
        word.replace(begin, std::string::npos, lastTwo == 11 ? "eleventh" : lastTwo == 12 ? "twelfth" : "thirteenth");
        return word;
    }
    auto endsWith = [&](std::string_view ending) {
        return word.size() >= ending.size() && word.compare(word.size() - ending.size(), ending.size(), ending) == 0;
    };
    auto replaceEnding = [&](std::size_t length, std::string_view with) {
        word.replace(word.size() - length, length, with);
        return word;
    };
    // Chosen by the last digit: 21 "twenty-one" becomes "twenty-first", 40 "forty" becomes
    // "fortieth", 100 "one hundred" becomes "one hundredth", and 4, 6 and 7 just take "th".
    switch (n % 10) {
        case 0: if (endsWith("y")) return replaceEnding(1, "ieth"); break;
        case 1: if (endsWith("one")) return replaceEnding(3, "first"); break;
        case 2: if (endsWith("two")) return replaceEnding(3, "second"); break;
        case 3: if (endsWith("three")) return replaceEnding(5, "third"); break;
        case 5: if (endsWith("five")) return replaceEnding(4, "fifth"); break;
        case 8: if (endsWith("eight")) return replaceEnding(5, "eighth"); break;
        case 9: if (endsWith("nine")) return replaceEnding(4, "ninth"); break;
        default: break;
    }
    return word + "th";
}

std::string ordinalWord(long long n) {
    // Numbers 1 to 19 come straight from the table; any other number is its cardinal with the
    // suffix rules applied.
    if (n >= 1 && n <= 19) return kOrdinalWords[static_cast<std::size_t>(n)];
    return addOrdinalSuffix(cardinal(n), n);
}

// Examples: 1999 gives "nineteen ninety-nine", 1905 "nineteen oh five", 1900 "nineteen hundred",
// 2000 "two thousand", 2005 "two thousand five" and 2010 "twenty ten". A number outside 1000 to
// 9999 is read as a plain cardinal.
std::string interpretYear(long long y) {
    if (y < 1000 || y > 9999) return cardinal(y);
    const long long h = y / 100;
    const long long r = y % 100;
    if (r == 0) return y == 2000 ? "two thousand" : cardinal(h) + " hundred";
    if (y >= 2001 && y <= 2009) return "two thousand " + cardinal(r);
    if (r >= 10) return cardinal(h) + " " + cardinal(r);
    return cardinal(h) + " oh " + cardinal(r);
}

// Each character is followed by one space except the last, so "abc" gives "a b c".
std::string interpretCharacters(std::string_view text) {
    std::string out;
    forEachCharacter(text, [&](std::string_view character, char32_t) {
        if (!out.empty()) out += ' ';
        out += character;
    });
    return out;
}

// A decimal point is read as "point" with its digits one by one ("3.14": three point one four), so a
// number is never read as the integer its digits would make without the point.
std::string interpretCardinal(std::string_view text) {
    // Only number characters, "-" and "." are kept, so "1,000" reads as "one thousand". The
    // fraction must be ASCII digits, which means a second "." gives the text back unchanged.
    std::string kept;
    forEachCharacter(text, [&](std::string_view character, char32_t first) {
        if (platform::unicode::hasNumericType(first) || character == "-" || character == ".") kept += character;
    });
    const std::size_t point = kept.find('.');
    std::string fraction;
    if (point != std::string::npos) {
        fraction = kept.substr(point + 1);
        kept.erase(point);
        for (char c : fraction)
            if (c < '0' || c > '9') return std::string(text);
    }
    const bool negative = !kept.empty() && kept[0] == '-';
    std::optional<long long> value = parseSayAsInteger(kept);
    if (!fraction.empty() && !value && (kept.empty() || kept == "-")) value = 0;  // ".5", "-.5"
    if (!value) return std::string(text);
    if (fraction.empty()) return cardinal(*value);
    // cardinal(0) has no sign, so "-0.5" spells its minus explicitly, as "minus zero point five".
    std::string words = (negative && *value == 0) ? "minus zero" : cardinal(*value);
    words += " point";
    for (char c : fraction) {
        words += ' ';
        words += kDigitWords[static_cast<std::size_t>(c - '0')];
    }
    return words;
}

std::string interpretOrdinal(std::string_view text) {
    // Letters are dropped before parsing, so "21st" becomes "21" and then "twenty-first".
    const auto value = parseSayAsInteger(numberCharacters(text, false));
    return value ? ordinalWord(*value) : std::string(text);
}

// Only ASCII digits are read, one word each, and everything else is dropped: "0 42" gives "zero
// four two", and a text with no digit gives an empty string.
std::string interpretDigits(std::string_view text) {
    std::string out;
    forEachCharacter(text, [&](std::string_view character, char32_t) {
        if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
            if (!out.empty()) out += ' ';
            out += kDigitWords[static_cast<std::size_t>(character[0] - '0')];
        }
    });
    return out;
}

// The runs of decimal digits (any script) of the text, each with the byte offset just after it.
struct DigitRun {
    std::string_view digits;
    std::size_t end;
};
std::vector<DigitRun> digitRuns(std::string_view text) {
    std::vector<DigitRun> runs;
    std::size_t runBegin = std::string::npos;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto b = static_cast<unsigned char>(text[at]);
        // The length is capped at the bytes that remain, so a truncated sequence at the end never
        // reads past the text.
        const std::size_t length = std::min<std::size_t>(b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4,
                                                         text.size() - at);
        // Runs are found in any script, but parseSayAsInteger accepts only ASCII digits, so
        // interpretDate drops runs in other scripts.
        const bool digit = platform::unicode::isDecimalDigit(firstScalarOf(text.substr(at, length)));
        if (digit && runBegin == std::string::npos) runBegin = at;
        if (!digit && runBegin != std::string::npos) {
            runs.push_back({text.substr(runBegin, at - runBegin), at});
            runBegin = std::string::npos;
        }
        at += length;
    }
    if (runBegin != std::string::npos) runs.push_back({text.substr(runBegin), text.size()});
    return runs;
}

std::string formatDate(const std::vector<long long>& c, std::string_view format) {
    auto month = [&](long long m) -> std::optional<std::string> {
        if (m < 1 || m > 12) return std::nullopt;
        return std::string(kMonthNames[static_cast<std::size_t>(m)]);
    };
    struct Item {
        char kind;  // 'm' month, 'd' ordinal day, 'y' year
        std::size_t index;
    };
    std::vector<Item> items;
    // An unknown format falls back to month, day, year order.
    if (format == "dmy") items = {{'d', 0}, {'m', 1}, {'y', 2}};
    else if (format == "ymd") items = {{'y', 0}, {'m', 1}, {'d', 2}};
    else if (format == "md") items = {{'m', 0}, {'d', 1}};
    else if (format == "dm") items = {{'d', 0}, {'m', 1}};
    else if (format == "y") items = {{'y', 0}};
    else if (format == "m") items = {{'m', 0}};
    else if (format == "d") items = {{'d', 0}};
    else items = {{'m', 0}, {'d', 1}, {'y', 2}};
    // An empty result means failure: there are too few components or the month is out of range,
    // and interpretDate then keeps the text as it was.
    if (c.size() < items.size()) return "";
    std::string out;
    for (const Item& item : items) {
        std::string word;
        if (item.kind == 'm') {
            auto name = month(c[item.index]);
            if (!name) return "";
            word = *name;
        } else if (item.kind == 'd') {
            word = ordinalWord(c[item.index]);
        } else {
            word = interpretYear(c[item.index]);
        }
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::string interpretDate(std::string_view text, std::optional<std::string_view> format) {
    std::vector<long long> components;
    for (const DigitRun& run : digitRuns(text))
        if (auto value = parseSayAsInteger(run.digits)) components.push_back(*value);
    if (components.empty()) return std::string(text);
    // The format is compared in lower case, and "mdy" is used when none is given.
    const std::string fmt = format ? platform::unicode::lowercased(*format) : std::string("mdy");
    std::string words = formatDate(components, fmt);
    return words.empty() ? std::string(text) : words;
}

std::string interpretClockTime(std::string_view text) {
    std::vector<long long> numbers;
    std::size_t at = 0;
    // The loop runs one step past the last colon so that the piece after it is read too; at ends
    // at size + 1.
    while (at <= text.size()) {
        std::size_t colon = text.find(':', at);
        if (colon == std::string_view::npos) colon = text.size();
        const std::string_view piece = text.substr(at, colon - at);
        if (!piece.empty()) {
            const std::string trimmed = platform::utf8::trimHorizontalSpace(piece);
            if (!trimmed.empty())
                if (auto value = parseSayAsInteger(trimmed)) numbers.push_back(*value);
        }
        at = colon + 1;
    }
    // Pieces that do not parse are dropped, and only the first two numbers are used, so seconds
    // are never spoken. "7:00" gives "seven o'clock", "7:05" "seven oh five" and "13:45" "thirteen
    // forty-five".
    if (numbers.size() < 2) return std::string(text);
    const long long h = numbers[0];
    const long long m = numbers[1];
    if (m == 0) return cardinal(h) + " o'clock";
    if (m >= 1 && m <= 9) return cardinal(h) + " oh " + cardinal(m);
    return cardinal(h) + " " + cardinal(m);
}

// The value of the first run of digits directly followed by `mark`.
std::optional<long long> markedNumber(std::string_view text, char mark) {
    for (const DigitRun& run : digitRuns(text))
        if (run.end < text.size() && text[run.end] == mark) return parseSayAsInteger(run.digits);
    return std::nullopt;
}

// Example: 3'20" gives "three minutes twenty seconds". Parts below 1 are left out, and the text is
// kept when neither part remains.
std::string interpretDuration(std::string_view text) {
    const long long minutes = markedNumber(text, '\'').value_or(0);
    const std::optional<long long> seconds = markedNumber(text, '"');
    std::string out;
    if (minutes >= 1) out = cardinal(minutes) + (minutes == 1 ? " minute" : " minutes");
    if (seconds && *seconds >= 1) {
        if (!out.empty()) out += ' ';
        out += cardinal(*seconds) + (*seconds == 1 ? " second" : " seconds");
    }
    return out.empty() ? std::string(text) : out;
}

std::string interpretTime(std::string_view text) {
    // Quote marks are checked before colons, so a text that holds both is read as a duration.
    if (text.find('\'') != std::string_view::npos || text.find('"') != std::string_view::npos)
        return interpretDuration(text);
    if (text.find(':') != std::string_view::npos) return interpretClockTime(text);
    return std::string(text);
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t next = text.find(separator, at);
        if (next == std::string_view::npos) next = text.size();
        // Empty pieces are skipped, so "1//2" splits into "1" and "2".
        if (next > at) pieces.push_back(text.substr(at, next - at));
        at = next + 1;
    }
    return pieces;
}

struct Fraction {
    long long numerator;
    long long denominator;
};

std::optional<Fraction> parseFractionPart(std::string_view text) {
    const auto pieces = splitDroppingEmpty(text, '/');
    if (pieces.size() != 2) return std::nullopt;
    const auto n = parseSayAsInteger(platform::utf8::trimHorizontalSpace(pieces[0]));
    const auto d = parseSayAsInteger(platform::utf8::trimHorizontalSpace(pieces[1]));
    // A fraction needs exactly two pieces, both parsing, with a denominator above zero.
    if (!n || !d || *d <= 0) return std::nullopt;
    return Fraction{*n, *d};
}

std::string spellFraction(long long n, long long d) {
    // Examples: 1/2 gives "one half", 3/4 "three quarters", 2/3 "two thirds" and 5/8 "five
    // eighths".
    if (d == 2) return n == 1 ? "one half" : cardinal(n) + " halves";
    if (d == 4) return n == 1 ? "one quarter" : cardinal(n) + " quarters";
    return cardinal(n) + " " + ordinalWord(d) + (n == 1 ? "" : "s");
}

std::string interpretFraction(std::string_view text) {
    std::string spaced(text);
    // A "+" counts as a space, so both "1+1/2" and "1 1/2" give "one and one half".
    for (char& c : spaced)
        if (c == '+') c = ' ';
    const auto pieces = splitDroppingEmpty(spaced, ' ');
    if (pieces.size() == 2) {
        const auto whole = parseSayAsInteger(pieces[0]);
        const auto fraction = parseFractionPart(pieces[1]);
        if (whole && fraction)
            return cardinal(*whole) + " and " + spellFraction(fraction->numerator, fraction->denominator);
    }
    // When the text is not a whole number followed by a fraction, the whole text is tried as a
    // single fraction.
    if (const auto fraction = parseFractionPart(text)) return spellFraction(fraction->numerator, fraction->denominator);
    return std::string(text);
}

}  // namespace

std::string SayAsInterpreter::spellOut(long long value) {
    std::string out;
    // Negating in unsigned arithmetic also handles the 64-bit minimum, whose magnitude no long
    // long can hold.
    unsigned long long magnitude = static_cast<unsigned long long>(value);
    if (value < 0) {
        out = "minus ";
        magnitude = 0ULL - magnitude;
    }
    if (magnitude == 0) return out + "zero";
    unsigned groups[7] = {};
    int count = 0;
    while (magnitude > 0) {
        groups[count++] = static_cast<unsigned>(magnitude % 1000);
        magnitude /= 1000;
    }
    bool first = true;
    for (int g = count - 1; g >= 0; --g) {
        // Groups of zero are skipped along with their scale word, so 1000005 gives "one million
        // five".
        if (groups[g] == 0) continue;
        if (!first) out += ' ';
        first = false;
        appendBelowThousand(out, groups[g]);
        if (g > 0) {
            out += ' ';
            out += kScales[static_cast<std::size_t>(g)];
        }
    }
    return out;
}

std::string SayAsInterpreter::interpret(std::string_view contentInput, std::string_view interpretAs,
                                        std::optional<std::string_view> format) {
    const std::string content = platform::unicode::wellFormed(contentInput);
    const std::string kind = platform::utf8::trimHorizontalSpace(platform::unicode::lowercased(interpretAs));
    const std::string text = platform::utf8::trimHorizontalSpace(content);
    if (kind == "characters" || kind == "spell-out") return interpretCharacters(text);
    if (kind == "cardinal" || kind == "number") return interpretCardinal(text);
    if (kind == "ordinal") return interpretOrdinal(text);
    if (kind == "year") {
        const auto value = parseSayAsInteger(numberCharacters(text, false));
        // A year that fails to parse gives back the untrimmed well-formed content, not the trimmed
        // text.
        return value ? interpretYear(*value) : content;
    }
    if (kind == "digits") return interpretDigits(text);
    if (kind == "date") return interpretDate(text, format);
    if (kind == "time") return interpretTime(text);
    // Only number characters are kept, and interpretDigits then reads just the ASCII digits among
    // them, one word each.
    if (kind == "telephone") return interpretDigits(numberCharacters(text, false));
    if (kind == "fraction") return interpretFraction(text);
    return content;
}

}  // namespace murmel
