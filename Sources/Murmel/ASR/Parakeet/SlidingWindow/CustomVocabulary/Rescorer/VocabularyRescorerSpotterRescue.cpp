// The spotter rescue: terms that the keyword spotter finds in the audio where the transcript wrote
// something quite different become candidates for the words under the detection.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerRun.hpp"
#include "Murmel/Shared/VocabularyText.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

namespace murmel {

// Turns keyword-spotter detections into replacement candidates. Detections are taken strongest
// first and each is mapped to a run of one to four transcript words. A detection is dropped when
// that run already reads as this term or as a different vocabulary term, or is made only of
// stopwords. The rest are kept only if the run is spelled close enough to one of the term's forms.
// Each kept candidate is evaluated with evaluateCTCMatch and has its evidence recorded, and it is
// appended to pendingReplacements only when the match says it should replace.
void VocabularyRescorer::collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const Matrix& logProbs,
                                                          double frameDuration, float cbw, double marginSeconds,
                                                          const std::unordered_set<std::string>& normalizedSet,
                                                          const RecognizedVocabularySpans& recognizedSpans,
                                                          std::vector<PendingReplacement>& pendingReplacements,
                                                          CandidateEvidenceCollector* candidateEvidence) const {
    auto detections = spotter.keywordDetections(logProbs, frameDuration, vocabulary, -10.0f);
    if (detections.empty()) return;
    // Highest score first; stable_sort keeps the spotter's order among equal scores, so of two
    // detections of the same term over the same words only the stronger one reaches the `seen`
    // check below.
    std::stable_sort(detections.begin(), detections.end(), [](const auto& a, const auto& b) { return a.score > b.score; });

    std::unordered_set<std::string> seen;
    for (const auto& detection : detections) {
        const CustomVocabularyTerm& term = detection.term;
        if (static_cast<std::int64_t>(vocabtext::graphemeCount(term.text)) < vocabulary.minTermLength) continue;
        // Overlapping words, or the nearest word within 0.5 seconds when nothing overlaps.
        const auto span = wordIndices(wordTimings, detection.startTime, detection.endTime, 0.5);
        if (span.empty() || span.size() > 4) continue;
        // The key is term, first word index and word count, e.g. "kubernetes:3:2", so the same
        // term over the same span is handled once however many detections land there.
        if (!seen.insert(term.textLowercased + ":" + std::to_string(span.front()) + ":" + std::to_string(span.size())).second) continue;

        std::vector<std::string> words;
        for (const auto index : span) words.push_back(wordTimings[static_cast<std::size_t>(index)].word);
        const std::string spanText = rescoring::joined(words, " ");
        const std::string normalizedSpan = normalizeForSimilarity(spanText);
        const auto forms = buildNormalizedForms(term);
        std::unordered_set<std::string> formSet;
        for (const auto& form : forms) formSet.insert(form.normalized);
        // The span is spelled like a different vocabulary term, so it is left to that term.
        if (normalizedSet.count(normalizedSpan) && !formSet.count(normalizedSpan)) continue;  // another term
        if (isCanonicalMatch(canonicalKey(spanText), termKey(term.text))) continue;           // already the term
        if (formSet.count(normalizedSpan)) continue;
        const auto* tokens = termTokens(term);
        if (!tokens || tokens->empty()) continue;
        std::size_t stopwordCount = 0;
        for (const auto& word : words)
            if (stopwords().count(normalizeForSimilarity(word))) ++stopwordCount;
        // A span counts as stopwords-only when every word normalizes into the stopword set, e.g.
        // "of the" is skipped while "of kubectl" goes on.
        if (stopwordCount == words.size()) continue;  // one stopword, or a span of stopwords only

        // `best` starts at 0 and only a strictly higher score replaces it, so the first form wins
        // ties and `alias` stays empty if no form scores above 0.
        float best = 0;
        std::optional<std::string> alias;
        std::u32string scratch;
        const std::u32string spanSymbols = rescoring::characterSymbols(normalizedSpan);
        for (const auto& form : forms) {
            const float similarity = rescoring::symbolSimilarity(spanSymbols, symbolsOf(form.normalized, scratch));
            if (similarity > best) {
                best = similarity;
                alias = form.matchedAlias;
            }
        }
        // One-word spans and multi-word spans have separate configured floors.
        const float configured = span.size() == 1 ? config.spotterRescueMinSimilarity : config.spotterRescueMultiWordMinSimilarity;
        // A term's own minimum can only raise the floor; without one, the configured value is
        // clamped to at least 0.
        const float floor = term.minSimilarity ? std::max(configured, *term.minSimilarity) : std::max(configured, 0.0f);
        if (best < floor) {
            if (debugMode)
                logger.debug("  [SPOTTER-RESCUE] Skipping '" + term.text + "' over '" + spanText + "': similarity " +
                             rescoring::fixed(best, 2) + " < floor " + rescoring::fixed(floor, 2) + " (span=" +
                             std::to_string(span.size()) + ")");
            continue;
        }

        CTCMatchCandidate candidate;
        candidate.origin = CandidateOrigin::spotterRescue;
        candidate.originalPhrase = spanText;
        candidate.vocabTerm = term.text;
        candidate.matchedAlias = alias;
        candidate.vocabTokens = *tokens;
        candidate.similarity = best;
        candidate.spanLength = static_cast<std::int64_t>(span.size());
        candidate.spanIndices = span;
        candidate.tokenRange = tokenRange(span, wordTimings);
        // The candidate's time range runs from the first word's start to the last word's end.
        candidate.spanStartTime = wordTimings[static_cast<std::size_t>(span.front())].startTime;
        candidate.spanEndTime = wordTimings[static_cast<std::size_t>(span.back())].endTime;
        // A candidate that fails preservesRecognizedSpans is dropped before evaluation and records
        // no evidence.
        if (!preservesRecognizedSpans(candidate, recognizedSpans, wordTimings)) continue;

        const CTCMatchResult result =
            evaluateCTCMatch(candidate, wordTimings, recognizedSpans, logProbs, frameDuration, cbw, marginSeconds);
        // Evidence is recorded for every evaluated candidate, whether or not it replaces.
        const auto id = recordCandidateEvidence(candidate, result, candidateEvidence);
        if (!result.shouldReplace) continue;
        if (debugMode)
            logger.debug("  [SPOTTER-RESCUE] '" + spanText + "' \u2192 '" + term.text + "' spotter=" + rescoring::fixed(detection.score, 2) +
                         ", sim=" + rescoring::fixed(best, 2));
        pendingReplacements.push_back({id, std::move(candidate), result, best});
    }
}

