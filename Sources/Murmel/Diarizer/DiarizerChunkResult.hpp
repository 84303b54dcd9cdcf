#pragma once
// The predictions one diarizer chunk hands to its timeline: finalized frames that never change, then
// tentative frames that the next chunk replaces, both flat and frame-major (frame f, speaker s at
// f × numSpeakers + s).
#include <cstdint>
#include <vector>

namespace murmel {

struct DiarizerChunkResult {
    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    std::int64_t startFrame = 0;  // absolute frame of the first finalized frame
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    DiarizerChunkResult() = default;
    // Stores the values as given; the timeline checks them against each other.
    DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                        std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                        std::int64_t tentativeFrameCount)
        : finalizedPredictions(std::move(finalizedPredictions)),
          finalizedFrameCount(finalizedFrameCount),
          startFrame(startFrame),
          tentativePredictions(std::move(tentativePredictions)),
          tentativeFrameCount(tentativeFrameCount) {}

    std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }

    // The finalized value of `speaker` in `frame` (counted from the chunk's first finalized frame); 0
    // for a negative or too large frame or speaker and where the predictions are shorter than claimed.
    float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
    // The same over the tentative frames.
    float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

}  // namespace murmel
