#pragma once
// The settings of a diarizer timeline: the speaker slots and frame length of the predictions it is fed,
// the hysteresis thresholds, padding, minimum run and gap lengths of its segmentation, how much of the
// finalized predictions it keeps, and whether it files segments in its speaker slots.
#include "Murmel/Diarizer/DiarizerActivityType.hpp"

#include <cstdint>
#include <optional>

namespace murmel {

struct DiarizerTimelineConfig {
    std::int64_t numSpeakers = 1;         // speaker slots per frame, ≥ 1
    float frameDurationSeconds = 0.08f;   // seconds per frame, finite and > 0
    float onsetThreshold = 0.5f;          // a silent slot starts speaking above this (strictly)
    float offsetThreshold = 0.5f;         // a speaking slot keeps speaking at or above this
    std::int64_t onsetPadFrames = 0;      // frames added before a segment's first active frame
    std::int64_t offsetPadFrames = 0;     // frames added after its last active frame
    std::int64_t minFramesOn = 0;         // shortest run of active frames that becomes a segment
    std::int64_t minFramesOff = 0;        // longest gap between two padded segments that merging closes
    std::optional<std::int64_t> maxStoredFrames;  // finalized frames of predictions kept; none = all, 0 = none
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    bool storeSegments = true;            // whether segments are also filed in the speaker slots

    // Every field as given; a missing speaker count means 1, a missing frame duration 0.08 s.
    static DiarizerTimelineConfig fromFrames(std::optional<std::int64_t> numSpeakers,
                                             std::optional<float> frameDurationSeconds, float onsetThreshold,
                                             float offsetThreshold, std::int64_t onsetPadFrames,
                                             std::int64_t offsetPadFrames, std::int64_t minFramesOn,
                                             std::int64_t minFramesOff, DiarizerActivityType activityType,
                                             std::optional<std::int64_t> maxStoredFrames, bool storeSegments);
    // The same with the four lengths in seconds, each rounded to whole frames (halves away from zero)
    // after the frame duration is resolved. Throws DiarizerTimelineError::invalidConfiguration when a
    // length cannot be expressed in frames (a zero or non-finite frame duration, a non-finite length, a
    // frame count beyond the 64-bit range).
    static DiarizerTimelineConfig fromSeconds(std::optional<std::int64_t> numSpeakers,
                                              std::optional<float> frameDurationSeconds, float onsetThreshold,
                                              float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                              float minDurationOn, float minDurationOff,
                                              DiarizerActivityType activityType,
                                              std::optional<std::int64_t> maxStoredFrames, bool storeSegments);
    // Thresholds 0.5 and 0.5, all four frame counts 0, every frame kept, sigmoid activity, segments stored.
    static DiarizerTimelineConfig defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds);
    // defaultConfig(4, 0.08): the timeline of the Sortformer diarizer.
    static DiarizerTimelineConfig sortformerDefault();

    // The four lengths in seconds (frameDurationSeconds × frames). The setters round to whole frames as
    // fromSeconds does and throw as it does, leaving the configuration unchanged.
    float onsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(onsetPadFrames); }
    float offsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(offsetPadFrames); }
    float minDurationOn() const { return frameDurationSeconds * static_cast<float>(minFramesOn); }
    float minDurationOff() const { return frameDurationSeconds * static_cast<float>(minFramesOff); }
    void setOnsetPadSeconds(float seconds);
    void setOffsetPadSeconds(float seconds);
    void setMinDurationOn(float seconds);
    void setMinDurationOff(float seconds);

    // Throws DiarizerTimelineError::invalidConfiguration naming the first field a timeline cannot work
    // with: a speaker count below 1, a frame duration that is not finite and positive, a negative
    // maxStoredFrames.
    void validate() const;

    bool operator==(const DiarizerTimelineConfig&) const = default;
};

// Int(round(seconds / frameDurationSeconds)), halves away from zero. Throws
// DiarizerTimelineError::invalidConfiguration when the quotient is not finite or does not fit 64 bits.
std::int64_t diarizerFramesFromSeconds(float seconds, float frameDurationSeconds);

}  // namespace murmel
