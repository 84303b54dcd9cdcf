/*
 * Builds segments from frame bounds or from seconds, each with its own random id, and merges one
 * segment into another by taking the hull of their spans and weighting their activities by length.
 */
#include "Murmel/Diarizer/DiarizerSegment.hpp"

#include "Murmel/Diarizer/DiarizerTimelineConfig.hpp"

#include <algorithm>

namespace murmel {

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      activity(activity),
      id_(DiarizerID::random()),
      frameDurationSeconds_(frameDurationSeconds) {}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    // Both ends use the same frame duration, so a segment from 0.4 s to 1.2 s at 0.08 s per frame
    // becomes frames 5 to 15.
    const std::int64_t start = diarizerFramesFromSeconds(startTime, frameDurationSeconds);
    const std::int64_t end = diarizerFramesFromSeconds(endTime, frameDurationSeconds);
    return DiarizerSegment(speakerIndex, start, end, finalized, frameDurationSeconds, activity);
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    const std::int64_t a = length();
    const std::int64_t b = other.length();
    const float total = static_cast<float>(a) + static_cast<float>(b);
    // Example: a 10-frame segment at 0.6 absorbing a 30-frame one at 0.2 gets (6 + 6) / 40 = 0.3.
    // When both are empty the division is skipped and the result is 0.
    activity = total > 0 ? (activity * static_cast<float>(a) + other.activity * static_cast<float>(b)) / total : 0.0f;
    // The span becomes the hull of both, so any gap between the two segments ends up inside the
    // merged one.
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

}  // namespace murmel
