#include "QuilloCore/TextPostProcessor.hpp"

#include "QuilloCore/BrandVocabulary.hpp"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace quillo {
namespace {

using icu::UnicodeString;

// Placeholders stand in for replaced phrases until every rule has run, so that no rule ever matches
// inside the written form of another. They are made only of private-use characters, digits included:
// with ASCII digits a rule whose phrase is a bare number could match inside a placeholder, break it
// apart and leave its private-use delimiters in the typed text.
constexpr UChar kOpen = 0xF8F0;
constexpr UChar kClose = 0xF8F1;
constexpr UChar kDigitZero = 0xF8E0;

bool isReserved(UChar c) { return c == kOpen || c == kClose || (c >= kDigitZero && c < kDigitZero + 10); }

bool containsReserved(const UnicodeString& s) {
    for (int32_t i = 0; i < s.length(); ++i) {
        if (isReserved(s.charAt(i))) return true;
    }
    return false;
}

UnicodeString placeholder(std::size_t index) {
    const std::string digits = std::to_string(index);
    UnicodeString out(kOpen);
    for (char d : digits) out.append(static_cast<UChar>(kDigitZero + (d - '0')));
    out.append(kClose);
    return out;
}

// White space and line breaks (the Unicode White_Space property).
bool isWhiteSpace(UChar c) { return u_isUWhiteSpace(c); }
// Horizontal white space only: space separators and the tab.
bool isHorizontalSpace(UChar c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

template <typename Predicate>
UnicodeString trimmedWhere(const UnicodeString& s, Predicate drop) {
    int32_t begin = 0, end = s.length();
    while (begin < end && drop(s.charAt(begin))) ++begin;
    while (end > begin && drop(s.charAt(end - 1))) --end;
    return UnicodeString(s, begin, end - begin);
}

UnicodeString fromUtf8(std::string_view text) {
    return UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::vector<UnicodeString> splitWords(const UnicodeString& phrase) {
    std::vector<UnicodeString> words;
    int32_t start = -1;
    for (int32_t i = 0; i <= phrase.length(); ++i) {
        const bool boundary = i == phrase.length() || isWhiteSpace(phrase.charAt(i));
        if (boundary && start >= 0) {
            words.emplace_back(phrase, start, i - start);
            start = -1;
        } else if (!boundary && start < 0) {
            start = i;
        }
    }
    return words;
}

// The word as a pattern that matches it literally, with е and ё (and Е and Ё) interchangeable.
UnicodeString literalPattern(const UnicodeString& word) {
    UnicodeString out;
    for (int32_t i = 0; i < word.length(); ++i) {
        const UChar c = word.charAt(i);
        if (c == u'е' || c == u'ё') {
            out.append(u"[её]");
        } else if (c == u'Е' || c == u'Ё') {
            out.append(u"[ЕЁ]");
        } else {
            if (c < 0x80 && !u_isalnum(c)) out.append(u'\\');
            out.append(c);
        }
    }
    return out;
}

// The phrase's words joined by runs of white space, matched case-insensitively. The whole-phrase
// condition (no letter or number directly before or after) is checked around each match by
// `replaceMatches`: written as look-around in the expression it would make every compilation close the
// letter-and-number class over case, which costs milliseconds per rule.
std::unique_ptr<icu::RegexPattern> compilePhrase(const std::vector<UnicodeString>& words) {
    if (words.empty()) return nullptr;
    UnicodeString pattern;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) pattern.append(u"\\s+");
        pattern.append(literalPattern(words[i]));
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(pattern, UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

// Letters and numbers, closed over case as a case-insensitive expression sees the class [\p{L}\p{N}].
const icu::UnicodeSet& letterOrNumber() {
    static const icu::UnicodeSet* set = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto* s = new icu::UnicodeSet(UnicodeString(u"[\\p{L}\\p{N}]"), status);
        s->closeOver(USET_CASE_INSENSITIVE);
        s->freeze();
        return s;
    }();
    return *set;
}

// True when the match [start, end) has no letter or number directly before or after it.
bool standsAlone(const UnicodeString& text, int32_t start, int32_t end) {
    const icu::UnicodeSet& inner = letterOrNumber();
    if (start > 0 && inner.contains(text.char32At(start - 1))) return false;
    return end >= text.length() || !inner.contains(text.char32At(end));
}

// Replaces every whole-phrase match of `phrase` in `text` by `replacement`, taken literally, scanning from
// the start as a look-around expression would: a candidate that touches a letter or number is passed over
// and the search goes on from the next character. Returns false (and leaves `out` alone) when nothing
// matched.
bool replaceMatches(const icu::RegexPattern& phrase, const UnicodeString& text, const UnicodeString& replacement,
                    UnicodeString& out) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(phrase.matcher(text, status));
    if (U_FAILURE(status)) return false;
    UnicodeString result;
    int32_t copied = 0;
    int32_t from = 0;
    bool matched = false;
    while (from <= text.length() && matcher->find(from, status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status)) break;
        if (!standsAlone(text, start, end)) {
            from = start + U16_LENGTH(text.char32At(start));
            continue;
        }
        result.append(text, copied, start - copied).append(replacement);
        copied = from = end;
        matched = true;
    }
    if (!matched || U_FAILURE(status)) return false;
    result.append(text, copied, text.length() - copied);
    matcher.reset();  // it reads `text`, which may be `out` itself
    out = std::move(result);
    return true;
}

// Case-folded for the pre-check below, with ё read as е.
UnicodeString folded(const UnicodeString& s) {
    UnicodeString out(s);
    out.foldCase(U_FOLD_CASE_DEFAULT);
    return out.findAndReplace(UnicodeString(u'ё'), UnicodeString(u'е'));
}

// A word made only of Cyrillic letters and ASCII letters and digits can match case-insensitively only
// where the case-folded text contains its own folding, so a rule none of whose such words occurs in the
// folded text is skipped without running its expression. Replacing phrases by placeholders never joins
// two pieces of text, so the folding of the original text answers for every later stage of it.
bool canPrecheck(const UnicodeString& word) {
    for (int32_t i = 0; i < word.length(); ++i) {
        const UChar c = word.charAt(i);
        const bool asciiAlnum = c < 0x80 && u_isalnum(c);
        if (!asciiAlnum && !(c >= 0x0400 && c <= 0x045F)) return false;
    }
    return true;
}

int32_t graphemeCount(const UnicodeString& s) {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    if (!iterator) return s.countChar32();
    iterator->setText(s);
    int32_t count = 0;
    for (int32_t p = iterator->next(); p != icu::BreakIterator::DONE; p = iterator->next()) ++count;
    return count;
}

class PreparedRule {
public:
    explicit PreparedRule(const Replacement& rule)
        : from_(fromUtf8(rule.from)), to_(fromUtf8(rule.to)), words_(splitWords(from_)) {
        for (const UnicodeString& word : words_) {
            if (!canPrecheck(word)) {
                needles_.clear();
                break;
            }
            needles_.push_back(folded(word));
        }
    }

