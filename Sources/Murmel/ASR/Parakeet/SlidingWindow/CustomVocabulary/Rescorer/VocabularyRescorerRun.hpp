#pragma once
// The working data of one rescoring call, shared by the rescorer's search files (not part of its
// interface). Everything here is made at the start of a call and dropped at its end.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescoringSupport.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace murmel {

struct VocabularyRescorer::Run {
    const std::vector<WordTiming>& wordTimings;
    const Matrix& logProbs;
    double frameDuration;
    float cbw;
    double marginSeconds;
    CandidateEvidenceCollector* candidateEvidence;
    bool* candidateFound;  // the probe flag; given only by hasCTCRescoringCandidates

    std::vector<ModifiedWord> modifiedWords;
    std::set<std::int64_t> replacedIndices;
    std::vector<RescoringResult> replacements;
    std::vector<PendingReplacement> pending;
    RecognizedVocabularySpans recognizedSpans;
    std::vector<std::string> normalizedWords;      // normalizeForSimilarity of every word
    std::vector<std::u32string> normalizedSymbols;  // their user-perceived characters
    std::vector<std::string> wordKeys;             // canonical key of every word

    Run(const std::vector<WordTiming>& wordTimings, const Matrix& logProbs, double frameDuration, float cbw, double marginSeconds,
        CandidateEvidenceCollector* candidateEvidence, bool* candidateFound)
        : wordTimings(wordTimings), logProbs(logProbs), frameDuration(frameDuration), cbw(cbw), marginSeconds(marginSeconds),
          candidateEvidence(candidateEvidence), candidateFound(candidateFound) {
        modifiedWords.reserve(wordTimings.size());
        for (const auto& word : wordTimings) {
            modifiedWords.push_back({word.word, word.startTime, word.endTime});
            normalizedWords.push_back(normalizeForSimilarity(word.word));
            wordKeys.push_back(canonicalKey(word.word));
        }
        for (const auto& word : normalizedWords) normalizedSymbols.push_back(rescoring::characterSymbols(word));
    }

    std::size_t wordCount() const { return wordTimings.size(); }

    // The candidate record shared by the searches for words [first, first + length).
    CTCMatchCandidate candidate(CandidateOrigin origin, std::string originalPhrase, const CustomVocabularyTerm& term,
                                std::optional<std::string> matchedAlias, const std::vector<std::int64_t>& tokens, float similarity,
                                std::size_t first, std::size_t length) const {
        CTCMatchCandidate c;
        c.origin = origin;
        c.originalPhrase = std::move(originalPhrase);
        c.vocabTerm = term.text;
        c.matchedAlias = std::move(matchedAlias);
        c.vocabTokens = tokens;
        c.similarity = similarity;
        c.spanLength = static_cast<std::int64_t>(length);
        for (std::size_t k = 0; k < length; ++k) c.spanIndices.push_back(static_cast<std::int64_t>(first + k));
        c.tokenRange = tokenRange(c.spanIndices, wordTimings);
        c.spanStartTime = wordTimings[first].startTime;
        c.spanEndTime = wordTimings[first + length - 1].endTime;
        return c;
    }

    // The words [first, first + length) as recognised, joined by single spaces.
    std::string phrase(std::size_t first, std::size_t length) const {
        std::string out;
        for (std::size_t k = first; k < first + length; ++k) {
            if (k > first) out += ' ';
            out += wordTimings[k].word;
        }
        return out;
    }
    // Their normalised words, the empty ones left out, joined by single spaces: the same text as the
    // normalisation of the joined phrase.
    std::string normalizedPhrase(std::size_t first, std::size_t length) const {
        std::string out;
        for (std::size_t k = first; k < first + length; ++k) {
            if (normalizedWords[k].empty()) continue;
            if (!out.empty()) out += ' ';
            out += normalizedWords[k];
        }
        return out;
    }
    std::vector<std::int64_t> indices(std::size_t first, std::size_t length) const {
        std::vector<std::int64_t> out;
        for (std::size_t k = 0; k < length; ++k) out.push_back(static_cast<std::int64_t>(first + k));
        return out;
    }
};

// The tokens a term is matched with: its CTC token ids, or its own token ids when it has none.
inline const std::vector<std::int64_t>* termTokens(const CustomVocabularyTerm& term) {
    if (term.ctcTokenIds) return &*term.ctcTokenIds;
    if (term.tokenIds) return &*term.tokenIds;
    return nullptr;
}

// Recognised vocabulary spans from the terms' canonical keys.
VocabularyRescorer::RecognizedVocabularySpans recognizedSpansFromKeys(const std::vector<VocabularyRescorer::WordTiming>& wordTimings,
                                                                      const std::vector<std::string>& termKeys);

}  // namespace murmel
