#pragma once
// Makes a PocketTts voice from a short recording: the recording as 24 kHz mono samples, one run of the
// Mimi encoder over a fixed 10 s window, the conditioning frames that cover the real audio (one per
// started 80 ms, at most 125), optionally mapped through the speaker projection of a shared encoder.
// Also writes such a voice as a raw file of little-endian floats and reads it back. Stateless; every
// operation may run on any thread, the encoder on the caller's.
#include "Murmel/TTS/PocketTts/PocketTtsVoiceData.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform {
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace murmel {

class PocketTtsVoiceCloner {
public:
    PocketTtsVoiceCloner() = delete;

    static constexpr int sampleRate = 24000;             // Hz of the encoder's input
    static constexpr int frameSize = 1920;               // samples per conditioning frame (80 ms)
    static constexpr int encoderInputSamples = 240000;   // the encoder's fixed window (10 s)
    static constexpr int maxVoiceFrames = 125;           // frames a voice may hold
    static constexpr double minDurationSeconds = 1.0;
    static constexpr double maxDurationSeconds = 10.0;   // longer recordings are cut to the window
    static constexpr int embeddingDim = 1024;            // values per frame of a saved voice

    // Maps a shared encoder's frames into a pack's speaker space: both are 1024 x 32 row-major matrices
    // (32768 values); frames go to 32 values through `encoderRecoverPinv` and back to 1024 through the
    // transpose of `targetProj`.
    struct SpeakerProjection {
        std::vector<float> encoderRecoverPinv;
        std::vector<float> targetProj;
    };

    // Mono float samples at 24000 Hz of any audio file the converter reads. Throws
    // PocketTTSError.processingFailed("Failed to load audio file: " + the reason), the reason for a file
    // without samples being "Processing failed: Audio file contains no samples".
    static std::vector<float> loadAudio(const std::filesystem::path& url);

    // The voice of the recording in `url` (see loadAudio and the samples form).
    static PocketTtsVoiceData cloneVoice(const std::filesystem::path& url, const platform::MLModel& encoder,
                                         const std::optional<SpeakerProjection>& projection);
    // The voice of 24 kHz mono `samples`: at least 1 s, cut or padded with silence to 240000 samples for
    // the encoder ("audio" [1, 1, 240000] to "conditioning" [batch, frames, D] of 16- or 32-bit floats,
    // read at batch 0 through its strides), re-projected when a projection is given. Throws
    // PocketTTSError.processingFailed: "Audio too short for voice cloning: 0.5s (minimum 1.0s required)",
    // a missing or malformed conditioning output, a projection or width the product cannot use; the
    // encoder's own errors pass through.
    static PocketTtsVoiceData cloneVoice(const std::vector<float>& samples, const platform::MLModel& encoder,
                                         const std::optional<SpeakerProjection>& projection);

    // Writes the voice's prompt as raw little-endian floats (promptLength x 1024), atomically: a
    // temporary file beside `url` renamed over it, so an old file stays whole when writing fails.
    // Throws PocketTTSError.processingFailed for a voice without a prompt or with a width other than
    // 1024, and the file system's errors.
    static void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& url);
    // Reads such a file: 1 to 125 frames of 1024 floats (trailing bytes past a multiple of 4 ignored).
    // Throws PocketTTSError.processingFailed("Invalid voice file size: N bytes (not divisible by
    // embedding dim 1024)") or ("Voice file too large: F frames (max 125)"), and the file system's errors.
    static PocketTtsVoiceData loadVoice(const std::filesystem::path& url);

    // The first `frames` x `embDim` values at batch 0 of a [batch, frames, D] array, row after row,
    // through its strides, as 32-bit floats.
    static std::vector<float> extractConditioning(const platform::MLMultiArray& array, std::int64_t frames, std::int64_t embDim);
    // conditioning (frames x 1024) x encoderRecoverPinv (1024 x 32) x transpose(targetProj) (32 x 1024).
    static std::vector<float> reproject(const std::vector<float>& conditioning, std::int64_t frames,
                                        const SpeakerProjection& projection);
};

}  // namespace murmel
