#pragma once
// A block of PCM frames in one AVAudioFormat: a fixed frame capacity and a current frame length.
// Non-interleaved formats keep one contiguous run per channel; interleaved formats keep one run holding
// all channels frame by frame, reached through channel pointer 0 with a stride of the channel count.
#include "Platform/AudioIO/AVAudioFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class AVAudioPCMBuffer {
public:
    // Largest capacity in bytes of one buffer; larger requests fail rather than exhaust memory.
    static constexpr std::size_t maximumBytes = std::size_t{1} << 34;

    // A zero-filled buffer with frameLength 0; nullptr when the capacity exceeds maximumBytes or memory
    // runs out.
    static std::unique_ptr<AVAudioPCMBuffer> make(const AVAudioFormat& format, std::uint32_t frameCapacity);

    const AVAudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    // Throws std::out_of_range when the length exceeds the capacity.
    void setFrameLength(std::uint32_t frames);
    // Distance in samples between consecutive frames of one channel: the channel count when
    // interleaved, otherwise 1.
    std::uint32_t stride() const { return format_.isInterleaved() ? format_.channelCount() : 1; }

    // Channel pointers of the buffer's own sample type; nullptr when the buffer holds another type.
    float* const* floatChannelData();
    const float* const* floatChannelData() const;
    std::int16_t* const* int16ChannelData();
    const std::int16_t* const* int16ChannelData() const;
    std::int32_t* const* int32ChannelData();
    const std::int32_t* const* int32ChannelData() const;
    double* const* doubleChannelData();
    const double* const* doubleChannelData() const;

    // The raw runs: one for interleaved formats, one per channel otherwise.
    std::size_t audioBufferCount() const { return channelPointers_.size(); }
    std::byte* audioBufferData(std::size_t index) { return static_cast<std::byte*>(channelPointers_[index]); }
    const std::byte* audioBufferData(std::size_t index) const {
        return static_cast<const std::byte*>(channelPointers_[index]);
    }
    // Bytes of one frame in one run.
    std::size_t bytesPerFrameInBuffer() const { return std::size_t{format_.bytesPerSample()} * stride(); }

    // Copies `frames` samples of `channel` from `frameOffset` on into `out` as floats on the [-1, 1]
    // scale, whatever the sample type (integers divided by 2^15 or 2^31).
    void copyChannelAsFloat(std::uint32_t channel, std::uint32_t frameOffset, std::uint32_t frames, float* out) const;
    // Writes `frames` float samples into `channel` from `frameOffset` on, converted to the sample type;
    // integers are scaled by 2^15 or 2^31, rounded and clamped, and a NaN becomes 0.
    void writeChannelFromFloat(std::uint32_t channel, std::uint32_t frameOffset, std::uint32_t frames,
                               const float* in);

private:
    AVAudioPCMBuffer(const AVAudioFormat& format, std::uint32_t frameCapacity);

    AVAudioFormat format_;
    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    std::vector<std::uint64_t> storage_;  // 8-byte aligned for every sample type
    std::vector<void*> channelPointers_;
};

}  // namespace platform
