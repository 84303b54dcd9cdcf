/*
 * Turns written text into spoken words, sentence by sentence. normalizeSentence pretokenises the
 * text and, starting at each token, tries spans from the longest down. For each span it runs only
 * the rules in kSpanOrder whose cheap needs the span meets; ruleMask derives those needs from the
 * SpanFacts that textFlags and startFlags build. The first rule that rewrites a span wins, and
 * settle then shortens or adjusts that reading before it is emitted. Tokens that no span reads are
 * copied unchanged. parseSpan applies the same masked rule order to a single span, using every
 * rule when it is given no facts.
 */
#include "drivers/WrittenSpans.hpp"

#include <algorithm>
#include <vector>

#include "drivers/Drivers.hpp"
#include "text/Unicode.hpp"
#include "tn/en/Ascii.hpp"
#include "tn/en/ReadingContext.hpp"
#include "tn/en/Rules.hpp"

namespace tp::drivers::written {

namespace {

// These bits are ORed over every character of a span. A kNot* bit is set by any character outside
// its set, so a span lacks kNotPhone only when all of its characters are phone characters.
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
    kNotInitials = 1u << 12,  // anything but capitals, spaces and .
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

// Space and the parentheses add no bits, so they stay phone characters, and so do '.', '-' and
// '+'. Every letter except 'x' falls to kNotPhone. For example, "555-1234" gives kDigit|kMinus
// with no kNotPhone.
uint32_t asciiMarkFlags(char c) {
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

// Anything but a capital, a space or '.' adds kNotInitials. "J. R." therefore carries kDot without
// kNotInitials, which needsWhitelist accepts.
uint32_t asciiFlags(char c) {
    uint32_t flags = asciiMarkFlags(c);
    if (!(tn::en::isUpper(c) || c == ' ' || c == '.')) flags |= kNotInitials;
    return flags;
}

// Apart from the four currency signs and the listed symbols, any other non-ASCII character marks
// the span as neither phone nor initials.
uint32_t otherFlags(char32_t c) {
    switch (c) {
        case 0x20AC: case 0x00A3: case 0x00A5: case 0x20A9: return kCurrency | kWordSymbol | kNotPhone | kNotInitials;
        case 0x00A7: case 0x00A9: case 0x00AE: case 0x00B0: case 0x00BA: case 0x2122:
            return kWordSymbol | kNotPhone | kNotInitials;
        default: return kNotPhone | kNotInitials;
    }
}

// ASCII bytes are classified one at a time. Multibyte characters are decoded by text::next, which
// advances pos past them.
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

// Only commas and hyphens, which word dates read as spaces.
bool onlyMarks(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ',' || c == '-'; });
}

// A month as the date rule spells it (Jan, sept, MAY), compared without allocating.
bool isMonthSpelling(std::string_view letters) {
    // The bounds 3 to 9 match the 9-byte buffer ("september" is 9 letters). Longer runs return
    // before any byte is written.
    if (letters.size() < 3 || letters.size() > 9) return false;
    char lowered[9];
    for (size_t i = 0; i < letters.size(); ++i) lowered[i] = tn::en::toLower(letters[i]);
    std::string_view w(lowered, letters.size());
    for (std::string_view m : {"january", "february", "march", "april", "may", "june", "july", "august", "september",
                               "october", "november", "december"}) {
        // A full month name matches in any case. Any three letters that begin a month also match,
        // so "jan" and "sep" count and "may" counts either way.
        if (w == m || (w.size() == 3 && m.starts_with(w))) return true;
    }
    // "sept" is the only longer abbreviation that is accepted.
    return w == "sept";
}

// Looks only at the first byte, a few prefixes and the leading run of ASCII letters. It reads no
// further into the span.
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
    // The multibyte currency signs are matched as UTF-8 byte prefixes.
    for (std::string_view sign : {"\u20ac", "\u00a3", "\u00a5", "\u20a9"}) {
        if (s.starts_with(sign)) flags |= kStartCurrency;
    }
    if (s.starts_with("mid-")) flags |= kStartMid;
    size_t letters = 0;
    while (letters < s.size() && tn::en::isLetter(s[letters])) ++letters;
    // The leading letters are used as they stand. "the" matches only in lower case, while the
    // month check lowers its own copy.
    std::string_view run = s.substr(0, letters);
    if (run == "the") flags |= kStartThe;
    if (isMonthSpelling(run)) flags |= kStartMonth;
    return flags;
}

