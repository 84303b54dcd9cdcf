// The rewriter's loop and its passes for numbers and money.
#include "Murmel/TTS/PocketTts/RuraduTextRewriter.hpp"

#include <array>
#include <cstdint>

#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel {

namespace {

using Token = RuraduTextRewriter::Token;

// Indexed by a digit's value; spell uses c - '0'.
constexpr std::array<const char*, 10> kDigitNames = {"zero", "one", "two",   "three", "four",
                                                     "five", "six", "seven", "eight", "nine"};

bool isRewriterPunctuation(char32_t c) {
    // These are the trailing marks that splitSuffix peels off and that suffix accepts; 0x2026 is
    // the ellipsis.
    return c == U'!' || c == U'?' || c == U'.' || c == U':' || c == U',' || c == U';' || c == 0x2026;
}

bool isAsciiDigit(char32_t c) { return RuraduScalar::isAsciiDigit(c); }

bool allDigits(Token t) {
    for (char32_t c : t)
        if (!isAsciiDigit(c)) return false;
    return true;
}

std::string rewriterTokenText(Token t) { return RuraduScalar::toUtf8(t); }

// Each scalar is compared with the byte as unsigned char, so a byte above 127 is never compared as
// a negative value.
bool equals(Token t, std::string_view ascii) {
    if (t.size() != ascii.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i] != static_cast<unsigned char>(ascii[i])) return false;
    return true;
}

enum class Currency { dollar, euro, pound, yen, cent };

std::optional<Currency> currencyOf(char32_t c) {
    switch (c) {
        case U'$': return Currency::dollar;
        case 0x20AC: return Currency::euro;
        case 0x00A3: return Currency::pound;
        case 0x00A5: return Currency::yen;
        case 0x00A2: return Currency::cent;
        default: return std::nullopt;
    }
}

const char* plural(Currency c) {
    switch (c) {
        case Currency::dollar: return "dollars";
        case Currency::euro: return "euros";
        case Currency::pound: return "pounds";
        case Currency::yen: return "yen";
        case Currency::cent: return "cents";
    }
    return "";
}

const char* singular(Currency c) {
    switch (c) {
        case Currency::dollar: return "dollar";
        case Currency::euro: return "euro";
        case Currency::pound: return "pound";
        case Currency::yen: return "yen";
        case Currency::cent: return "cent";
    }
    return "";
}

// "1" takes the singular unit: "$1" is "1 dollar", as "$1.00" is.
const char* unitFor(const std::string& words, Currency c) { return words == "1" ? singular(c) : plural(c); }

// Parts of 2 or 3 digits not starting with 0.
bool isSmall(Token t) { return (t.size() == 2 || t.size() == 3) && allDigits(t) && t[0] != U'0'; }

bool isYear(Token t) {
    // Accepts four-digit years from 1000 to 1999 and from 2000 to 2099.
    return t.size() == 4 && allDigits(t) && (t[0] == U'1' || (t[0] == U'2' && t[1] == U'0'));
}

// "10-20" gives "10 to 20", "1990-95" gives "1990 to 95" and "2001-2010" gives "2001 to 2010".
// "20-10", "1990-85" and "5-10" give nothing, the last because its left part has one digit.
std::optional<std::string> range(Token body) {
    const std::size_t hyphen = body.find(U'-');
    if (hyphen == Token::npos) return std::nullopt;
    const Token left = body.substr(0, hyphen);
    const Token right = body.substr(hyphen + 1);
    if (isSmall(left) && isSmall(right)) {
        if (std::stoi(rewriterTokenText(left)) < std::stoi(rewriterTokenText(right))) return rewriterTokenText(left) + " to " + rewriterTokenText(right);
        return std::nullopt;
    }
    if (left.size() == 4 && isYear(left)) {
        // Strings of equal length compare digit by digit, so "90" < "95" works as a number
        // comparison.
        const bool shortEnd = right.size() == 2 && allDigits(right) && left.substr(2) < right;
        const bool fullEnd = isYear(right) && left < right;
        if (shortEnd || fullEnd) return rewriterTokenText(left) + " to " + rewriterTokenText(right);
    }
    return std::nullopt;
}

