// Span protection: where the transcript already says a term, which candidates would break such a span,
// the frame window a term is scored in, and what a replacement carries over from the words it replaces.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescoringSupport.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerRun.hpp"
#include "Murmel/Shared/VocabularyText.hpp"
#include "Platform/Text/UTF8.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace murmel {
namespace {

using IndexRange = VocabularyRescorer::IndexRange;

// Ranges are half-open, so touching ranges such as [2,4) and [4,6) do not overlap, and an empty
// range overlaps nothing.
bool overlaps(IndexRange a, IndexRange b) { return !a.empty() && !b.empty() && a.lower < b.upper && b.lower < a.upper; }

// Callers check that spanIndices is not empty first. With the consecutive indices built by
// Run::candidate, {3,4,5} gives [3,6).
IndexRange candidateRange(const VocabularyRescorer::CTCMatchCandidate& candidate) {
    return {candidate.spanIndices.front(), candidate.spanIndices.back() + 1};
}

// `text` without its last `count` user-perceived characters.
std::string droppingLast(std::string_view text, std::size_t count) {
    // Works on grapheme clusters, not bytes, so dropping 2 from "café's" removes "'s". A count at
    // or above the cluster count gives an empty string.
    auto clusters = vocabtext::graphemes(text);
    clusters.resize(clusters.size() > count ? clusters.size() - count : 0);
    std::string out;
    for (const auto& c : clusters) out += c;
    return out;
}

// Encodes the scalars [begin, end) back to UTF-8.
std::string fromScalars(const std::u32string& scalars, std::size_t begin, std::size_t end) {
    std::string out;
    for (std::size_t i = begin; i < end; ++i) platform::utf8::append(out, scalars[i]);
    return out;
}

// Characters peeled off the end of the last replaced word and carried onto the replacement.
const std::u32string closingPunctuation = U".,!?;:\u2026)]}\"\u201D\u00BB";
// Characters peeled off the start of the first replaced word and carried onto the replacement.
const std::u32string openingPunctuation = U"([{\"\u201C\u00AB\u00BF\u00A1";

bool isIn(const std::u32string& set, char32_t c) { return set.find(c) != std::u32string::npos; }

}  // namespace

VocabularyRescorer::RecognizedVocabularySpans VocabularyRescorer::recognizedVocabularySpans(
    const std::vector<WordTiming>& wordTimings, const std::vector<CustomVocabularyTerm>& canonicalTerms) {
    std::vector<std::string> keys;
    keys.reserve(canonicalTerms.size());
    // Keys come from canonicalKey here, while recognizedSpansOf builds them with termKey.
    for (const auto& term : canonicalTerms) keys.push_back(canonicalKey(term.text));
    return recognizedSpansFromKeys(wordTimings, keys);
}

VocabularyRescorer::RecognizedVocabularySpans VocabularyRescorer::recognizedSpansOf(const std::vector<WordTiming>& wordTimings) const {
    std::vector<std::string> keys;
    keys.reserve(vocabulary.terms.size());
    for (const auto& term : vocabulary.terms) keys.push_back(termKey(term.text));
    return recognizedSpansFromKeys(wordTimings, keys);
}

