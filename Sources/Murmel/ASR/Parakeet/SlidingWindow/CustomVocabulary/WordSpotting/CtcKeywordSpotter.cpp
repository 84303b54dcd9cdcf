/*
 * Takes CTC log-probabilities, either computed here from audio or handed in by the caller, and
 * returns the places where each custom-vocabulary term occurs in them. All three public entry
 * points pass through termLoop. termLoop drops terms that are too short, picks each term's token
 * ids and a score threshold, and runs the keyword DP with merging of overlapping spans. It then
 * turns frame indices into seconds with the matrix's frame duration. No member is changed, so a
 * spotter can serve concurrent calls only as far as its models allow.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include <algorithm>

namespace murmel {

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int blankId) : models(std::move(models)), blankId(blankId) {}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                                                                  const CustomVocabularyContext& customVocabulary,
                                                                                  std::optional<float> minScore) const {
    if (audioSamples.empty()) return {};
    // More than maxModelSamples samples goes through overlapping chunks. Exactly one full window
    // (240000 samples) still runs as a single window.
    CtcLogProbResult computed = static_cast<int>(audioSamples.size()) > maxModelSamples
                                    ? computeLogProbsChunked(audioSamples)
                                    : computeWithStagedModels(audioSamples.data(), audioSamples.size());
    // A model that yields no rows gives an empty result, so totalFrames and frameDuration stay
    // zero, as they do for empty audio.
    if (computed.logProbs.empty()) return {};
    SpotKeywordsResult result;
    result.detections = termLoop(computed.logProbs, computed.frameDuration, customVocabulary, minScore);
    result.totalFrames = static_cast<int>(computed.logProbs.size());
    result.frameDuration = computed.frameDuration;
    result.logProbs = std::move(computed.logProbs);
    return result;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(const Matrix& logProbs, double frameDuration,
                                                                                  const CustomVocabularyContext& customVocabulary,
                                                                                  std::optional<float> minScore) const {
    if (logProbs.empty()) return {};
    SpotKeywordsResult result;
    result.detections = termLoop(logProbs, frameDuration, customVocabulary, minScore);
    result.logProbs = logProbs;
    result.frameDuration = frameDuration;
    result.totalFrames = static_cast<int>(logProbs.size());
    return result;
}

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::keywordDetections(const Matrix& logProbs, double frameDuration,
                                                                                      const CustomVocabularyContext& customVocabulary,
                                                                                      std::optional<float> minScore) const {
    if (logProbs.empty()) return {};
    return termLoop(logProbs, frameDuration, customVocabulary, minScore);
}

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::termLoop(const Matrix& logProbs, double frameDuration,
                                                                             const CustomVocabularyContext& customVocabulary,
                                                                             std::optional<float> minScore) const {
    std::vector<KeywordDetection> detections;
    const int totalFrames = static_cast<int>(logProbs.size());
    for (const auto& term : customVocabulary.terms) {
        const auto characters = static_cast<std::int64_t>(vocabtext::graphemeCount(term.text));
        // The length is counted in graphemes, not bytes, so a term written in multi-byte letters
        // is judged by what a reader sees.
        if (characters < customVocabulary.minTermLength) {
            if (debugMode)
                logger.debug("  Skipping '" + term.text + "': too short (" + std::to_string(characters) + " < " +
                             std::to_string(customVocabulary.minTermLength) + " chars)");
            continue;
        }
        // ctcTokenIds wins whenever it is present, even if empty. In that case the term is skipped
        // instead of falling back to tokenIds.
        const auto& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!tokens || tokens->empty()) continue;
        const auto n = static_cast<float>(tokens->size());
        // Each token beyond baselineTokenCountForThreshold lowers the threshold by
        // thresholdRelaxationPerToken, because long terms collect more per-token noise. For
        // example, n = baseline + 3 gives minScore − 3 × relaxation. n counts wildcard ids too,
        // although the score averages only the others. Without minScore, the default is used
        // unrelaxed.
        const float threshold =
            minScore ? *minScore - std::max(0.0f, n - static_cast<float>(ContextBiasingConstants::baselineTokenCountForThreshold)) *
                                       ContextBiasingConstants::thresholdRelaxationPerToken
                     : ContextBiasingConstants::defaultMinSpotterScore;
        // Times are frame × frameDuration. endTime therefore marks one past the last emitting
        // frame, not that frame's start.
        for (const auto& d : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, threshold, true, blankId))
            detections.push_back({term, d.score, totalFrames, d.startFrame, d.endFrame, static_cast<double>(d.startFrame) * frameDuration,
                                  static_cast<double>(d.endFrame) * frameDuration});
    }
    return detections;
}

}  // namespace murmel
