// The rewriter's passes for dashed digit groups, e-mail and web addresses, abbreviations, stretched words
// and symbols.
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Murmel/TTS/PocketTts/RuraduStringAppender.hpp"
#include "Murmel/TTS/PocketTts/RuraduTextRewriter.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel {

namespace {

using Token = RuraduTextRewriter::Token;

// Address digits are ASCII 0 to 9 only, so other scripts' digits never count as digits in the
// passes below.
bool isAddressDigit(char32_t c) { return RuraduScalar::isAsciiDigit(c); }
std::string addressTokenText(Token t) { return RuraduScalar::toUtf8(t); }

// Below U+0080 only letters, digits and '-' qualify. Above it, any alphabetic or number-category
// scalar does, so a non-ASCII host label such as "bücher" stays one label instead of ending the
// host.
bool isHostCharacter(char32_t c) {
    if (c < 0x80) return RuraduScalar::isAsciiLetter(c) || isAddressDigit(c) || c == U'-';
    return platform::unicode::isAlphabetic(c) || platform::unicode::isNumberCategory(c);
}

// Unlike isHostCharacter, e-mail domain labels accept ASCII letters, digits and '-' only, so a
// non-ASCII scalar ends the domain.
bool isEmailLabelCharacter(char32_t c) { return RuraduScalar::isAsciiLetter(c) || isAddressDigit(c) || c == U'-'; }

// Words are joined with single spaces; an empty list gives an empty string.
std::string joinWords(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
    return out;
}

bool tokenStartsWith(Token t, std::string_view ascii) {
    if (t.size() < ascii.size()) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i)
        if (t[i] != static_cast<unsigned char>(ascii[i])) return false;
    return true;
}

// Only one or two ASCII digits give a value ("07" gives 7); an empty group, three digits or a
// non-digit give none.
std::optional<int> smallInteger(Token t) {
    if (t.empty() || t.size() > 2) return std::nullopt;
    int value = 0;
    for (char32_t c : t) {
        if (!isAddressDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<int>(c - U'0');
    }
    return value;
}

// Accepts the pair in either order, day then month or month then day. A first value of 0 is
// refused. ("13", "12") passes as day 13, month 12; ("13", "13") fails both ways.
bool dayMonth(Token a, Token b) {
    const auto x = smallInteger(a);
    const auto y = smallInteger(b);
    if (!x || !y || *x < 1) return false;
    return (*x <= 31 && *y >= 1 && *y <= 12) || (*x <= 12 && *y >= 1 && *y <= 31);
}

// Date shape: three groups, either a four-digit group followed by a valid day/month pair, or a
// valid pair followed by a two- or four-digit group. Groups of 4, 2 and 2 digits or of 2, 2 and 4
// digits can match; groups of 3, 3 and 4 cannot.
bool looksLikeDate(const std::vector<RuraduScalars>& groups) {
    if (groups.size() != 3) return false;
    return (groups[0].size() == 4 && dayMonth(groups[1], groups[2])) ||
           ((groups[2].size() == 4 || groups[2].size() == 2) && dayMonth(groups[0], groups[1]));
}

// Runs of the part between hyphens, slashes and digits through spellShort; those three as words.
void speakAddressPart(Token part, std::vector<std::string>& words) {
    // Each hyphen, slash or digit closes the letter run before it. The run goes through
    // spellShort, and the separator is then read as its own word. "ab-12" gives "A-B", "dash",
    // "1", "2".
    std::size_t runBegin = 0;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char32_t c = part[i];
        if (c != U'-' && c != U'/' && !isAddressDigit(c)) continue;
        if (i > runBegin) words.push_back(RuraduTextRewriter::spellShort(part.substr(runBegin, i - runBegin)));
        if (c == U'-') words.emplace_back("dash");
        else if (c == U'/') words.emplace_back("slash");
        else words.emplace_back(1, static_cast<char>(c));
        runBegin = i + 1;
    }
    // Flushes a run left after the last separator, or the whole part when it has none.
    if (runBegin < part.size()) words.push_back(RuraduTextRewriter::spellShort(part.substr(runBegin)));
}

