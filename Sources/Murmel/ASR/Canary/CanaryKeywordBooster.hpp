#pragma once
// Corrects a finished transcript towards a custom vocabulary from its text and audio alone, without
// token timings: the CTC keyword spotter finds the terms in the audio, and each term found either
// replaces the run of transcript words spelled most like it or, when no run is close enough, is
// inserted where the detection's time suggests.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class CanaryKeywordBooster {
public:
    struct Result {
        std::string text;                   // the corrected transcript
        std::vector<std::string> detected;  // each counted term once, in ascending code-point order
        std::vector<std::string> applied;   // the terms replaced or inserted, in order of application
        bool operator==(const Result&) const = default;
    };

    CtcKeywordSpotter spotter;
    std::shared_ptr<const CtcTokenizer> tokenizer;
    float minScore;         // the lowest detection score that counts
    float minSimilarity;    // the lowest word-run similarity that allows a replacement, 0…1
    float maxSimilarity;    // from this similarity on a run is left as it is
    bool insertOnMiss;      // a term that replaced nothing may be inserted
    float insertScoreFloor; // the lowest detection score that allows an insertion

    CanaryKeywordBooster(CtcKeywordSpotter spotter, std::shared_ptr<const CtcTokenizer> tokenizer, float minScore, float minSimilarity,
                         float maxSimilarity, bool insertOnMiss, float insertScoreFloor);

    // Fetches (when missing) and loads the 110M CTC model set and its tokenizer; the spotter's blank is
    // class 1024 and `maxSimilarity` 0.97. Throws the download's, the load's and the tokenizer's errors.
    static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor);

    // Spots the vocabulary in `audioSamples` (16 kHz mono) and corrects `transcript`. With no counted
    // detection the transcript comes back exactly as given; otherwise it is rebuilt from its words
    // (split at spaces). A term already contained in the transcript (letter case ignored, also inside a
    // longer word) changes nothing. Throws only the spotter's errors.
    Result boost(const std::string& transcript, const std::vector<float>& audioSamples, const CustomVocabularyContext& vocabulary) const;

private:
    CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;
    static std::string normalize(std::string_view text);
};

}  // namespace murmel
