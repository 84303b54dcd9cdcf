/*
 * Text helpers for the vocabulary rescorer, plus the default config and the adaptive CBW. Text is
 * compared after normalizeForSimilarity or canonicalKey, and stringSimilarity turns an edit
 * distance into a score. decodedCharacters splits text into grapheme clusters with byte offsets,
 * and that cluster list underlies the range functions. alignBaseWordsToUTF8Ranges places each
 * recognized word in the base transcript, trimming the result with lexicalRange.
 * candidateBaseTextUTF8Range later combines those per-word ranges and checks, through substring,
 * that the bytes still read as the candidate's phrase.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "Murmel/ASR/ASRConstants.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/Shared/StringUtils.hpp"
#include "Platform/Text/UTF8.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace murmel {
namespace {


bool isTrimmable(char32_t c) { return vocabtext::isWhiteSpaceProperty(c) || vocabtext::isLineBreak(c); }

std::string trimWhiteSpace(const std::u32string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isTrimmable(text[begin])) ++begin;
    while (end > begin && isTrimmable(text[end - 1])) --end;
    std::string out;
    // The kept code points are encoded back into UTF-8.
    for (std::size_t i = begin; i < end; ++i) platform::utf8::append(out, text[i]);
    return out;
}

// One character of a text with the byte offset where it starts.
struct Character {
    // The bytes of one grapheme cluster.
    std::string text;
    // Byte offset of the cluster within the decoded text.
    std::size_t offset = 0;
    // The cluster's first code point, or 0 when it has none; character classes are judged by this
    // alone.
    char32_t first = 0;
};

std::vector<Character> decodedCharacters(std::string_view text) {
    std::vector<Character> out;
    std::size_t offset = 0;
    for (auto& cluster : vocabtext::graphemes(text)) {
        const std::u32string scalars = vocabtext::codePoints(cluster);
        // The size is read before the cluster is moved into the Character.
        const std::size_t size = cluster.size();
        out.push_back({std::move(cluster), offset, scalars.empty() ? U'\0' : scalars.front()});
        offset += size;
    }
    return out;
}

bool isLetterOrNumberCharacter(const Character& c) { return vocabtext::isLetterOrNumber(c.first); }

bool inSet(std::string_view character, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), character) != set.end();
}

// Entries are matched against whole clusters, so a quotation mark carrying a combining mark does
// not match.
const std::initializer_list<std::string_view> leadingQuotationWrappers = {"\"", "\u201C", "\u00AB", "\u2039", "\u300C", "\u300E"};
const std::initializer_list<std::string_view> trailingQuotationWrappers = {"\"", "\u201D", "\u00BB", "\u203A", "\u300D", "\u300F"};
const std::initializer_list<std::string_view> trailingSentencePunctuation = {".", ",", ";", "\u2026", "\u3002", "\u3001", "\uFF1B"};
const std::initializer_list<std::string_view> technicalPunctuation = {"#", ".", "@", "%", "&", "*", "/", "\\", "_", "-", "`", "'", "\u2019", "^"};

// `lo` and `hi` are cluster indices, half-open. Leading quotation marks are stripped first, then
// any mix of trailing quotation marks and sentence punctuation. Both remaining end clusters must
// be lexical boundaries, e.g. the text `"foo."` keeps only the bytes of foo. The upper byte bound
// is the next cluster's offset, or the text size at the end.
std::optional<VocabularyRescorer::UTF8Range> lexicalRange(std::size_t lo, std::size_t hi, const std::vector<Character>& chars,
                                                           std::size_t textSize) {
    while (lo < hi && inSet(chars[lo].text, leadingQuotationWrappers)) ++lo;
    if (lo >= hi) return std::nullopt;
    while (hi > lo && (inSet(chars[hi - 1].text, trailingQuotationWrappers) || inSet(chars[hi - 1].text, trailingSentencePunctuation))) --hi;
    if (hi <= lo) return std::nullopt;
    if (!VocabularyRescorer::isSafeLexicalBoundary(chars[lo].text) || !VocabularyRescorer::isSafeLexicalBoundary(chars[hi - 1].text))
        return std::nullopt;
    const std::size_t upper = hi < chars.size() ? chars[hi].offset : textSize;
    return VocabularyRescorer::UTF8Range{static_cast<std::int64_t>(chars[lo].offset), static_cast<std::int64_t>(upper)};
}

}  // namespace

// Built once on the first call; the positional initializers must follow the order of Config's
// members.
const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
    static const Config preset{true,
                               ContextBiasingConstants::defaultReferenceTokenCount,
                               ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
                               ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
                               ContextBiasingConstants::defaultSpotterRescueMinSimilarity(),
                               ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(),
                               ContextBiasingConstants::defaultSpotterRescueEnabled(),
                               true};
    return preset;
}

// Short terms get a tapered CBW and long terms a raised one. For example, with pivot 4, exponent 1
// and 2 tokens, the result is base × 0.5. With a reference of 8 and 16 tokens, it is base × (1 +
// 0.3 × 1) = base × 1.3.
float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
    if (!useAdaptiveThresholds) return baseCbw;
    const std::int64_t n = tokenCount, p = shortTermCbwTaperPivot, r = referenceTokenCount;
    // The taper applies only when the pivot is at least 2, and a token count below 1 is treated as
    // 1.
    if (p >= 2 && n < p)
        return baseCbw * std::pow(static_cast<float>(std::max<std::int64_t>(n, 1)) / static_cast<float>(p), shortTermCbwTaperExponent);
    if (n > r) return baseCbw * (1.0f + 0.3f * std::log2(static_cast<float>(n) / static_cast<float>(r)));
    return baseCbw;
}

bool isWordBoundary(std::string_view text) {
    return text.starts_with(ASRConstants::sentencePieceWordBoundary) || text.starts_with(' ');
}

std::string stripWordBoundaryPrefix(std::string_view text) {
    if (text.starts_with(ASRConstants::sentencePieceWordBoundary)) return std::string(text.substr(ASRConstants::sentencePieceWordBoundary.size()));
    if (text.starts_with(' ')) return std::string(text.substr(1));
    return std::string(text);
}

// Lowercases the text and keeps letters, marks, numbers, apostrophes and hyphens. Runs of space,
// tab or newline become one space. Every other character is dropped without leaving a gap, e.g.
// "Hello,  World!" gives "hello world" and "a.b" gives "ab".
std::string VocabularyRescorer::normalizeForSimilarity(std::string_view text) {
    const std::u32string scalars = vocabtext::codePoints(vocabtext::lowercased(text));
    std::u32string out;
    // Starting as if after a space drops leading whitespace; a trailing space is removed by the
    // final trim.
    bool lastWasSpace = true;
    for (char32_t c : scalars) {
        if (vocabtext::isLetterMarkOrNumber(c) || c == U'\'' || c == U'-') {
            out += c;
            lastWasSpace = false;
        } else if (c == U' ' || c == U'\t' || c == U'\n') {
            if (!lastWasSpace && !out.empty()) {
                out += U' ';
                lastWasSpace = true;
            }
        }
    }
    return trimWhiteSpace(out);
}

float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
    const std::string lowerA = vocabtext::lowercased(a), lowerB = vocabtext::lowercased(b);
    const std::size_t n = std::max(vocabtext::graphemeCount(lowerA), vocabtext::graphemeCount(lowerB));
    // Two empty texts count as identical.
    if (n == 0) return 1.0f;
    const int distance = StringUtils::levenshteinDistance(lowerA, lowerB);
    // The distance is scaled by the longer grapheme count, e.g. a distance of 1 over 3 graphemes
    // gives about 0.67.
    return 1.0f - static_cast<float>(distance) / static_cast<float>(n);
}

// Like normalizeForSimilarity, but right single quotation marks first become ASCII apostrophes, so
// "don’t" and "don't" share a key.
std::string VocabularyRescorer::canonicalKey(std::string_view text) {
    std::string replaced;
    replaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i).starts_with("\u2019")) {
            replaced += '\'';
            // The right single quotation mark takes three bytes in UTF-8.
            i += 3;
        } else {
            replaced += text[i++];
        }
    }
    return normalizeForSimilarity(replaced);
}

// Keeps only clusters that start with a letter or number, so spaces, apostrophes and hyphens drop
// out, e.g. "Rock-'n'-Roll" gives "rocknroll".
std::string VocabularyRescorer::compactForm(std::string_view text) {
    std::string out;
    for (const auto& c : decodedCharacters(canonicalKey(text)))
        if (isLetterOrNumberCharacter(c)) out += c.text;
    return out;
}

// A cluster can end a lexical range if it starts with a letter or number or is technical
// punctuation. It also can if it consists only of math or currency symbols and marks, with at
// least one symbol. An empty cluster cannot.
bool VocabularyRescorer::isSafeLexicalBoundary(std::string_view character) {
    const std::u32string scalars = vocabtext::codePoints(character);
    if (scalars.empty()) return false;
    if (vocabtext::isLetterOrNumber(scalars.front())) return true;
    if (inSet(character, technicalPunctuation)) return true;
    bool anySymbol = false;
    for (char32_t c : scalars) {
        if (vocabtext::isMathOrCurrencySymbol(c)) anySymbol = true;
        else if (!vocabtext::isMark(c)) return false;
    }
    return anySymbol;
}

std::optional<VocabularyRescorer::UTF8Range> VocabularyRescorer::lexicalUTF8Range(std::size_t lo, std::size_t hi, std::string_view text) {
    const auto chars = decodedCharacters(text);
    // `lo` and `hi` are cluster indices, and out-of-range bounds give nullopt.
    if (hi > chars.size() || lo > hi) return std::nullopt;
    return lexicalRange(lo, hi, chars, text.size());
}

std::optional<std::string> VocabularyRescorer::substring(std::string_view text, UTF8Range range) {
    if (range.lower < 0 || range.upper > static_cast<std::int64_t>(text.size()) || range.lower > range.upper) return std::nullopt;
    // A range is accepted only if both ends fall on a cluster start or at the end of the text, so
    // a slice never splits a grapheme.
    std::set<std::size_t> boundaries{text.size()};
    for (const auto& c : decodedCharacters(text)) boundaries.insert(c.offset);
    if (!boundaries.count(static_cast<std::size_t>(range.lower)) || !boundaries.count(static_cast<std::size_t>(range.upper)))
        return std::nullopt;
    return std::string(text.substr(static_cast<std::size_t>(range.lower), static_cast<std::size_t>(range.upper - range.lower)));
}

// A depth-first search places every word, in order, as an exact cluster-by-cluster match. Between
// words only clusters that are not letters or numbers may be skipped, and after the last word only
// such clusters may remain. Ranges are returned only when exactly one placement exists; any word
// that is empty, no placement, or two placements make every entry absent. For example, the words
// ["a"] against "a a" give no placement, because a letter is left over.
std::vector<std::optional<VocabularyRescorer::UTF8Range>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(
    std::string_view baseText, const std::vector<std::string>& baseWords) {
    using Result = std::vector<std::optional<UTF8Range>>;
    if (baseWords.empty()) return {};
    const Result absent(baseWords.size());
    for (const auto& word : baseWords)
        if (word.empty()) return absent;

    const auto chars = decodedCharacters(baseText);
    const std::size_t end = chars.size();
    std::vector<std::vector<std::string>> wordChars;
    for (const auto& word : baseWords) {
        std::vector<std::string> clusters;
        for (auto& c : decodedCharacters(word)) clusters.push_back(std::move(c.text));
        wordChars.push_back(std::move(clusters));
    }
    auto firstLetterAtOrAfter = [&](std::size_t cursor) {
        while (cursor < end && !isLetterOrNumberCharacter(chars[cursor])) ++cursor;
        return cursor;
    };
    // The word at exactly `at`: its end position, or nothing.
    auto matchAt = [&](std::size_t word, std::size_t at) -> std::optional<std::size_t> {
        const auto& wanted = wordChars[word];
        if (at + wanted.size() > end) return std::nullopt;
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (chars[at + i].text != wanted[i]) return std::nullopt;
        return at + wanted.size();
    };

    // `limit` is the first letter or number at or after `cursor`, the last position where the word
    // may start. `next` is the next start position to try.
    struct Frame {
        std::size_t wordIndex;
        std::size_t cursor;
        std::size_t limit;
        std::optional<std::size_t> next;
        int alignmentsAtEntry;
    };
    int solutions = 0;
    std::vector<std::pair<std::size_t, std::size_t>> path, firstSolution;
    // (word, cursor) states already known to lead to no placement, so the search does not repeat
    // them.
    std::set<std::pair<std::size_t, std::size_t>> dead;
    auto frame = [&](std::size_t wordIndex, std::size_t cursor) {
        return Frame{wordIndex, cursor, firstLetterAtOrAfter(cursor), cursor, solutions};
    };
    std::vector<Frame> stack{frame(0, 0)};
    while (!stack.empty()) {
        Frame& top = stack.back();
        // Every word is placed; this counts as a placement only if nothing but skippable clusters
        // follows.
        if (top.wordIndex == baseWords.size()) {
            if (top.limit == end) {
                ++solutions;
                if (solutions == 1) firstSolution = path;
            }
            stack.pop_back();
            if (!path.empty()) path.pop_back();
            // A second placement makes the result ambiguous, so searching further is pointless.
            if (solutions >= 2) break;
            continue;
        }
        if (!top.next || *top.next >= end) {
            // A state is marked dead only if no placement was found since this frame was entered.
            if (solutions == top.alignmentsAtEntry) dead.insert({top.wordIndex, top.cursor});
            stack.pop_back();
            // The root frame has no path entry, hence the check that a parent frame remains.
            if (!path.empty() && !stack.empty()) path.pop_back();
            continue;
        }
        const std::size_t attempt = *top.next;
        // Start positions run from `cursor` through `limit` inclusive.
        top.next = attempt < top.limit ? std::optional<std::size_t>(attempt + 1) : std::nullopt;
        const std::size_t wordIndex = top.wordIndex;
        if (const auto matchEnd = matchAt(wordIndex, attempt); matchEnd && !dead.count({wordIndex + 1, *matchEnd})) {
            path.emplace_back(attempt, *matchEnd);
            stack.push_back(frame(wordIndex + 1, *matchEnd));
        }
    }
    if (solutions != 1) return absent;
    Result result;
    // Each placed word is also trimmed by lexicalRange, which can still make that one entry
    // absent.
    for (const auto& [lo, hi] : firstSolution) result.push_back(lexicalRange(lo, hi, chars, baseText.size()));
    return result;
}

// `wordRange` is half-open over word indices, and every word in it must have an aligned range. The
// combined byte range runs from the first word's lower bound to the last word's upper bound. It is
// returned only if those bytes normalize to the same text as `basePhrase`.
std::optional<VocabularyRescorer::UTF8Range> VocabularyRescorer::candidateBaseTextUTF8Range(
    WordRange wordRange, const std::vector<std::optional<UTF8Range>>& aligned, std::string_view baseText,
    std::string_view basePhrase) {
    if (wordRange.lower < 0 || wordRange.upper <= wordRange.lower || wordRange.upper > static_cast<std::int64_t>(aligned.size()))
        return std::nullopt;
    for (auto i = wordRange.lower; i < wordRange.upper; ++i)
        if (!aligned[static_cast<std::size_t>(i)]) return std::nullopt;
    const UTF8Range range{aligned[static_cast<std::size_t>(wordRange.lower)]->lower,
                          aligned[static_cast<std::size_t>(wordRange.upper - 1)]->upper};
    const auto slice = substring(baseText, range);
    if (!slice || normalizeForSimilarity(*slice) != normalizeForSimilarity(basePhrase)) return std::nullopt;
    return range;
}

}  // namespace murmel
