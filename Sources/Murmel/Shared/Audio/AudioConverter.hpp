#pragma once
// Turns any audio (a file, a PCM buffer, a sample buffer, or float samples at a known rate) into one
// channel of 32-bit float samples at the target rate (16000 Hz by default). One- and two-channel audio
// goes through the platform rate converter at its best quality, in bounded chunks; buffers of three or
// more channels are averaged and linearly interpolated. Immutable after construction: several threads
// may convert with one instance at once.
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/AudioIO/AVAudioFormat.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform {
class AVAudioConverter;
class AVAudioFile;
class AVAudioPCMBuffer;
class CMSampleBuffer;
}  // namespace platform

namespace murmel {

class AudioConverter {
public:
    // Output slice, in frames, of every whole-buffer conversion.
    static constexpr std::uint32_t outputSliceFrames = 1'048'576;

    // Next chunk of mono float samples for streamResample; std::nullopt at the end. May throw; its
    // error passes through unchanged.
    using ChunkProducer = std::function<std::optional<std::vector<float>>()>;

    // Target: the given format, or 32-bit float, 16000 Hz, 1 channel, non-interleaved when absent.
    explicit AudioConverter(std::optional<platform::AVAudioFormat> targetFormat = std::nullopt, bool debug = false);
    // Target: 32-bit float, `sampleRate` Hz, 1 channel, non-interleaved. Throws std::invalid_argument
    // when the rate is not finite and positive.
    AudioConverter(double sampleRate, bool debug);

    const platform::AVAudioFormat& targetFormat() const { return targetFormat_; }
    bool debug() const { return debug_; }

    // Mono samples at the target rate of the whole file. Throws the file reader's
    // platform::AudioFileError (unopenable, not audio, damaged or cut short anywhere in the file) or
    // AudioConverterError.
    std::vector<float> resampleAudioFile(const std::filesystem::path& url) const;
    // The first `seconds` of a file as mono samples at the target rate (all of it when shorter), read
    // and converted no further than a tenth of a second past them, and the file's whole length in seconds
    // (declared, estimated, or counted by reading on when it has none). Throws as resampleAudioFile, for
    // what it reads.
    struct FileHead {
        std::vector<float> samples;
        double fileSeconds = 0;
    };
    FileHead resampleAudioFileHead(const std::filesystem::path& url, double seconds) const;
    // Mono samples at the target rate; a buffer already in the target format is copied unconverted.
    // Throws AudioConverterError.
    std::vector<float> resampleBuffer(const platform::AVAudioPCMBuffer& buffer) const;
    // The sample buffer's audio as mono samples at the target rate. Throws AudioConverterError.
    std::vector<float> resampleSampleBuffer(const platform::CMSampleBuffer& sampleBuffer) const;
    // `samples` at `sampleRate` Hz as samples at the target rate; empty input gives empty output and an
    // equal rate returns the input unchanged. Throws AudioConverterError.
    std::vector<float> resample(std::span<const float> samples, double sampleRate) const;
    // The sample buffer's PCM data in a buffer of its own format. Throws AudioConverterError.
    std::unique_ptr<platform::AVAudioPCMBuffer> extractAVAudioPCMBuffer(const platform::CMSampleBuffer& sampleBuffer) const;
    // The buffer converted to `format`'s rate, first channel only, produced `sliceFrames` frames at a
    // time. Throws AudioConverterError.
    std::vector<float> convertBuffer(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioFormat& format,
                                     std::uint32_t sliceFrames) const;
    // Mono chunks at `sourceRate` Hz converted to `targetRate` Hz as one array. `expectedInputFrames`
    // sizes the result; chunks longer than `maxChunkFrames` fail with failedToCreateBuffer. Throws
    // AudioConverterError or the producer's error.
    std::vector<float> streamResample(double sourceRate, double targetRate, std::int64_t expectedInputFrames,
                                      std::uint32_t maxChunkFrames, const ChunkProducer& nextChunk) const;

    // True when `format` has the target's rate, channel count, sample type and interleaving.
    bool isTargetFormat(const platform::AVAudioFormat& format) const;
    // The first channel's frameLength samples; empty without float data or frames.
    static std::vector<float> extractFloatArray(const platform::AVAudioPCMBuffer& buffer);

private:
    std::vector<float> linearResample(const platform::AVAudioPCMBuffer& buffer,
                                      const platform::AVAudioFormat& format) const;
    // A down-mixing converter and its output buffer, kept across the chunks of one conversion.
    struct MonoMixer {
        std::unique_ptr<platform::AVAudioConverter> converter;
        std::unique_ptr<platform::AVAudioPCMBuffer> output;
    };
    std::vector<float> extractMonoFloat32(const platform::AVAudioPCMBuffer& buffer, MonoMixer& mixer) const;
    // The file from its read position on, up to `inputLimit` frames from its start when given.
    std::vector<float> convertFile(platform::AVAudioFile& file, std::optional<std::int64_t> inputLimit) const;
    // Writes the next chunk's mono samples into `destination` (room for `capacity`); returns how many,
    // 0 at the end. May throw; its error passes through unchanged.
    using ChunkFiller = std::function<std::uint32_t(float* destination, std::uint32_t capacity)>;
    // streamResample over chunks written straight into the rate converter's input (chunks of at most
    // `maxChunkFrames`), with no array made per chunk. `fillAhead`: `fill` runs on a thread of its own, a
    // few chunks ahead of the rate converter (it must touch nothing the caller uses meanwhile), or on
    // this one when no thread can be started.
    std::vector<float> resampleChunks(double sourceRate, double targetRate, std::int64_t expectedInputFrames,
                                      std::uint32_t maxChunkFrames, const ChunkFiller& fill, bool fillAhead = false) const;

    AppLogger logger_;
    platform::AVAudioFormat targetFormat_;
    bool debug_;
};

}  // namespace murmel