// Returns the indices of the words that overlap the interval [start, end], or a single nearest
// word within `fallbackRadius` seconds, or nothing.
std::vector<std::int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& wordTimings, double start, double end,
                                                          double fallbackRadius) const {
    // An empty timing list, or an interval whose start is not strictly below its end (NaN
    // included), yields no words.
    if (wordTimings.empty() || !(start < end)) return {};
    std::vector<std::int64_t> collected;
    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        const auto& word = wordTimings[i];
        if (word.endTime < start) continue;
        // The early break assumes word timings are ordered by start time.
        if (word.startTime > end) break;
        collected.push_back(static_cast<std::int64_t>(i));
    }
    // Only the first contiguous run of collected indices is returned, e.g. collected {3, 4, 6}
    // gives {3, 4}.
    if (!collected.empty()) {
        std::vector<std::int64_t> run{collected.front()};
        for (std::size_t k = 1; k < collected.size() && collected[k] == run.back() + 1; ++k) run.push_back(collected[k]);
        return run;
    }
    // Nothing overlapped, so fall back to the word whose midpoint is closest to the detection's
    // midpoint; `nearest` is set because the list is not empty.
    const auto nearest = nearestWord(wordTimings, (start + end) / 2);
    const std::string& word = wordTimings[static_cast<std::size_t>(nearest->index)].word;
    const std::string when = rescoring::fixed(start, 2) + "\u2013" + rescoring::fixed(end, 2) + "s";
    // The radius bound is inclusive.
    if (nearest->distance <= fallbackRadius) {
        if (debugMode)
            logger.debug("  [SPOTTER-RESCUE] detection " + when + " overlaps no word; using nearest '" + word + "' (" +
                         rescoring::fixed(nearest->distance, 2) + "s away)");
        return {nearest->index};
    }
    if (debugMode)
        logger.debug("  [SPOTTER-RESCUE] detection " + when + " overlaps no word; nearest '" + word + "' is " +
                     rescoring::fixed(nearest->distance, 2) + "s away (> " + rescoring::fixed(fallbackRadius, 2) + "s), skipped");
    return {};
}

// Linear scan over word midpoints; the strict comparison keeps the earliest word on ties, and an
// empty list gives nullopt.
std::optional<VocabularyRescorer::NearestWord> VocabularyRescorer::nearestWord(const std::vector<WordTiming>& wordTimings, double center) {
    std::optional<NearestWord> best;
    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        const double distance = std::fabs((wordTimings[i].startTime + wordTimings[i].endTime) / 2 - center);
        if (!best || distance < best->distance) best = NearestWord{static_cast<std::int64_t>(i), distance};
    }
    return best;
}

}  // namespace murmel
