// Transcript assembly of the sliding-window recogniser: confirmed and volatile text, gluing a window
// that begins inside a word onto the word's start, and withdrawing re-decoded text.
#include "Murmel/ASR/Streaming/SlidingWindowAsrManager.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cstdio>

namespace murmel {
namespace {

// The code point starting at `at` and its length in bytes (one byte for a malformed sequence).
UChar32 codePointAt(const std::string& text, std::size_t at, std::size_t& length) {
    // U8_NEXT advances i past one code point and sets c negative for a malformed sequence; `at`
    // must be below text.size(), and offsets must fit in int32_t.
    int32_t i = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    length = static_cast<std::size_t>(i) - at;
    return c;
}

// Negative c, a malformed sequence, is never punctuation, symbol or space; horizontal space is tab
// or any space separator, never a line break.
bool isTranscriptPunctuation(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0; }
bool isTranscriptPunctuationOrSymbol(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0; }
bool isCodePointHorizontalSpace(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

// The text lower-cased with `strip` characters removed from both ends.
template <class Predicate>
std::string normalisedWord(const std::string& word, Predicate strip) {
    // Offsets are recorded first so trimming can step back from the end over code points of any
    // byte length.
    std::vector<std::pair<std::size_t, std::size_t>> points;  // offset, length
    for (std::size_t i = 0, n = 0; i < word.size(); i += n) {
        codePointAt(word, i, n);
        points.emplace_back(i, n);
    }
    std::size_t first = 0, last = points.size();
    while (first < last) {
        std::size_t n = 0;
        if (!strip(codePointAt(word, points[first].first, n))) break;
        ++first;
    }
    while (last > first) {
        std::size_t n = 0;
        if (!strip(codePointAt(word, points[last - 1].first, n))) break;
        --last;
    }
    // A word made only of stripped characters gives an empty form, e.g. seamForm("...") is "".
    if (first >= last) return {};
    const std::size_t begin = points[first].first;
    const std::size_t end = points[last - 1].first + points[last - 1].second;
    std::string lowered;
    // ICU lower-cases in the default locale, so the forms compare case-insensitively.
    icu::UnicodeString::fromUTF8(icu::StringPiece(word.data() + begin, static_cast<int32_t>(end - begin)))
        .toLower()
        .toUTF8String(lowered);
    return lowered;
}

// The two forms differ on symbols: seamForm("$5.") is "5", while replacementForm("$5.") is "$5",
// since symbols are kept there.
std::string seamForm(const std::string& word) { return normalisedWord(word, isTranscriptPunctuationOrSymbol); }
std::string replacementForm(const std::string& word) {
    return normalisedWord(word, [](UChar32 c) { return isTranscriptPunctuation(c) || isCodePointHorizontalSpace(c); });
}

// Fragment (first run of non-spaces) and rest (after it, leading spaces skipped).
std::pair<std::string, std::string> split(const std::string& text) {
    // Splits on the ASCII space alone: "  ing world  foo" gives ("ing", "world  foo"); inner
    // spaces of the rest are kept.
    std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {"", ""};
    std::size_t end = text.find(' ', begin);
    if (end == std::string::npos) return {text.substr(begin), ""};
    const std::size_t rest = text.find_first_not_of(' ', end);
    return {text.substr(begin, end - begin), rest == std::string::npos ? "" : text.substr(rest)};
}

std::optional<std::string> lastWord(const std::string& text) {
    // "hello world  " gives "world"; an empty or all-space text has no last word.
    const std::size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos) return std::nullopt;
    const std::size_t space = text.rfind(' ', end);
    const std::size_t begin = space == std::string::npos ? 0 : space + 1;
    return text.substr(begin, end + 1 - begin);
}

// The shortest text that reads back as the same float, with a fractional part kept ("1.0", "0.93").
std::string floatDecimal(float value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    // On a conversion error the result starts empty and so becomes ".0".
    std::string result(text, error == std::errc() ? end : text);
    // Digits alone gain ".0" (1.0f prints "1", giving "1.0"); exponent forms and "inf"/"nan",
    // which hold 'n', are left as they are.
    if (result.find_first_of(".eEn") == std::string::npos) result += ".0";
    return result;
}

std::string oneDecimal(double value) {
    return fixedDecimal(value, 1);
}

// What joiningMidWordStart appends to `previous` and the rest of the window text; absent when the
// window text stays whole. `previous` itself is only read, so a long transcript is not copied.
std::optional<std::pair<std::string, std::string>> midWordJoin(const std::string& previous, const std::string& windowText,
                                                               const std::string& rawWindowText,
                                                               const std::string& previousRawWord) {
    auto [fragment, rest] = split(windowText);
    if (fragment.empty()) return std::nullopt;
    // The join is made only when the raw window text starts with the same first word, so a first
    // word changed on the way to windowText keeps the window whole.
    if (split(rawWindowText).first != fragment) return std::nullopt;
    // coreLength is the byte length of the fragment's leading run before the first punctuation or
    // symbol: "wn," has core "wn".
    std::size_t coreLength = 0;
    for (std::size_t n = 0; coreLength < fragment.size(); coreLength += n) {
        if (isTranscriptPunctuationOrSymbol(codePointAt(fragment, coreLength, n))) break;
    }
    const std::string previousWord = lastWord(previous).value_or("");
    // When the transcript's last word no longer matches the raw word it came from, the letters are
    // dropped and only trailing punctuation joins. With previous "the bro", raw word "bro" and
    // window "wn, fox", "wn," is appended, giving "the brown,"; had "bro" been rendered "Brew",
    // only "," would join. An empty fragment is still returned, and its rest replaces the window
    // text.
    if (coreLength > 0 && seamForm(previousWord) != seamForm(previousRawWord)) fragment.erase(0, coreLength);
    return std::pair{std::move(fragment), std::move(rest)};
}

// Appends `more` to `to` with a space between them when both hold text; in place, so that a transcript
// is not built anew at every window.
void appendVolatile(std::string& to, const std::string& more) {
    // ("a", "b") gives "a b"; an empty `more` changes nothing and an empty `to` gets no leading
    // space.
    if (more.empty()) return;
    if (!to.empty()) to += ' ';
    to += more;
}

}  // namespace

std::string SlidingWindowAsrManager::appendingVolatile(const std::string& a, const std::string& b) {
    std::string joined = a;
    appendVolatile(joined, b);
    return joined;
}

std::vector<std::int64_t> SlidingWindowAsrManager::applyGlobalFrameOffset(std::vector<std::int64_t> frames,
                                                                          std::int64_t windowStartSample) {
    // Integer division truncates, so a window starting at sample 25600 adds 20 to each frame
    // index, and one at 1300 adds 1.
    const std::int64_t offset = windowStartSample / 1280;
    for (auto& frame : frames) frame += offset;
    return frames;
}

std::pair<std::string, std::string> SlidingWindowAsrManager::joiningMidWordStart(const std::string& previous,
                                                                                 const std::string& windowText,
                                                                                 const std::string& rawWindowText,
                                                                                 const std::string& previousRawWord) {
    auto joined = midWordJoin(previous, windowText, rawWindowText, previousRawWord);
    // With no join the pair is the inputs as given, so callers can use both members either way.
    if (!joined) return {previous, windowText};
    return {previous + joined->first, std::move(joined->second)};
}

std::optional<std::string> SlidingWindowAsrManager::renderedLastWord(const std::string& rawText,
                                                                     const std::string& renderedText,
                                                                     const std::vector<RescoringResult>& replacements) {
    // With no raw last word the result is absent even if the rendered text has words.
    const auto raw = lastWord(rawText);
    if (!raw) return std::nullopt;
    const std::string form = replacementForm(*raw);
    // Replacements are searched newest first; the first marked match, under replacementForm,
    // decides: a non-empty replacement is returned, while a null or empty one ends the search and
    // falls back to the rendered text.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        if (!it->shouldReplace || replacementForm(it->originalWord) != form) continue;
        if (it->replacementWord && !it->replacementWord->empty()) return *it->replacementWord;
        break;
    }
    return lastWord(renderedText);
}