// The needs of each rule: a span that fails them makes the rule decline.
bool any(uint32_t set, uint32_t bits) { return (set & bits) != 0; }

// Every whole-text key is one word of at most 7 bytes ("approx."); initials are capitals, dots and spaces.
bool needsWhitelist(const SpanFacts& f) {
    return (f.words == 1 && f.bytes <= 7) || (any(f.flags, kDot) && !any(f.flags, kNotInitials));
}
bool needsMath(const SpanFacts& f) { return any(f.flags, kEquals); }
// Needs exactly two words and no digit anywhere in the span.
bool needsRoman(const SpanFacts& f) { return f.words == 2 && !any(f.flags, kDigit); }
bool needsMoney(const SpanFacts& f) {
    return f.words <= 5 && any(f.flags, kDigit) && any(f.flags, kCurrency) && any(f.start, kStartCurrency);
}
bool needsMeasure(const SpanFacts& f) {
    return f.words <= 7 && any(f.flags, kDigit) && any(f.start, kStartDigit | kStartMinus | kStartDot | kStartComma);
}
bool needsAddress(const SpanFacts& f) { return any(f.start, kStartDigit); }
// Word dates read commas and hyphens as spaces, so words made of them alone do not count ("Jan - 5").
bool needsDate(const SpanFacts& f) {
    // Example: "Jan - 5" has words = 3 but wordsBeyondMarks = 2, since "-" is only marks.
    return f.wordsBeyondMarks <= 5 && any(f.flags, kDigit) &&
           any(f.start, kStartDigit | kStartQuote | kStartPlus | kStartComma | kStartMinus | kStartMonth | kStartThe);
}
bool needsTime(const SpanFacts& f) { return f.words <= 7 && any(f.start, kStartDigit); }
bool needsFraction(const SpanFacts& f) {
    return any(f.flags, kSlash) && any(f.flags, kDigit) && any(f.start, kStartDigit | kStartMinus | kStartPlus);
}
bool needsElectronic(const SpanFacts& f) {
    // This is one of the few rules a span without a digit can satisfy, either through a slash or
    // through a single word with '.', '@' or ':'.
    return any(f.flags, kSlash) || (f.words == 1 && any(f.flags, kDot | kAt | kColon));
}
bool needsRange(const SpanFacts& f) {
    // A minus or plus joins the two sides. An 'x' joins them only within three words.
    bool joint = any(f.flags, kMinus | kPlus) || (f.words <= 3 && any(f.flags, kSmallX));
    return joint && any(f.flags, kDigit) &&
           any(f.start, kStartDigit | kStartComma | kStartMinus | kStartQuote | kStartCurrency | kStartMid);
}
bool needsTelephone(const SpanFacts& f) {
    // Example: "(555) 123 4567" holds only digits, spaces and parentheses, so it lacks kNotPhone.
    // Any span with a '-' is admitted whatever else it holds.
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
};

// The span order. It is not the priority order in two places (roman 94 before money 95, fraction 81 before
// electronic 82): the order decides, the priority only travels with the result.
constexpr Entry kSpanOrder[] = {
    {tn::en::whitelist::parse, 100}, {tn::en::math::parse, 96},       {tn::en::roman::parse, 94},
    {tn::en::money::parse, 95},      {tn::en::measure::parse, 90},    {tn::en::address::parse, 89},
    {tn::en::date::parse, 88},       {tn::en::time::parse, 85},       {tn::en::fraction::parse, 81},
    {tn::en::electronic::parse, 82}, {tn::en::range::parse, 79},      {tn::en::telephone::parse, 78},
    {tn::en::ordinal::parse, 75},    {tn::en::decimal::parse, 73},    {tn::en::cardinal::parse, 70},
    {tn::en::serial::parse, 65},     {tn::en::word::parse, 60}};
