// Joining the token streams of overlapping windows, and collapsing words repeated across a seam.
#include "Murmel/ASR/ChunkProcessor.hpp"
#include "Murmel/ASR/ASRConstants.hpp"
#include "Murmel/ASR/SeamText.hpp"
#include "Murmel/ASR/SequenceMatcher.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>

namespace murmel {

namespace {

// Seconds per timestamp unit: token t spans t * 0.08 to (t + 1) * 0.08 seconds.
constexpr double mergeFrameSeconds = 0.08;
// How many frames past the right window's decoded start a matched token may sit before its timing
// is always taken from the right window.
constexpr int realignmentDepthFrames = 5;

// A piece opens a word when it begins with the sentence-piece boundary mark or a plain space.
bool startsWithWordMark(const std::string& piece) {
    return piece.rfind(ASRConstants::sentencePieceWordBoundary, 0) == 0 || piece.rfind(" ", 0) == 0;
}

std::vector<TimedToken> slice(const std::vector<TimedToken>& tokens, std::size_t begin, std::size_t end) {
    if (begin >= end || begin >= tokens.size()) return {};
    return {tokens.begin() + static_cast<std::ptrdiff_t>(begin),
            tokens.begin() + static_cast<std::ptrdiff_t>(std::min(end, tokens.size()))};
}


}  // namespace

bool ChunkProcessor::isSpliceSafePiece(std::string_view piece) { return seamtext::isPunctuationOrSymbolOnly(piece); }

// Collects the ids a splice may start at, word-initial and punctuation-or-symbol-only pieces; an
// empty vocabulary gives no set, and callers then splice at any token.
std::optional<ChunkProcessor::TokenIdSet> ChunkProcessor::spliceSafeTokenIds(const TokenVocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    TokenIdSet ids;
    for (const auto& [id, piece] : vocabulary) {
        if (!piece.empty() && (startsWithWordMark(piece) || isSpliceSafePiece(piece))) ids.insert(id);
    }
    return ids;
}

// Maps each id whose lower-cased piece is shared with another id to one canonical id, the id whose
// piece is already lower-case or else the smallest: "The" as 5 and "the" as 9 both map to 9.
std::optional<ChunkProcessor::CaseVariantIds> ChunkProcessor::caseVariantCanonicalIds(const TokenVocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    // Ordered by id so that the choice among identical lower-case pieces does not depend on hashing.
    std::map<std::string, std::vector<int>> groups;
    std::map<int, std::string> ordered(vocabulary.begin(), vocabulary.end());
    for (const auto& [id, piece] : ordered) groups[seamtext::lowercased(piece)].push_back(id);
    CaseVariantIds canonical;
    for (const auto& [lower, ids] : groups) {
        if (ids.size() < 2) continue;
        int chosen = *std::min_element(ids.begin(), ids.end());
        for (int id : ids) {
            if (ordered[id] == lower) {
                chosen = id;
                break;
            }
        }
        for (int id : ids) canonical[id] = chosen;
    }
    // No table at all when nothing has a case variant, so sameToken skips the lookup.
    if (canonical.empty()) return std::nullopt;
    return canonical;
}

// Raises each timestamp to at least its predecessor's: 3, 7, 5, 8 becomes 3, 7, 7, 8.
std::vector<TimedToken> ChunkProcessor::enforceMonotonicTimestamps(std::vector<TimedToken> tokens) {
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
    }
    return tokens;
}

// Walks back from endingAt, clamped to the last index, to the nearest splice-safe token; none, or
// an empty vector, gives nullopt.
std::optional<int> ChunkProcessor::wordInitialIndex(const std::vector<TimedToken>& tokens, int endingAt,
                                                    const TokenIdSet& safeIds) {
    for (int p = std::min(endingAt, static_cast<int>(tokens.size()) - 1); p >= 0; --p) {
        if (safeIds.contains(tokens[static_cast<std::size_t>(p)].token)) return p;
    }
    return std::nullopt;
}

