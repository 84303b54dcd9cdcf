#include "drivers/WrittenSpans.hpp"

#include <algorithm>
#include <vector>

#include "drivers/Drivers.hpp"
#include "text/Unicode.hpp"
#include "tn/en/Ascii.hpp"
#include "tn/en/Date.hpp"
#include "tn/en/Rules.hpp"

namespace tp::drivers::written {

namespace {

enum SpanFlag : uint32_t {
    kDigit = 1u << 0,
    kDot = 1u << 1,
    kSlash = 1u << 2,
    kAt = 1u << 3,
    kColon = 1u << 4,
    kEquals = 1u << 5,
    kCurrency = 1u << 6,   // $ € £ ¥ ₩
    kWordSymbol = 1u << 7, // a symbol the symbol-word rule says
    kMinus = 1u << 8,
    kPlus = 1u << 9,
    kSmallX = 1u << 10,
    kNotPhone = 1u << 11,  // anything but digits, spaces, ( ) - . +
};

enum StartFlag : uint32_t {
    kStartDigit = 1u << 0,
    kStartComma = 1u << 1,
    kStartMinus = 1u << 2,
    kStartPlus = 1u << 3,
    kStartDot = 1u << 4,
    kStartQuote = 1u << 5,
    kStartCurrency = 1u << 6,  // $ € £ ¥ ₩, or U (US$)
    kStartUpper = 1u << 7,
    kStartPhoneMark = 1u << 8,  // ( ) or a space
    kStartMonth = 1u << 9,      // a leading run of letters that spells a month
    kStartThe = 1u << 10,       // a leading run of letters "the"
    kStartMid = 1u << 11,       // "mid-"
};

uint32_t asciiFlags(char c) {
    if (tn::en::isDigit(c)) return kDigit;
    switch (c) {
        case ' ': case '(': case ')': return 0;
        case '.': return kDot;
        case '-': return kMinus;
        case '+': return kPlus | kWordSymbol;
        case '/': return kSlash | kWordSymbol | kNotPhone;
        case '@': return kAt | kWordSymbol | kNotPhone;
        case ':': return kColon | kNotPhone;
        case '=': return kEquals | kWordSymbol | kNotPhone;
        case '$': return kCurrency | kWordSymbol | kNotPhone;
        case 'x': return kSmallX | kNotPhone;
        case '#': case '%': case '&': case '*': case '^': case '_': case '|': case '~':
            return kWordSymbol | kNotPhone;
        default: return kNotPhone;
    }
}

uint32_t otherFlags(char32_t c) {
    switch (c) {
        case 0x20AC: case 0x00A3: case 0x00A5: case 0x20A9: return kCurrency | kWordSymbol | kNotPhone;
        case 0x00A7: case 0x00A9: case 0x00AE: case 0x00B0: case 0x00BA: case 0x2122: return kWordSymbol | kNotPhone;
        default: return kNotPhone;
    }
}

uint32_t textFlags(std::string_view s) {
    uint32_t flags = 0;
    for (size_t pos = 0; pos < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[pos]);
        if (b < 0x80) {
            flags |= asciiFlags(static_cast<char>(b));
            ++pos;
        } else {
            flags |= otherFlags(text::next(s, pos));
        }
    }
    return flags;
}

uint32_t startFlags(std::string_view s) {
    if (s.empty()) return 0;
    uint32_t flags = 0;
    char c = s[0];
    if (tn::en::isDigit(c)) flags |= kStartDigit;
    if (tn::en::isUpper(c)) flags |= kStartUpper;
    switch (c) {
        case ',': flags |= kStartComma; break;
        case '-': flags |= kStartMinus; break;
        case '+': flags |= kStartPlus; break;
        case '.': flags |= kStartDot; break;
        case '\'': flags |= kStartQuote; break;
        case '(': case ')': case ' ': flags |= kStartPhoneMark; break;
        case '$': case 'U': flags |= kStartCurrency; break;
        default: break;
    }
    for (std::string_view sign : {"\u20ac", "\u00a3", "\u00a5", "\u20a9"}) {
        if (s.starts_with(sign)) flags |= kStartCurrency;
    }
    if (s.starts_with("mid-")) flags |= kStartMid;
    size_t letters = 0;
    while (letters < s.size() && tn::en::isLetter(s[letters])) ++letters;
    std::string_view run = s.substr(0, letters);
    if (run == "the") flags |= kStartThe;
    if (letters >= 3 && letters <= 9 && tn::en::date::parse_month(run)) flags |= kStartMonth;
    return flags;
}

// The needs of each rule: a span that fails them makes the rule decline.
bool any(uint32_t set, uint32_t bits) { return (set & bits) != 0; }

bool needsWhitelist(const SpanFacts& f) { return f.words == 1 || any(f.flags, kDot); }
bool needsMath(const SpanFacts& f) { return any(f.flags, kEquals); }
bool needsRoman(const SpanFacts& f) { return f.words == 2 && !any(f.flags, kDigit); }
bool needsMoney(const SpanFacts& f) {
    return f.words <= 5 && any(f.flags, kDigit) && any(f.flags, kCurrency) && any(f.start, kStartCurrency);
}
bool needsMeasure(const SpanFacts& f) {
    return f.words <= 7 && any(f.flags, kDigit) && any(f.start, kStartDigit | kStartMinus | kStartDot | kStartComma);
}
bool needsAddress(const SpanFacts& f) { return any(f.start, kStartDigit); }
bool needsDate(const SpanFacts& f) {
    return f.words <= 5 && any(f.flags, kDigit) &&
           any(f.start, kStartDigit | kStartQuote | kStartPlus | kStartComma | kStartMinus | kStartMonth | kStartThe);
}
bool needsTime(const SpanFacts& f) { return f.words <= 7 && any(f.start, kStartDigit); }
bool needsFraction(const SpanFacts& f) {
    return any(f.flags, kSlash) && any(f.flags, kDigit) && any(f.start, kStartDigit | kStartMinus | kStartPlus);
}
bool needsElectronic(const SpanFacts& f) {
    return any(f.flags, kSlash) || (f.words == 1 && any(f.flags, kDot | kAt | kColon));
}
bool needsRange(const SpanFacts& f) {
    bool joint = any(f.flags, kMinus | kPlus) || (f.words <= 3 && any(f.flags, kSmallX));
    return joint && any(f.flags, kDigit) &&
           any(f.start, kStartDigit | kStartComma | kStartMinus | kStartQuote | kStartCurrency | kStartMid);
}
bool needsTelephone(const SpanFacts& f) {
    return any(f.flags, kDigit) && (any(f.flags, kMinus) || !any(f.flags, kNotPhone)) &&
           any(f.start, kStartDigit | kStartUpper | kStartPhoneMark | kStartMinus | kStartDot | kStartPlus);
}
bool needsOrdinal(const SpanFacts& f) { return f.words == 1 && any(f.start, kStartDigit | kStartComma); }
bool needsDecimal(const SpanFacts& f) {
    return f.words <= 2 && any(f.flags, kDigit) && any(f.start, kStartDigit | kStartMinus | kStartDot);
}
bool needsCardinal(const SpanFacts& f) {
    return f.words == 1 && any(f.flags, kDigit) && any(f.start, kStartDigit | kStartMinus | kStartComma);
}
bool needsSerial(const SpanFacts& f) { return f.words == 1 && any(f.flags, kDigit); }
bool needsWord(const SpanFacts& f) { return f.words == 1 && any(f.flags, kDigit | kWordSymbol); }

struct Entry {
    tn::en::Rule rule;
    uint8_t priority;
    bool (*needs)(const SpanFacts&);
};

// The span order. It is not the priority order in two places (roman 94 before money 95, fraction 81 before
// electronic 82): the order decides, the priority only travels with the result.
constexpr Entry kSpanOrder[] = {
    {tn::en::whitelist::parse, 100, needsWhitelist}, {tn::en::math::parse, 96, needsMath},
    {tn::en::roman::parse, 94, needsRoman},          {tn::en::money::parse, 95, needsMoney},
    {tn::en::measure::parse, 90, needsMeasure},      {tn::en::address::parse, 89, needsAddress},
    {tn::en::date::parse, 88, needsDate},            {tn::en::time::parse, 85, needsTime},
    {tn::en::fraction::parse, 81, needsFraction},    {tn::en::electronic::parse, 82, needsElectronic},
    {tn::en::range::parse, 79, needsRange},          {tn::en::telephone::parse, 78, needsTelephone},
    {tn::en::ordinal::parse, 75, needsOrdinal},      {tn::en::decimal::parse, 73, needsDecimal},
    {tn::en::cardinal::parse, 70, needsCardinal},    {tn::en::serial::parse, 65, needsSerial},
    {tn::en::word::parse, 60, needsWord}};

bool anyRuleMayMatch(const SpanFacts& f) {
    return std::any_of(std::begin(kSpanOrder), std::end(kSpanOrder), [&](const Entry& e) { return e.needs(f); });
}

}  // namespace

