#pragma once
// Stateless chores that streaming recognisers share: appending converted audio, flushing the last
// zero-padded chunk, clearing the shared buffers and decoding token ids.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class AVAudioPCMBuffer;
}

namespace murmel {

class AudioConverter;
class Tokenizer;

namespace StreamingAsrUtils {

// Appends the buffer's samples, converted to the converter's target format (a buffer already in it is
// copied unchanged). Throws the conversion error and leaves `audioBuffer` unchanged.
void appendAudio(const platform::AVAudioPCMBuffer& buffer, const AudioConverter& converter,
                 std::vector<float>& audioBuffer);

// Flushes one final chunk: false without calling the handler when the buffer is empty; otherwise pads
// it with zeros to `chunkSamples` (at least 1), hands the first `chunkSamples` samples to the handler,
// empties the buffer and returns true. A throwing handler leaves the padded buffer and the error passes.
bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                           const std::function<void(const std::vector<float>&)>& processChunk);

// Empties both arrays and sets the counter to 0.
void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks);

// The tokenizer's decode of the ids.
std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer);

// A piece as transcript text: every word mark "▁" (U+2581) made one space, nothing trimmed.
std::string pieceText(std::string_view piece);

}  // namespace StreamingAsrUtils
}  // namespace murmel
