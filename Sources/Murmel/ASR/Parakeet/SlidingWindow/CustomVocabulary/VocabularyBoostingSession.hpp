#pragma once
// Custom-vocabulary boosting as the recognisers use it: a session corrects a finished piece of
// transcript towards the user's terms, given the transcript's token timings and the audio it was
// recognised from. The recognisers hold this small interface; CtcVocabularyBoostingSession is the
// implementation over the CTC keyword spotter and the rescorer, and test doubles may stand in for it.
#include "Murmel/Shared/RescoringResult.hpp"
#include "Murmel/Shared/TokenTiming.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class VocabularyBoostingSession {
public:
    // What one rescoring call gives back.
    struct RescoreOutput {
        std::string text;                           // the transcript after the replacements
        std::vector<RescoringResult> replacements;  // in the order they were applied
        bool wasModified = false;                   // the text was changed
        std::vector<std::string> detectedTerms;     // terms the keyword spotter found in the audio

        bool operator==(const RescoreOutput&) const = default;
    };

    // The caller's tuning of a session, stored unchanged.
    struct Thresholds {
        static constexpr float defaultDetectionMinScore = -6.5f;

        std::optional<float> cbw;            // CTC boost weight; absent: the vocabulary-size table's 4.5
        std::optional<float> minSimilarity;  // similarity floor, 0…1; absent: the vocabulary-size table's
        double marginSeconds = 0.5;          // seconds around a span searched in the CTC frames
        float detectionMinScore = defaultDetectionMinScore;  // lowest spotter score reported as detected

        bool operator==(const Thresholds&) const = default;
        // The preset: no boost weight, no floor, 0.5 s margin, detection at −6.5 or better.
        static Thresholds defaultThresholds() { return {}; }
    };

    virtual ~VocabularyBoostingSession() = default;

    // Rescores `text`, whose token times count seconds from the first of `audioSamples` (16 kHz mono).
    // Nothing when there are no timings or samples, when nothing was replaced or detected, or when
    // rescoring failed (a warning is logged). Never throws.
    virtual std::optional<RescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                                 const std::vector<float>& audioSamples) = 0;
    // How many usable vocabulary terms the session holds.
    virtual std::size_t termCount() const = 0;
};

}  // namespace murmel
