#pragma once
// The geometry of the sliding-window recogniser: each window settles `chunkSeconds` of new audio (its
// centre) with left and right context around it, and the rule for promoting text to confirmed.
#include "Murmel/ASR/ASRConfig.hpp"
#include "Murmel/ASR/Language.hpp"
#include "Murmel/ASR/TDT/TdtConfig.hpp"

#include <cstdint>
#include <optional>

namespace murmel {

struct SlidingWindowAsrConfig {
    double chunkSeconds = 11.0;               // seconds of new audio a window settles; also the step
    double hypothesisChunkSeconds = 2.0;      // carried and exposed only
    double leftContextSeconds = 2.0;          // seconds decoded before the centre
    double rightContextSeconds = 2.0;         // seconds that must have arrived after the centre
    double minContextForConfirmation = 10.0;  // seconds of stream before any text is confirmed
    double confirmationThreshold = 0.85;      // lowest window confidence (0...1) that confirms
    std::optional<TdtConfig> tdtConfig;       // absent: the decoder's defaults
    std::optional<Language> language;         // hint for every window; absent: none

    // `custom(chunkDuration, confirmationThreshold)`: hypothesis chunk min(chunk / 2, 1.0) (1.0 for NaN),
    // 2 s of context each side, 10 s before confirmation.
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);
    // 2 s + 11 s + 2 s, threshold 0.85, hypothesis chunk 2 s.
    static SlidingWindowAsrConfig defaultConfig();
    // The same window, threshold 0.80, hypothesis chunk 1 s.
    static SlidingWindowAsrConfig streaming();

    SlidingWindowAsrConfig applying(const TdtConfig& config) const;
    SlidingWindowAsrConfig applying(std::optional<Language> hint) const;

    // Seconds to samples at 16 kHz, truncated toward zero (0 for a value that is not finite).
    static std::int64_t samples(double seconds);
    std::int64_t chunkSamples() const { return samples(chunkSeconds); }
    std::int64_t leftContextSamples() const { return samples(leftContextSeconds); }
    std::int64_t rightContextSamples() const { return samples(rightContextSeconds); }
    // left + chunk + right samples, each truncated first.
    std::int64_t windowSamples() const;
    // ASRConfig's default with this configuration's tdtConfig when one is set.
    ASRConfig asrConfig() const;

    // Throws SlidingWindowAsrError invalidConfiguration when a duration is negative or not finite, the
    // chunk is shorter than one sample (a window loop would never advance), or the window exceeds the
    // batch model's 240000 samples (15 s).
    void validate() const;

    bool operator==(const SlidingWindowAsrConfig&) const = default;
};

}  // namespace murmel