// Erases the last splice-safe token and everything after it, dropping the trailing word with its
// opening piece; with no such token nothing changes and false is returned.
bool ChunkProcessor::popSeamWord(std::vector<TimedToken>& tokens, const TokenIdSet& safeIds) {
    for (std::size_t p = tokens.size(); p > 0; --p) {
        if (safeIds.contains(tokens[p - 1].token)) {
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(p - 1), tokens.end());
            return true;
        }
    }
    return false;
}

// Windows that do not overlap in time are concatenated; otherwise tokens near the overlap are
// matched and spliced by mergeUsingMatches, with mergeByMidpoint as the fallback.
std::vector<TimedToken> ChunkProcessor::mergeChunks(const std::vector<TimedToken>& left,
                                                    const std::vector<TimedToken>& right,
                                                    const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                    const std::optional<CaseVariantIds>& caseVariantIds,
                                                    const std::optional<SeamWindows>& seam) const {
    if (left.empty()) return right;
    if (right.empty()) return left;
    // The left window ends with its last token's frame: a last timestamp of 99 ends at 8.0 s, so a
    // right window starting at frame 100 is simply appended.
    const double leftEndTime = (left.back().timestamp + 1) * mergeFrameSeconds;
    const double rightStartTime = right.front().timestamp * mergeFrameSeconds;
    if (leftEndTime <= rightStartTime) {
        auto joined = left;
        joined.insert(joined.end(), right.begin(), right.end());
        return joined;
    }
    const auto indexed = [](int index, const TimedToken& token) {
        return IndexedToken{index, token, token.timestamp * mergeFrameSeconds, (token.timestamp + 1) * mergeFrameSeconds};
    };
    std::vector<IndexedToken> overlapLeft, overlapRight;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Candidates reach overlapSeconds_ beyond the time overlap: left tokens ending after
        // right's start minus it, right tokens starting before left's end plus it.
        if ((left[i].timestamp + 1) * mergeFrameSeconds > rightStartTime - overlapSeconds_) {
            overlapLeft.push_back(indexed(static_cast<int>(i), left[i]));
        }
    }
    for (std::size_t i = 0; i < right.size(); ++i) {
        if (right[i].timestamp * mergeFrameSeconds < leftEndTime + overlapSeconds_) {
            overlapRight.push_back(indexed(static_cast<int>(i), right[i]));
        }
    }
    // Fewer than two candidates on either side is too little to match, so the seam is cut at the
    // midpoint.
    if (overlapLeft.size() < 2 || overlapRight.size() < 2) {
        return mergeByMidpoint(left, right, leftEndTime, rightStartTime, mergeFrameSeconds, spliceSafeTokenIds);
    }
    // Tokens match when they share an id or a canonical case-variant id and start less than half
    // the overlap apart.
    const double tolerance = overlapSeconds_ / 2;
    const auto sameToken = [&](const IndexedToken& a, const IndexedToken& b) {
        bool same = a.token.token == b.token.token;
        if (!same && caseVariantIds) {
            const auto ca = caseVariantIds->find(a.token.token);
            const auto cb = caseVariantIds->find(b.token.token);
            same = ca != caseVariantIds->end() && cb != caseVariantIds->end() && ca->second == cb->second;
        }
        return same && std::abs(a.start - b.start) < tolerance;
    };
    // Brute-force search for the longest contiguous run of matching tokens; ties keep the earliest
    // pair found.
    std::size_t bestLength = 0, bestI = 0, bestK = 0;
    for (std::size_t i = 0; i < overlapLeft.size(); ++i) {
        for (std::size_t k = 0; k < overlapRight.size(); ++k) {
            std::size_t length = 0;
            while (i + length < overlapLeft.size() && k + length < overlapRight.size() &&
                   sameToken(overlapLeft[i + length], overlapRight[k + length])) {
                ++length;
            }
            if (length > bestLength) {
                bestLength = length;
                bestI = i;
                bestK = k;
            }
        }
    }
    std::vector<std::pair<int, int>> matches;
    // The run is trusted when it covers at least half the left candidates, rounded down, so 7
    // candidates need 3; otherwise the longest common subsequence supplies the pairs.
    if (bestLength > 0 && bestLength >= overlapLeft.size() / 2) {
        for (std::size_t j = 0; j < bestLength; ++j) {
            matches.emplace_back(static_cast<int>(bestI + j), static_cast<int>(bestK + j));
        }
    } else {
        const auto common = SequenceMatcher::findLongestCommonSubsequence(
            std::span<const IndexedToken>(overlapLeft), std::span<const IndexedToken>(overlapRight), sameToken);
        for (const auto& match : common) {
            matches.emplace_back(static_cast<int>(match.leftStartIndex), static_cast<int>(match.rightStartIndex));
        }
    }
    if (matches.empty()) {
        return mergeByMidpoint(left, right, leftEndTime, rightStartTime, mergeFrameSeconds, spliceSafeTokenIds);
    }
    return mergeUsingMatches(matches, overlapLeft, overlapRight, left, right, spliceSafeTokenIds, seam);
}

