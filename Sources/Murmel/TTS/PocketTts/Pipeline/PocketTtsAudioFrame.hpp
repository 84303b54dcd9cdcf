#pragma once
// The unit of every PocketTts stream: one decoded frame of audio and where it belongs in the text.
#include <cstdint>
#include <optional>
#include <vector>

namespace murmel {

struct PocketTtsAudioFrame {
    std::vector<float> samples;  // the Mimi decoder's 1920 samples at 24000 Hz
    std::int64_t frameIndex = 0;  // within its chunk, from 0 in every chunk
    std::int64_t chunkIndex = 0;  // within its text, from 0
    std::int64_t chunkCount = 0;  // chunks of its text
    std::optional<std::int64_t> utteranceIndex;  // set by sessions: which enqueued text, from 0
};

}  // namespace murmel
