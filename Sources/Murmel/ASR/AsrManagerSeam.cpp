// The piece rules behind window-by-window decoding: which vocabulary pieces start, continue or end a
// word, and how the re-decoded head of a window is reconciled with the tail already accepted.
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/ASR/ASRConstants.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>

namespace murmel {
namespace {


// Calls `visit(scalar, begin, end)` for each Unicode scalar of the UTF-8 text; malformed bytes are U+FFFD.
template <typename Visit>
void forEachScalar(std::string_view text, Visit&& visit) {
    // U8_NEXT advances index past one scalar, or at least one byte, and gives a negative value for
    // malformed input. The loop therefore always ends.
    const auto length = static_cast<int32_t>(text.size());
    int32_t index = 0;
    while (index < length) {
        const int32_t begin = index;
        UChar32 scalar = 0;
        U8_NEXT(text.data(), index, length, scalar);
        if (scalar < 0) scalar = 0xFFFD;
        visit(scalar, static_cast<std::size_t>(begin), static_cast<std::size_t>(index));
    }
}

// Unicode space separators and the tab; line breaks are not whitespace here.
bool isSeamSpace(UChar32 scalar) { return scalar == '\t' || u_charType(scalar) == U_SPACE_SEPARATOR; }
// Tests every punctuation category (connector, dash, open, close, initial, final, other). Symbols
// such as currency signs do not count.
bool isSeamPunctuation(UChar32 scalar) { return (U_GET_GC_MASK(scalar) & U_GC_P_MASK) != 0; }

// The stretch from the first to the last scalar for which `keep` holds; empty when there is none.
template <typename Keep>
std::string_view cutTo(std::string_view text, Keep&& keep) {
    // first starts at the text's size and last at 0. first < last only when some scalar is kept.
    // The cut runs from the first kept scalar's start to the last kept scalar's end, and the
    // scalars in between stay as they are.
    std::size_t first = text.size(), last = 0;
    forEachScalar(text, [&](UChar32 scalar, std::size_t begin, std::size_t end) {
        if (!keep(scalar)) return;
        first = std::min(first, begin);
        last = end;
    });
    return first < last ? text.substr(first, last - first) : std::string_view{};
}

std::string_view trimmedOfSpace(std::string_view text) {
    return cutTo(text, [](UChar32 scalar) { return !isSeamSpace(scalar); });
}

// Either the SentencePiece word-boundary marker or a leading ASCII space counts as marking a word
// start.
bool isBoundaryMarked(std::string_view piece) {
    return piece.starts_with(ASRConstants::sentencePieceWordBoundary) || piece.starts_with(' ');
}

// Removes one leading marker, then trims seam spaces from both ends. The empty piece of an unknown
// id stays empty.
std::string_view strippedText(std::string_view piece) {
    if (piece.starts_with(ASRConstants::sentencePieceWordBoundary)) piece.remove_prefix(ASRConstants::sentencePieceWordBoundary.size());
    return trimmedOfSpace(piece);
}

// Empty text gives false.
bool containsNonPunctuation(std::string_view text) {
    bool found = false;
    forEachScalar(text, [&](UChar32 scalar, std::size_t, std::size_t) { found = found || !isSeamPunctuation(scalar); });
    return found;
}

// Only an exact, lone apostrophe, right single quote or hyphen counts.
bool isJoiner(std::string_view text) { return text == "'" || text == "\u2019" || text == "-"; }

// Replaces non-overlapping matches from left to right, copying the text between them unchanged.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        result.append(text.substr(start, at - start)).append(to);
        start = at + from.size();
    }
    return result.append(text.substr(start));
}

// An unmarked piece that belongs to the word before it: its stripped text is empty or has a letter,
// digit or other non-punctuation scalar.
bool continuesWord(std::string_view piece) {
    // An empty stripped text also continues the word. This covers the empty piece of an unknown id
    // and a bare marker.
    if (isBoundaryMarked(piece)) return false;
    const auto text = strippedText(piece);
    return text.empty() || containsNonPunctuation(text);
}