// Builds the output from left up to the first match, the matched tokens, the longer gap between
// each pair of matches, and then right's tail, choosing where the tail begins so a word is not
// cut.
std::vector<TimedToken> ChunkProcessor::mergeUsingMatches(const std::vector<std::pair<int, int>>& matches,
                                                          const std::vector<IndexedToken>& overlapLeft,
                                                          const std::vector<IndexedToken>& overlapRight,
                                                          const std::vector<TimedToken>& left,
                                                          const std::vector<TimedToken>& right,
                                                          const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                          const std::optional<SeamWindows>& seam) {
    if (matches.empty()) return {};
    std::vector<std::size_t> leftAt, rightAt;
    std::vector<TimedToken> merged;
    for (const auto& [l, r] : matches) {
        const auto li = static_cast<std::size_t>(overlapLeft[static_cast<std::size_t>(l)].index);
        const auto ri = static_cast<std::size_t>(overlapRight[static_cast<std::size_t>(r)].index);
        leftAt.push_back(li);
        rightAt.push_back(ri);
        TimedToken token = left[li];
        // Matched tokens keep left's id and confidence; with a seam, timestamp and duration come
        // from right when right's token lies more than realignmentDepthFrames into its decode or
        // nearer left's end than right's decode start: dR 3 and dL 2 takes right's timing, dR 3
        // and dL 10 keeps left's.
        if (seam) {
            const int dR = right[ri].timestamp - seam->right.decodeStart;
            const int dL = seam->left.end - left[li].timestamp;
            if (dR > realignmentDepthFrames || dL < dR) {
                token.timestamp = right[ri].timestamp;
                token.duration = right[ri].duration;
            }
        }
        merged.push_back(token);
    }
    std::vector<TimedToken> output = slice(left, 0, leftAt.front());
    const std::size_t m = matches.size();
    for (std::size_t j = 0; j < m; ++j) {
        output.push_back(merged[j]);
        if (j + 1 >= m) break;
        auto leftStretch = slice(left, leftAt[j] + 1, leftAt[j + 1]);
        auto rightStretch = slice(right, rightAt[j] + 1, rightAt[j + 1]);
        // Between two matches the side with more unmatched tokens is kept; equal lengths keep the
        // left side.
        const bool takeRight = rightStretch.size() > leftStretch.size();
        auto stretch = takeRight ? std::move(rightStretch) : std::move(leftStretch);
        if (seam) {
            // A left stretch moves by the shift its preceding match received, and every stretch
            // token is clamped between the two matches' timestamps so order holds.
            const int shift = takeRight ? 0 : merged[j].timestamp - left[leftAt[j]].timestamp;
            for (auto& token : stretch) {
                token.timestamp = std::min(merged[j + 1].timestamp, std::max(merged[j].timestamp, token.timestamp + shift));
            }
        }
        output.insert(output.end(), stretch.begin(), stretch.end());
    }
    const std::size_t t = rightAt.back() + 1;
    if (t >= right.size()) return output;
    // Without a splice set, or when the first unmatched right token starts a word or is
    // punctuation, right's tail is appended as is.
    if (!spliceSafeTokenIds || spliceSafeTokenIds->contains(right[t].token)) {
        output.insert(output.end(), right.begin() + static_cast<std::ptrdiff_t>(t), right.end());
        return output;
    }
    // The last matched token sits inside a word that continues in the right window.
    if (const auto w = wordInitialIndex(right, static_cast<int>(rightAt.back()), *spliceSafeTokenIds);
        w && popSeamWord(output, *spliceSafeTokenIds)) {
        // Output has lost its trailing word, and right resumes at the start of that word, so the
        // word comes whole from right.
        output.insert(output.end(), right.begin() + *w, right.end());
        return output;
    }
    // Otherwise left's continuation of the open word is appended, and right resumes at its next
    // splice-safe token, or at t when it has none.
    std::size_t i = leftAt.back() + 1;
    if (i < left.size() && !spliceSafeTokenIds->contains(left[i].token)) {
        output.push_back(left[i]);
        while (i + 1 < left.size() && !spliceSafeTokenIds->contains(left[i + 1].token)) output.push_back(left[++i]);
    }
    std::size_t s = t;
    while (s < right.size() && !spliceSafeTokenIds->contains(right[s].token)) ++s;
    if (s >= right.size()) s = t;
    output.insert(output.end(), right.begin() + static_cast<std::ptrdiff_t>(s), right.end());
    return output;
}

