#pragma once
// One stretch of speech attributed to one speaker.
#include <string>
#include <vector>

namespace murmel {

struct TimedSpeakerSegment {
    std::string id;                // a fresh random UUID (upper-case text), made with the segment
    std::string speakerId;         // the speaker's id in the speaker database
    std::vector<float> embedding;  // the embedding the segment was attributed from
    float startTimeSeconds = 0;    // seconds from the start of the audio
    float endTimeSeconds = 0;      // same scale
    float qualityScore = 0;        // the producing diarizer's confidence

    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    // end − start, unchecked.
    float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
};

}  // namespace murmel
