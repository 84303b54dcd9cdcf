// Candidate matching (the forms of a term, the terms close to a transcript word, the thresholds of a
// span, canonical matches) and the word-centric search that walks the transcript once.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerRun.hpp"
#include "Murmel/Shared/VocabularyText.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_set>

namespace murmel {
namespace {

using rescoring::symbolSimilarity;

// The similarity of a joined span and a term, damped by how much their lengths differ.
float lengthDamped(const std::u32string& joined, const std::u32string& term) {
    // The factor is the square root of the shorter length over the longer one, so a span that has
    // more or fewer symbols than the term loses some similarity. For example, 8 symbols against a
    // 10-symbol term gives sqrt(0.8) ≈ 0.894, and a raw similarity of 0.9 becomes about 0.80. When
    // both strings are empty the factor stays 1.
    const double shorter = static_cast<double>(std::min(joined.size(), term.size()));
    const double longer = static_cast<double>(std::max(joined.size(), term.size()));
    const double factor = longer == 0 ? 1.0 : std::sqrt(shorter / longer);
    return static_cast<float>(static_cast<double>(symbolSimilarity(joined, term)) * factor);
}

}  // namespace

// Forms are cached by the term's text together with its own aliases. On a miss, the forms are
// computed afresh from the term text plus the aliases of every vocabulary term with the same
// lowercased text, so entries that differ only in case share each other's aliases.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(const CustomVocabularyTerm& term) const {
    const TermFormKey key{term.text, term.aliases.value_or(std::vector<std::string>{})};
    if (const auto found = normalizedTermForms.find(key); found != normalizedTermForms.end()) return found->second;
    std::vector<std::string> aliases;
    for (const auto& other : vocabulary.terms)
        if (other.textLowercased == term.textLowercased && other.aliases)
            aliases.insert(aliases.end(), other.aliases->begin(), other.aliases->end());
    aliases.insert(aliases.end(), key.aliases.begin(), key.aliases.end());
    return normalizedForms(term.text, aliases);
}

// Returns every term whose similarity reaches its threshold, each tagged with how many transcript
// words (1 to 4) it covers. The same term can appear more than once with different spans. Results
// are ordered best first.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& normalizedWord, const std::vector<std::string>& adjacentNormalized, float minSimilarity,
    std::optional<float> searchFloor) const {
    std::vector<CandidateMatch> matches;
    if (normalizedWord.empty()) return matches;
    const std::u32string word = rescoring::characterSymbols(normalizedWord);
    std::vector<std::u32string> adjacent;
    for (const auto& next : adjacentNormalized) adjacent.push_back(rescoring::characterSymbols(next));
    // The caller only passes non-empty following words, but these flags still check emptiness, so
    // a join never absorbs an empty word.
    const bool firstGiven = !adjacent.empty() && !adjacent[0].empty();
    const bool twoGiven = adjacent.size() >= 2 && !adjacent[0].empty() && !adjacent[1].empty();
    // A term's own minSimilarity overrides the caller's floor, both when searching and when
    // emitting.
    auto threshold = [minSimilarity](const CustomVocabularyTerm& term) { return term.minSimilarity.value_or(minSimilarity); };
    auto emit = [&matches, &threshold](const CustomVocabularyTerm& term, float similarity, std::int64_t span) {
        if (similarity >= threshold(term)) matches.push_back({term, similarity, span});
    };
    // Precondition: length − 1 must not exceed adjacent.size().
    auto phrase = [&](std::size_t length) {  // the word and the first length − 1 following words, spaced
        std::u32string out = word;
        for (std::size_t k = 0; k + 1 < length; ++k) out += U' ' + adjacent[k];
        return out;
    };

    if (useBKTree && bkTree) {
        // The search radius uses the lowest floor of any term, so terms with a looser own
        // threshold are still found; emit then applies each term's real threshold. For example,
        // minSimilarity 0.7 with a floor of 0.6 gives a tolerance of 0.4.
        const float tolerance = 1.0f - std::min(minSimilarity, searchFloor.value_or(minSimilarity));
        // The edit radius is the tolerance times the character count, counting at least 3
        // characters, and is capped. With tolerance 0.4, a 5-character word gives radius 2 and a
        // 2-character word gives 1.
        auto radius = [tolerance](std::size_t characters, std::int64_t cap) {
            return std::min<std::int64_t>(cap, static_cast<std::int64_t>(tolerance * static_cast<float>(std::max<std::size_t>(characters, 3))));
        };
        for (const auto& found : bkTree->search(normalizedWord, radius(word.size(), bkTreeMaxDistance)))
            emit(found.term, rescoring::lowercasedSimilarity(normalizedWord, found.normalizedText), 1);
        if (firstGiven) {
            // The word and the next word are joined without a space, to catch a single term that
            // the recogniser split in two.
            const std::string joined2 = normalizedWord + adjacentNormalized[0];
            for (const auto& found : bkTree->search(joined2, radius(word.size() + adjacent[0].size(), bkTreeMaxDistance)))
                emit(found.term, lengthDamped(word + adjacent[0], rescoring::characterSymbols(found.normalizedText)), 2);
        }
        if (twoGiven) {
            const std::u32string joined3 = word + adjacent[0] + adjacent[1];
            // Three-word joins are only tried when they exceed 5 symbols. Their radius does not
            // use the 3-character minimum.
            if (joined3.size() > 5) {
                const auto r = std::min<std::int64_t>(bkTreeMaxDistance, static_cast<std::int64_t>(tolerance * static_cast<float>(joined3.size())));
                for (const auto& found : bkTree->search(normalizedWord + adjacentNormalized[0] + adjacentNormalized[1], r))
                    emit(found.term, lengthDamped(joined3, rescoring::characterSymbols(found.normalizedText)), 3);
            }
        }
        // Spaced phrases of 2 up to 4 words are searched against multi-word terms, with a cap one
        // larger than for single words. With 3 following words, phrases of 2, 3 and 4 words are
        // tried.
        const std::size_t longest = std::min<std::size_t>(adjacent.size(), 3) + 1;
        for (std::size_t length = 2; length <= longest; ++length) {
            std::string text = normalizedWord;
            for (std::size_t k = 0; k + 1 < length; ++k) text += " " + adjacentNormalized[k];
            const std::u32string symbols = phrase(length);
            for (const auto& found : bkTree->search(text, radius(symbols.size(), bkTreeMaxDistance + 1)))
                emit(found.term, symbolSimilarity(symbols, rescoring::characterSymbols(found.normalizedText)), static_cast<std::int64_t>(length));
        }
    } else {
        // Linear fallback: single-word terms are compared against the word and its unspaced joins.
        // Multi-word terms are compared only against spaced phrases of 2 to min(adjacent + 1, 4)
        // words, so in this mode they are never matched as a one-word span.
        TermText scratch;
        for (const auto& term : vocabulary.terms) {
            const TermText& text = termText(term.text, scratch);
            if (text.normalized.empty()) continue;
            const std::u32string& key = text.normalizedSymbols;
            const std::size_t pieces = rescoring::spacePieces(text.normalized).size();
            if (pieces == 1) {
                emit(term, symbolSimilarity(word, key), 1);
                if (firstGiven) emit(term, lengthDamped(word + adjacent[0], key), 2);
                if (twoGiven) {
                    const std::u32string joined3 = word + adjacent[0] + adjacent[1];
                    if (joined3.size() > 5) emit(term, lengthDamped(joined3, key), 3);
                }
            } else if (!adjacent.empty()) {
                const std::size_t longest = std::min<std::size_t>(adjacent.size() + 1, 4);
                for (std::size_t length = 2; length <= longest; ++length)
                    emit(term, symbolSimilarity(phrase(length), key), static_cast<std::int64_t>(length));
            }
        }
    }
    // The stable sort orders by higher similarity first, then by longer span. Exact ties keep the
    // order in which they were emitted.
    std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return matches;
}