struct SymbolSplit {
    Currency currency;
    Token amount;
};

std::optional<SymbolSplit> splitSymbol(Token t) {
    if (t.empty()) return std::nullopt;
    // A leading sign is tried first, so "$5" and "5€" both split. A lone "$" gives an empty
    // amount, which every later reading rejects.
    if (auto c = currencyOf(t.front())) return SymbolSplit{*c, t.substr(1)};
    if (auto c = currencyOf(t.back())) return SymbolSplit{*c, t.substr(0, t.size() - 1)};
    return std::nullopt;
}

struct ScaleSplit {
    Token number;
    const char* word;
};

std::optional<ScaleSplit> splitScale(Token amount) {
    static const std::pair<std::string_view, const char*> suffixes[] = {
        {"thousand", "thousand"}, {"million", "million"}, {"billion", "billion"}, {"trillion", "trillion"},
        {"bn", "billion"},        {"BN", "billion"},      {"mn", "million"},      {"tn", "trillion"},
        {"k", "thousand"},        {"K", "thousand"},      {"m", "million"},       {"M", "million"},
        {"b", "billion"},         {"B", "billion"}};
    // The ending must be shorter than the amount, and the part before it must end in a digit:
    // "$5k" gives 5 thousand, while "$bank" gives nothing because "ban" ends in a letter.
    for (const auto& [ending, word] : suffixes) {
        if (amount.size() <= ending.size()) continue;
        if (!equals(amount.substr(amount.size() - ending.size()), ending)) continue;
        const Token number = amount.substr(0, amount.size() - ending.size());
        if (isAsciiDigit(number.back())) return ScaleSplit{number, word};
    }
    return std::nullopt;
}

std::optional<std::string> withScale(Token number, const char* scale, Currency currency) {
    const auto words = RuraduTextRewriter::numberWords(number);
    // A decimal part is allowed but nothing after it: "$2.5bn" gives "2 point 5 billion dollars".
    if (!words || !words->rest.empty()) return std::nullopt;
    return words->words + " " + scale + " " + plural(currency);
}

bool isGrouped(Token integer) {
    const auto groups = RuraduScalar::split(integer, U',');
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& g = groups[i];
        if (!allDigits(g) || g.empty()) return false;
        // The first group has 1 to 3 digits and every later group exactly 3: "1,234,567" passes,
        // and "12,34" and "1,,000" fail.
        if (i == 0 ? g.size() > 3 : g.size() != 3) return false;
    }
    return true;
}

// "$12.50" gives "12 dollars and 50 cents", "$1.00" gives "1 dollar", "$1.01" gives "1 dollar and
// 1 cent", and "$0.05" gives "5 cents". Anything other than exactly two digits after the last full
// stop gives nothing.
std::optional<std::string> withCents(Token amount, Currency currency) {
    const std::size_t point = amount.rfind(U'.');
    if (point == Token::npos) return std::nullopt;
    const Token integer = amount.substr(0, point);
    const Token cents = amount.substr(point + 1);
    if (integer.empty() || !(allDigits(integer) || isGrouped(integer))) return std::nullopt;
    if (cents.size() != 2 || !allDigits(cents)) return std::nullopt;
    const auto words = RuraduTextRewriter::numberWords(integer);
    if (!words) return std::nullopt;
    const char* unit = unitFor(words->words, currency);
    if (cents[0] == U'0' && cents[1] == U'0') return words->words + " " + unit;
    const std::string c = cents[0] == U'0' ? rewriterTokenText(cents.substr(1)) : rewriterTokenText(cents);
    // One cent, like one dollar, takes the singular.
    const char* centWord = c == "1" ? " cent" : " cents";
    // A zero whole part drops "0 dollars and".
    if (words->words == "0") return c + centWord;
    return words->words + " " + unit + " and " + c + centWord;
}

}  // namespace

