#pragma once
// A captured block of PCM audio as a media pipeline hands it over: an optional stream description and
// the frames' bytes in that layout (non-interleaved data holds channel after channel).
#include "Platform/AudioIO/AVAudioFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

class AVAudioPCMBuffer;

class CMSampleBuffer {
public:
    // Status codes of copyPCMData.
    static constexpr std::int32_t statusOK = 0;
    static constexpr std::int32_t statusInvalidRange = -12730;     // frames outside the sample buffer
    static constexpr std::int32_t statusLayoutMismatch = -12731;   // destination laid out differently
    static constexpr std::int32_t statusDataTooShort = -12732;     // fewer bytes than the frames need

    // `numSamples` frames described by `description` (absent: no format description); `data` must hold
    // numSamples × bytesPerFrame bytes per buffer, which copyPCMData checks.
    CMSampleBuffer(std::optional<AudioStreamBasicDescription> description, std::int64_t numSamples,
                   std::vector<std::byte> data);

    const std::optional<AudioStreamBasicDescription>& formatDescription() const { return description_; }
    std::int64_t numSamples() const { return numSamples_; }
    const std::vector<std::byte>& data() const { return data_; }

    // Copies frames [frameOffset, frameOffset + frameCount) into `destination` from its frame 0 on;
    // the destination must hold the same layout and room for the frames. Returns statusOK or one of the
    // non-zero statuses above.
    std::int32_t copyPCMData(std::int64_t frameOffset, std::int64_t frameCount, AVAudioPCMBuffer& destination) const;

private:
    std::optional<AudioStreamBasicDescription> description_;
    std::int64_t numSamples_;
    std::vector<std::byte> data_;
};

}  // namespace platform
