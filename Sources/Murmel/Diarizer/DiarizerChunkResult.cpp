/*
 * Reads one speaker's value of one frame from a chunk's finalized or tentative predictions, both
 * frame-major, and returns 0 instead of reading past either vector.
 */
#include "Murmel/Diarizer/DiarizerChunkResult.hpp"

#include <limits>

namespace murmel {

namespace {

float chunkValueAt(const std::vector<float>& values, std::int64_t frameCount, std::int64_t speaker, std::int64_t frame,
              std::int64_t numSpeakers) {
    // With speaker ≥ 0 and speaker < numSpeakers, numSpeakers is at least 1, so the division below
    // is defined.
    if (frame < 0 || speaker < 0 || frame >= frameCount || speaker >= numSpeakers) return 0.0f;
    // The claimed count may exceed the values by far: a position past any vector is not computed.
    if (frame > (std::numeric_limits<std::int64_t>::max() - speaker) / numSpeakers) return 0.0f;
    const std::int64_t index = frame * numSpeakers + speaker;
    // Catches predictions shorter than frameCount × numSpeakers.
    if (index >= static_cast<std::int64_t>(values.size())) return 0.0f;
    return values[static_cast<std::size_t>(index)];
}

}  // namespace

float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
    return chunkValueAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
    return chunkValueAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

}  // namespace murmel