// Cuts at the midpoint of left's end and right's start: left keeps tokens starting before it,
// right contributes from its first token at or after it; ends of 10.0 s and 8.0 s cut at 9.0 s, so
// frame 112 stays left and 113 goes right.
std::vector<TimedToken> ChunkProcessor::mergeByMidpoint(const std::vector<TimedToken>& left,
                                                        const std::vector<TimedToken>& right, double leftEndTime,
                                                        double rightStartTime, double frameDuration,
                                                        const std::optional<TokenIdSet>& spliceSafeTokenIds) {
    const double mid = (leftEndTime + rightStartTime) * 0.5;
    const auto firstAtOrAfter = [&](const std::vector<TimedToken>& tokens) {
        std::size_t i = 0;
        while (i < tokens.size() && tokens[i].timestamp * frameDuration < mid) ++i;
        return i;
    };
    std::size_t i = firstAtOrAfter(left);
    std::size_t j = firstAtOrAfter(right);
    // With a splice set, a left cut inside the window moves forward to the next word start so
    // left's last word ends whole, and right's cut moves to its next word start when one exists.
    if (spliceSafeTokenIds) {
        if (i > 0 && i < left.size()) {
            while (i < left.size() && !spliceSafeTokenIds->contains(left[i].token)) ++i;
        }
        if (j < right.size()) {
            std::size_t k = j;
            while (k < right.size() && !spliceSafeTokenIds->contains(right[k].token)) ++k;
            if (k < right.size()) j = k;
        }
    }
    auto output = slice(left, 0, i);
    output.insert(output.end(), right.begin() + static_cast<std::ptrdiff_t>(j), right.end());
    return output;
}