// Groups the keys by word count, slides a window of each length over the words' canonical keys,
// and records every window whose joined keys equal a term key, either directly or after dropping a
// possessive ending.
VocabularyRescorer::RecognizedVocabularySpans recognizedSpansFromKeys(const std::vector<VocabularyRescorer::WordTiming>& wordTimings,
                                                                      const std::vector<std::string>& termKeys) {
    using RecognizedVocabularySpans = VocabularyRescorer::RecognizedVocabularySpans;
    const std::size_t wordCount = wordTimings.size();
    std::map<std::size_t, std::set<std::string>> keysByLength;
    for (const auto& key : termKeys) {
        const std::size_t n = rescoring::spacePieces(key).size();
        // A key with no pieces, or with more pieces than there are words, can never fill a window,
        // so it is skipped.
        if (n > 0 && n <= wordCount) keysByLength[n].insert(key);
    }
    RecognizedVocabularySpans result;
    // Returning early here also skips computing every word key.
    if (keysByLength.empty()) return result;
    std::vector<std::string> wordKeys;
    wordKeys.reserve(wordCount);
    for (const auto& word : wordTimings) wordKeys.push_back(VocabularyRescorer::canonicalKey(word.word));

    std::set<std::pair<std::int64_t, std::int64_t>> found;
    for (const auto& [n, keys] : keysByLength) {
        for (std::size_t i = 0; i + n <= wordCount; ++i) {
            std::string phrase;
            for (std::size_t w = i; w < i + n; ++w) {
                // Words whose key is empty add nothing, so a window containing one joins fewer
                // pieces than its length.
                if (wordKeys[w].empty()) continue;
                if (!phrase.empty()) phrase += ' ';
                phrase += wordKeys[w];
            }
            std::vector<std::string> probes{phrase};
            // The possessive probe needs at least 3 user-perceived characters: "anna's" also
            // probes "anna", but a bare "'s" probes nothing more.
            const bool longEnough = vocabtext::graphemeCount(phrase) >= 3;
            if (longEnough && phrase.ends_with("'s")) probes.push_back(phrase.substr(0, phrase.size() - 2));
            else if (longEnough && phrase.ends_with("s'")) probes.push_back(phrase.substr(0, phrase.size() - 1));
            const IndexRange range{static_cast<std::int64_t>(i), static_cast<std::int64_t>(i + n)};
            for (const auto& probe : probes) {
                if (!keys.count(probe)) continue;
                // The set keeps one copy of a range that matches through both probes or through
                // several keys.
                found.insert({range.lower, range.upper});
                result.spansByCanonicalKey[probe].push_back(range);
            }
        }
    }
    // spans ends up sorted by (lower, upper) with no duplicates. spansByCanonicalKey keeps one
    // list per matched key.
    for (const auto& [lower, upper] : found) result.spans.push_back({lower, upper});
    return result;
}

bool VocabularyRescorer::preservesRecognizedSpans(const CTCMatchCandidate& candidate, const RecognizedVocabularySpans& recognizedSpans,
                                                  const std::vector<WordTiming>& wordTimings) {
    if (candidate.spanIndices.empty()) return false;
    // A candidate fails when it would cut into a recognised span or fail to keep that span's text
    // in the right place.
    const IndexRange c = candidateRange(candidate);
    // Built lazily, only once some recognised span overlaps the candidate.
    std::optional<std::u32string> replacementKey;
    for (const IndexRange& s : recognizedSpans.spans) {
        if (!overlaps(s, c)) continue;
        // The span sticks out of the candidate, so replacing the candidate would cut the already
        // recognised term.
        if (s.lower < c.lower || s.upper > c.upper) return false;
        std::string words;
        for (auto w = s.lower; w < s.upper; ++w)
            if (w >= 0 && w < static_cast<std::int64_t>(wordTimings.size())) words += wordTimings[static_cast<std::size_t>(w)].word;
        const std::u32string spanKey = rescoring::characterSymbols(compactForm(words));
        // A span whose words compact to nothing places no constraint.
        if (spanKey.empty()) continue;
        if (!replacementKey)
            replacementKey = rescoring::characterSymbols(compactForm(preservingPossessive(candidate.vocabTerm, candidate.originalPhrase)));
        // An empty replacement cannot contain the span.
        if (replacementKey->empty()) return false;
        // The recognised term must stay inside the replacement at the same place: at its start exactly
        // when the span starts the candidate, at its end exactly when it ends it.
        bool acceptable = false;
        // Tries every occurrence. Example: candidate [4,6), span [4,5) with key "foo", replacement
        // "foobar": at 0 it starts together with the candidate (4 == 4). The span does not end the
        // candidate (5 ≠ 6) and 0+3 ≠ 6, so it is accepted.
        for (std::size_t at = replacementKey->find(spanKey); at != std::u32string::npos; at = replacementKey->find(spanKey, at + 1)) {
            const bool startsTogether = at == 0;
            const bool endsTogether = at + spanKey.size() == replacementKey->size();
            if ((s.lower == c.lower) == startsTogether && (s.upper == c.upper) == endsTogether) {
                acceptable = true;
                break;
            }
        }
        if (!acceptable) return false;
    }
    return true;
}