// How many pieces from `index` continue the current word: 1 for a continuing piece, 2 for an unmarked
// joiner followed by a continuing piece, 0 otherwise.
std::size_t continuationLength(const std::vector<std::string>& pieces, std::size_t index) {
    // For example, in ["▁don", "'", "t"], the piece at index 1 is unmarked punctuation. It is a
    // joiner followed by "t", which continues the word, so the result is 2.
    if (index >= pieces.size()) return 0;
    if (continuesWord(pieces[index])) return 1;
    if (!isBoundaryMarked(pieces[index]) && isJoiner(pieces[index]) && index + 1 < pieces.size() &&
        continuesWord(pieces[index + 1])) {
        return 2;
    }
    return 0;
}

std::string coreOf(const std::vector<std::string>& pieces, std::size_t begin, std::size_t end) {
    return AsrManager::wordCore(std::span<const std::string>(pieces.data() + begin, end - begin));
}

// Subtracts in long long so that the difference of two extreme ints cannot overflow.
bool withinTolerance(int a, int b, int tolerance) { return std::abs(static_cast<long long>(a) - b) <= tolerance; }

}  // namespace

// Unknown ids become empty strings, so each piece keeps the index of its token.
std::vector<std::string> AsrManager::pieces(const TokenVocabulary& vocabulary, const std::vector<int>& tokenIds) {
    std::vector<std::string> result;
    result.reserve(tokenIds.size());
    for (int id : tokenIds) {
        const auto found = vocabulary.find(id);
        result.push_back(found != vocabulary.end() ? found->second : std::string());
    }
    return result;
}

// For example, "▁," is a punctuation piece, while "▁" is not, because its stripped text is empty.
bool AsrManager::isPunctuationPiece(std::string_view piece) {
    const auto text = strippedText(piece);
    return !text.empty() && !containsNonPunctuation(text);
}

// Only marked pieces can start a word. A marked piece that is not punctuation always does.
bool AsrManager::startsWordPiece(const std::vector<std::string>& pieces, std::size_t index) {
    if (index >= pieces.size() || !isBoundaryMarked(pieces[index])) return false;
    if (!isPunctuationPiece(pieces[index])) return true;
    // A marked joiner opens a word only when a word piece follows it directly ("▁'" "s").
    const std::string unmarked = replacingAll(pieces[index], ASRConstants::sentencePieceWordBoundary, "");
    return isJoiner(trimmedOfSpace(unmarked)) && index + 1 < pieces.size() && !isBoundaryMarked(pieces[index + 1]) &&
           !isPunctuationPiece(pieces[index + 1]);
}

// Returns one past the last piece of the word. The piece at `from` always counts, and further
// pieces are taken by continuationLength. When `from` is out of range, it is returned as is.
std::size_t AsrManager::wordExtent(const std::vector<std::string>& pieces, std::size_t from) {
    if (from >= pieces.size()) return from;
    std::size_t index = from + 1;
    while (const std::size_t step = continuationLength(pieces, index)) index += step;
    return index;
}

