#pragma once
// One speaker segment of a diarizer timeline: a speaker slot and a half-open range of frames (padding
// included), whether a later chunk may still change it, and the mean activity of its active frames.
// Equality and order look at the frames and the speaker only.
#include "Murmel/Diarizer/DiarizerID.hpp"

#include <cstdint>
#include <string>

namespace murmel {

class DiarizerSegment {
public:
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;  // first frame; may be negative at the start of a stream
    std::int64_t endFrame = 0;    // one past the last frame
    bool isFinalized = false;
    float activity = 0.0f;        // mean evaluated prediction over the active frames

    DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0.0f);
    // Times in seconds, rounded to frames (halves away from zero). Throws
    // DiarizerTimelineError::invalidConfiguration when a time cannot be expressed in frames.
    static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0.0f);

    const DiarizerID& id() const noexcept { return id_; }
    float frameDurationSeconds() const noexcept { return frameDurationSeconds_; }

    float startTime() const { return frameDurationSeconds_ * static_cast<float>(startFrame); }
    float endTime() const { return frameDurationSeconds_ * static_cast<float>(endFrame); }
    std::int64_t length() const { return endFrame - startFrame; }
    float duration() const { return frameDurationSeconds_ * static_cast<float>(endFrame - startFrame); }
    // "Speaker " + speakerIndex.
    std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

    // Touching segments overlap: this.end ≥ other.start and other.end ≥ this.start.
    bool overlaps(const DiarizerSegment& other) const {
        return endFrame >= other.startFrame && other.endFrame >= startFrame;
    }
    // Takes the other's span in and weighs the two activities by length (0 when both are empty);
    // speaker, flag and id stay this segment's.
    void absorb(const DiarizerSegment& other);
    void extendEnd(std::int64_t frame) { endFrame = endFrame > frame ? endFrame : frame; }
    void extendStart(std::int64_t frame) { startFrame = startFrame < frame ? startFrame : frame; }

    friend bool operator==(const DiarizerSegment& a, const DiarizerSegment& b) {
        return a.startFrame == b.startFrame && a.endFrame == b.endFrame && a.speakerIndex == b.speakerIndex;
    }
    // By start, then end, then speaker.
    friend bool operator<(const DiarizerSegment& a, const DiarizerSegment& b) {
        if (a.startFrame != b.startFrame) return a.startFrame < b.startFrame;
        if (a.endFrame != b.endFrame) return a.endFrame < b.endFrame;
        return a.speakerIndex < b.speakerIndex;
    }
    friend bool operator>(const DiarizerSegment& a, const DiarizerSegment& b) { return b < a; }
    friend bool operator<=(const DiarizerSegment& a, const DiarizerSegment& b) { return !(b < a); }
    friend bool operator>=(const DiarizerSegment& a, const DiarizerSegment& b) { return !(a < b); }

private:
    DiarizerID id_;
    float frameDurationSeconds_ = 0.08f;
};

}  // namespace murmel