SpanFacts factsOf(std::string_view span) {
    return {textFlags(span), static_cast<uint32_t>(text::splitWords(span).size()), startFlags(span)};
}

std::optional<std::pair<std::string, uint8_t>> parseSpan(std::string_view span, const SpanFacts* facts) {
    if (span.empty()) return std::nullopt;
    for (const Entry& e : kSpanOrder) {
        if (facts != nullptr && !e.needs(*facts)) continue;
        if (auto r = e.rule(span)) return std::make_pair(std::move(*r), e.priority);
    }
    return std::nullopt;
}

std::string normalizeSentence(std::string_view input, uint32_t maxSpan) {
    std::string_view trimmed = text::trim(input);
    if (trimmed.empty()) return {};
    std::string text = text::replaceAll(trimmed, "``", "\"");
    auto tokens = pretokenize(text);
    const size_t n = tokens.size();
    const size_t longest = std::max<uint32_t>(maxSpan, 1);
    std::vector<uint32_t> tokenFlags(n);
    for (size_t k = 0; k < n; ++k) tokenFlags[k] = textFlags(tokens[k].text);

    std::string out;
    out.reserve(text.size() + text.size() / 2);
    std::string span;                  // the longest span from h; shorter spans are its prefixes
    std::vector<size_t> ends;          // byte length of the span that ends before token e
    std::vector<SpanFacts> facts;      // facts of the span that ends before token e
    size_t h = 0;
    while (h < n) {
        const size_t last = std::min(h + longest, n);
        span.clear();
        ends.assign(1, 0);
        facts.assign(1, SpanFacts{});
        SpanFacts f{0, 0, startFlags(tokens[h].text)};
        for (size_t k = h; k < last; ++k) {
            if (k > h) span += tokens[k].prefix;
            span += tokens[k].text;
            f.flags |= tokenFlags[k];
            f.words += (k == h || !tokens[k].prefix.empty()) ? 1 : 0;
            ends.push_back(span.size());
            facts.push_back(f);
        }
        bool found = false;
        for (size_t e = last; e > h; --e) {
            const SpanFacts& spanFacts = facts[e - h];
            if (!anyRuleMayMatch(spanFacts)) continue;
            std::string_view candidateSpan(span.data(), ends[e - h]);
            auto candidate = parseSpan(candidateSpan, &spanFacts);
            if (!candidate) continue;
            std::string_view candidateText = text::trim(candidate->first);
            if (candidateText.empty() || candidateText == candidateSpan) continue;
            push_detokenized(out, tokens[h].prefix, candidate->first);
            h = e;
            found = true;
            break;
        }
        if (!found) {
            push_detokenized(out, tokens[h].prefix, tokens[h].text);
            ++h;
        }
    }
    return out;
}

}  // namespace tp::drivers::written
