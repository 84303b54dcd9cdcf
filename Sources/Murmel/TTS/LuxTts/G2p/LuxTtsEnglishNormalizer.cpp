#include "Murmel/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Platform/Text/RegularExpression.hpp"
#include "Platform/Text/UTF8.hpp"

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
        // dropped when a capitalised word of any script follows after white space, perhaps behind an
        // opening quote mark (Dr. "Bones" McCoy), so it does not end the clause (group 1 is that full
        // stop, group 2 the white space, group 3 the word, group 4 a full stop right after it, which makes
        // a single letter an initial). The others keep theirs ("etc." often ends a sentence).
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
            if (title) pattern += "(\\.(?=(\\p{White_Space}+)(?:[\"'\\p{Pi}])?((?-i:[\\p{Lu}\\p{Lt}])[\\p{L}\\p{M}']*)(\\.?)))?";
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

// Whether `word` (in lower case) has the shape of an adverb made with -ly ("slowly", "happily",
// "finally", "gratefully"). Given names take that ending too, in shapes adverbs seldom have: "-lly" after
// a letter other than "a" or "u" (Kelly, Molly, Billy), "-ily" or "-ally"/"-ully" in five letters or
// fewer (Emily, Lily, Sally, Tully). Names of other shapes (Beverly) read as the adverbs they look like,
// and their title keeps its stop.
bool luxNormAdverbInLy(std::string_view word) {
    if (word.size() < 5 || !word.ends_with("ly")) return false;
    if (word.ends_with("lly")) return word.size() >= 6 && (word.ends_with("ally") || word.ends_with("ully"));
    if (word.ends_with("ily")) return word.size() >= 6;
    return true;
}

// Whether `word` (in lower case) is a number word: a cardinal ("nine", "hundreds"), an ordinal ("third",
// "twentieth"), or such words joined by hyphens ("twenty-five", "twenty-first").
bool luxNormNumberWord(std::string_view word) {
    static const std::unordered_set<std::string> numbers = [] {
        const std::vector<std::string> cardinals{
            "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
            "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty",
            "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety", "hundred", "thousand", "million",
            "billion", "trillion", "dozen"};
        const std::map<std::string, std::string> irregular{{"one", "first"},   {"two", "second"}, {"three", "third"},
                                                           {"five", "fifth"},  {"eight", "eighth"}, {"nine", "ninth"},
                                                           {"twelve", "twelfth"}};
        std::unordered_set<std::string> all;
        for (const auto& cardinal : cardinals) {
            all.insert(cardinal);
            all.insert(cardinal + "s");
            if (const auto found = irregular.find(cardinal); found != irregular.end()) {
                all.insert(found->second);
            } else if (cardinal.ends_with("y")) {
                all.insert(cardinal.substr(0, cardinal.size() - 1) + "ieth");
            } else {
                all.insert(cardinal + "th");
            }
        }
        return all;
    }();
    if (word.empty()) return false;
    for (std::size_t start = 0;;) {
        const auto hyphen = word.find('-', start);
        if (!numbers.contains(std::string(word.substr(start, hyphen == std::string_view::npos ? std::string_view::npos : hyphen - start)))) {
            return false;
        }
        if (hyphen == std::string_view::npos) return true;
        start = hyphen + 1;
    }
}