// OR-ing 0x20 folds ASCII capitals onto lower case, so "E" and "e" both count. The stretchable
// letters are the vowels plus y, h and w.
bool isElongationLetter(char32_t c) {
    switch (c | 0x20) {
        case U'a': case U'e': case U'i': case U'o': case U'u': case U'y': case U'h': case U'w': return true;
        default: return false;
    }
}

// Built once on first use. Keys match case-sensitively and carry their full stop where they have
// one; only "Lt" and "Sgt" also match without it.
const std::unordered_map<std::string, std::string>& abbreviationTable() {
    static const std::unordered_map<std::string, std::string> table = {
        {"Lt", "Lieutenant"},      {"Lt.", "Lieutenant"},       {"Col.", "Colonel"},        {"Sgt.", "Sergeant"},
        {"Sgt", "Sergeant"},       {"Capt.", "Captain"},        {"Cpl.", "Corporal"},       {"Gen.", "General"},
        {"Adm.", "Admiral"},       {"Sen.", "Senator"},         {"Sens.", "Senators"},      {"Rep.", "Representative"},
        {"Reps.", "Representatives"}, {"Gov.", "Governor"},     {"Pres.", "President"},     {"Det.", "Detective"},
        {"Insp.", "Inspector"},    {"Supt.", "Superintendent"}, {"Ft.", "Fort"},            {"Mt.", "Mount"},
        {"Jan.", "January"},       {"Feb.", "February"},        {"Mar.", "March"},          {"Apr.", "April"},
        {"Jun.", "June"},          {"Jul.", "July"},            {"Aug.", "August"},         {"Sep.", "September"},
        {"Sept.", "September"},    {"Oct.", "October"},         {"Nov.", "November"},       {"Dec.", "December"},
        {"Mon.", "Monday"},        {"Tue.", "Tuesday"},         {"Tues.", "Tuesday"},       {"Wed.", "Wednesday"},
        {"Thu.", "Thursday"},      {"Thur.", "Thursday"},       {"Thurs.", "Thursday"},     {"Fri.", "Friday"},
        {"Sat.", "Saturday"},      {"Sun.", "Sunday"},          {"vol.", "volume"},         {"Vol.", "Volume"},
        {"ed.", "edition"},        {"approx.", "approximately"}, {"Approx.", "Approximately"}, {"dept.", "department"},
        {"Dept.", "Department"},   {"vs.", "versus"},           {"w/", "with"},             {"W/", "With"},
        {"w/o", "without"},        {"W/o", "Without"}};
    return table;
}

// Exact, case-sensitive membership: "kg" is a unit but "KG" is not.
bool isSlashUnit(const std::string& part) {
    static const std::unordered_set<std::string> units = {
        "km", "kg",  "mg",  "ml",  "mL",  "dL",  "mol", "kJ", "kW", "kWh", "Hz", "min", "hr", "hrs",  "sec",
        "ft", "lb",  "lbs", "oz",  "mi",  "mph", "kph", "yd", "cm", "mm",  "yr", "wk",  "mo", "kcal", "rpm"};
    return units.count(part) > 0;
}

// ASCII punctuation at the end, other than '/', is set aside and appended to the last part. Every
// part must be at least two alphabetic scalars and not a listed unit. "yes/no." gives ["yes",
// "no."]; "km/day" and "a/b" give none.
std::optional<std::vector<RuraduScalars>> splitSlash(Token token) {
    std::size_t end = token.size();
    while (end > 0 && RuraduScalar::isAsciiPunctuation(token[end - 1]) && token[end - 1] != U'/') --end;
    const Token setAside = token.substr(end);
    auto parts = RuraduScalar::split(token.substr(0, end), U'/');
    if (parts.size() < 2) return std::nullopt;
    for (const auto& part : parts) {
        if (part.size() < 2) return std::nullopt;
        for (char32_t c : part)
            if (!platform::unicode::isAlphabetic(c)) return std::nullopt;
        if (auto ascii = RuraduScalar::ascii(part); ascii && isSlashUnit(*ascii)) return std::nullopt;
    }
    parts.back() += setAside;
    return parts;
}