    // Rules with a blank phrase (nothing but horizontal white space) take no part, nor do phrases holding
    // the placeholders' private-use characters, which could otherwise take placeholders apart.
    bool isUsable() const {
        return !trimmedWhere(from_, isHorizontalSpace).isEmpty() && !containsReserved(from_);
    }
    int32_t length() const { return graphemeCount(from_); }
    const UnicodeString& to() const { return to_; }

    // False only when the rule certainly does not match a text whose folding is `foldedText`.
    bool mayMatch(const UnicodeString& foldedText) const {
        return std::all_of(needles_.begin(), needles_.end(),
                           [&](const UnicodeString& needle) { return foldedText.indexOf(needle) >= 0; });
    }

    const icu::RegexPattern* pattern() const {
        if (!compiled_) {
            pattern_ = compilePhrase(words_);
            compiled_ = true;
        }
        return pattern_.get();
    }

private:
    UnicodeString from_;
    UnicodeString to_;
    std::vector<UnicodeString> words_;
    std::vector<UnicodeString> needles_;
    mutable std::unique_ptr<icu::RegexPattern> pattern_;
    mutable bool compiled_ = false;
};

// The usable rules, longest phrase (in user-perceived characters) first; equal lengths keep their order.
std::vector<PreparedRule> byLength(const std::vector<Replacement>& rules) {
    std::vector<std::pair<int32_t, PreparedRule>> keyed;
    keyed.reserve(rules.size());
    for (const Replacement& rule : rules) {
        PreparedRule prepared(rule);
        if (!prepared.isUsable()) continue;
        const int32_t length = prepared.length();
        keyed.emplace_back(length, std::move(prepared));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<PreparedRule> out;
    out.reserve(keyed.size());
    for (auto& entry : keyed) out.push_back(std::move(entry.second));
    return out;
}

// The brand rules and then the corrections, each group sorted on its own, with every expression compiled
// once for the life of the process. Read-only after construction, so any thread may use them.
const std::vector<PreparedRule>& brandRules() {
    static const std::vector<PreparedRule> rules = [] {
        std::vector<PreparedRule> out = byLength(BrandVocabulary::replacements());
        for (PreparedRule& rule : byLength(BrandVocabulary::corrections())) out.push_back(std::move(rule));
        for (const PreparedRule& rule : out) rule.pattern();
        return out;
    }();
    return rules;
}

// Puts the pending written forms in place of their placeholders, as plain text.
UnicodeString fillPlaceholders(const UnicodeString& text, const std::vector<UnicodeString>& pending) {
    UnicodeString out;
    int32_t i = 0;
    while (i < text.length()) {
        if (text.charAt(i) == kOpen) {
            int32_t j = i + 1;
            std::size_t index = 0;
            while (j < text.length() && text.charAt(j) >= kDigitZero && text.charAt(j) < kDigitZero + 10) {
                index = index * 10 + static_cast<std::size_t>(text.charAt(j) - kDigitZero);
                ++j;
            }
            if (j > i + 1 && j < text.length() && text.charAt(j) == kClose && index < pending.size()) {
                out.append(pending[index]);
                i = j + 1;
                continue;
            }
        }
        out.append(text.charAt(i));
        ++i;
    }
    return out;
}

UnicodeString collapse(const UnicodeString& text) {
    // Runs of two or more spaces or tabs become one space; a lone tab stays.
    UnicodeString single;
    for (int32_t i = 0; i < text.length();) {
        int32_t j = i;
        while (j < text.length() && (text.charAt(j) == u' ' || text.charAt(j) == u'\t')) ++j;
        if (j - i >= 2) {
            single.append(u' ');
            i = j;
        } else {
            single.append(text.charAt(i));
            ++i;
        }
    }
    // Spaces directly before , . ! ? ; : go.
    static const UnicodeString marks(u",.!?;:");
    UnicodeString tight;
    for (int32_t i = 0; i < single.length();) {
        int32_t j = i;
        while (j < single.length() && single.charAt(j) == u' ') ++j;
        if (j > i) {
            if (j == single.length() || marks.indexOf(single.charAt(j)) < 0) tight.append(single, i, j - i);
            i = j;
        } else {
            tight.append(single.charAt(i));
            ++i;
        }
    }
    return trimmedWhere(tight, isHorizontalSpace);
}

}  // namespace

std::string TextPostProcessor::process(std::string_view input, const std::vector<Replacement>& replacements,
                                       bool brandVocabulary) {
    UnicodeString text = trimmedWhere(fromUtf8(input), isWhiteSpace);
    if (text.isEmpty()) return {};

    const std::vector<PreparedRule> userRules = byLength(replacements);
    std::vector<const PreparedRule*> rules;
    for (const PreparedRule& rule : userRules) rules.push_back(&rule);
    if (brandVocabulary) {
        for (const PreparedRule& rule : brandRules()) rules.push_back(&rule);
    }

    const UnicodeString foldedText = folded(text);
    std::vector<UnicodeString> pending;
    // The recogniser's text may hold the placeholders' own characters. Each one is set aside behind a
    // placeholder of its own that expands back to it, so only placeholders made here are ever expanded.
    if (containsReserved(text)) {
        UnicodeString escaped;
        for (int32_t i = 0; i < text.length(); ++i) {
            const UChar c = text.charAt(i);
            if (isReserved(c)) {
                escaped.append(placeholder(pending.size()));
                pending.emplace_back(c);
            } else {
                escaped.append(c);
            }
        }
        text = std::move(escaped);
    }
    for (const PreparedRule* rule : rules) {
        if (!rule->mayMatch(foldedText)) continue;
        const icu::RegexPattern* pattern = rule->pattern();
        if (pattern == nullptr) continue;
        if (replaceMatches(*pattern, text, placeholder(pending.size()), text)) pending.push_back(rule->to());
    }
    return toUtf8(collapse(fillPlaceholders(text, pending)));
}

std::string TextPostProcessor::replaceWholePhrase(std::string_view text, std::string_view phrase,
                                                  std::string_view replacement) {
    const auto pattern = compilePhrase(splitWords(fromUtf8(phrase)));
    if (!pattern) return std::string(text);
    UnicodeString result = fromUtf8(text);
    if (!replaceMatches(*pattern, result, fromUtf8(replacement), result)) return std::string(text);
    return toUtf8(result);
}

std::string TextPostProcessor::collapseSpaces(std::string_view text) { return toUtf8(collapse(fromUtf8(text))); }

}  // namespace quillo