// Spans of two or more words need at least 0.55. For example, a floor of 0.4 on a 2-word span
// gives 0.55, and a floor of 0.7 stays 0.7.
float VocabularyRescorer::requiredSimilarity(float minSimilarity, std::int64_t spanLength) {
    return spanLength >= 2 ? std::max(minSimilarity, 0.55f) : minSimilarity;
}

// Treats a possessive as the bare key. "anna's" matches "anna" unless the key itself ends in 's.
// "james'" matches "james" by dropping the trailing apostrophe.
bool VocabularyRescorer::isCanonicalMatch(std::string_view lexical, std::string_view canonicalKey) {
    if (lexical == canonicalKey) return true;
    if (lexical.ends_with("'s") && !canonicalKey.ends_with("'s")) return lexical.substr(0, lexical.size() - 2) == canonicalKey;
    if (lexical.ends_with("s'") && canonicalKey.ends_with("s")) return lexical.substr(0, lexical.size() - 1) == canonicalKey;
    return false;
}

// Indices must lie within words. Empty words are skipped, so no doubled spaces appear.
std::string VocabularyRescorer::lexicalPhrase(const std::vector<std::string>& words, const std::vector<std::int64_t>& indices) {
    std::string out;
    for (const auto index : indices) {
        const std::string& word = words[static_cast<std::size_t>(index)];
        if (word.empty()) continue;
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const Matrix& logProbs, double frameDuration, float cbw,
    double marginSeconds, float minSimilarity, CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const {
    if (wordTimings.empty()) return unchangedOutput(transcript);
    // Without frames, or with a frame length that is not a positive number, nothing can be compared.
    if (!candidateFound && (logProbs.empty() || !(frameDuration > 0) || !std::isfinite(frameDuration))) return unchangedOutput(transcript);
    if (debugMode) {
        logger.debug("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
        logger.debug("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()) +
                     ", Vocab: " + std::to_string(vocabulary.terms.size()));
        logger.debug("Frame duration: " + rescoring::fixed(frameDuration, 4) + "s");
        logger.debug("CBW: " + rescoring::shortest(cbw) + ", Margin: " + rescoring::shortest(marginSeconds) +
                     "s, MinSimilarity: " + rescoring::shortest(minSimilarity));
        logger.debug(std::string("Mode: ") + (useBKTree ? "BK-tree O(W \u00D7 log V)" : "Linear scan O(W \u00D7 V)"));
    }

    Run run(wordTimings, logProbs, frameDuration, cbw, marginSeconds, candidateEvidence, candidateFound);
    run.recognizedSpans = recognizedSpansOf(wordTimings);
    // searchFloor is the lowest of the caller's floor and every per-term floor. It only widens the
    // BK-tree radius.
    float searchFloor = minSimilarity;
    for (const auto& term : vocabulary.terms)
        if (term.minSimilarity) searchFloor = std::min(searchFloor, *term.minSimilarity);
    const std::size_t wordCount = run.wordCount();

    for (std::size_t i = 0; i < wordCount; ++i) {
        const std::string& word = run.normalizedWords[i];
        if (word.empty()) continue;
        std::vector<std::string> adjacent;
        // Up to three following words are collected, stopping at the first empty one, so a phrase
        // never reaches across an empty word.
        for (std::size_t k = i + 1; k < wordCount && k <= i + 3 && !run.normalizedWords[k].empty(); ++k)
            adjacent.push_back(run.normalizedWords[k]);
        const auto matches = findCandidateTermsForWord(word, adjacent, minSimilarity, searchFloor);
        if (matches.empty()) continue;
        if (debugMode) {
            std::vector<std::string> listed;
            for (std::size_t k = 0; k < matches.size() && k < 5; ++k)
                listed.push_back(matches[k].term.text + "(sim=" + rescoring::fixed(matches[k].similarity, 2) +
                                 ", span=" + std::to_string(matches[k].spanLength) + ")");
            logger.debug("  '" + wordTimings[i].word + "' -> " + std::to_string(matches.size()) + " candidates: " +
                         rescoring::joined(listed, ", "));
        }
        // Matches are tried best first. A submitted candidate does not stop the loop unless
        // submitCandidate returns true.
        for (const auto& match : matches) {
            const CustomVocabularyTerm& term = match.term;
            if (static_cast<std::int64_t>(vocabtext::graphemeCount(term.text)) < vocabulary.minTermLength) continue;
            const auto* tokens = termTokens(term);
            if (!tokens || tokens->empty()) continue;
            const auto length = static_cast<std::size_t>(match.spanLength);
            // A span running past the last word is skipped.
            if (length == 0 || i + length > wordCount) continue;
            // A single word keeps its original spelling. Longer spans use run.phrase.
            const std::string spanText = length == 1 ? wordTimings[i].word : run.phrase(i, length);
            std::string normalizedSpan = word;
            for (std::size_t k = i + 1; k < i + length; ++k) normalizedSpan += " " + run.normalizedWords[k];
            // If the span already reads as the term (possessives allowed), there is nothing to
            // replace.
            if (isCanonicalMatch(lexicalPhrase(run.wordKeys, run.indices(i, length)), termKey(term.text))) continue;
            // A span that is exactly some vocabulary form is only kept when that form belongs to
            // this term, so one vocabulary term is never rewritten into another.
            if (vocabularyNormalizedSet.count(normalizedSpan)) {
                bool ownForm = false;
                for (const auto& form : buildNormalizedForms(term))
                    if (form.normalized == normalizedSpan) ownForm = true;
                if (!ownForm) {
                    if (debugMode)
                        logger.debug("  Skipping '" + term.text + "': phrase '" + spanText + "' matches another vocab term");
                    continue;
                }
            }
            const float floor = term.minSimilarity.value_or(minSimilarity);
            float required = 0;
            std::vector<std::string> spanWords;
            // One-word spans get a threshold from the length-ratio rules. Multi-word spans use the
            // floor raised to at least 0.55, and only they pass their words to the stopword rules.
            if (length == 1) {
                required = checkLengthRatioRules(word, term.text, match.similarity, floor);
            } else {
                required = std::max(floor, 0.55f);
                for (std::size_t k = i; k < i + length; ++k) spanWords.push_back(run.normalizedWords[k]);
            }
            const auto decision = checkStopwordRules(word, static_cast<std::int64_t>(length), spanWords, term.text, required);
            if (decision.shouldSkip || match.similarity < decision.adjustedMinSimilarity) continue;
            const auto candidate =
                run.candidate(CandidateOrigin::wordCentric, spanText, term, std::nullopt, *tokens, match.similarity, i, length);
            // If submitCandidate returns true, the whole rescoring is abandoned and the transcript
            // is returned unchanged.
            if (submitCandidate(run, candidate, match.similarity)) return unchangedOutput(transcript);
        }
    }
    // Once every word has been tried, the collected replacements are applied in one step.
    return finalizeReplacements(run.pending, run.modifiedWords, run.replacedIndices, run.replacements, candidateEvidence);
}

}  // namespace murmel