// With 17 entries this sets bits 0 to 16. The shift holds only while the order has fewer than 32
// entries.
constexpr uint32_t kEveryRule = (1u << std::size(kSpanOrder)) - 1;

// Bit i set when the span meets the needs of rule i of the span order.
uint32_t ruleMask(const SpanFacts& f) {
    // Without a digit only five rules can read a span (most spans of prose have none).
    if (!any(f.flags, kDigit)) {
        // These bit numbers must equal the rules' indices in kSpanOrder. This branch evaluates
        // only these five needs.
        constexpr uint32_t kWhitelist = 1u << 0, kMath = 1u << 1, kRoman = 1u << 2, kElectronic = 1u << 9,
                           kWord = 1u << 16;
        return (needsWhitelist(f) ? kWhitelist : 0u) | (needsMath(f) ? kMath : 0u) | (needsRoman(f) ? kRoman : 0u) |
               (needsElectronic(f) ? kElectronic : 0u) | (needsWord(f) ? kWord : 0u);
    }
    // The order of this array must follow kSpanOrder exactly. The static_assert checks only that
    // the counts match.
    const bool needs[] = {needsWhitelist(f), needsMath(f),      needsRoman(f),     needsMoney(f),
                          needsMeasure(f),   needsAddress(f),   needsDate(f),      needsTime(f),
                          needsFraction(f),  needsElectronic(f), needsRange(f),    needsTelephone(f),
                          needsOrdinal(f),   needsDecimal(f),   needsCardinal(f),  needsSerial(f),
                          needsWord(f)};
    static_assert(std::size(needs) == std::size(kSpanOrder));
    uint32_t mask = 0;
    // Each true becomes a 1 shifted to bit i.
    for (size_t i = 0; i < std::size(needs); ++i) mask |= static_cast<uint32_t>(needs[i]) << i;
    return mask;
}

// Visits the set bits from lowest to highest, which is span order. mask &= mask - 1 clears the bit
// just tried, and the loop condition keeps __builtin_ctz off a zero mask. The first rule that
// returns a value wins, and its priority goes with the result.
std::optional<std::pair<std::string, uint8_t>> parseMasked(std::string_view span, uint32_t mask) {
    for (; mask != 0; mask &= mask - 1) {
        const Entry& e = kSpanOrder[__builtin_ctz(mask)];
        if (auto r = e.rule(span)) return std::make_pair(std::move(*r), e.priority);
    }
    return std::nullopt;
}

// The set is the same as the edge punctuation used by pretokenize.
bool isMarksToken(std::string_view token) {
    return std::all_of(token.begin(), token.end(), [](char c) {
        switch (c) {
            case '!': case '"': case '(': case ')': case ',': case '.': case ':': case ';': case '?':
            case '[': case ']': case '`': case '{': case '}':
                return true;
            default:
                return false;
        }
    });
}

bool listed(std::string_view word, const auto& list) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// The word of a token that stands apart (a space before it) and is made of ASCII letters, lower-cased.
std::string separateWord(const std::vector<Pretoken>& tokens, size_t k) {
    // Returns an empty string when the index is out of range, when no space comes before the
    // token, or when the token is not all letters.
    if (k >= tokens.size() || tokens[k].prefix.empty() || !tn::en::allLetters(tokens[k].text)) return {};
    return tn::en::lowerAscii(tokens[k].text);
}

// Four digits that a year reading took, said as a number instead: a noun or unit follows them.
bool countedNotYear(const std::vector<Pretoken>& tokens, size_t at) {
    namespace context = tn::en::context;
    // A word before the digits counts only when a space separates them and that word is all
    // letters.
    std::string before = at > 0 && !tokens[at].prefix.empty() && tn::en::allLetters(tokens[at - 1].text)
                             ? tn::en::lowerAscii(tokens[at - 1].text)
                             : std::string();
    std::string after = separateWord(tokens, at + 1);
    if (after.empty()) return false;
    // A unit word after the digits settles the case as counted, even when a year word comes before
    // them.
    if (listed(after, context::kUnitWords)) return true;
    if (listed(before, context::kYearWords)) return false;
    // Otherwise the digits are counted when the next word starts in lower case and is not a
    // function word.
    return tn::en::isLower(tokens[at + 1].text[0]) && !listed(after, context::kFunctionWords);
}

}  // namespace