RuraduTextRewriter::Split RuraduTextRewriter::splitSuffix(Token token) {
    std::size_t end = token.size();
    while (end > 0 && isRewriterPunctuation(token[end - 1])) --end;
    return {RuraduScalars(token.substr(0, end)), RuraduScalars(token.substr(end))};
}

std::optional<RuraduScalars> RuraduTextRewriter::suffix(Token token) {
    for (char32_t c : token)
        if (!isRewriterPunctuation(c)) return std::nullopt;
    return RuraduScalars(token);
}

// Hyphens are dropped, digits are named and other scalars are kept, all separated by spaces:
// "A-12" gives "A one two".
std::string RuraduTextRewriter::spell(Token token) {
    std::string out;
    for (char32_t c : token) {
        if (c == U'-') continue;
        if (!out.empty()) out += ' ';
        if (isAsciiDigit(c)) out += kDigitNames[c - U'0'];
        else RuraduScalar::appendUtf8(out, Token(&c, 1));
    }
    return out;
}

std::optional<RuraduTextRewriter::NumberWords> RuraduTextRewriter::numberWords(Token token) {
    if (token.empty()) return std::nullopt;
    // A leading zero followed by a digit, as in "007", is rejected; numbers() spells such tokens
    // out before calling here.
    if (token.size() >= 2 && token[0] == U'0' && isAsciiDigit(token[1])) return std::nullopt;
    bool negative = false;
    if (token[0] == U'-') {
        negative = true;
        token.remove_prefix(1);
        if (token.empty()) return std::nullopt;
    }
    std::size_t integerEnd = 0;
    while (integerEnd < token.size() && (isAsciiDigit(token[integerEnd]) || token[integerEnd] == U',')) ++integerEnd;
    while (integerEnd > 0 && token[integerEnd - 1] == U',') --integerEnd;
    if (integerEnd == 0) return std::nullopt;
    const Token integer = token.substr(0, integerEnd);
    Token decimal;
    Token rest = token.substr(integerEnd);
    // The decimal digits are read out as they stand: "3.14" gives "3 point 14".
    if (rest.size() >= 2 && rest[0] == U'.' && isAsciiDigit(rest[1])) {
        std::size_t end = 1;
        while (end < rest.size() && isAsciiDigit(rest[end])) ++end;
        decimal = rest.substr(1, end - 1);
        rest = rest.substr(end);
    }
    // Anything after the number other than rewriter punctuation rejects it, so "5kg" gives
    // nothing.
    if (!suffix(rest)) return std::nullopt;
    std::uint64_t value = 0;
    for (char32_t c : integer) {
        if (c == U',') continue;
        value = value * 10 + (c - U'0');
        // The check runs after every digit, so the value stays small and no number of a trillion
        // or more is read.
        if (value >= 1000000000000ULL) return std::nullopt;
    }
    std::string words;
    // 1234567 gives "1 million 234 thousand 567", 2000000 gives "2 million" and 1500 gives "1
    // thousand 500". Values below 1000 and from 1900 to 2099, such as 2024, stay as digits.
    if (value < 1000 || (value >= 1900 && value <= 2099)) {
        words = std::to_string(value);
    } else {
        static const std::pair<std::uint64_t, const char*> scales[] = {
            {1000000000ULL, "billion"}, {1000000ULL, "million"}, {1000ULL, "thousand"}};
        for (const auto& [scale, name] : scales) {
            const std::uint64_t q = (value / scale) % 1000;
            if (q == 0) continue;
            if (!words.empty()) words += ' ';
            words += std::to_string(q) + " " + name;
        }
        if (value % 1000 != 0) {
            if (!words.empty()) words += ' ';
            words += std::to_string(value % 1000);
        }
    }
    if (!decimal.empty()) words += " point " + rewriterTokenText(decimal);
    // "-5" gives "minus 5".
    if (negative) words = "minus " + words;
    return NumberWords{std::move(words), RuraduScalars(rest)};
}

