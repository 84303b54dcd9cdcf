/*
 * Helpers that streaming recognisers share. Incoming audio is converted and appended to a
 * caller-owned sample vector, the leftover samples are flushed as one zero-padded chunk, the
 * shared buffers and chunk counter are cleared, and token ids and vocabulary pieces are turned
 * into text.
 */
#include "Murmel/ASR/Streaming/StreamingAsrUtils.hpp"

#include "Murmel/ASR/Streaming/Tokenizer.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <stdexcept>

namespace murmel::StreamingAsrUtils {

void appendAudio(const platform::AVAudioPCMBuffer& buffer, const AudioConverter& converter,
                 std::vector<float>& audioBuffer) {
    // Converting before touching `audioBuffer` means a conversion that throws leaves the buffer as
    // it was.
    const auto samples = converter.resampleBuffer(buffer);
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                           const std::function<void(const std::vector<float>&)>& processChunk) {
    if (audioBuffer.empty()) return false;
    // A chunk of no samples would hand over nothing and drop the audio; one sample is the least.
    if (chunkSamples < 1) throw platform::InvalidArgument("chunkSamples must be at least 1");
    const auto chunk = static_cast<std::size_t>(chunkSamples);
    // Pads with zeros. With 300 samples pending and a `chunkSamples` of 1000, 700 zeros are added.
    // When more than `chunkSamples` samples are pending, only the first chunk reaches the handler
    // and the rest are cleared with it.
    if (audioBuffer.size() < chunk) audioBuffer.resize(chunk, 0.0f);
    const std::vector<float> first(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunk));
    processChunk(first);
    // The buffer is cleared only after the handler returns, so a throwing handler leaves the
    // padded samples in place.
    audioBuffer.clear();
    return true;
}

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
}

// The mark is three UTF-8 bytes and is compared byte for byte, so other bytes are copied
// unchanged. For example, "▁the" gives " the", with the leading space kept.
std::string pieceText(std::string_view piece) {
    static constexpr std::string_view mark = "\u2581";
    std::string text;
    text.reserve(piece.size());
    for (std::size_t at = 0; at < piece.size();) {
        if (piece.substr(at, mark.size()) == mark) {
            text += ' ';
            at += mark.size();
        } else {
            text += piece[at++];
        }
    }
    return text;
}

}  // namespace murmel::StreamingAsrUtils
