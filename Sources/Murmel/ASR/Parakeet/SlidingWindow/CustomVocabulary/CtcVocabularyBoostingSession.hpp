#pragma once
// The vocabulary boosting session over the CTC keyword spotter and the rescorer: made once per
// vocabulary and CTC model set, it runs the CTC models over each finished piece of audio, spots the
// terms in it, and has the rescorer replace transcript words that a term explains better.
// Immutable once made; copies share the loaded models.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Murmel/Shared/AppLogger.hpp"

#include <optional>
#include <string>
#include <vector>

namespace murmel {

class CtcVocabularyBoostingSession final : public VocabularyBoostingSession {
public:
    // Gives every term without CTC token ids the ids of the CTC tokenizer in the folder the models came
    // from (CtcModels::tokenizerDirectory(); dropping, with a warning, the terms that encode to nothing),
    // and builds the spotter (blank: the
    // class after the CTC vocabulary) and the rescorer (`config` absent: VocabularyRescorer::Config's
    // preset). Throws CtcTokenizer::Error when a tokenizer is needed and cannot be loaded, and the
    // rescorer's tokenizer errors.
    CtcVocabularyBoostingSession(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                 const std::optional<VocabularyRescorer::Config>& config, Thresholds thresholds);

    // The preset the unified recognisers use when they are given no configuration: the rescue floors
    // at 0.3 (one word) and 0.5 (several), no confident-word gate; the environment read once.
    static const VocabularyRescorer::Config& itnDefaultConfig();

    // Spots the terms in `audioSamples` and rescores `text`. Nothing for empty timings or audio, when
    // the spotter fails (a warning), when it yields no frames, or when nothing was replaced and no
    // term was detected at thresholds().detectionMinScore or better. Never throws.
    std::optional<RescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                         const std::vector<float>& audioSamples) override;
    std::size_t termCount() const override { return vocabulary_.terms.size(); }

    // Whether rescoring `text` could change anything, judged without running a model.
    bool hasCTCRescoringCandidates(const std::string& text, const std::vector<TokenTiming>& tokenTimings) const;

    // Each detected term's text once (letter case ignored), in order of its first detection at
    // `minScore` or better; detections are taken by start time, ties in the spotter's order.
    static std::vector<std::string> detectedTermTexts(const std::vector<CtcKeywordSpotter::KeywordDetection>& detections,
                                                      float minScore);

    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }  // the usable terms
    const Thresholds& thresholds() const { return thresholds_; }
    // For diagnostics: the rescorer, the size table's choice, and the values a rescoring call uses.
    const VocabularyRescorer& rescorer() const { return rescorer_; }
    const ContextBiasingConstants::VocabSizeConfig& vocabSizeConfig() const { return vocabSizeConfig_; }
    float effectiveBoostWeight() const;
    float effectiveMinSimilarity() const;

private:
    AppLogger logger_{"VocabBoosting"};
    CustomVocabularyContext vocabulary_;
    Thresholds thresholds_;
    CtcKeywordSpotter spotter_;
    VocabularyRescorer rescorer_;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
};

}  // namespace murmel