std::optional<std::string> RuraduTextRewriter::numbers(Token token) {
    const Split split = splitSuffix(token);
    const Token body = split.body;
    // Zero-led digit strings are spelled out: "007." gives "zero zero seven.".
    if (body.size() >= 2 && body[0] == U'0' && allDigits(body)) return spell(body) + rewriterTokenText(split.suffix);
    if (auto text = range(body)) return *text + rewriterTokenText(split.suffix);
    // The whole token is passed, not the body, because numberWords returns its own trailing
    // punctuation as `rest`.
    if (auto words = numberWords(token)) return words->words + rewriterTokenText(words->rest);
    // Only the first hyphen followed by a letter is tried: "5-year" gives "5-year" with the number
    // reworded, and "1,000-strong" gives "1 thousand-strong".
    for (std::size_t k = token.find(U'-'); k != Token::npos; k = token.find(U'-', k + 1)) {
        if (k + 1 >= token.size() || !platform::unicode::isAlphabetic(token[k + 1])) continue;
        const auto words = numberWords(token.substr(0, k));
        if (words && words->rest.empty()) return words->words + rewriterTokenText(token.substr(k));
        break;
    }
    return std::nullopt;
}

std::optional<std::string> RuraduTextRewriter::currency(Token token) {
    const Split split = splitSuffix(token);
    const Token body = split.body;
    // "-$5" is reordered to "$-5" and read again, giving "minus 5 dollars".
    if (body.size() >= 2 && body[0] == U'-' && currencyOf(body[1])) {
        RuraduScalars moved;
        moved += body[1];
        moved += U'-';
        moved += body.substr(2);
        moved += split.suffix;
        return currency(moved);
    }
    const auto symbol = splitSymbol(body);
    if (!symbol) return std::nullopt;
    if (const auto scale = splitScale(symbol->amount)) {
        const auto text = withScale(scale->number, scale->word, symbol->currency);
        if (!text) return std::nullopt;
        return *text + rewriterTokenText(split.suffix);
    }
    // The cent sign skips the cents reading: "50¢" gives "50 cents" and "1¢" gives "1 cent".
    if (symbol->currency != Currency::cent)
        if (auto text = withCents(symbol->amount, symbol->currency)) return *text + rewriterTokenText(split.suffix);
    const auto words = numberWords(symbol->amount);
    if (!words) return std::nullopt;
    const char* unit = symbol->currency == Currency::cent ? (equals(symbol->amount, "1") ? "cent" : "cents")
                                                          : unitFor(words->words, symbol->currency);
    return words->words + " " + unit + rewriterTokenText(split.suffix);
}

std::optional<RuraduTextRewriter::Consumed> RuraduTextRewriter::scaled(const Tokens& tokens, std::size_t position) {
    // "$5 million," gives "5 million dollars," and consumes 2 tokens; "$5 millions" is not read
    // this way.
    if (position + 1 >= tokens.size()) return std::nullopt;
    const auto symbol = splitSymbol(tokens[position]);
    if (!symbol) return std::nullopt;
    const Split next = splitSuffix(tokens[position + 1]);
    const Token scale = next.body;
    if (!(equals(scale, "thousand") || equals(scale, "million") || equals(scale, "billion") || equals(scale, "trillion")))
        return std::nullopt;
    const auto words = numberWords(symbol->amount);
    if (!words || !words->rest.empty()) return std::nullopt;
    return Consumed{words->words + " " + rewriterTokenText(scale) + " " + plural(symbol->currency) + rewriterTokenText(next.suffix), 2};
}