// Each slash part gets the full single-token reading and otherwise stays as written.
std::string readPart(Token part) {
    if (auto text = RuraduTextRewriter::firstSingleTokenReading(part)) return *text;
    return addressTokenText(part);
}

}  // namespace

// The first pass that gives a text wins, so the order decides a token that several passes could
// read; numbers and currency are tried before any address pass.
std::optional<std::string> RuraduTextRewriter::firstSingleTokenReading(Token token) {
    if (auto text = numbers(token)) return text;
    if (auto text = currency(token)) return text;
    if (auto text = dashedDigits(token)) return text;
    if (auto text = emails(token)) return text;
    if (auto text = urls(token)) return text;
    if (auto text = abbreviations(token)) return text;
    return elongations(token);
}

// The body may hold only ASCII digits, '-' and '_', with at least two separators and no empty
// group. Groups of up to three digits stay whole and longer ones are split into single digits:
// "12-345-6789" gives "12 345 6 7 8 9".
std::optional<std::string> RuraduTextRewriter::dashedDigits(Token token) {
    const Split split = splitSuffix(token);
    const Token body = split.body;
    std::size_t separators = 0;
    bool lowLine = false;
    for (char32_t c : body) {
        if (c == U'-' || c == U'_') {
            ++separators;
            lowLine = lowLine || c == U'_';
        } else if (!isAddressDigit(c)) {
            return std::nullopt;
        }
    }
    if (separators < 2) return std::nullopt;
    std::vector<RuraduScalars> groups(1);
    // after[i] holds the separator that follows group i.
    std::vector<char32_t> after;
    for (char32_t c : body) {
        if (c == U'-' || c == U'_') {
            after.push_back(c);
            groups.emplace_back();
        } else {
            groups.back().push_back(c);
        }
    }
    // The trailing 0 gives the last group an entry too, so after[i] is valid for every group
    // index.
    after.push_back(0);
    for (const auto& g : groups)
        if (g.empty()) return std::nullopt;
    // A hyphen-only group set shaped like a date is left for the other passes. Any underscore
    // skips the date test.
    if (!lowLine && looksLikeDate(groups)) return std::nullopt;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].size() <= 3) words.push_back(addressTokenText(groups[i]));
        else
            for (char32_t d : groups[i]) words.emplace_back(1, static_cast<char>(d));
        if (after[i] == U'_') words.emplace_back("underscore");
    }
    // The trailing punctuation is appended without a space, so a sentence's full stop stays on the
    // last word.
    return joinWords(words) + addressTokenText(split.suffix);
}

// Splits at the first '@'. The local part may hold only ASCII letters, digits and - _ . +. A token
// shorter than two scalars or starting with '@' is refused.
std::optional<std::string> RuraduTextRewriter::emails(Token token) {
    if (token.size() < 2 || token[0] == U'@') return std::nullopt;
    const std::size_t at = token.find(U'@');
    if (at == Token::npos) return std::nullopt;
    const Token local = token.substr(0, at);
    for (char32_t c : local)
        if (!(RuraduScalar::isAsciiLetter(c) || isAddressDigit(c) || c == U'-' || c == U'_' || c == U'.' || c == U'+'))
            return std::nullopt;
    const Token domain = token.substr(at + 1);
    std::vector<Token> labels;
    std::size_t i = 0;
    while (true) {
        const std::size_t begin = i;
        while (i < domain.size() && isEmailLabelCharacter(domain[i])) ++i;
        // An empty label ends the domain; "x@.io" gets no labels here and gives none.
        if (i == begin) break;
        labels.push_back(domain.substr(begin, i - begin));
        // A full stop not followed by a label stays unread.
        if (i + 1 < domain.size() && domain[i] == U'.' && isEmailLabelCharacter(domain[i + 1])) ++i;
        else break;
    }
    if (labels.empty()) return std::nullopt;
    const Token rest = domain.substr(i);
    if (!suffix(rest) || labels.size() < 2) return std::nullopt;
    std::vector<std::string> words;
    std::size_t runBegin = 0;
    // Running k up to local.size() treats the end as one more separator, so the last run is
    // flushed.
    for (std::size_t k = 0; k <= local.size(); ++k) {
        const bool end = k == local.size();
        const char32_t c = end ? 0 : local[k];
        if (!end && c != U'+' && c != U'-' && c != U'.' && c != U'_') continue;
        if (k > runBegin) words.push_back(addressTokenText(local.substr(runBegin, k - runBegin)));
        if (!end) words.emplace_back(c == U'+' ? "plus" : c == U'-' ? "dash" : c == U'.' ? "dot" : "underscore");
        runBegin = k + 1;
    }
    words.emplace_back("at");
    // Every label but the last is read with its hyphens as "dash". The last label goes through
    // spellShort below: "a.b@x-y.org." gives "a dot b at x dash y dot org.", and a two-letter
    // ending such as "uk" becomes "U-K".
    for (std::size_t k = 0; k + 1 < labels.size(); ++k) {
        if (k > 0) words.emplace_back("dot");
        const auto pieces = RuraduScalar::split(labels[k], U'-');
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            if (p > 0) words.emplace_back("dash");
            if (!pieces[p].empty()) words.push_back(addressTokenText(pieces[p]));
        }
    }
    words.emplace_back("dot");
    return joinWords(words) + " " + spellShort(labels.back()) + addressTokenText(rest);
}

