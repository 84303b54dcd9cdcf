#pragma once
// The description of linear PCM audio that buffers, files and converters exchange: sample type, rate,
// channel count and whether channels are interleaved.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The sample types a PCM buffer can hold.
enum class AVAudioCommonFormat { otherFormat, pcmFormatFloat32, pcmFormatFloat64, pcmFormatInt16, pcmFormatInt32 };

// A low-level description of packed linear PCM, as carried by sample buffers.
struct AudioStreamBasicDescription {
    enum class FormatID : std::uint32_t { linearPCM, other };
    enum Flags : std::uint32_t { isFloat = 1u << 0, isSignedInteger = 1u << 1, isNonInterleaved = 1u << 2 };

    double sampleRate = 0;            // Hz
    FormatID formatID = FormatID::linearPCM;
    std::uint32_t formatFlags = 0;    // a combination of Flags
    std::uint32_t bytesPerFrame = 0;  // bytes of one frame in one buffer (one channel when non-interleaved)
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    bool operator==(const AudioStreamBasicDescription&) const = default;
};

class AVAudioFormat {
public:
    static constexpr std::uint32_t maximumChannelCount = 64;

    // Absent when the format is not a PCM common format, the rate is not finite and positive, or the
    // channel count is 0 or above maximumChannelCount.
    static std::optional<AVAudioFormat> make(AVAudioCommonFormat commonFormat, double sampleRate,
                                             std::uint32_t channels, bool interleaved);
    // Absent when the description is not packed linear PCM of 16/32-bit integers or 32/64-bit floats.
    static std::optional<AVAudioFormat> make(const AudioStreamBasicDescription& description);
    // 32-bit float, non-interleaved: the format every processing path works in.
    static std::optional<AVAudioFormat> standard(double sampleRate, std::uint32_t channels);

    AVAudioCommonFormat commonFormat() const { return commonFormat_; }
    double sampleRate() const { return sampleRate_; }
    std::uint32_t channelCount() const { return channelCount_; }
    bool isInterleaved() const { return interleaved_; }
    // Bytes of one sample of one channel.
    std::uint32_t bytesPerSample() const;
    AudioStreamBasicDescription streamDescription() const;
    // For example "2 ch, 44100 Hz, Float32, deinterleaved".
    std::string description() const;

    bool operator==(const AVAudioFormat&) const = default;

private:
    AVAudioFormat(AVAudioCommonFormat commonFormat, double sampleRate, std::uint32_t channels, bool interleaved)
        : commonFormat_(commonFormat), sampleRate_(sampleRate), channelCount_(channels), interleaved_(interleaved) {}

    AVAudioCommonFormat commonFormat_;
    double sampleRate_;
    std::uint32_t channelCount_;
    bool interleaved_;
};

}  // namespace platform