std::optional<RuraduTextRewriter::Consumed> RuraduTextRewriter::digitRun(const Tokens& tokens, std::size_t position) {
    if (position >= tokens.size()) return std::nullopt;
    // A leading plus is kept out of the first group and read as "plus ".
    const bool plus = !tokens[position].empty() && tokens[position][0] == U'+';
    std::vector<RuraduScalars> groups;
    RuraduScalars runSuffix;
    for (std::size_t i = position; i < tokens.size(); ++i) {
        const Split split = splitSuffix(tokens[i]);
        Token body = split.body;
        if (i == position && plus && !body.empty()) body.remove_prefix(1);
        // A group has at most 8 scalars, only ASCII digits and capital letters, with at least one
        // digit. The run ends at the first token that fails this, or right after a token that
        // carries trailing punctuation.
        bool ok = !body.empty() && body.size() <= 8;
        bool digit = false;
        for (char32_t c : body) {
            if (isAsciiDigit(c)) digit = true;
            else if (!(c >= U'A' && c <= U'Z')) ok = false;
        }
        if (!ok || !digit) break;
        groups.emplace_back(body);
        if (!split.suffix.empty()) {
            runSuffix = split.suffix;
            break;
        }
    }
    if (groups.empty()) return std::nullopt;
    bool allYears = true;
    bool zeroLed = false;
    for (const auto& g : groups) {
        const bool likeYear = g.size() == 4 && ((g[0] == U'1' && g[1] == U'9') || (g[0] == U'2' && g[1] == U'0'));
        allYears = allYears && likeYear;
        zeroLed = zeroLed || g[0] == U'0';
    }
    // Year-like groups are spelled only as exactly two after a plus. Otherwise a single group, or
    // two groups with no plus and no zero-led group, are left to other readings. So "555 0123"
    // gives "five five five, zero one two three", while "555 1234" is not read here.
    if (allYears) {
        if (!(groups.size() == 2 && plus)) return std::nullopt;
    } else if (groups.size() == 1 || (groups.size() == 2 && !plus && !zeroLed)) {
        return std::nullopt;
    }
    std::string text = plus ? "plus " : "";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) text += ", ";
        text += spell(groups[i]);
    }
    return Consumed{text + rewriterTokenText(runSuffix), groups.size()};
}

std::optional<RuraduTextRewriter::Consumed> RuraduTextRewriter::endingIn(const std::optional<std::string>& previous,
                                                                         const Tokens& tokens, std::size_t position) {
    // After "ends", "ends in -4AB" gives "in four A B" and consumes "in" and the next token.
    if (!previous || position + 1 >= tokens.size() || !equals(tokens[position], "in")) return std::nullopt;
    const std::string word = platform::unicode::lowercased(*previous);
    if (word != "ending" && word != "ends" && word != "ended") return std::nullopt;
    const Split next = splitSuffix(tokens[position + 1]);
    const Token body = next.body;
    if (body.size() < 2 || body[0] != U'-') return std::nullopt;
    bool digit = false;
    for (char32_t c : body.substr(1)) {
        if (isAsciiDigit(c)) digit = true;
        else if (!(c >= U'A' && c <= U'Z') && c != U'-') return std::nullopt;
    }
    if (!digit) return std::nullopt;
    return Consumed{"in " + spell(body.substr(1)) + rewriterTokenText(next.suffix), 2};
}

std::string RuraduTextRewriter::rewriteText(RuraduScalarSlice scalars) {
    const Tokens tokens = RuraduScalar::split(scalars, U' ');
    std::string out;
    out.reserve(scalars.size() + scalars.size() / 4);
    std::optional<std::string> previous;
    std::size_t position = 0;
    while (position < tokens.size()) {
        // Multi-token readings are tried first, in this order; the first one found wins and states
        // how many tokens it consumed.
        std::optional<Consumed> run = scaled(tokens, position);
        if (!run) run = digitRun(tokens, position);
        if (!run) run = endingIn(previous, tokens, position);
        if (!run && position + 1 < tokens.size() && equals(tokens[position], "Lt")) {
            const Split next = splitSuffix(tokens[position + 1]);
            if (equals(next.body, "Col")) run = Consumed{"Lieutenant Colonel" + rewriterTokenText(next.suffix), 2};
        }
        if (!run) {
            const Token token = tokens[position];
            // Otherwise the token is read alone, with spellSymbols as the fallback when no
            // single-token reading applies.
            std::optional<std::string> text = firstSingleTokenReading(token);
            run = Consumed{text ? std::move(*text) : spellSymbols(token), 1};
        }
        if (position > 0) out += ' ';
        out += run->text;
        // previous holds the rewritten text of the last run, not the raw token; endingIn compares
        // its lowercased form.
        previous = std::move(run->text);
        position += run->tokens;
    }
    return out;
}

}  // namespace murmel