std::optional<std::string> RuraduTextRewriter::urls(Token token) {
    std::vector<std::string> words;
    std::size_t i = 0;
    const bool https = tokenStartsWith(token, "https://");
    const bool http = !https && tokenStartsWith(token, "http://");
    if (https || http) {
        words = {https ? "H-T-T-P-S" : "H-T-T-P", "colon", "slash", "slash"};
        i = https ? 8 : 7;
    }
    const bool scheme = https || http;
    std::vector<Token> labels;
    while (true) {
        const std::size_t begin = i;
        while (i < token.size() && isHostCharacter(token[i])) ++i;
        if (i == begin) break;
        labels.push_back(token.substr(begin, i - begin));
        if (i + 1 < token.size() && token[i] == U'.' && isHostCharacter(token[i + 1])) ++i;
        else break;
    }
    if (labels.empty()) return std::nullopt;
    const std::size_t pathBegin = i;
    while (i < token.size() && (isHostCharacter(token[i]) || token[i] == U'/')) ++i;
    const Token path = token.substr(pathBegin, i - pathBegin);
    const Token rest = token.substr(i);
    if (!suffix(rest) || labels.size() < 2) return std::nullopt;
    const Token last = labels.back();
    // The last label must be a root-zone top-level domain, so "file.txt" is not read as an
    // address.
    if (!RuraduTopLevelDomains::contains(last)) return std::nullopt;
    bool upper = false;
    bool lower = false;
    for (char32_t c : last) {
        upper = upper || platform::unicode::isUppercase(c);
        lower = lower || platform::unicode::isLowercase(c);
    }
    // Without a scheme, a top-level domain mixing capitals and lower case ("Example.Com") is
    // accepted only after a www label, in any case.
    if (upper && lower && !scheme) {
        const Token first = labels.front();
        const bool www = first.size() == 3 && (first[0] | 0x20) == U'w' && (first[1] | 0x20) == U'w' &&
                         (first[2] | 0x20) == U'w';
        if (!www) return std::nullopt;
    }
    for (std::size_t k = 0; k < labels.size(); ++k) {
        if (k > 0) words.emplace_back("dot");
        speakAddressPart(labels[k], words);
    }
    if (!path.empty()) speakAddressPart(path, words);
    return joinWords(words) + addressTokenText(rest);
}

std::string RuraduTextRewriter::spellShort(Token run) {
    // Only all-lower or all-upper "www" becomes "W W W"; "Www" stays as written.
    if (run.size() == 3 && (run == U"www" || run == U"WWW")) return "W W W";
    // Both scalars must be ASCII. Lower-case letters are raised and any other ASCII scalar is
    // kept, so "3d" gives "3-D".
    if (run.size() == 2 && run[0] < 0x80 && run[1] < 0x80) {
        auto capital = [](char32_t c) { return static_cast<char>(c >= U'a' && c <= U'z' ? c - 0x20 : c); };
        return std::string{capital(run[0]), '-', capital(run[1])};
    }
    return addressTokenText(run);
}

