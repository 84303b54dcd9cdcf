#pragma once
// Where the samples of a WAV file lie when the file can be read in place as mono 16-bit PCM at a wanted
// rate.
#include <cstdint>
#include <optional>
#include <span>

namespace murmel {

struct PcmWavLayout {
    std::int64_t dataOffset = 0;   // byte offset of the first sample
    std::int64_t sampleCount = 0;  // 16-bit samples present (never beyond the end of the bytes)

    // The layout of `bytes` when they are a RIFF/WAVE file whose "fmt " chunk before its "data" chunk
    // says integer PCM (plain or extensible), one channel, `sampleRate` Hz, 16 bits; otherwise absent.
    static std::optional<PcmWavLayout> parse(std::span<const std::uint8_t> bytes, int sampleRate);

    bool operator==(const PcmWavLayout&) const = default;
};

}  // namespace murmel
