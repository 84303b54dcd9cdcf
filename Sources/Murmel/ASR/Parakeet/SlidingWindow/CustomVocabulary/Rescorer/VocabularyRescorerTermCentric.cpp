// The rescorer's entry points and its term-centric search: term by term through the vocabulary,
// transcript spans spelled like one of the term's forms become candidates.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerRun.hpp"
#include "Murmel/Shared/VocabularyText.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace murmel {
namespace {

using rescoring::symbolSimilarity;

// The number of non-empty pieces of `text` split at every character of `separators`, at least 1.
std::size_t pieceCount(std::string_view text, std::string_view separators) {
    // Counts transitions from separator to non-separator, e.g. "a-b--c" with "-" gives 3; an empty
    // text or one made only of separators gives 0, which is why callers clamp to 1.
    std::size_t count = 0;
    bool inPiece = false;
    for (char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            inPiece = false;
        } else if (!inPiece) {
            inPiece = true;
            ++count;
        }
    }
    return count;
}

}  // namespace

// ---------------------------------------------------------------- entry points

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const Matrix& logProbs, double frameDuration, float cbw,
                                                                      double marginSeconds, float minSimilarity) const {
    // Dispatches on useBKTree to the word-centric or term-centric search, without evidence
    // collection and without the candidate-found probe.
    const auto words = buildWordTimings(tokenTimings);
    if (useBKTree)
        return rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                                    nullptr, nullptr);
    return rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                                nullptr, nullptr);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::evaluateTokenCandidates(const std::string& transcript,
                                                                              const std::vector<TokenTiming>& tokenTimings,
                                                                              const Matrix& logProbs, double frameDuration, float cbw,
                                                                              double marginSeconds, float minSimilarity,
                                                                              CandidateEvidenceCollector* candidateEvidence,
                                                                              bool* candidateFound) const {
    const auto words = buildWordTimings(tokenTimings);
    // The collector records the base text, its words and their byte ranges before the search, so
    // the evidence recorded during the search can refer to them.
    if (candidateEvidence) {
        candidateEvidence->baseText = transcript;
        candidateEvidence->baseWords.clear();
        for (const auto& word : words) candidateEvidence->baseWords.push_back(word.word);
        candidateEvidence->alignedWordRanges = alignBaseWordsToUTF8Ranges(transcript, candidateEvidence->baseWords);
    }
    if (useBKTree)
        return rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                                    candidateEvidence, candidateFound);
    return rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                                candidateEvidence, candidateFound);
}

// Runs the full evaluation only to collect evidence; the rescored text is discarded and the
// collector's base text, base words and candidates are returned.
VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const Matrix& logProbs, double frameDuration, float cbw,
    double marginSeconds, float minSimilarity) const {
    CandidateEvidenceCollector collector;
    evaluateTokenCandidates(transcript, tokenTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity, &collector, nullptr);
    return {collector.baseText, collector.baseWords, collector.candidates};
}

// A cheap check for whether rescoring could change anything. It runs the search in probe mode: the
// search stops at the first candidate that passes preservesRecognizedSpans, and no CTC evaluation
// is done.
bool VocabularyRescorer::hasCTCRescoringCandidates(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                                   float minSimilarity) const {
    if (vocabulary.terms.empty() || tokenTimings.empty()) return false;
    // The spotter rescue may still find a term in the audio of a small vocabulary.
    if (config.spotterRescueEnabled && vocabulary.terms.size() <= static_cast<std::size_t>(ContextBiasingConstants::largeVocabThreshold) &&
        !useBKTree)
        return true;
    bool found = false;
    const auto words = buildWordTimings(tokenTimings);
    // An empty matrix and zero parameters are enough here, because the term-centric frame check is
    // skipped when probing and submitCandidate returns before evaluating. The spotter rescue is
    // not reached either, since its case already returned true above.
    const Matrix none;
    if (useBKTree)
        rescoreWithConstrainedCTCWordCentric(transcript, words, none, 0, 0, 0, minSimilarity, nullptr, &found);
    else
        rescoreWithConstrainedCTCTermCentric(transcript, words, none, 0, 0, 0, minSimilarity, nullptr, &found);
    return found;
}

