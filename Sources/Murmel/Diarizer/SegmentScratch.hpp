#pragma once
// The segmentation state of one speaker slot at the end of the finalized frames: an open run of active
// frames, or a finished segment held back because a following run may still merge into it.
#include <cstdint>
#include <limits>

namespace murmel {

struct SegmentScratch {
    static constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();

    bool speaking = false;      // inside a run of active frames
    bool hasSegment = false;    // a finished segment [startFrame, endFrame) is held back
    std::int64_t startFrame = none;          // padded start of the segment under construction
    std::int64_t endFrame = none;            // padded end of the held segment or of the merged part
    float activitySum = 0.0f;                // evaluated predictions of the held or merged part
    std::int64_t activeFrameCount = 0;
    std::int64_t unmergedStartFrame = none;  // padded start of the current run alone
    float unmergedActivitySum = 0.0f;
    std::int64_t unmergedActiveFrameCount = 0;

    bool operator==(const SegmentScratch&) const = default;
};

}  // namespace murmel