// Splits the tokens into words, then drops one of two nearby words that read the same once
// lower-cased when both start near one seam; the remaining words' tokens are reassembled in order.
std::vector<TimedToken> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<TimedToken>& tokens,
                                                                   const TokenVocabulary& vocabulary,
                                                                   const std::optional<std::vector<SeamWindows>>& seams) const {
    if (vocabulary.empty() || tokens.size() < 2) return tokens;
    struct Word {
        std::vector<TimedToken> tokens;
        std::string core;
        int startTimestamp = 0;
        bool endsSentence = false;
    };
    const auto pieceOf = [&](int id) -> std::string {
        const auto found = vocabulary.find(id);
        // An id missing from the vocabulary reads as an empty piece, which opens no word and adds
        // no text.
        return found == vocabulary.end() ? std::string() : found->second;
    };
    std::vector<Word> words;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i == 0 || startsWithWordMark(pieceOf(tokens[i].token))) {
            words.push_back(Word{{}, {}, tokens[i].timestamp, false});
        }
        words.back().tokens.push_back(tokens[i]);
    }
    for (auto& word : words) {
        std::string text;
        for (const auto& token : word.tokens) {
            std::string piece = pieceOf(token.token);
            if (piece.rfind(ASRConstants::sentencePieceWordBoundary, 0) == 0) {
                piece.erase(0, ASRConstants::sentencePieceWordBoundary.size());
            } else if (piece.rfind(" ", 0) == 0) {
                piece.erase(0, 1);
            }
            text += piece;
        }
        word.core = seamtext::trimmedOfPunctuationAndSpace(text);
        // endsSentence looks at the untrimmed text, so a word like "end." still counts as closing
        // a sentence.
        if (!text.empty()) word.endsSentence = std::string_view(".?!:").find(text.back()) != std::string_view::npos;
    }
    // The reach in frames: an overlap of 2.0 s gives 25.
    const int window = static_cast<int>(std::lround(overlapSeconds_ / mergeFrameSeconds));
    // Both words within the reach of one seam, where two windows decoded the same speech.
    const auto nearOneSeam = [&](int first, int second) {
        // Without seam windows every pair qualifies; otherwise both start frames must lie between
        // a seam's right decode start minus the reach and the later of its left end and right
        // decode start plus the reach.
        if (!seams) return true;
        return std::any_of(seams->begin(), seams->end(), [&](const SeamWindows& seam) {
            const int from = seam.right.decodeStart - window;
            const int to = std::max(seam.left.end, seam.right.decodeStart) + window;
            return first >= from && first <= to && second >= from && second <= to;
        });
    };
    std::vector<bool> keep(words.size(), true);
    std::optional<std::size_t> anchor;
    // anchor is the latest kept word each new word is compared with; when the current word is
    // dropped the anchor stays, so a third repeat is checked against the same word.
    for (std::size_t p = 0; p < words.size(); ++p) {
        if (!anchor) {
            anchor = p;
            continue;
        }
        const Word& previous = words[*anchor];
        const Word& current = words[p];
        // Words with an empty core, or that seamtext::canonicallyEqual reports equal, are never
        // dropped here; they only move the anchor.
        if (previous.core.empty() || current.core.empty() || seamtext::canonicallyEqual(previous.core, current.core)) {
            anchor = p;
            continue;
        }
        const std::string currentLower = seamtext::lowercased(current.core);
        const std::string previousLower = seamtext::lowercased(previous.core);
        // A pair counts as a duplicate only when the lower-cased cores match, the current core
        // starts with a letter, the previous word does not end a sentence, and they start within
        // the reach of each other and of one seam.
        if (currentLower != previousLower || !seamtext::startsWithLetter(current.core) || previous.endsSentence ||
            current.startTimestamp - previous.startTimestamp > window ||
            !nearOneSeam(previous.startTimestamp, current.startTimestamp)) {
            anchor = p;
            continue;
        }
        // The lower-case spelling wins: "The" then "the" drops "The", and "the" then "The" also
        // drops "The"; otherwise the later word is dropped.
        if (current.core != currentLower) {
            keep[p] = false;
        } else if (previous.core != previousLower) {
            keep[*anchor] = false;
            anchor = p;
        } else {
            keep[p] = false;
        }
    }
    std::vector<TimedToken> output;
    output.reserve(tokens.size());
    for (std::size_t p = 0; p < words.size(); ++p) {
        if (keep[p]) output.insert(output.end(), words[p].tokens.begin(), words[p].tokens.end());
    }
    return output;
}

}  // namespace murmel