// Returns true only in probe mode, meaning "stop, a candidate exists". Otherwise it evaluates the
// candidate, records evidence and queues it when it should replace, then returns false so the
// search goes on.
bool VocabularyRescorer::submitCandidate(Run& run, const CTCMatchCandidate& candidate, float similarity) const {
    if (!preservesRecognizedSpans(candidate, run.recognizedSpans, run.wordTimings)) return false;
    if (run.candidateFound) {
        *run.candidateFound = true;
        return true;
    }
    const CTCMatchResult result =
        evaluateCTCMatch(candidate, run.wordTimings, run.recognizedSpans, run.logProbs, run.frameDuration, run.cbw, run.marginSeconds);
    const auto id = recordCandidateEvidence(candidate, result, run.candidateEvidence);
    if (result.shouldReplace) run.pending.push_back({id, candidate, result, similarity});
    return false;
}

// ---------------------------------------------------------------- term-centric search

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const Matrix& logProbs, double frameDuration, float cbw,
    double marginSeconds, float minSimilarity, CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const {
    if (wordTimings.empty()) return unchangedOutput(transcript);
    // Without frames, or with a frame length that is not a positive number, nothing can be compared.
    if (!candidateFound && (logProbs.empty() || !(frameDuration > 0) || !std::isfinite(frameDuration))) return unchangedOutput(transcript);
    if (debugMode) {
        logger.debug("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
        logger.debug("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()));
        logger.debug("Frame duration: " + rescoring::fixed(frameDuration, 4) + "s");
        logger.debug("CBW: " + rescoring::shortest(cbw) + ", Margin: " + rescoring::shortest(marginSeconds) +
                     "s, MinSimilarity: " + rescoring::shortest(minSimilarity));
    }

    Run run(wordTimings, logProbs, frameDuration, cbw, marginSeconds, candidateEvidence, candidateFound);
    run.recognizedSpans = recognizedSpansOf(wordTimings);
    const std::size_t wordCount = run.wordCount();
    std::vector<std::size_t> hyphenParts;
    bool hasHyphenatedWord = false;
    // Hyphen pieces per transcript word, e.g. "well-known" is 2 and "hello" is 1; a word with no
    // pieces still counts as 1.
    for (const auto& word : run.normalizedWords) {
        hyphenParts.push_back(std::max<std::size_t>(pieceCount(word, "-"), 1));
        hasHyphenatedWord = hasHyphenatedWord || hyphenParts.back() >= 2;
    }
    std::u32string scratch;

    for (const auto& term : vocabulary.terms) {
        const std::string key = termKey(term.text);
        // A term's own minimum similarity overrides the caller's.
        const float floor = term.minSimilarity.value_or(minSimilarity);
        const std::size_t termLength = vocabtext::graphemeCount(term.text);
        if (static_cast<std::int64_t>(termLength) < vocabulary.minTermLength) {
            if (debugMode)
                logger.debug("  Skipping '" + term.text + "': too short (" + std::to_string(termLength) + " < " +
                             std::to_string(vocabulary.minTermLength) + " chars)");
            continue;
        }
        const auto* tokens = termTokens(term);
        if (!tokens || tokens->empty()) continue;
        const auto forms = buildNormalizedForms(term);
        if (forms.empty()) continue;
        std::unordered_set<std::string> formSet;
        // `form` points into `forms`, which outlives these entries for the whole term iteration.
        struct Form {
            const NormalizedForm* form;
            std::u32string symbols;
        };
        std::vector<Form> multiWord, singleWord;
        for (const auto& form : forms) {
            formSet.insert(form.normalized);
            // Forms with a word count of 0 go into neither list.
            if (form.wordCount >= 2) multiWord.push_back({&form, symbolsOf(form.normalized, scratch)});
            else if (form.wordCount == 1) singleWord.push_back({&form, symbolsOf(form.normalized, scratch)});
        }
        // True when the text is spelled like some vocabulary entry that is not one of this term's
        // forms.
        auto isOtherTerm = [&](const std::string& normalized) {
            return vocabularyNormalizedSet.count(normalized) && !formSet.count(normalized);
        };

        // Spans of several words against the forms of several words.
        if (!multiWord.empty()) {
            std::int64_t longest = 0, shortest = std::numeric_limits<std::int64_t>::max();
            std::set<std::size_t> formPieces;
            for (const auto& [form, symbols] : multiWord) {
                longest = std::max(longest, form->wordCount);
                shortest = std::min(shortest, form->wordCount);
                // Pieces split at spaces and hyphens, so "new york-city" counts 3 pieces.
                formPieces.insert(pieceCount(form->normalized, " -"));
            }
            // Spans may be one word longer than the longest form, capped at four words, e.g. a
            // longest form of 2 words allows spans of up to 3.
            const std::int64_t longestSpan = std::min<std::int64_t>(longest + 1, 4);
            if (shortest > longestSpan) continue;  // every form has five words or more: the term is not searched
            // When some transcript word has a hyphen, spans as short as one word are tried, since
            // one hyphenated word can stand for several form words.
            const std::int64_t shortestSpan = hasHyphenatedWord ? 1 : shortest;
            for (auto length = static_cast<std::size_t>(shortestSpan);
                 length <= static_cast<std::size_t>(longestSpan) && length <= wordCount; ++length) {
                for (std::size_t start = 0; start + length <= wordCount; ++start) {
                    // A span shorter than every form is kept only if its hyphen pieces add up to
                    // some form's piece count, e.g. the span "new-york city" (2 + 1 pieces)
                    // against the form "new york city" (3).
                    if (static_cast<std::int64_t>(length) < shortest) {
                        std::size_t parts = 0;
                        for (std::size_t k = start; k < start + length; ++k) parts += hyphenParts[k];
                        if (!formPieces.count(parts)) continue;
                    }
                    const std::string normalizedSpan = run.normalizedPhrase(start, length);
                    if (normalizedSpan.empty()) continue;
                    std::u32string spanSymbols;
                    // Span symbols are the per-word symbols joined by single spaces, with empty
                    // normalized words left out, matching how normalizedPhrase reads.
                    for (std::size_t k = start; k < start + length; ++k) {
                        if (run.normalizedWords[k].empty()) continue;
                        if (!spanSymbols.empty()) spanSymbols += U' ';
                        spanSymbols += run.normalizedSymbols[k];
                    }
                    float best = 0;
                    std::optional<std::string> alias;
                    for (const auto& [form, symbols] : multiWord) {
                        const float similarity = symbolSimilarity(spanSymbols, symbols);
                        if (similarity > best) {
                            best = similarity;
                            alias = form->matchedAlias;
                        }
                    }
                    const auto indices = run.indices(start, length);
                    // The span's lexical keys already match the term, so there is nothing to
                    // replace.
                    if (isCanonicalMatch(lexicalPhrase(run.wordKeys, indices), key)) continue;
                    if (isOtherTerm(normalizedSpan)) {
                        if (debugMode)
                            logger.debug("  [MULTI] Skipping '" + term.text + "': phrase '" + run.phrase(start, length) +
                                         "' matches another vocab term");
                        continue;
                    }
                    // The required similarity is asked for a span length of at least 2, even when
                    // a one-word hyphenated span is being tried.
                    if (best < requiredSimilarity(floor, std::max<std::int64_t>(2, static_cast<std::int64_t>(length)))) continue;
                    const auto candidate = run.candidate(CandidateOrigin::termCentricMultiWord, run.phrase(start, length), term, alias,
                                                         *tokens, best, start, length);
                    // In probe mode the first submitted candidate ends the search with the text
                    // unchanged.
                    if (submitCandidate(run, candidate, best)) return unchangedOutput(transcript);
                }
            }
        }

        // Single words, and two or three words written apart, against the one-word forms.
        if (singleWord.empty()) continue;
        // Raises `best` only on a strictly higher score and reports whether it did, so the caller
        // knows a joined span won.
        auto bestOver = [&](const std::u32string& span, float& best, std::optional<std::string>& alias) -> bool {
            bool improved = false;
            for (const auto& [form, symbols] : singleWord) {
                const float similarity = symbolSimilarity(span, symbols);
                if (similarity > best) {
                    best = similarity;
                    alias = form->matchedAlias;
                    improved = true;
                }
            }
            return improved;
        };
        // Used to tell whether a neighbouring word already reads as this term, scoring at least
        // the given level against some one-word form.
        auto anyFormReaches = [&](const std::u32string& span, float level) {
            for (const auto& [form, symbols] : singleWord)
                if (symbolSimilarity(span, symbols) >= level) return true;
            return false;
        };
        for (std::size_t i = 0; i < wordCount; ++i) {
            const std::string& word = run.normalizedWords[i];
            if (word.empty()) continue;
            if (isCanonicalMatch(run.wordKeys[i], key)) continue;
            if (isOtherTerm(word)) {
                if (debugMode)
                    logger.debug("  Skipping '" + term.text + "': word '" + wordTimings[i].word + "' matches another vocab term");
                continue;
            }
            float best = 0;
            std::optional<std::string> alias;
            std::size_t spanLength = 1;
            // The single word is scored first; a joined span only takes over when it scores
            // strictly higher.
            bestOver(run.normalizedSymbols[i], best, alias);
            const bool hasNext = i + 1 < wordCount && !run.normalizedWords[i + 1].empty();
            if (hasNext) {
                const std::u32string& next = run.normalizedSymbols[i + 1];
                // For terms of four or more graphemes, a next word that already scores 0.9 against
                // a form blocks joining, so two adjacent correct words are not merged.
                const bool nextIsATerm = termLength >= 4 && anyFormReaches(next, 0.9f);
                if (termLength >= 4 && !nextIsATerm) {
                    // The two words are joined without a space, e.g. "kuber" + "netes" against
                    // "kubernetes".
                    if (bestOver(run.normalizedSymbols[i] + next, best, alias)) spanLength = 2;
                }
                const bool hasAfterNext = i + 2 < wordCount && !run.normalizedWords[i + 2].empty();
                // Three words are joined only for terms of eight or more graphemes, and only if
                // neither following word already reads as the term. Since this comes after the
                // two-word try, it must beat that score too.
                if (hasAfterNext && termLength >= 8 && !nextIsATerm &&
                    !anyFormReaches(run.normalizedSymbols[i + 2], 0.9f)) {
                    if (bestOver(run.normalizedSymbols[i] + next + run.normalizedSymbols[i + 2], best, alias)) spanLength = 3;
                }
            }
            // The required similarity depends on the span length chosen. Length-ratio rules adjust
            // it only for single words, while joined spans pass their words to the stopword rules.
            float required = requiredSimilarity(floor, static_cast<std::int64_t>(spanLength));
            std::vector<std::string> spanWords;
            if (spanLength == 1) {
                required = checkLengthRatioRules(word, term.text, best, required);
            } else {
                for (std::size_t k = i; k < i + spanLength; ++k) spanWords.push_back(run.normalizedWords[k]);
            }
            const auto decision = checkStopwordRules(word, static_cast<std::int64_t>(spanLength), spanWords, term.text, required);
            if (decision.shouldSkip || decision.adjustedMinSimilarity > best) continue;
            // A single word keeps its original timing text, while a joined span uses the spaced
            // phrase of its words.
            const auto candidate = run.candidate(CandidateOrigin::termCentricSingleWord,
                                                 spanLength == 1 ? wordTimings[i].word : run.phrase(i, spanLength), term, alias,
                                                 *tokens, best, i, spanLength);
            if (submitCandidate(run, candidate, best)) return unchangedOutput(transcript);
        }
    }

    // The spotter rescue runs after the term search, for vocabularies up to largeVocabThreshold,
    // and its candidates join the same pending list.
    if (config.spotterRescueEnabled && vocabulary.terms.size() <= static_cast<std::size_t>(ContextBiasingConstants::largeVocabThreshold)) {
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds, vocabularyNormalizedSet,
                                         run.recognizedSpans, run.pending, candidateEvidence);
    }
    return finalizeReplacements(run.pending, run.modifiedWords, run.replacedIndices, run.replacements, candidateEvidence);
}

}  // namespace murmel
