#include "drivers/Drivers.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "custom_rules/CustomRules.hpp"
#include "drivers/WrittenSpans.hpp"
#include "itn/en/Cardinal.hpp"
#include "itn/en/Electronic.hpp"
#include "itn/en/Money.hpp"
#include "itn/en/Ordinal.hpp"
#include "itn/en/Rules.hpp"
#include "itn/en/Telephone.hpp"
#include "itn/en/Time.hpp"
#include "itn/en/Whitelist.hpp"
#include "text/Unicode.hpp"
#include "tn/en/Rules.hpp"

namespace tp::drivers {

namespace {

bool isEdgePunctuation(char32_t c) {
    switch (c) {
        case '!': case '"': case '(': case ')': case ',': case '.': case ':': case ';': case '?':
        case '[': case ']': case '`': case '{': case '}':
            return true;
        default:
            return false;
    }
}

bool isInnerSplit(char32_t c) {
    switch (c) {
        case '!': case '\'': case '(': case ')': case '?': case '[': case ']': case '{': case '}':
        case 0x00A7: case 0x2013:
            return true;
        default:
            return false;
    }
}

struct Piece {
    char32_t c;
    size_t begin;
    size_t end;
};

std::vector<Piece> pieces(std::string_view word) {
    std::vector<Piece> out;
    size_t pos = 0;
    while (pos < word.size()) {
        size_t begin = pos;
        char32_t c = text::next(word, pos);
        out.push_back({c, begin, pos});
    }
    return out;
}

// A lone "second" in ASCII letters of any case.
bool isSecond(std::string_view trimmed) {
    if (trimmed.size() != 6) return false;
    return text::lower(trimmed) == "second";
}

std::optional<std::string> cardinal(std::string_view span) {
    return itn::en::cardinal::parse_with_reading(span, itn::en::cardinal::words_to_number);
}

std::optional<std::string> aviationCardinal(std::string_view span) {
    return itn::en::cardinal::parse_with_reading(span, itn::en::cardinal::words_to_number_aviation);
}

struct Candidate {
    std::string text;
    uint8_t priority;
};

// What the search knows of a span's neighbours. A rule sees only its span; these few readings depend on
// the words around it.
struct SpanContext {
    std::string_view before;  // the lower-cased word right before the span, a space between; else empty
    bool numberBefore = false;  // that word is a number word
    bool numberAfter = false;   // so is the word right after the span, a space between
    bool atEnd = false;         // nothing but punctuation follows the span
};

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The first spoken-to-written rule of the sentence order that rewrites the span.
std::optional<Candidate> itnSpanCandidate(std::string_view span, const SpanContext& context, bool aviation,
                                          bool keepSecond) {
    auto words = text::splitWords(span);
    if (words.empty()) return std::nullopt;
    namespace en = itn::en;
    struct Entry {
        en::Rule rule;
        uint8_t priority;
    };
    // A count after "dollars" is cents only with "cents" or "and", or where the words end ("it cost five
    // dollars two years ago" keeps its years).
    static const Entry before[] = {{custom_rules::parse, 110}, {en::whitelist::parse, 100},
                                   {en::punctuation::parse, 98}, {en::money::parse, 95},
                                   {en::measure::parse, 90}};
    static const Entry beforeMoreWords[] = {{custom_rules::parse, 110}, {en::whitelist::parse, 100},
                                            {en::punctuation::parse, 98}, {en::money::parse_before_more_words, 95},
                                            {en::measure::parse, 90}};
    // Time, address and telephone readings that would keep or join neighbouring words are taken only when
    // they fill the span, so the search finds them in the span that starts where they do; a spoken telephone
    // number is read whole rather than cut into cardinals of four words.
    static const Entry after[] = {{en::date::parse, 88},             {en::time::parse_exact, 85},
                                  {en::electronic::parse_exact, 82}, {en::decimal::parse, 80},
                                  {en::telephone::parse_in_sentence, 79}, {en::fraction::parse, 78}};
    for (const Entry& e : context.atEnd ? before : beforeMoreWords) {
        if (auto r = e.rule(span)) return Candidate{std::move(*r), e.priority};
    }
    if (aviation) {
        if (auto r = aviationCardinal(span)) return Candidate{std::move(*r), 89};
    }
    // After a word that names a moment, "ten thirty" and "eleven fifteen" are clock times, not the year
    // 1115 or the numbers 10 and 30.
    if (isOneOf(context.before, {"at", "by", "until", "till", "from"})) {
        if (auto r = en::time::parse_after_clock_word(span)) return Candidate{std::move(*r), 85};
    }
    for (const Entry& e : after) {
        if (auto r = e.rule(span)) return Candidate{std::move(*r), e.priority};
    }
    // "in a second", "wait one second", "this second": a moment, not the ordinal.
    bool lone = words.size() == 1 && isSecond(text::trim(span));
    bool moment = lone && isOneOf(context.before, {"a", "one", "this", "that", "per", "each"});
    if (!(keepSecond && lone) && !moment) {
        if (auto r = en::ordinal::parse(span)) return Candidate{std::move(*r), 75};
    }
    // A number word beside another that no rule reads with it ("ten thirty", "ten ten") stays a word: two
    // numerals side by side would say a different number.
    bool besideNumber = words.size() == 1 && (context.numberBefore || context.numberAfter);
    if (!aviation && words.size() <= 4 && !besideNumber) {
        if (auto r = cardinal(span)) return Candidate{std::move(*r), 70};
    }
    return std::nullopt;
}

using SpanRule = std::function<std::optional<Candidate>(std::string_view span, const SpanContext& context)>;

bool isEdgeMarksOnly(std::string_view token) {
    return std::all_of(token.begin(), token.end(), [](char c) { return c > 0 && isEdgePunctuation(static_cast<unsigned char>(c)); });
}

// A word the number reader reads alone ("ten", "thirty", "hundred"), not "a", "and" or "oh".
bool isNumberWord(std::string_view lowered) {
    if (lowered.empty() || lowered == "a" || lowered == "and") return false;
    return itn::en::cardinal::words_to_number(lowered).has_value();
}

// The longest-span search shared by both sentence drivers. Spans are tried longest first and each yields
// at most one candidate, so the first surviving candidate from a start token is the one kept.
std::string spanSearch(std::string_view text, uint32_t maxSpan, const SpanRule& rule) {
    auto tokens = pretokenize(text);
    size_t n = tokens.size();
    size_t longest = std::max<uint32_t>(maxSpan, 1);
    std::vector<std::string> lowered(n);
    std::vector<bool> marks(n);
    std::vector<bool> numbers(n);
    for (size_t k = 0; k < n; ++k) {
        lowered[k] = text::lower(tokens[k].text);
        marks[k] = isEdgeMarksOnly(tokens[k].text);
        numbers[k] = isNumberWord(lowered[k]);
    }
    std::string out;
    std::string span;
    size_t h = 0;
    bool previousKept = false;  // the token before h was written as it stood, not read by a rule
    while (h < n) {
        bool found = false;
        SpanContext context;
        if (h > 0 && !tokens[h].prefix.empty() && !marks[h - 1]) {
            context.before = lowered[h - 1];
            context.numberBefore = previousKept && numbers[h - 1];
        }
        for (size_t e = std::min(h + longest, n); e > h; --e) {
            span = tokens[h].text;
            for (size_t k = h + 1; k < e; ++k) {
                span += tokens[k].prefix;
                span += tokens[k].text;
            }
            context.atEnd = e == n || marks[e];
            context.numberAfter = e < n && !tokens[e].prefix.empty() && numbers[e];
            auto candidate = rule(span, context);
            if (!candidate) continue;
            std::string_view trimmed = text::trim(candidate->text);
            if (trimmed.empty() || trimmed == span) continue;
            push_detokenized(out, tokens[h].prefix, candidate->text);
            h = e;
            found = true;
            previousKept = false;
            break;
        }
        if (!found) {
            push_detokenized(out, tokens[h].prefix, tokens[h].text);
            ++h;
            previousKept = true;
        }
    }
    return out;
}

}  // namespace

std::vector<Pretoken> pretokenize(std::string_view text) {
    std::vector<Pretoken> tokens;
    // Running text has a token every five or six bytes: reserved once, a long text's tokens are not copied
    // again at every doubling (pages never written to are never touched).
    tokens.reserve(text.size() / 4 + 1);
    bool firstWord = true;
    for (std::string_view word : text::splitWords(text)) {
        std::string_view pending = firstWord ? "" : " ";
        firstWord = false;
        auto emit = [&](std::string_view piece) {
            tokens.push_back({std::string(piece), pending});
            pending = "";
        };
        auto chars = pieces(word);
        auto slice = [&](size_t from, size_t to) {  // characters [from, to) of the word
            return word.substr(chars[from].begin, chars[to - 1].end - chars[from].begin);
        };
        if (std::all_of(chars.begin(), chars.end(), [](const Piece& p) { return isEdgePunctuation(p.c); })) {
            for (size_t i = 0; i < chars.size(); ++i) emit(slice(i, i + 1));
            continue;
        }
        size_t start = 0;
        while (isEdgePunctuation(chars[start].c)) emit(slice(start, start + 1)), ++start;
        size_t end = chars.size();
        while (isEdgePunctuation(chars[end - 1].c)) --end;
        size_t cut = start;
        for (size_t i = start; i < end; ++i) {
            if (!isInnerSplit(chars[i].c)) continue;
            if (i > cut) emit(slice(cut, i));
            emit(slice(i, i + 1));
            cut = i + 1;
        }
        if (end > cut) emit(slice(cut, end));
        for (size_t i = end; i < chars.size(); ++i) emit(slice(i, i + 1));
    }
    return tokens;
}

void push_detokenized(std::string& out, std::string_view prefix, std::string_view text) {
    if (!prefix.empty()) {
        out += prefix;
    } else if (!out.empty() && !text.empty()) {
        unsigned char first = static_cast<unsigned char>(text[0]);
        bool alnum = (first >= '0' && first <= '9') || (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
        bool afterClosing = false;
        char last = out.back();
        if (last == '!' || last == ')' || last == '?' || last == ']' || last == '}') afterClosing = true;
        if (std::string_view(out).ends_with("\u2013")) afterClosing = true;
        if (alnum && afterClosing) out += ' ';
    }
    out += text;
}

std::string normalize_inner(std::string_view input, bool keepSecondAsWord) {
    std::string_view text = text::trim(input);
    namespace en = itn::en;
    static const en::Rule first[] = {custom_rules::parse, en::whitelist::parse, en::punctuation::parse,
                                      en::word::parse,     en::time::parse,      en::date::parse,
                                      en::money::parse,    en::measure::parse,   en::decimal::parse,
                                      en::telephone::parse, en::electronic::parse, en::fraction::parse};
    for (en::Rule rule : first) {
        if (auto r = rule(text)) return std::move(*r);
    }
    if (!(keepSecondAsWord && isSecond(text))) {
        if (auto r = en::ordinal::parse(text)) return std::move(*r);
    }
    if (auto r = cardinal(text)) return std::move(*r);
    return std::string(text);
}

std::string normalize_sentence_inner(std::string_view input, uint32_t maxSpan, bool aviation, bool keepSecondAsWord) {
    std::string_view text = text::trim(input);
    if (text.empty()) return {};
    return spanSearch(text, maxSpan, [&](std::string_view span, const SpanContext& context) {
        return itnSpanCandidate(span, context, aviation, keepSecondAsWord);
    });
}

std::string tn_normalize(std::string_view input) {
    std::string_view text = text::trim(input);
    namespace en = tn::en;
    static const en::Rule order[] = {en::whitelist::parse, en::math::parse,       en::roman::parse,
                                      en::money::parse,     en::measure::parse,    en::date::parse,
                                      en::time::parse,      en::fraction::parse,   en::electronic::parse,
                                      en::range::parse,     en::telephone::parse,  en::ordinal::parse,
                                      en::decimal::parse,   en::cardinal::parse};
    for (en::Rule rule : order) {
        if (auto r = rule(text)) return std::move(*r);
    }
    return std::string(text);
}

std::optional<std::pair<std::string, uint8_t>> tn_parse_span(std::string_view span) {
    return written::parseSpan(span, nullptr);
}

std::string tn_normalize_sentence_with_max_span(std::string_view input, uint32_t maxSpan) {
    return written::normalizeSentence(input, maxSpan);
}

}  // namespace tp::drivers