SpanReading settle(const std::vector<Pretoken>& tokens, size_t start, SpanReading reading, const TokenSpanReader& read) {
    // Marks the reading does not say, at the end of its span. A full stop after letters may be an
    // abbreviation's ("Dr. Smith"): it stays with the reading unless it ends the text.
    auto looseMark = [&](size_t k) {
        const std::string& mark = tokens[k].text;
        if (!isMarksToken(mark) || std::string_view(reading.text).ends_with(mark)) return false;
        // Any mark other than "." is loose, and so is a "." that is the last token of the text.
        if (mark != "." || k + 1 == tokens.size()) return true;
        const std::string& before = tokens[k - 1].text;
        // Any other "." is loose only after a digit. k - 1 is at least start here, because the
        // loop runs only while the span has more than one token.
        return tn::en::isDigit(before.back());
    };
    // Drops loose marks one token at a time. When the shorter span gives no reading, the longer
    // reading is kept.
    while (reading.end - start > 1 && looseMark(reading.end - 1)) {
        auto shorter = read(start, reading.end - 1);
        if (!shorter) break;
        reading = {std::move(shorter->first), shorter->second, reading.end - 1};
    }
    const std::string& last = tokens[reading.end - 1].text;
    // When the span ends the text with ". ! ?" and the reading does not say that mark, the mark is
    // appended so the sentence keeps its final stop.
    bool finalStop = reading.end == tokens.size() && reading.end - start > 1 && (last == "." || last == "!" || last == "?");
    if (finalStop && !std::string_view(reading.text).ends_with(last)) reading.text += last;
    // A year's four digits before a noun or unit: "1234 apples".
    const std::string& only = tokens[start].text;
    // 88 is the date rule's priority in kSpanOrder. A one-token, four-digit date reading followed
    // by a counted word is re-read by the cardinal rule, and if that rule declines the date
    // reading stays.
    if (reading.end == start + 1 && reading.priority == 88 && only.size() == 4 && tn::en::allDigits(only) &&
        countedNotYear(tokens, start)) {
        if (auto number = tn::en::cardinal::parse(only)) reading.text = std::move(*number);
    }
    return reading;
}

// Computes for one span the same facts that normalizeSentence builds up token by token.
SpanFacts factsOf(std::string_view span) {
    // Every rule trims its span first, so white space at the ends tells nothing.
    std::string_view t = text::trim(span);
    auto words = text::splitWords(t);
    auto beyondMarks = std::count_if(words.begin(), words.end(), [](std::string_view w) { return !onlyMarks(w); });
    return {textFlags(t), static_cast<uint32_t>(words.size()), startFlags(t),
            static_cast<uint32_t>(std::min<size_t>(t.size(), UINT32_MAX)), static_cast<uint32_t>(beyondMarks)};
}

std::optional<std::pair<std::string, uint8_t>> parseSpan(std::string_view span, const SpanFacts* facts) {
    if (span.empty()) return std::nullopt;
    // Without facts, every rule is tried in span order.
    return parseMasked(span, facts != nullptr ? ruleMask(*facts) : kEveryRule);
}

