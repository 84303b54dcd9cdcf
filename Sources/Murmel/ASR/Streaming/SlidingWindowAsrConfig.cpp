/*
 * Builds the sliding-window presets, converts durations in seconds into 16 kHz sample counts, and
 * checks a configuration before a stream uses it. Presets and both applying() overloads return
 * modified copies and never change the receiver. samples() saturates instead of overflowing, so
 * validate() can compute and report sizes for out-of-range durations.
 */
#include "Murmel/ASR/Streaming/SlidingWindowAsrConfig.hpp"

#include "Murmel/ASR/Streaming/SlidingWindowAsrError.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <cmath>
#include <limits>

namespace murmel {

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    SlidingWindowAsrConfig config;
    config.chunkSeconds = chunkDuration;
    const double half = chunkDuration / 2;
    // std::min(NaN, 1.0) would return NaN because the comparison is false, so NaN is caught first.
    // For example, a chunk of 11 gives 1.0 and a chunk of 1.5 gives 0.75.
    config.hypothesisChunkSeconds = std::isnan(half) ? 1.0 : std::min(half, 1.0);
    // The context and confirmation values are set explicitly, though they equal the member
    // defaults.
    config.leftContextSeconds = 2.0;
    config.rightContextSeconds = 2.0;
    config.minContextForConfirmation = 10.0;
    config.confirmationThreshold = confirmationThreshold;
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::defaultConfig() { return SlidingWindowAsrConfig{}; }

SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming() {
    SlidingWindowAsrConfig config;
    // Only the hypothesis chunk and threshold differ from defaultConfig(); the 2 s + 11 s + 2 s
    // window stays.
    config.hypothesisChunkSeconds = 1.0;
    config.confirmationThreshold = 0.80;
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(const TdtConfig& config) const {
    auto copy = *this;
    copy.tdtConfig = config;
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> hint) const {
    auto copy = *this;
    copy.language = hint;
    return copy;
}

// Truncates toward zero. For example, 2.0 s gives 32000 and 0.00001 s gives 0.16, which becomes 0;
// NaN and infinities give 0.
std::int64_t SlidingWindowAsrConfig::samples(double seconds) {
    const double value = seconds * 16000.0;
    // Outside the 64-bit range the count saturates; validate() rejects such values before any use.
    if (!std::isfinite(value)) return 0;
    // The limit is a quarter of the int64 range, so windowSamples' sum of three saturated counts
    // stays within range.
    if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max() / 4;
    if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min() / 4;
    return static_cast<std::int64_t>(value);
}

std::int64_t SlidingWindowAsrConfig::windowSamples() const {
    return leftContextSamples() + chunkSamples() + rightContextSamples();
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    ASRConfig config = ASRConfig::defaultConfig();
    if (tdtConfig) config.tdtConfig = *tdtConfig;
    return config;
}

// The four durations are checked first, so the sample counts below come only from finite,
// non-negative values.
void SlidingWindowAsrConfig::validate() const {
    const std::pair<const char*, double> durations[] = {{"chunkSeconds", chunkSeconds},
                                                        {"leftContextSeconds", leftContextSeconds},
                                                        {"rightContextSeconds", rightContextSeconds},
                                                        {"minContextForConfirmation", minContextForConfirmation}};
    for (const auto& [name, value] : durations) {
        if (!std::isfinite(value) || value < 0) {
            throw SlidingWindowAsrError::invalidConfiguration(std::string(name) + " must be a finite number of seconds of 0 or more, got " +
                                                              shortestDecimal(value));
        }
    }
    // A chunk under 1/16000 s truncates to 0 samples. For example, 0.00005 s gives 0.8, which
    // becomes 0.
    if (chunkSamples() < 1) {
        throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds = " + shortestDecimal(chunkSeconds) +
                                                          "s is shorter than one sample (1/16000 s)");
    }
    const std::int64_t window = windowSamples();
    // The default 2 s + 11 s + 2 s window is exactly 240000 samples and passes, since only a
    // larger window is rejected.
    if (window > 240000) {
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
            shortestDecimal(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" + std::to_string(window) +
            " samples) exceeds the model's maximum input of " + shortestDecimal(15.0) + "s (240000 samples at 16 kHz)");
    }
}

}  // namespace murmel
