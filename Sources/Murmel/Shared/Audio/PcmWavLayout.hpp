#pragma once
// Where the samples of a WAV file lie when the file can be read in place as mono 16-bit PCM at a wanted
// rate.
#include <cstdint>
#include <optional>
#include <span>

namespace murmel {

struct PcmWavLayout {
    std::int64_t dataOffset = 0;   // byte offset of the first sample
    std::int64_t sampleCount = 0;  // whole 16-bit samples (never beyond the end of the bytes)

    // The layout of `bytes` when they are a RIFF/WAVE file whose "fmt " chunk before its "data" chunk
    // says integer PCM (plain or extensible), one channel, `sampleRate` Hz, 16 bits; otherwise absent.
    // A data size of 0 or 0xFFFFFFFF (a file written to a pipe, or never finished) means the samples
    // run to the end of the file, as the decoder reads them. A data size beyond the end of the file (a
    // cut file) is absent: the decoder decides whether such a file is read or reported as ended early,
    // so that reading in place never accepts what decoding refuses.
    static std::optional<PcmWavLayout> parse(std::span<const std::uint8_t> bytes, int sampleRate);

    bool operator==(const PcmWavLayout&) const = default;
};

}  // namespace murmel
