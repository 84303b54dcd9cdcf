// The constrained-CTC comparison of one candidate, the word-level rules applied before it, and the
// evidence record made from it.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescoringSupport.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmel {
namespace {

using rescoring::fixed;

// Stands in for an original score when no comparison could be made.
constexpr float rescorerNegativeInfinity = -std::numeric_limits<float>::infinity();

// Frame bounds are clamped into the int range that the constrained word-spotting call takes.
int clampedFrame(std::int64_t frame) {
    return static_cast<int>(std::clamp<std::int64_t>(frame, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Infinite and NaN scores become an empty optional, so evidence holds only finite numbers.
std::optional<float> finiteOrNothing(float value) { return std::isfinite(value) ? std::optional<float>(value) : std::nullopt; }

// The canonical key without a final "'s" (two characters) or else a final "s'" (one).
std::string withoutPossessive(std::string_view text) {
    // The key "anna's" loses two characters and becomes "anna", while "jones'" loses only the
    // apostrophe and becomes "jones".
    std::string key = VocabularyRescorer::canonicalKey(text);
    if (key.ends_with("'s")) key.resize(key.size() - 2);
    else if (key.ends_with("s'")) key.resize(key.size() - 1);
    return key;
}

// The term text and the matched alias, the spellings a candidate's words are compared with.
std::vector<std::string> termSpellings(const VocabularyRescorer::CTCMatchCandidate& candidate) {
    std::vector<std::string> spellings{candidate.vocabTerm};
    if (candidate.matchedAlias) spellings.push_back(*candidate.matchedAlias);
    return spellings;
}

// `text` with its first user-perceived character upper-cased.
std::string capitalisingFirst(const std::string& text) {
    const auto clusters = vocabtext::graphemes(text);
    if (clusters.empty()) return text;
    // Upper-cases a whole grapheme cluster rather than a single byte, so a multi-byte first letter
    // is not split.
    return vocabtext::uppercased(clusters.front()) + text.substr(clusters.front().size());
}

bool firstCharacterIs(std::string_view text, bool (*test)(char32_t)) {
    // A UTF-8 code point takes at most four bytes, so the first four bytes are enough to decode
    // and test the first scalar.
    const std::u32string scalars = vocabtext::codePoints(text.substr(0, std::min<std::size_t>(text.size(), 4)));
    return !scalars.empty() && test(scalars.front());
}

}  // namespace

// Scores the vocabulary spelling inside a protected search window and the recognised phrase inside
// the plain margin window, then replaces only if the boosted vocabulary score is strictly greater.
VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const std::vector<WordTiming>& wordTimings,
                                                                        const RecognizedVocabularySpans& recognizedSpans,
                                                                        const Matrix& logProbs, double frameDuration, float cbw,
                                                                        double marginSeconds) const {
    const auto frameCount = static_cast<std::int64_t>(logProbs.size());
    const ProtectedSearchWindow window =
        protectedSearchWindow(candidate, wordTimings, recognizedSpans, frameDuration, frameCount, marginSeconds);
    // The term may take on the possessive of the recognised phrase, so the comparison and the
    // output use that inflected spelling.
    const std::string x = preservingPossessive(candidate.vocabTerm, candidate.originalPhrase);
    const int blankId = spotter.blankId;

    // The precomputed term tokens are reused when the spelling is unchanged or no tokenizer
    // exists; otherwise the inflected spelling is encoded afresh.
    const std::vector<std::int64_t> a = (x == candidate.vocabTerm || !ctcTokenizer) ? candidate.vocabTokens : ctcTokenizer->encode(x);
    const auto scoredA = CtcDPAlgorithm::ctcWordSpotConstrained(logProbs, a, clampedFrame(window.frames.lower),
                                                                clampedFrame(window.frames.upper), blankId);
    CTCMatchResult result;
    // Without a tokenizer only the term score is recorded; the original score is minus infinity,
    // the comparison flags are never set, and the function returns early.
    if (!ctcTokenizer) {
        result.originalScore = rescorerNegativeInfinity;
        result.boostedVocabScore = scoredA.score;
        result.rawVocabularyCTCScore = finiteOrNothing(scoredA.score);
        result.replacement = candidate.vocabTerm;
        result.reason = "No tokenizer available";
        if (debugMode) logger.debug("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase + "'");
        return result;
    }

    // The term with and without the leading word boundary: the better alignment counts.
    const std::vector<std::int64_t> b = ctcTokenizer->encodeWithoutBoundary(x);
    const std::vector<std::int64_t>* tokens = &a;
    auto scored = scoredA;
    // The second encoding is scored only when it differs from the first, and it wins only with a
    // strictly higher score, so ties keep the boundary form.
    if (!b.empty() && b != a) {
        const auto scoredB = CtcDPAlgorithm::ctcWordSpotConstrained(logProbs, b, clampedFrame(window.frames.lower),
                                                                    clampedFrame(window.frames.upper), blankId);
        if (scoredA.score < scoredB.score) {
            scored = scoredB;
            tokens = &b;
        }
    }
    const float s = scored.score;
    const bool boundaryForm = tokens == &a;
    // The acoustic range is set only for a non-empty alignment, and arbitration uses it for its
    // overlap and anchoring checks.
    if (scored.start < scored.end) result.acousticFrameRange = IndexRange{scored.start, scored.end};

    const std::vector<std::int64_t> o = ctcTokenizer->encode(candidate.originalPhrase);
    // An empty tokenisation of the recognised phrase cannot be scored, so the function returns
    // before any comparison is made.
    if (o.empty()) {
        result.originalScore = rescorerNegativeInfinity;
        result.boostedVocabScore = s;
        result.rawVocabularyCTCScore = finiteOrNothing(s);
        result.replacement = candidate.vocabTerm;
        result.reason = "Empty tokens for original phrase";
        if (debugMode) logger.debug("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
        return result;
    }

    // The recognised words are scored in the plain margin window, without the protection above.
    const auto m = rescoring::frameIndex(marginSeconds / frameDuration);
    // The plain window is the word span widened by the margin on each side and clipped to [0,
    // frameCount].
    const std::int64_t plainStart = std::max<std::int64_t>(0, rescoring::frameIndex(candidate.spanStartTime / frameDuration) - m);
    const std::int64_t plainEnd = std::min(rescoring::frameIndex(candidate.spanEndTime / frameDuration) + m, frameCount);
    const float sO = CtcDPAlgorithm::ctcWordSpotConstrained(logProbs, o, clampedFrame(plainStart), clampedFrame(plainEnd), blankId).score;

    // The base boost is adjusted by the token count of whichever encoding won.
    float e = config.adaptiveCbw(cbw, static_cast<std::int64_t>(tokens->size()));
    // Words recognised with near certainty keep their text unless the term is spelled like them.
    if (config.confidentWordBiasGate && !isCloseSpelling(candidate) && !candidate.spanIndices.empty()) {
        bool allConfident = true;
        for (const auto index : candidate.spanIndices) {
            if (index < 0 || index >= static_cast<std::int64_t>(wordTimings.size())) {
                allConfident = false;
                break;
            }
            const auto& confidence = wordTimings[static_cast<std::size_t>(index)].minConfidence;
            if (!confidence || !(*confidence >= ContextBiasingConstants::confidentWordMinConfidence)) {
                allConfident = false;
                break;
            }
        }
        // min keeps any negative boost and cuts a positive one to zero, so the term must win on
        // its raw score.
        if (allConfident) e = std::min(e, 0.0f);
    }
    // A replacement that would repeat the same term right beside it keeps no boost unless the
    // recognised words already spell it.
    if (window.createsAdjacentDuplicate && !isTextSupportedRepetition(candidate)) e = std::min(e, 0.0f);

    const float boosted = s + e;
    // Strict inequality means a tie keeps the recognised words.
    const bool shouldReplace = sO < boosted;
    // A 1 ms inset keeps a word edge that falls exactly on a frame boundary from pulling in the
    // next frame; with 0.04 s frames, a span of 0.40–0.80 s gives floor(10.025)=10 and
    // ceil(19.975)=20.
    const auto f0 = rescoring::frameIndex(std::floor((candidate.spanStartTime + 0.001) / frameDuration));
    const auto f1 = rescoring::frameIndex(std::ceil((candidate.spanEndTime - 0.001) / frameDuration));
    // max stops the range inverting when a very short span makes the rounded end fall before the
    // start.
    result.sourceFrameRange = IndexRange{f0, std::max(f0, f1)};

    std::string replacement = x;
    const auto firstWords = rescoring::spacePieces(candidate.originalPhrase);
    // When the recognised phrase starts with a capital and the term starts lower-case, the term's
    // first letter is capitalised; "Sed" recognised against the term "sed" gives "Sed".
    if (!firstWords.empty() && firstCharacterIs(firstWords.front(), vocabtext::isUppercase) &&
        firstCharacterIs(x, vocabtext::isLowercase))
        replacement = capitalisingFirst(x);

    result.shouldReplace = shouldReplace;
    result.comparisonWasPerformed = true;
    result.originalScore = sO;
    result.boostedVocabScore = boosted;
    result.rawVocabularyCTCScore = finiteOrNothing(s);
    result.rawOriginalCTCScore = finiteOrNothing(sO);
    result.effectiveBoost = finiteOrNothing(e);
    result.replacement = std::move(replacement);
    result.reason = ctcComparisonReason(candidate.spanLength < 2 ? "CTC-vs-CTC" : "CTC-vs-CTC (multi-word)", x, boosted,
                                        candidate.originalPhrase, sO, shouldReplace);

    if (debugMode) {
        logger.debug("  " + std::string(candidate.spanLength >= 2 ? "[MULTI] " : "") + "'" + candidate.originalPhrase + "' vs '" +
                     candidate.vocabTerm + "' (sim=" + fixed(candidate.similarity, 2) + ", span=" + std::to_string(candidate.spanLength) + ")");
        logger.debug("    TDT span: [" + fixed(candidate.spanStartTime, 2) + "-" + fixed(candidate.spanEndTime, 2) + "s]");
        logger.debug("    CTC('" + candidate.originalPhrase + "'): " + fixed(sO, 2));
        logger.debug("    CTC('" + x + "' [" + (boundaryForm ? "boundary" : "no-boundary") + "]): " + fixed(s, 2) +
                     " + cbw=effective=" + fixed(e, 2) + " (base=" + rescoring::shortest(cbw) +
                     ", tokens=" + std::to_string(tokens->size()) + ") = " + fixed(boosted, 2));
        logger.debug(std::string("    -> ") + (shouldReplace ? "REPLACE" : "KEEP") + " (vocab " + (shouldReplace ? ">" : "<=") +
                     " original)");
    }
    return result;
}

// A single-word span that is a stopword is skipped outright, while a longer span containing any
// multi-word stopword keeps going but must meet a raised threshold; the first such word decides.
VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(const std::string& normalizedWord, std::int64_t spanLength,
                                                                            const std::vector<std::string>& spanWords,
                                                                            const std::string& vocabTerm, float currentSimilarity) const {
    if (spanLength == 1) {
        if (stopwords().count(normalizedWord)) {
            if (debugMode)
                logger.debug("    [STOPWORD] '" + normalizedWord + "' is a stopword, skipping replacement with '" + vocabTerm + "'");
            return {true, currentSimilarity};
        }
        return {false, currentSimilarity};
    }
    // The first matching word returns at once, so the similarity is raised only once.
    if (spanLength >= 2 && !spanWords.empty()) {
        for (const auto& word : spanWords) {
            if (!multiWordStopwords().count(word)) continue;
            const float raised = std::max(currentSimilarity, ContextBiasingConstants::stopwordSpanSimilarity);
            if (debugMode)
                logger.debug("    [STOPWORD] span '" + rescoring::joined(spanWords, " ") + "' contains stopword, raising threshold to " +
                             fixed(raised, 2));
            return {false, raised};
        }
    }
    return {false, currentSimilarity};
}

// Returns the similarity threshold to use, which is raised to at least the short-word level when a
// short word is much shorter than the term; an empty term leaves the minimum unchanged.
float VocabularyRescorer::checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
    const std::size_t wordLength = vocabtext::graphemeCount(normalizedWord);
    const std::size_t termLength = vocabtext::graphemeCount(vocabTerm);
    if (termLength == 0) return minSimilarity;
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(termLength);
    if (ratio < ContextBiasingConstants::lengthRatioThreshold &&
        wordLength <= static_cast<std::size_t>(ContextBiasingConstants::shortWordMaxLength)) {
        const float raised = std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
        // currentSimilarity only decides whether the raise is logged, and the log appears only
        // when the candidate would otherwise have passed.
        if (debugMode && currentSimilarity >= minSimilarity)
            logger.debug("    [LENGTH] '" + normalizedWord + "' too short (ratio=" + fixed(ratio, 2) + "), raising threshold to " +
                         fixed(raised, 2));
        return raised;
    }
    return minSimilarity;
}

// A candidate counts as close if its own similarity, or the lower-cased similarity of either
// spelling after possessives are stripped, reaches the close-spelling constant.
bool VocabularyRescorer::isCloseSpelling(const CTCMatchCandidate& candidate) {
    if (candidate.similarity >= ContextBiasingConstants::closeSpellingSimilarity) return true;
    const std::string recognised = withoutPossessive(candidate.originalPhrase);
    for (const auto& spelling : termSpellings(candidate))
        if (rescoring::lowercasedSimilarity(recognised, withoutPossessive(spelling)) >= ContextBiasingConstants::closeSpellingSimilarity)
            return true;
    return false;
}

// Repetition counts as supported by the text when similarity is exactly 1 or some spelling is
// within one character edit of the recognised phrase; "anna" against "ana" qualifies.
bool VocabularyRescorer::isTextSupportedRepetition(const CTCMatchCandidate& candidate) {
    if (candidate.similarity == 1.0f) return true;
    const auto recognised = rescoring::characterSymbols(withoutPossessive(candidate.originalPhrase));
    for (const auto& spelling : termSpellings(candidate))
        if (rescoring::editDistance(recognised, rescoring::characterSymbols(withoutPossessive(spelling))) < 2) return true;
    return false;
}

std::string VocabularyRescorer::ctcComparisonReason(std::string_view prefix, std::string_view vocabularyTerm,
                                                    float boostedVocabularyScore, std::string_view originalPhrase,
                                                    float originalScore, bool comparisonPassed) {
    // Produces, for example, "CTC-vs-CTC: 'term'=-3.20 > 'phrase'=-4.10", and
    // nonNumericComparisonReason below looks for its " > " and " <= " markers.
    return std::string(prefix) + ": '" + std::string(vocabularyTerm) + "'=" + fixed(boostedVocabularyScore, 2) + " " +
           (comparisonPassed ? ">" : "<=") + " '" + std::string(originalPhrase) + "'=" + fixed(originalScore, 2);
}

std::string VocabularyRescorer::nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                           bool comparisonPassed) {
    // Reasons without a comparison marker are kept as they are; numeric reasons are replaced
    // because at least one of the scores they quote is not finite.
    if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos) return legacyReason;
    if (!comparisonWasPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") +
           ": one or more finite diagnostic scores were unavailable";
}

VocabularyRescorer::CandidateEvidence VocabularyRescorer::makeCandidateEvidence(std::int64_t candidateID, const CTCMatchCandidate& candidate,
                                                                                const CTCMatchResult& result, IndexRange wordRange,
                                                                                std::optional<UTF8Range> baseTextUTF8Range) {
    // Filters again so evidence never holds a non-finite score, even if a result was filled
    // elsewhere.
    auto finiteOnly = [](const std::optional<float>& value) { return value && std::isfinite(*value) ? value : std::nullopt; };
    CandidateEvidence evidence;
    evidence.candidateID = candidateID;
    evidence.origin = candidate.origin;
    evidence.basePhrase = candidate.originalPhrase;
    evidence.canonicalTerm = candidate.vocabTerm;
    evidence.matchedAlias = candidate.matchedAlias;
    evidence.similarity = candidate.similarity;
    evidence.rawVocabularyCTCScore = finiteOnly(result.rawVocabularyCTCScore);
    evidence.rawOriginalCTCScore = finiteOnly(result.rawOriginalCTCScore);
    evidence.effectiveBoost = finiteOnly(result.effectiveBoost);
    evidence.wordRange = wordRange;
    evidence.tokenRange = candidate.tokenRange;
    evidence.baseTextUTF8Range = baseTextUTF8Range;
    if (std::isfinite(candidate.spanStartTime)) evidence.startTime = candidate.spanStartTime;
    if (std::isfinite(candidate.spanEndTime)) evidence.endTime = candidate.spanEndTime;
    // A comparison passes only if it was actually performed; the outcome recorded here for a pass
    // is provisional until reconcileLegacyOutcomes decides between applied and superseded.
    evidence.comparisonPassed = result.comparisonWasPerformed && result.shouldReplace;
    evidence.legacyOutcome = !result.comparisonWasPerformed ? LegacyApplicationOutcome::unavailableEvidence
                             : evidence.comparisonPassed    ? LegacyApplicationOutcome::applied
                                                            : LegacyApplicationOutcome::rejectedByComparison;
    // Any missing score makes the numeric reason unreliable, so a plain-language reason is used
    // instead.
    const bool incomplete = !evidence.rawVocabularyCTCScore || !evidence.rawOriginalCTCScore || !evidence.effectiveBoost;
    evidence.reason = incomplete ? nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, evidence.comparisonPassed)
                                 : result.reason;
    return evidence;
}

}  // namespace murmel
