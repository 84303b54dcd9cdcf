/*
 * Converts lengths in seconds into whole frame counts and builds timeline configurations from
 * frame counts or from seconds, using one speaker slot and 0.08 s frames when those are not given.
 * fromSeconds resolves the frame duration first, converts each of its four lengths through
 * diarizerFramesFromSeconds and hands the results to fromFrames, so both factories end in the same
 * field-by-field assignment. The setters reuse that conversion with the configuration's current
 * frame duration. validate checks only the speaker count, the frame duration and maxStoredFrames,
 * and neither factory calls it.
 */
#include "Murmel/Diarizer/DiarizerTimelineConfig.hpp"

#include "Murmel/Diarizer/DiarizerTimelineError.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <cmath>

namespace murmel {

// Example: 0.2 s in frames of 0.08 s gives a quotient of 2.5, which std::round takes away from
// zero to 3 frames; -0.2 s gives -3.
std::int64_t diarizerFramesFromSeconds(float seconds, float frameDurationSeconds) {
    const float quotient = seconds / frameDurationSeconds;
    // A non-finite length or frame duration, or a division by zero, leaves the quotient infinite
    // or NaN, so it is rejected before rounding.
    if (frameDurationSeconds == 0.0f || !std::isfinite(quotient)) {
        throw DiarizerTimelineError::invalidConfiguration("cannot express " + fixedDecimal(seconds, 6) +
                                                          " s in frames of " + fixedDecimal(frameDurationSeconds, 6) +
                                                          " s");
    }
    const float rounded = std::round(quotient);
    // 2^63 is exactly representable as a float; every float below it converts without overflow.
    if (rounded >= 9223372036854775808.0f || rounded < -9223372036854775808.0f) {
        throw DiarizerTimelineError::invalidConfiguration(fixedDecimal(seconds, 6) + " s is too many frames of " +
                                                          fixedDecimal(frameDurationSeconds, 6) + " s");
    }
    // The cast is exact because rounded is already a whole number inside the 64-bit range checked
    // above.
    return static_cast<std::int64_t>(rounded);
}

// Copies each argument into its field without checking it, so negative frame counts or
// out-of-range thresholds pass through as given.
DiarizerTimelineConfig DiarizerTimelineConfig::fromFrames(std::optional<std::int64_t> numSpeakers,
                                                          std::optional<float> frameDurationSeconds,
                                                          float onsetThreshold, float offsetThreshold,
                                                          std::int64_t onsetPadFrames, std::int64_t offsetPadFrames,
                                                          std::int64_t minFramesOn, std::int64_t minFramesOff,
                                                          DiarizerActivityType activityType,
                                                          std::optional<std::int64_t> maxStoredFrames,
                                                          bool storeSegments) {
    DiarizerTimelineConfig config;
    config.numSpeakers = numSpeakers.value_or(1);
    config.frameDurationSeconds = frameDurationSeconds.value_or(0.08f);
    config.onsetThreshold = onsetThreshold;
    config.offsetThreshold = offsetThreshold;
    config.onsetPadFrames = onsetPadFrames;
    config.offsetPadFrames = offsetPadFrames;
    config.minFramesOn = minFramesOn;
    config.minFramesOff = minFramesOff;
    config.activityType = activityType;
    config.maxStoredFrames = maxStoredFrames;
    config.storeSegments = storeSegments;
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::fromSeconds(std::optional<std::int64_t> numSpeakers,
                                                           std::optional<float> frameDurationSeconds,
                                                           float onsetThreshold, float offsetThreshold,
                                                           float onsetPadSeconds, float offsetPadSeconds,
                                                           float minDurationOn, float minDurationOff,
                                                           DiarizerActivityType activityType,
                                                           std::optional<std::int64_t> maxStoredFrames,
                                                           bool storeSegments) {
    // The duration is resolved before any conversion, so a missing duration converts the lengths
    // at 0.08 s and the same value is passed on to fromFrames.
    const float frame = frameDurationSeconds.value_or(0.08f);
    // Conversions run in this order and the first failing one throws, so no configuration is built
    // and the error names that length.
    const std::int64_t onsetPad = diarizerFramesFromSeconds(onsetPadSeconds, frame);
    const std::int64_t offsetPad = diarizerFramesFromSeconds(offsetPadSeconds, frame);
    const std::int64_t minOn = diarizerFramesFromSeconds(minDurationOn, frame);
    const std::int64_t minOff = diarizerFramesFromSeconds(minDurationOff, frame);
    return fromFrames(numSpeakers, frame, onsetThreshold, offsetThreshold, onsetPad, offsetPad, minOn, minOff,
                      activityType, maxStoredFrames, storeSegments);
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds) {
    return fromFrames(numSpeakers, frameDurationSeconds, 0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::sigmoids,
                      std::nullopt, true);
}

DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault() { return defaultConfig(4, 0.08f); }

// The conversion uses the current frameDurationSeconds; changing the duration later keeps the
// stored frame counts and changes what the seconds getters return.
void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
    onsetPadFrames = diarizerFramesFromSeconds(seconds, frameDurationSeconds);
}

void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
    offsetPadFrames = diarizerFramesFromSeconds(seconds, frameDurationSeconds);
}

void DiarizerTimelineConfig::setMinDurationOn(float seconds) {
    minFramesOn = diarizerFramesFromSeconds(seconds, frameDurationSeconds);
}

void DiarizerTimelineConfig::setMinDurationOff(float seconds) {
    minFramesOff = diarizerFramesFromSeconds(seconds, frameDurationSeconds);
}

// Checks run in field order and stop at the first failure; thresholds, the four frame counts and
// activityType are not checked.
void DiarizerTimelineConfig::validate() const {
    if (numSpeakers < 1) {
        throw DiarizerTimelineError::invalidConfiguration("numSpeakers is " + std::to_string(numSpeakers) +
                                                          "; it must be at least 1");
    }
    // The isfinite test also rejects NaN, which would pass the comparison with zero on its own.
    if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0.0f) {
        throw DiarizerTimelineError::invalidConfiguration("frameDurationSeconds is " +
                                                          fixedDecimal(frameDurationSeconds, 6) +
                                                          "; it must be finite and positive");
    }
    // An absent maxStoredFrames passes, and so does zero.
    if (maxStoredFrames && *maxStoredFrames < 0) {
        throw DiarizerTimelineError::invalidConfiguration("maxStoredFrames is " + std::to_string(*maxStoredFrames) +
                                                          "; it must not be negative");
    }
}

}  // namespace murmel
