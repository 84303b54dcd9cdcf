#pragma once
// Synthesised audio written to a file the way every engine writes one: a 16-bit PCM mono WAV file that
// appears whole or not at all. The bytes go to a temporary file beside the destination, are flushed to
// disk and renamed over the destination in one step; on any failure the temporary file is removed and a
// file already at the destination is left as it was.
#include <cstdint>
#include <filesystem>
#include <span>

namespace murmel {

class SynthesisAudioFile {
public:
    SynthesisAudioFile() = delete;

    // Writes `samples` (mono, at `sampleRate` Hz) as WAV (AudioWAV::data, peak-normalised with
    // `normalize`) to `destination`. Throws AudioWAVError for a rate or length a WAV file cannot hold,
    // and std::filesystem::filesystem_error when the folder is missing or the file cannot be written
    // or moved into place.
    static void writeWAV(std::span<const float> samples, double sampleRate, bool normalize,
                         const std::filesystem::path& destination);
    // Writes ready file bytes the same way.
    static void writeAtomically(std::span<const std::uint8_t> bytes, const std::filesystem::path& destination);
};

}  // namespace murmel