VocabularyRescorer::ProtectedSearchWindow VocabularyRescorer::protectedSearchWindow(const CTCMatchCandidate& candidate,
                                                                                    const std::vector<WordTiming>& wordTimings,
                                                                                    const RecognizedVocabularySpans& recognizedSpans,
                                                                                    double frameDuration, std::int64_t frameCount,
                                                                                    double marginSeconds) {
    // The margin in frames. The window is the span's times, widened by the margin on each side and
    // clamped to [0, frameCount].
    const auto m = rescoring::frameIndex(marginSeconds / frameDuration);
    std::int64_t start = std::max<std::int64_t>(0, rescoring::frameIndex(candidate.spanStartTime / frameDuration) - m);
    std::int64_t end = std::min(rescoring::frameIndex(candidate.spanEndTime / frameDuration) + m, frameCount);
    // With no span words there are no neighbours to trim against, so the widened window is
    // returned, never inverted and never a duplicate.
    if (candidate.spanIndices.empty()) return {{start, std::max(start, end)}, false};

    const IndexRange c = candidateRange(candidate);
    const std::string termKey = canonicalKey(candidate.vocabTerm);
    const std::vector<std::string> termWords = rescoring::spacePieces(termKey);
    std::vector<std::string> spanWords;
    for (auto w = c.lower; w < c.upper; ++w) {
        if (w < 0 || w >= static_cast<std::int64_t>(wordTimings.size())) continue;
        for (auto& piece : rescoring::spacePieces(canonicalKey(wordTimings[static_cast<std::size_t>(w)].word)))
            spanWords.push_back(std::move(piece));
    }
    auto beginsWith = [](const std::vector<std::string>& words, const std::vector<std::string>& head) {
        return words.size() >= head.size() && std::equal(head.begin(), head.end(), words.begin());
    };
    auto endsWithWords = [](const std::vector<std::string>& words, const std::vector<std::string>& tail) {
        return words.size() >= tail.size() && std::equal(tail.begin(), tail.end(), words.end() - static_cast<std::ptrdiff_t>(tail.size()));
    };

    std::vector<IndexRange> neighbours;
    for (const auto& [key, ranges] : recognizedSpans.spansByCanonicalKey) {
        // The same term is already recognised over part of the candidate, so an empty window
        // {start, start} is returned. Its other occurrences become neighbours to trim against.
        if (key == termKey) {
            for (const auto& range : ranges)
                if (overlaps(range, c)) return {{start, start}, false};
            neighbours.insert(neighbours.end(), ranges.begin(), ranges.end());
            continue;
        }
        const std::vector<std::string> keyWords = rescoring::spacePieces(key);
        // Only keys with fewer words than the term can be a prefix or suffix of it.
        if (keyWords.size() >= termWords.size()) continue;
        // Example: term "new york city", recognised "new york" before candidate words "york city".
        // The key begins the term but not the candidate's words, so an occurrence ending at or
        // before the candidate counts as a neighbour.
        const bool prefixCase = beginsWith(termWords, keyWords) && !beginsWith(spanWords, keyWords);
        const bool suffixCase = endsWithWords(termWords, keyWords) && !endsWithWords(spanWords, keyWords);
        for (const auto& range : ranges) {
            if (overlaps(range, c)) continue;
            // Suffix keys are taken only from after the candidate, and prefix keys only from
            // before it.
            if ((range.lower >= c.upper && suffixCase) || (range.upper <= c.lower && prefixCase)) neighbours.push_back(range);
        }
    }

    bool duplicate = false;
    const auto words = static_cast<std::int64_t>(wordTimings.size());
    for (const IndexRange& n : neighbours) {
        if (n.lower < 0 || n.upper > words || n.empty()) continue;
        const double t0 = wordTimings[static_cast<std::size_t>(n.lower)].startTime;
        const double t1 = wordTimings[static_cast<std::size_t>(n.upper - 1)].endTime;
        // A neighbour overlapping the candidate in time by more than 1 ms does not trim the
        // window.
        if (std::min(candidate.spanEndTime, t1) - std::max(candidate.spanStartTime, t0) > 0.001) continue;
        const double gap = std::max(t0 - candidate.spanEndTime, candidate.spanStartTime - t1);
        // Word-adjacent and within the margin plus 1 ms in time, the neighbour makes the candidate
        // a duplicate of it.
        if (gap <= marginSeconds + 0.001 && (n.upper == c.lower || n.lower == c.upper)) duplicate = true;
        // Since overlapping ranges were excluded, c.lower < n.upper means the neighbour follows.
        // The end is cut to its start frame; otherwise the start is pushed past its end frame.
        // Example: t0 = 1.2 s at 0.08 s per frame gives floor(15.0125) = 15.
        if (c.lower < n.upper) end = std::min(end, rescoring::frameIndex(std::floor((t0 + 0.001) / frameDuration)));
        else start = std::max(start, rescoring::frameIndex(std::ceil((t1 - 0.001) / frameDuration)));
    }
    // Trimming can cross start and end, so end is raised to start, giving an empty window rather
    // than an inverted one.
    return {{start, end < start ? start : end}, duplicate};
}