bool SlidingWindowAsrManager::withdraw(std::string& volatileText, std::string& confirmedText,
                                       const std::vector<std::string>& candidates) {
    // Candidates are tried in order, the volatile text before the confirmed one for each, and only
    // the first match is removed.
    for (const auto& candidate : candidates) {
        if (candidate.empty()) continue;
        const std::string spaced = " " + candidate;
        for (std::string* text : {&volatileText, &confirmedText}) {
            if (*text == candidate) {
                text->clear();
                return true;
            }
            // The leading space keeps the match on a word boundary: "hello world" loses "world"
            // and becomes "hello", but "orld" does not match, nor does a text with a trailing
            // space.
            if (text->ends_with(spaced)) {
                text->resize(text->size() - spaced.size());
                return true;
            }
        }
    }
    return false;
}

void SlidingWindowAsrManager::updateTranscriptionStateLocked(float confidence, const std::string& text, bool shouldConfirm) {
    const double context = receivedSecondsLocked();
    // On confirmation the old volatile text moves onto the end of the confirmed text and this
    // window's text starts a new volatile text; otherwise the window's text is appended to the
    // volatile text.
    if (shouldConfirm) {
        appendVolatile(confirmedTranscript_, volatileTranscript_);
        volatileTranscript_ = text;
        logger_.debug("CONFIRMED (" + floatDecimal(confidence) + ", " + oneDecimal(context) +
                      "s context): promoted to confirmed; new volatile '" + text + "'");
    } else {
        appendVolatile(volatileTranscript_, text);
        // The reason is only logged; it does not affect which branch was taken.
        const std::string reason = context >= config_.minContextForConfirmation
                                       ? "low confidence"
                                       : "insufficient context (" + oneDecimal(context) + "s)";
        logger_.debug("VOLATILE (" + floatDecimal(confidence) + "): " + reason + " - updated volatile '" + text + "'");
    }
}

std::string SlidingWindowAsrManager::joinMidWordWindowLocked(const std::string& windowText,
                                                             const std::string& rawWindowText,
                                                             const std::string& previousRawWord) {
    // The fragment joins whichever transcript holds the last word: the volatile one, or the
    // confirmed one when the volatile one is empty.
    std::string& target = volatileTranscript_.empty() ? confirmedTranscript_ : volatileTranscript_;
    if (target.empty()) return windowText;
    auto joined = midWordJoin(target, windowText, rawWindowText, previousRawWord);
    if (!joined) return windowText;
    // The transcript grows in place and the remaining window text is returned for the caller to
    // append.
    target += joined->first;
    return std::move(joined->second);
}

}  // namespace murmel
