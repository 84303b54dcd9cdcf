#pragma once
// A recognition result: the transcript with its confidence, timing, optional token timings,
// performance figures and custom-vocabulary details.
#include "Murmel/Shared/ASRPerformanceMetrics.hpp"
#include "Murmel/Shared/RescoringResult.hpp"
#include "Murmel/Shared/TokenTiming.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct ASRResult {
    std::string text;                                          // the transcript
    float confidence = 0;                                      // mean token confidence, 0.1...1 from the recogniser
    double duration = 0;                                       // seconds of input audio
    double processingTime = 0;                                 // wall-clock seconds spent
    std::optional<std::vector<TokenTiming>> tokenTimings;      // in time order
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;  // vocabulary terms found in the audio
    std::optional<std::vector<std::string>> ctcAppliedTerms;   // vocabulary terms applied to the text
    std::optional<std::vector<RescoringResult>> ctcReplacements;

    bool operator==(const ASRResult&) const = default;

    // Seconds of audio per second of processing, both taken in single precision first; no guard (a zero
    // processing time gives infinity, or NaN with a zero duration).
    float rtfx() const;

    // A copy with the text and the three vocabulary fields replaced; the rest carried over.
    ASRResult withRescoring(std::string text, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied,
                            std::optional<std::vector<RescoringResult>> replacements) const;

    // One JSON object: "text", "confidence", "duration", "processingTime" always, the optional fields
    // only when present, in field order; rtfx is not written.
    std::string toJSON() const;
    // The first four keys are required; throws JSONDecodingError for bad JSON, a missing required key
    // or a wrong type. A missing or null optional key reads as absent; unknown keys are ignored.
    static ASRResult fromJSON(std::string_view text);
};

}  // namespace murmel