std::optional<std::string> RuraduTextRewriter::abbreviations(Token token) {
    const Split split = splitSuffix(token);
    RuraduScalars key = split.body;
    Token remaining = split.suffix;
    // splitSuffix has already stripped every trailing full stop. The first one is put back as part
    // of the key, so "Gen.," looks up "Gen." and gives "General,". The full stop after "vs." is
    // used up by the abbreviation.
    if (!remaining.empty() && remaining[0] == U'.') {
        key += U'.';
        remaining.remove_prefix(1);
    }
    const auto ascii = RuraduScalar::ascii(key);
    if (!ascii) return std::nullopt;
    const auto& table = abbreviationTable();
    const auto found = table.find(*ascii);
    if (found == table.end()) return std::nullopt;
    return found->second + addressTokenText(remaining);
}

// Needs a body of at least three ASCII letters with at least one lower-case letter, so all-capital
// words are never shortened.
std::optional<std::string> RuraduTextRewriter::elongations(Token token) {
    const Split split = splitSuffix(token);
    const Token body = split.body;
    if (body.size() < 3) return std::nullopt;
    bool lower = false;
    for (char32_t c : body) {
        if (!RuraduScalar::isAsciiLetter(c)) return std::nullopt;
        lower = lower || (c >= U'a' && c <= U'z');
    }
    if (!lower) return std::nullopt;
    // The length of the run of equal letters each letter belongs to.
    std::vector<std::size_t> runLength(body.size());
    bool stretched = false;
    for (std::size_t i = 0; i < body.size();) {
        std::size_t j = i;
        while (j < body.size() && body[j] == body[i]) ++j;
        for (std::size_t k = i; k < j; ++k) runLength[k] = j - i;
        // A word counts as stretched only if some run of three or more equal stretchable letters
        // occurs. "hmmm" does not qualify, since m is not stretchable, and neither does "ooh",
        // whose run is only two.
        stretched = stretched || (j - i >= 3 && isElongationLetter(body[i]));
        i = j;
    }
    if (!stretched) return std::nullopt;
    RuraduScalars rebuilt;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Every letter of a qualifying run after its first is dropped; shorter runs stay.
        // "Heyyyy!" gives "Hey!", and "Heeyyy" gives "Heey".
        const bool drop = i > 0 && body[i] == body[i - 1] && isElongationLetter(body[i]) && runLength[i] >= 3;
        if (!drop) rebuilt += body[i];
    }
    return addressTokenText(rebuilt) + addressTokenText(split.suffix);
}

std::string RuraduTextRewriter::spellSymbols(Token token) {
    // A token made entirely of slash-separated words has each part read on its own, joined by
    // spaces.
    if (const auto parts = splitSlash(token)) {
        std::vector<std::string> words;
        for (const auto& part : *parts) words.push_back(readPart(part));
        return joinWords(words);
    }
    // Without "+" or "@", the token is returned exactly as written.
    if (token.find(U'+') == Token::npos && token.find(U'@') == Token::npos) return addressTokenText(token);
    RuraduStringAppender out;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const char32_t c = token[i];
        if (c == U'+' || c == U'@') {
            // Each "+" or "@" becomes "plus" or "at", set apart by whitespace so the pieces split
            // cleanly below.
            out.pushWhitespace();
            out.pushString(c == U'+' ? "plus" : "at");
            out.pushWhitespace();
        } else {
            out.push(c, i + 1 < token.size() ? token[i + 1] : 0);
        }
    }
    out.removeTrailingWhitespace();
    std::vector<std::string> words;
    for (const auto& piece : RuraduScalar::split(out.scalars, U' ')) {
        if (const auto parts = splitSlash(piece)) {
            std::vector<std::string> inner;
            for (const auto& part : *parts) inner.push_back(readPart(part));
            words.push_back(joinWords(inner));
        } else {
            words.push_back(readPart(piece));
        }
    }
    return joinWords(words);
}

}  // namespace murmel