std::string normalizeSentence(std::string_view input, uint32_t maxSpan) {
    std::string_view trimmed = text::trim(input);
    if (trimmed.empty()) return {};
    // Doubled backticks become one '"' before tokenising.
    std::string text = text::replaceAll(trimmed, "``", "\"");
    auto tokens = pretokenize(text);
    const size_t n = tokens.size();
    const size_t longest = std::max<uint32_t>(maxSpan, 1);
    // Flags are computed once per token, because the spans from neighbouring start tokens overlap.
    std::vector<uint32_t> tokenFlags(n);
    std::vector<bool> markTokens(n);
    for (size_t k = 0; k < n; ++k) {
        tokenFlags[k] = textFlags(tokens[k].text);
        markTokens[k] = onlyMarks(tokens[k].text);
    }

    std::string out;
    out.reserve(text.size() + text.size() / 2);
    std::string span;             // the longest span from h that a rule may read; shorter ones are its prefixes
    std::vector<uint32_t> masks;  // the rules that may read the span ending before token h + 1 + i
    std::vector<size_t> ends;     // the byte length of that span
    size_t h = 0;
    while (h < n) {
        const size_t last = std::min(h + longest, n);
        masks.clear();
        // The start flags come from token h alone, and its prefix is not part of any span.
        SpanFacts f{0, 0, startFlags(tokens[h].text), 0, 0};
        size_t bytes = 0;
        size_t readable = h;  // the end of the longest span some rule may read
        bool wordBeyondMarks = false;
        for (size_t k = h; k < last; ++k) {
            // A token begins a new word at h or when it has a space before it. Punctuation peeled
            // off a word carries no prefix.
            bool newWord = k == h || !tokens[k].prefix.empty();
            // The byte count skips token h's prefix, matching the span string built below.
            bytes += (k == h ? 0 : tokens[k].prefix.size()) + tokens[k].text.size();
            f.flags |= tokenFlags[k];
            f.words += newWord ? 1 : 0;
            if (newWord) wordBeyondMarks = false;
            // A word counts once, at its first token that is not only commas and hyphens.
            if (!markTokens[k] && !wordBeyondMarks) {
                wordBeyondMarks = true;
                ++f.wordsBeyondMarks;
            }
            f.bytes = static_cast<uint32_t>(std::min<size_t>(bytes, UINT32_MAX));
            masks.push_back(ruleMask(f));
            // readable is the furthest end that some rule may read. Spans past it are never built.
            if (masks.back() != 0) readable = k + 1;
        }
        bool found = false;
        if (readable > h) {
            span.assign(tokens[h].text);
            ends.assign(1, span.size());
            // The longest span is built once. Each shorter span is a prefix of it, with its length
            // kept in ends.
            for (size_t k = h + 1; k < readable; ++k) {
                span += tokens[k].prefix;
                span += tokens[k].text;
                ends.push_back(span.size());
            }
            for (size_t e = readable; e > h && !found; --e) {
                uint32_t mask = masks[e - h - 1];
                // A span with no admitted rule is skipped without calling any rule.
                if (mask == 0) continue;
                std::string_view candidateSpan(span.data(), ends[e - h - 1]);
                auto candidate = parseMasked(candidateSpan, mask);
                if (!candidate) continue;
                std::string_view candidateText = text::trim(candidate->first);
                // A result that is empty, or equal to the span once trimmed, counts as no reading,
                // and the search moves on to a shorter span.
                if (candidateText.empty() || candidateText == candidateSpan) continue;
                // Lets settle re-read a shorter span from h with the same mask and checks. Here
                // from is always h.
                auto reader = [&](size_t from, size_t to) -> std::optional<std::pair<std::string, uint8_t>> {
                    std::string_view shorter(span.data(), ends[to - from - 1]);
                    auto r = parseMasked(shorter, masks[to - from - 1]);
                    if (!r) return std::nullopt;
                    std::string_view t = text::trim(r->first);
                    if (t.empty() || t == shorter) return std::nullopt;
                    return r;
                };
                SpanReading kept = settle(tokens, h, {std::move(candidate->first), candidate->second, e}, reader);
                push_detokenized(out, tokens[h].prefix, kept.text);
                // Resumes at the end of the reading as settle left it, which may be shorter than
                // e.
                h = kept.end;
                found = true;
            }
        }
        if (!found) {
            // When no span starting at token h was read, that token is copied as it stands.
            push_detokenized(out, tokens[h].prefix, tokens[h].text);
            ++h;
        }
    }
    return out;
}

}  // namespace tp::drivers::written