// Markers become spaces, curly apostrophes become straight ones, and the text is lowercased with
// the root locale. Spaces and punctuation are then trimmed from both ends. For example, ["▁Don",
// "’", "t", ","] gives "don't".
std::string AsrManager::wordCore(std::span<const std::string> pieces) {
    std::string joined;
    for (const auto& piece : pieces) joined += piece;
    joined = replacingAll(replacingAll(joined, ASRConstants::sentencePieceWordBoundary, " "), "\u2019", "'");
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(joined.data(), static_cast<int32_t>(joined.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string lowered;
    unicode.toUTF8String(lowered);
    return std::string(cutTo(lowered, [](UChar32 scalar) { return !isSeamSpace(scalar) && !isSeamPunctuation(scalar); }));
}

std::vector<AsrManager::SeamWord> AsrManager::words(const std::vector<std::string>& pieces,
                                                    const std::vector<int>& timestamps, std::size_t upTo) {
    // Only the first `limit` pieces are scanned, and a word that crosses `limit` is cut there.
    // Each word keeps the timestamp of its first piece.
    const std::size_t limit = std::min({pieces.size(), timestamps.size(), upTo});
    std::vector<SeamWord> result;
    std::size_t index = 0;
    while (index < limit) {
        if (!startsWordPiece(pieces, index)) {
            ++index;
            continue;
        }
        const std::size_t end = std::min(wordExtent(pieces, index), limit);
        result.push_back({coreOf(pieces, index, end), timestamps[index]});
        index = end;
    }
    return result;
}

// Returns the pieces of the first word that starts a word, or an empty list when none does.
std::vector<std::string> AsrManager::firstWordPieces(const std::vector<std::string>& pieces) {
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (startsWordPiece(pieces, index)) {
            return {pieces.begin() + static_cast<std::ptrdiff_t>(index),
                    pieces.begin() + static_cast<std::ptrdiff_t>(wordExtent(pieces, index))};
        }
    }
    return {};
}

std::optional<int> AsrManager::trailingWordStartIndex(const std::vector<std::string>& pieces) {
    // Scans down to index 1 only. A marked piece at index 0 never counts, so a list marked only
    // there gives nullopt.
    for (std::size_t index = pieces.size(); index-- > 1;) {
        if (isBoundaryMarked(pieces[index])) return static_cast<int>(index);
    }
    return std::nullopt;
}

std::optional<int> AsrManager::trailingWordStartIndex(const TokenVocabulary& vocabulary, const std::vector<int>& tokenIds,
                                                     std::size_t count) {
    // Looks only at the first `count` ids and ignores index 0. An id missing from the vocabulary
    // is never a word start.
    for (std::size_t index = std::min(count, tokenIds.size()); index-- > 1;) {
        const auto found = vocabulary.find(tokenIds[index]);
        if (found != vocabulary.end() && isBoundaryMarked(found->second)) return static_cast<int>(index);
    }
    return std::nullopt;
}

std::optional<int> AsrManager::redecodeWordStart(const std::vector<std::string>& pieces, int stableTokenFloor) {
    const auto trailing = trailingWordStartIndex(pieces);
    if (!trailing) return std::nullopt;
    // The floor can only move the start later. With the trailing word at 7 and a floor of 9, the
    // start is 9. With a floor of 12 over 10 pieces, the result is nullopt.
    const int start = std::max(stableTokenFloor, *trailing);
    return start < static_cast<int>(pieces.size()) ? std::optional(start) : std::nullopt;
}

std::optional<AsrManager::RedecodePlan> AsrManager::redecodePlan(
    bool redecode, const std::vector<int>& previousTokens, const std::optional<std::vector<int>>& previousTokenTimestamps,
    int globalFrameOffset, std::optional<int> lastWordStartFrame) {
    if (!redecode || !previousTokenTimestamps || previousTokens.empty()) return std::nullopt;
    int frame = 0;
    // Uses the last word's start frame when known. Otherwise it uses the latest previous
    // timestamp, and 0 when there are no timestamps.
    if (lastWordStartFrame) {
        frame = *lastWordStartFrame;
    } else if (!previousTokenTimestamps->empty()) {
        frame = *std::max_element(previousTokenTimestamps->begin(), previousTokenTimestamps->end());
    }
    constexpr int redecodeMarginFrames = 5;
    // Converts the frame to window-local and backs off 5 frames, clamped at 0. For example, frame
    // 410 with offset 400 gives 5. The plan pairs this frame with 0.
    return RedecodePlan{0, std::max(frame - globalFrameOffset - redecodeMarginFrames, 0)};
}

int AsrManager::reemittedStableWordHead(const std::vector<int>& previousTokens, const std::vector<int>& previousTimestamps,
                                        int wordStart, int flooredStart, const std::vector<int>& currentTokens,
                                        const std::vector<int>& currentTimestamps, int frameTolerance) {
    // Returns 0 for an empty or backwards range, for too few previous tokens, or for timestamp
    // lists that do not match their tokens.
    if (wordStart < 0 || wordStart >= flooredStart || previousTokens.size() < static_cast<std::size_t>(flooredStart) ||
        previousTimestamps.size() != previousTokens.size() || currentTimestamps.size() != currentTokens.size()) {
        return 0;
    }
    // The current list must begin with previous tokens [wordStart, flooredStart), with the same
    // ids at frames within tolerance. For example, wordStart 5 and flooredStart 8 compare current
    // 0–2 with previous 5–7.
    const int count = flooredStart - wordStart;
    if (currentTokens.size() < static_cast<std::size_t>(count)) return 0;
    for (int k = 0; k < count; ++k) {
        const auto p = static_cast<std::size_t>(wordStart + k);
        const auto c = static_cast<std::size_t>(k);
        if (currentTokens[c] != previousTokens[p] ||
            !withinTolerance(currentTimestamps[c], previousTimestamps[p], frameTolerance)) {
            return 0;
        }
    }
    return count;
}

AsrManager::SeamDrops AsrManager::reconcileFinalWindowSeam(
    const std::vector<int>& previousTokens, const std::vector<int>& previousTimestamps, int trailingWordStart,
    const std::vector<int>& currentTokens, const std::vector<int>& currentTimestamps,
    const std::vector<std::string>& currentPieces, const std::vector<std::string>& previousPieces,
    const std::vector<std::string>& suppressedPieces, const std::vector<int>& suppressedTimestamps, int jitterFrames,
    int frameTolerance) {
    const auto& P = previousTokens;
    const auto& PT = previousTimestamps;
    const auto& C = currentTokens;
    const auto& CT = currentTimestamps;
    const auto& CP = currentPieces;
    const auto& PP = previousPieces;
    // When any input is inconsistent, or the trailing word does not start inside the previous list
    // after index 0, nothing is dropped.
    if (trailingWordStart < 1 || static_cast<std::size_t>(trailingWordStart) >= P.size() || PT.size() != P.size() ||
        CT.size() != C.size() || CP.size() != CT.size() || C.empty() || PP.size() != P.size()) {
        return {};
    }
    const auto W = static_cast<std::size_t>(trailingWordStart);
    // S is the frame where the previous trailing word starts, and L is the last previous frame.
    const int S = PT[W];
    const int L = PT.back();
    // allWithin means the re-decode produced nothing later than L + jitter. In that case it cannot
    // replace the trailing word.
    const bool allWithin = std::all_of(CT.begin(), CT.end(), [&](int frame) { return frame <= L + jitterFrames; });
    const auto punctuationOnly = [&](std::size_t k) { return isPunctuationPiece(CP[k]) && !startsWordPiece(CP, k); };

    // The tail of a word cut at the seam always goes.
    std::size_t i = 0;
    while (const std::size_t step = continuationLength(CP, i)) i += step;
    // lead counts the current pieces that only continue a word already started before the window.
    const std::size_t lead = i;

    // Earlier words of the previous list that the re-decode repeated at about the same place.
    const auto previousWords = words(PP, PT, W);
    // Skips leading current words that repeat, with the same core at about the same frame, a
    // previous word before W. It stops at the first word that does not repeat or that starts after
    // S + jitter.
    while (i < C.size()) {
        if (punctuationOnly(i) && CT[i] <= S) {
            ++i;
            continue;
        }
        if (!startsWordPiece(CP, i) || CT[i] > S + jitterFrames) break;
        const std::size_t end = wordExtent(CP, i);
        const std::string core = coreOf(CP, i, end);
        const bool repeated = !core.empty() && std::any_of(previousWords.begin(), previousWords.end(), [&](const SeamWord& w) {
            return w.core == core && withinTolerance(w.frame, CT[i], frameTolerance);
        });
        if (!repeated) break;
        i = end;
    }

    // Keep the previous trailing word, or let the re-decoded first word replace it.
    const std::string trailingCore = coreOf(PP, W, PP.size());
    std::optional<std::size_t> j;
    // j is the first current piece, at or after i, that starts a word.
    for (std::size_t k = i; k < C.size() && !j; ++k) {
        if (startsWordPiece(CP, k)) j = k;
    }
    const std::string firstCore = j ? coreOf(CP, *j, wordExtent(CP, *j)) : std::string();
    bool replaced = false;
    // Only an extending re-decode whose first word differs from the trailing word can replace it.
    // A completion such as "sta" → "station" replaces it when it starts by L + jitter. With a
    // cut-word lead and a current start at or after S, the trailing word is kept. Otherwise it is
    // replaced when the first word starts by L + jitter.
    if (!allWithin && j && !trailingCore.empty() && !firstCore.empty() && trailingCore != firstCore) {
        const bool firstWithin = CT[*j] <= L + jitterFrames;
        if (firstCore.starts_with(trailingCore) && firstWithin) replaced = true;
        else if (lead > 0 && CT[0] >= S) replaced = false;
        else replaced = firstWithin;
    }
    // Replacing drops every previous token from W on, and the current list supplies that word
    // instead.
    const int droppedPrevious = replaced ? static_cast<int>(P.size() - W) : 0;
    const std::size_t keptCount = replaced ? W : P.size();
    const int lastKeptFrame = keptCount > 0 ? PT[keptCount - 1] : -1;

    // The trailing word decoded again at its own place.
    if (!replaced) {
        // When the trailing word already appears among the suppressed context tokens near S, its
        // current copy is not skipped here.
        const bool suppressedMatch = [&] {
            if (suppressedPieces.size() != suppressedTimestamps.size()) return false;
            const auto suppressed = words(suppressedPieces, suppressedTimestamps, suppressedPieces.size());
            return std::any_of(suppressed.begin(), suppressed.end(), [&](const SeamWord& w) {
                return w.core == trailingCore && withinTolerance(w.frame, S, frameTolerance);
            });
        }();
        // The current list repeats the trailing word near S, so those pieces are skipped.
        // Punctuation after it is skipped too when the previous list already ends in punctuation.
        // If that reaches the end, every current token is dropped.
        if (!suppressedMatch && j && firstCore == trailingCore && withinTolerance(CT[*j], S, frameTolerance)) {
            i = wordExtent(CP, *j);
            if (isPunctuationPiece(PP.back()) && i < C.size() && punctuationOnly(i)) {
                ++i;
                while (i < C.size() && punctuationOnly(i)) ++i;
                if (i == C.size()) return {droppedPrevious, static_cast<int>(C.size())};
            }
        }
    }

    // Tokens the kept previous list already holds at about the same frames.
    while (i < C.size()) {
        if (punctuationOnly(i) && CT[i] <= S) {
            ++i;
            continue;
        }
        if (keptCount == 0 || CT[i] > lastKeptFrame + jitterFrames) break;
        const std::size_t end = startsWordPiece(CP, i) ? wordExtent(CP, i) : i + 1;
        bool present = true;
        for (std::size_t k = i; k < end && present; ++k) {
            present = false;
            for (std::size_t m = 0; m < keptCount && !present; ++m) {
                present = P[m] == C[k] && withinTolerance(PT[m], CT[k], frameTolerance);
            }
        }
        if (!present) break;
        i = end;
    }
    return {droppedPrevious, static_cast<int>(i)};
}

}  // namespace murmel