std::string VocabularyRescorer::preservingPossessive(std::string_view replacement, std::string_view phrase) {
    const std::string r(replacement);
    // The phrase without the punctuation around it (apostrophes stay).
    const auto clusters = vocabtext::graphemes(phrase);
    // Punctuation clusters are trimmed from both ends, except straight and curly apostrophes,
    // which mark the possessive.
    auto isTrimmed = [](const std::string& cluster) {
        const std::u32string scalars = vocabtext::codePoints(cluster);
        return !scalars.empty() && vocabtext::isPunctuation(scalars.front()) && scalars.front() != U'\'' && scalars.front() != U'\u2019';
    };
    std::size_t begin = 0, end = clusters.size();
    while (begin < end && isTrimmed(clusters[begin])) ++begin;
    while (end > begin && isTrimmed(clusters[end - 1])) --end;
    std::string q;
    for (std::size_t i = begin; i < end; ++i) q += clusters[i];
    const std::size_t qLength = end - begin;

    std::string lowered;
    // U+2019 is three bytes in UTF-8. It is mapped to a plain apostrophe so both apostrophe styles
    // pass the ending checks.
    for (std::size_t i = 0; i < q.size();) {
        if (std::string_view(q).substr(i).starts_with("\u2019")) {
            lowered += '\'';
            i += 3;
        } else {
            lowered += q[i++];
        }
    }
    lowered = vocabtext::lowercased(lowered);
    std::size_t cut = 0;
    // "'s" cuts 2 characters and "s'" cuts 1. Any other ending leaves the replacement unchanged.
    if (lowered.ends_with("'s")) cut = 2;
    else if (lowered.ends_with("s'")) cut = 1;
    else return r;
    // Too short to be a possessive, for example a bare "'s".
    if (qLength < 3) return r;

    const std::string nr = canonicalKey(r);
    // The replacement already carries a possessive, so nothing is added.
    if (nr.ends_with("'s") || nr.ends_with("'")) return r;
    const std::string stem = droppingLast(q, cut);
    const std::string ns = canonicalKey(stem);
    const auto nsWords = rescoring::spacePieces(ns);
    // For a multi-word stem, the ending is kept only if the whole stem resembles the replacement
    // more than the stem without its last word does. Otherwise the possessive belongs to a word
    // the term does not cover.
    if (nsWords.size() >= 2) {
        const auto head = std::vector<std::string>(nsWords.begin(), nsWords.end() - 1);
        const float simFull = rescoring::lowercasedSimilarity(compactForm(ns), compactForm(nr));
        const float simHead = rescoring::lowercasedSimilarity(compactForm(rescoring::joined(head, " ")), compactForm(nr));
        if (!(simFull > simHead)) return r;
    }
    if (cut == 2) {
        // Example: phrase "jame's", replacement "james". The distance from "jame" to "jame" is 0,
        // less than 1 to "james", so the s was heard as part of the term and "james" is returned
        // unchanged.
        if (nr.ends_with("s")) {
            const auto nsSymbols = rescoring::characterSymbols(ns);
            const auto nrSymbols = rescoring::characterSymbols(nr);
            const std::u32string nrWithoutS = nrSymbols.substr(0, nrSymbols.size() - 1);
            if (rescoring::editDistance(nsSymbols, nrWithoutS) < rescoring::editDistance(nsSymbols, nrSymbols)) return r;
        }
        std::string ending;
        // Copies the phrase's own last two clusters, so its apostrophe style and case are kept,
        // for example "’s".
        for (std::size_t i = end >= 2 ? end - 2 : begin; i < end; ++i) ending += clusters[i];
        return r + ending;
    }
    // The "s'" form only appends an apostrophe after a final s: "jones'" replaced by "jones" gives
    // "jones'".
    return nr.ends_with("s") ? r + "'" : r;
}