// Words that open a sentence far more often than they name anyone, compared in lower case: pronouns,
// determiners, prepositions, conjunctions, common adverbs, interjections, the auxiliaries and modals that
// open a question, time adverbs and the days of the week (not the months: "June", "April" and "August" are
// names as often), adverbs made with -ly and number words. A few could be names too ("Will", "May",
// "Still"): that reading is ambiguous, and the full stop the title had in the text stays. "Who" is left
// out: "Dr. Who" is a name.
bool luxNormOpensSentence(const std::string& word) {
    static const std::unordered_set<std::string> openers{
        // Pronouns.
        "i", "me", "my", "mine", "myself", "you", "your", "yours", "yourself", "yourselves", "he", "him", "his",
        "himself", "she", "her", "hers", "herself", "it", "its", "itself", "we", "us", "our", "ours", "ourselves",
        "they", "them", "their", "theirs", "themselves", "this", "that", "these", "those", "whom", "whose", "which",
        "what", "whoever", "whatever", "whichever", "someone", "somebody", "something", "anyone", "anybody",
        "anything", "everyone", "everybody", "everything", "nobody", "nothing", "none", "one", "each", "either",
        "neither", "both", "all", "some", "any", "many", "much", "few", "several",
        // Determiners.
        "the", "a", "an", "another", "every", "no", "such", "other", "more", "most", "less", "least", "enough", "half",
        // Prepositions.
        "about", "above", "across", "after", "against", "along", "amid", "among", "around", "at", "before", "behind",
        "below", "beneath", "beside", "besides", "between", "beyond", "by", "despite", "down", "during", "except",
        "for", "from", "in", "inside", "into", "like", "near", "of", "off", "on", "onto", "out", "outside", "over",
        "past", "since", "through", "throughout", "till", "to", "toward", "towards", "under", "underneath", "until",
        "unlike", "up", "upon", "via", "with", "within", "without",
        // Conjunctions.
        "and", "but", "or", "nor", "yet", "so", "although", "though", "because", "unless", "while", "whilst",
        "whereas", "whether", "if", "once", "when", "whenever", "where", "wherever", "as", "than", "lest",
        // Adverbs.
        "then", "there", "here", "now", "later", "soon", "still", "also", "however", "meanwhile", "nevertheless",
        "nonetheless", "moreover", "furthermore", "therefore", "thus", "hence", "instead", "otherwise", "anyway",
        "anyhow", "indeed", "perhaps", "maybe", "probably", "possibly", "not", "never", "always", "often",
        "sometimes", "usually", "again", "already", "just", "only", "even", "finally", "suddenly", "luckily",
        "unfortunately", "fortunately", "actually", "really", "certainly", "surely", "clearly", "obviously",
        "apparently", "today", "tomorrow", "yesterday", "tonight", "afterwards", "afterward", "eventually", "next",
        "first", "firstly", "secondly", "lastly", "why", "how", "too", "very", "quite", "almost", "hopefully",
        "sadly", "happily", "honestly", "basically", "somehow", "somewhere", "everywhere", "nowhere", "elsewhere",
        "twice", "ever", "rather", "overall",
        // Interjections.
        "oh", "ah", "aha", "alas", "hey", "hi", "hello", "well", "wow", "oops", "ouch", "yes", "yeah", "yep", "nope",
        "ok", "okay", "please", "thanks", "hmm", "uh", "um", "er", "ugh", "hooray", "goodbye", "bye", "sorry", "gosh",
        "whoa", "huh", "eh",
        // Auxiliaries and modals.
        "am", "is", "are", "was", "were", "do", "does", "did", "have", "has", "had", "can", "could", "will", "would",
        "shall", "should", "may", "might", "must",
        // Time adverbs and the days they name.
        "earlier", "recently", "lately", "nowadays", "beforehand", "overnight", "someday", "sometime", "formerly",
        "previously", "presently", "currently", "seldom", "last", "monday", "tuesday", "wednesday", "thursday",
        "friday", "saturday", "sunday"};
    return openers.contains(word) || luxNormAdverbInLy(word) || luxNormNumberWord(word);
}

// Whether the full stop after a title stays in the text: the title is a noun there ("I saw the Dr. He
// left.") when the capitalised word after it opens a sentence rather than names someone, and a blank line
// after it ends the paragraph whatever follows. A determiner before the title says nothing either way
// ("the St. Lawrence river", "a St. Bernard"), so only what follows it decides. `space` is the white space
// after the full stop, `word` the capitalised word after that, `initial` whether a full stop follows the
// word at once.
bool luxNormTitleKeepsStop(std::string_view space, std::string_view word, bool initial) {
    std::u32string points;
    platform::utf8::decode(space, false, points);
    std::size_t lineBreaks = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const char32_t c = points[k];
        if (c == U'\r' && k + 1 < points.size() && points[k + 1] == U'\n') continue;  // one break
        if (c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' || c == U'\u2028') ++lineBreaks;
        if (c == U'\u2029') lineBreaks += 2;
    }
    if (lineBreaks >= 2) return true;
    // "Dr. A. Jones": a single letter with its full stop is an initial of a name.
    platform::utf8::decode(word, false, points);
    if (initial && points.size() == 1) return false;
    // "He's", "They'll": the word opens as its first part; "Don't", "Isn't": an auxiliary's negation.
    // "O'Brien" stays whole.
    std::string stem;
    for (const char c : word) stem += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (stem.ends_with("n't")) return true;
    if (const auto apostrophe = stem.find('\''); apostrophe != std::string::npos) {
        static const std::array<std::string_view, 7> contractions{"s", "re", "ll", "ve", "d", "m", "t"};
        const std::string_view rest = std::string_view(stem).substr(apostrophe + 1);
        if (std::find(contractions.begin(), contractions.end(), rest) != contractions.end()) stem.resize(apostrophe);
    }
    return luxNormOpensSentence(stem);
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
            if (abbreviation.title && match.groups.size() > 4 && match.groups[1].matched &&
                luxNormTitleKeepsStop(match.group(result, 2), match.group(result, 3), !match.group(result, 4).empty())) {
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
