#pragma once
// Encodes float samples as the bytes of a complete WAV file: RIFF/WAVE, one channel, 16-bit signed PCM,
// little-endian, a 44-byte header and nothing else.
#include <cstdint>
#include <span>
#include <vector>

namespace murmel {

class AudioWAV {
public:
    AudioWAV() = delete;

    // Most samples one file can hold: its RIFF size field (data bytes + 36) is 32 bits wide.
    static constexpr std::uint64_t maximumSampleCount = (0xFFFFFFFFull - 36) / 2;

    // The file's bytes for `samples` at `sampleRate` Hz (the header keeps the rate's whole part). With
    // `normalize`, samples are first divided by their peak magnitude (when above 0). Each sample s
    // becomes trunc(max(s, −1) × 32767) below 1, 32767 from 1 up, and 0 when it is not a number.
    // Throws AudioWAVError: invalidSampleRate (not finite, below 1, or twice it above 2^32 − 1) or
    // dataTooLarge (more than maximumSampleCount samples).
    static std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);
};

}  // namespace murmel