std::string VocabularyRescorer::preservingBoundaryPunctuation(std::string_view replacement, const std::vector<std::string>& spanWords) {
    std::vector<std::u32string> words;
    for (const auto& word : spanWords)
        if (!word.empty()) words.push_back(vocabtext::codePoints(word));
    // Empty span words are ignored, and with no words or an empty replacement there is nothing to
    // carry.
    if (words.empty() || replacement.empty()) return std::string(replacement);
    const std::u32string& last = words.back();
    const std::u32string& first = words.front();
    std::size_t trailingStart = last.size();
    while (trailingStart > 0 && isIn(closingPunctuation, last[trailingStart - 1])) --trailingStart;
    std::size_t leadingEnd = 0;
    while (leadingEnd < first.size() && isIn(openingPunctuation, first[leadingEnd])) ++leadingEnd;
    // When the whole last or first word is punctuation, the replacement is returned unchanged.
    if (trailingStart == 0 || leadingEnd == first.size()) return std::string(replacement);
    const std::u32string trailing = last.substr(trailingStart);
    const std::u32string leading = first.substr(0, leadingEnd);

    std::u32string r = vocabtext::codePoints(replacement);
    // Tries the longest overlap first, so punctuation the replacement already ends with is not
    // doubled. Example: trailing ".)" and replacement "Dr." match at k = 1, giving "Dr.)". At k =
    // 0 the whole trailing run is appended.
    for (std::size_t k = trailing.size() + 1; k-- > 0;) {
        if (r.size() >= k && r.compare(r.size() - k, k, trailing, 0, k) == 0) {
            r += trailing.substr(k);
            break;
        }
    }
    // Mirrors the trailing case at the start: leading "(¿" with "¿Qué" matches at j = 1 and gives
    // "(¿Qué".
    for (std::size_t j = leading.size() + 1; j-- > 0;) {
        if (r.size() >= j && r.compare(0, j, leading, leading.size() - j, j) == 0) {
            r = leading.substr(0, leading.size() - j) + r;
            break;
        }
    }
    return fromScalars(r, 0, r.size());
}

void VocabularyRescorer::applyReplacement(const CTCMatchResult& result, const CTCMatchCandidate& candidate,
                                          std::vector<ModifiedWord>& modifiedWords, std::set<std::int64_t>& replacedIndices,
                                          std::vector<RescoringResult>& replacements) const {
    if (candidate.spanIndices.empty()) return;
    // The span's words are gathered before any are overwritten, so their punctuation comes from
    // the current modified words.
    std::vector<std::string> spanWords;
    for (const auto index : candidate.spanIndices)
        if (index >= 0 && index < static_cast<std::int64_t>(modifiedWords.size()))
            spanWords.push_back(modifiedWords[static_cast<std::size_t>(index)].word);
    bool first = true;
    for (const auto index : candidate.spanIndices) {
        if (index < 0 || index >= static_cast<std::int64_t>(modifiedWords.size())) continue;
        // The first in-range index gets the replacement with the span's boundary punctuation. The
        // others become empty strings, so word positions and timings stay aligned.
        modifiedWords[static_cast<std::size_t>(index)].word = first ? preservingBoundaryPunctuation(result.replacement, spanWords) : "";
        first = false;
        replacedIndices.insert(index);
    }
    // One RescoringResult is recorded per applied candidate, whatever its span length.
    replacements.push_back(RescoringResult{candidate.originalPhrase, result.originalScore, result.replacement,
                                           result.boostedVocabScore, true, result.reason});
}

}  // namespace murmel
