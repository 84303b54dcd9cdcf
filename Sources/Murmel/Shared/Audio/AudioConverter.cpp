/*
 * Turns PCM buffers, sample-buffer objects, float arrays and audio files into mono float samples
 * at the target format's rate. A single buffer goes through one platform converter call whose
 * input block hands the buffer over once. Streamed input goes through resampleChunks, which pulls
 * chunks from a filler, directly or through a ChunkPrefetcher thread, into one converter and
 * appends each output slice to a result reserved from the expected length. Files pass through
 * convertFile, which mixes each chunk it reads down to mono before resampling; buffers of three or
 * more channels skip the converter for averaging and linear interpolation.
 */
#include "Murmel/Shared/Audio/AudioConverter.hpp"

#include "Murmel/Shared/Audio/AudioConverterError.hpp"
#include "Murmel/Shared/Audio/ChunkPrefetcher.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Platform/AudioIO/AVAudioConverter.hpp"
#include "Platform/AudioIO/AVAudioFile.hpp"
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"
#include "Platform/AudioIO/CMSampleBuffer.hpp"
#include "Platform/DSP/VectorOps.hpp"
#include "Platform/HugePages.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace murmel {

using platform::AVAudioCommonFormat;
using platform::AVAudioConverter;
using platform::AVAudioConverterInputStatus;
using platform::AVAudioConverterOutputStatus;
using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;

namespace {

// Mono at 16000 Hz, the format used when the caller gives no target.
AVAudioFormat defaultTargetFormat() { return *AVAudioFormat::standard(16000, 1); }

AVAudioFormat monoTargetFormat(double sampleRate) {
    auto format = AVAudioFormat::standard(sampleRate, 1);
    // An absent format becomes an InvalidArgument that names the rate.
    if (!format) throw platform::InvalidArgument("sample rate must be finite and positive, got " + shortestDecimal(sampleRate));
    return *format;
}

std::uint32_t framesForRatio(double ratio, double frames) {
    // Output frames for `frames` of input at `ratio`, rounded up and clamped to the 32-bit frame
    // range: ratio 0.5 on 1001 frames gives 501.
    const double value = std::ceil(ratio * frames);
    // A negative product becomes 0.
    return value >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(std::max(value, 0.0));
}

// Reserves `samples` for a result that is written once from start to end, in huge pages where it is
// large enough for them.
void reserveResult(std::vector<float>& result, std::size_t samples) {
    result.reserve(samples);
    // The advice covers the whole capacity, not only the filled part, since the result is written
    // up to it.
    platform::adviseHugePages(result.data(), result.capacity() * sizeof(float));
}

// Makes room for `more` samples. Within the reservation nothing moves. Past it (the input's length was an
// estimate, or unknown) a large result grows by an eighth rather than doubling: doubling a result of
// hours would hold three times its size at the moment of the copy and keep up to twice its size.
void reserveFor(std::vector<float>& result, std::size_t more) {
    const std::size_t needed = result.size() + more;
    if (needed <= result.capacity()) return;
    constexpr std::size_t largeResult = std::size_t{1} << 22;  // 4 Mi samples (16 MiB): about 4 min at 16 kHz
    const std::size_t capacity = result.capacity();
    // Example: a full result of 8 Mi samples grows to 9 Mi, while one of 1 Mi grows to 2 Mi; a
    // request larger than either is reserved as asked.
    const std::size_t grown = capacity < largeResult ? 2 * capacity : capacity + capacity / 8;
    reserveResult(result, std::max(needed, grown));
}

void appendFirstChannel(const AVAudioPCMBuffer& buffer, std::vector<float>& result) {
    const std::uint32_t frames = buffer.frameLength();
    if (frames == 0) return;
    reserveFor(result, frames);
    // Non-interleaved float data is copied straight from channel 0; any other layout has
    // copyChannelAsFloat write channel 0 into the space that resize makes.
    if (buffer.floatChannelData() && !buffer.format().isInterleaved()) {
        const float* first = buffer.floatChannelData()[0];
        result.insert(result.end(), first, first + frames);
        return;
    }
    const std::size_t start = result.size();
    result.resize(start + frames);
    buffer.copyChannelAsFloat(0, 0, frames, result.data() + start);
}

}  // namespace

AudioConverter::AudioConverter(std::optional<AVAudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat ? *targetFormat : defaultTargetFormat()), debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : logger_("AudioConverter"), targetFormat_(monoTargetFormat(sampleRate)), debug_(debug) {}

// All four properties must match for a buffer to skip conversion; the sample rates are compared
// exactly.
bool AudioConverter::isTargetFormat(const AVAudioFormat& format) const {
    return format.sampleRate() == targetFormat_.sampleRate() && format.channelCount() == targetFormat_.channelCount() &&
           format.commonFormat() == targetFormat_.commonFormat() && format.isInterleaved() == targetFormat_.isInterleaved();
}

std::vector<float> AudioConverter::extractFloatArray(const AVAudioPCMBuffer& buffer) {
    std::vector<float> result;
    // Only float buffers are read here; a buffer without float channel data gives an empty result,
    // not a conversion.
    if (!buffer.floatChannelData() || buffer.frameLength() == 0) return result;
    appendFirstChannel(buffer, result);
    return result;
}

std::vector<float> AudioConverter::resampleBuffer(const AVAudioPCMBuffer& buffer) const {
    // A buffer already in the target format is copied out; anything else is converted in slices of
    // at most outputSliceFrames.
    if (isTargetFormat(buffer.format())) return extractFloatArray(buffer);
    return convertBuffer(buffer, targetFormat_, outputSliceFrames);
}

std::vector<float> AudioConverter::convertBuffer(const AVAudioPCMBuffer& buffer, const AVAudioFormat& format,
                                                 std::uint32_t sliceFrames) const {
    // Three or more channels take the averaging linear resampler instead of the platform
    // converter.
    if (buffer.format().channelCount() >= 3) return linearResample(buffer, format);

    auto converter = AVAudioConverter::make(buffer.format(), format);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    converter->setSampleRateConverterAlgorithm(platform::AVSampleRateConverterAlgorithm::mastering);
    converter->setSampleRateConverterQuality(platform::AVAudioQuality::max);

    // Frames expected at the target rate; they size both the output buffer and the result's
    // reservation.
    const std::uint32_t expected =
        framesForRatio(format.sampleRate() / buffer.format().sampleRate(), buffer.frameLength());
    // The output buffer holds the expected frames plus 4096 of slack, capped by the slice size but
    // never below 4096: 100000 expected frames with a slice of 65536 give 65536, so the loop below
    // drains the conversion in several slices.
    const std::uint32_t capacity =
        std::max<std::uint32_t>(4096, std::min<std::uint64_t>(std::uint64_t{expected} + 4096, sliceFrames));
    auto output = AVAudioPCMBuffer::make(format, capacity);
    if (!output) throw AudioConverterError::failedToCreateBuffer();

    std::vector<float> result;
    result.reserve(expected);
    bool handedOver = false;
    // Hands the whole input buffer over once and then reports end of stream, so later calls in the
    // loop below only drain what the converter still holds.
    const platform::AVAudioConverterInputBlock input = [&](std::uint32_t, AVAudioConverterInputStatus& status) {
        if (handedOver) {
            status = AVAudioConverterInputStatus::endOfStream;
            return static_cast<const AVAudioPCMBuffer*>(nullptr);
        }
        handedOver = true;
        status = AVAudioConverterInputStatus::haveData;
        return &buffer;
    };
    // A convert call can stop when the output buffer is full, so the loop repeats until the
    // converter reports end of stream, appending each call's frames, those of the last call
    // included.
    for (;;) {
        // The length is reset so that appendFirstChannel sees only this call's frames.
        output->setFrameLength(0);
        std::optional<platform::DomainError> error;
        const auto status = converter->convert(*output, error, input);
        if (status == AVAudioConverterOutputStatus::error) throw AudioConverterError::conversionFailed(error);
        appendFirstChannel(*output, result);
        if (status == AVAudioConverterOutputStatus::endOfStream) break;
    }
    if (debug_) {
        // A zero-length input logs a ratio of 0 instead of dividing by zero.
        const double ratio = buffer.frameLength() == 0
                                 ? 0.0
                                 : static_cast<double>(result.size()) / static_cast<double>(buffer.frameLength());
        logger_.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples \u2192 " +
                      std::to_string(result.size()) + " samples, ratio: " + shortestDecimal(ratio));
    }
    return result;
}

std::vector<float> AudioConverter::linearResample(const AVAudioPCMBuffer& buffer, const AVAudioFormat& format) const {
    if (!buffer.floatChannelData()) throw AudioConverterError::failedToCreateBuffer();
    const std::uint32_t channels = buffer.format().channelCount();
    const std::uint32_t frames = buffer.frameLength();
    std::vector<float> mono(frames, 0.0f);
    std::vector<float> channel(frames);
    for (std::uint32_t c = 0; c < channels; ++c) {
        buffer.copyChannelAsFloat(c, 0, frames, channel.data());
        for (std::uint32_t i = 0; i < frames; ++i) mono[i] += channel[i];
    }
    // The summed channels are divided by their count, giving their average: channels of 0.2, 0.4
    // and 0.6 give 0.4.
    const float scale = 1.0f / static_cast<float>(channels);
    for (float& value : mono) value *= scale;

    const double inputRate = buffer.format().sampleRate();
    const double outputRate = format.sampleRate();
    if (inputRate == outputRate) return mono;

    const double step = inputRate / outputRate;
    // The output length is the input length divided by the step, truncated: 48000 frames taken
    // from 48 kHz to 16 kHz (step 3) give 16000.
    const auto outputLength = static_cast<std::size_t>(static_cast<double>(frames) / step);
    std::vector<float> result(outputLength);
    for (std::size_t i = 0; i < outputLength; ++i) {
        // Each output sample reads the input at step times i and interpolates between the two
        // neighbouring samples: at step 1.5, output 3 sits at 4.5, halfway between inputs 4 and 5.
        const double position = step * static_cast<double>(i);
        const auto k = static_cast<std::size_t>(position);
        const auto fraction = static_cast<float>(position - static_cast<double>(k));
        if (k + 1 < frames) {
            result[i] = (1.0f - fraction) * mono[k] + fraction * mono[k + 1];
        } else if (k < frames) {
            result[i] = mono[k];
        } else {
            result[i] = 0.0f;
        }
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(channels) + " channels \u2192 mono, " +
                      shortestDecimal(inputRate) + "Hz \u2192 " + shortestDecimal(outputRate) + "Hz");
    }
    return result;
}

std::vector<float> AudioConverter::resampleSampleBuffer(const platform::CMSampleBuffer& sampleBuffer) const {
    // The sample buffer becomes a PCM buffer first, and that buffer always goes through
    // convertBuffer, with no target-format shortcut.
    const auto buffer = extractAVAudioPCMBuffer(sampleBuffer);
    return convertBuffer(*buffer, targetFormat_, outputSliceFrames);
}

std::unique_ptr<AVAudioPCMBuffer> AudioConverter::extractAVAudioPCMBuffer(
    const platform::CMSampleBuffer& sampleBuffer) const {
    const auto& description = sampleBuffer.formatDescription();
    // A sample buffer without a format description cannot be interpreted, so it is rejected before
    // anything is allocated.
    if (!description) throw AudioConverterError::sampleBufferFormatMissing();
    const auto format = AVAudioFormat::make(*description);
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();
    const std::int64_t count = sampleBuffer.numSamples();
    // Frame counts in a PCM buffer are 32-bit, so larger sample counts are rejected.
    if (count > 0xFFFFFFFFll) throw AudioConverterError::failedToCreateBuffer();
    auto buffer = AVAudioPCMBuffer::make(*format, static_cast<std::uint32_t>(count));
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    // The buffer is marked full before copyPCMData fills it; a nonzero status from the copy is
    // thrown with its code.
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    if (count > 0) {
        const std::int32_t status = sampleBuffer.copyPCMData(0, count, *buffer);
        if (status != 0) throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return buffer;
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    // Empty input returns at once, before the rate is checked.
    if (samples.empty()) return {};
    if (!(std::isfinite(sampleRate) && sampleRate > 0)) {
        throw platform::InvalidArgument("The samples' rate must be a finite number of hertz above 0, got " +
                                    shortestDecimal(sampleRate));
    }
    // Samples already at the target rate are returned as a copy, unconverted.
    if (sampleRate == targetFormat_.sampleRate()) return std::vector<float>(samples.begin(), samples.end());
    // Input is fed in pieces of at most outputSliceFrames; an input shorter than that goes as one
    // piece.
    const std::size_t chunk = std::min<std::size_t>(samples.size(), outputSliceFrames);
    std::size_t position = 0;
    return streamResample(sampleRate, targetFormat_.sampleRate(), static_cast<std::int64_t>(samples.size()),
                          static_cast<std::uint32_t>(chunk), [&]() -> std::optional<std::vector<float>> {
                              if (position >= samples.size()) return std::nullopt;
                              const std::size_t end = std::min(position + chunk, samples.size());
                              std::vector<float> piece(samples.begin() + static_cast<std::ptrdiff_t>(position),
                                                       samples.begin() + static_cast<std::ptrdiff_t>(end));
                              position = end;
                              return piece;
                          });
}

namespace {

void checkRates(double sourceRate, double targetRate) {
    // Both rates are checked: NaN, infinities, zero and negative values are rejected, and the
    // message says which rate failed.
    for (const auto& [name, rate] : {std::pair{"source", sourceRate}, std::pair{"target", targetRate}}) {
        if (!(std::isfinite(rate) && rate > 0)) {
            throw platform::InvalidArgument(std::string("The ") + name + " rate must be a finite number of hertz above 0, got " +
                                        shortestDecimal(rate));
        }
    }
}

std::vector<float> reservedResult(double sourceRate, double targetRate, std::int64_t expectedInputFrames) {
    std::vector<float> result;
    // Expected output frames: 44100 input frames taken from 44100 Hz to 16000 Hz reserve about
    // 16000 plus 4096 of slack; a negative expected count counts as 0.
    const double expectedOutput = std::ceil(targetRate / sourceRate * static_cast<double>(std::max<std::int64_t>(expectedInputFrames, 0)));
    // A non-finite estimate reserves nothing; the result then grows as output arrives.
    if (std::isfinite(expectedOutput)) reserveResult(result, static_cast<std::size_t>(expectedOutput) + 4096);
    return result;
}

}  // namespace

std::vector<float> AudioConverter::streamResample(double sourceRate, double targetRate,
                                                  std::int64_t expectedInputFrames, std::uint32_t maxChunkFrames,
                                                  const ChunkProducer& nextChunk) const {
    checkRates(sourceRate, targetRate);
    // Equal rates only concatenate the chunks, with no converter.
    if (sourceRate == targetRate) {
        std::vector<float> result = reservedResult(sourceRate, targetRate, expectedInputFrames);
        while (auto chunk = nextChunk()) {
            reserveFor(result, chunk->size());
            result.insert(result.end(), chunk->begin(), chunk->end());
        }
        return result;
    }
    return resampleChunks(sourceRate, targetRate, expectedInputFrames, maxChunkFrames,
                          [&](float* destination, std::uint32_t capacity) -> std::uint32_t {
                              std::optional<std::vector<float>> chunk;
                              // Empty chunks are skipped, because a return of 0 frames would read
                              // as the end of input to resampleChunks.
                              do {
                                  chunk = nextChunk();
                              } while (chunk && chunk->empty());
                              if (!chunk) return 0;
                              // A chunk larger than the capacity does not fit the converter's
                              // input buffer and is reported as a buffer failure.
                              if (chunk->size() > capacity) throw AudioConverterError::failedToCreateBuffer();
                              std::copy(chunk->begin(), chunk->end(), destination);
                              return static_cast<std::uint32_t>(chunk->size());
                          });
}

std::vector<float> AudioConverter::resampleChunks(double sourceRate, double targetRate,
                                                  std::int64_t expectedInputFrames, std::uint32_t maxChunkFrames,
                                                  const ChunkFiller& fill, bool fillAhead) const {
    checkRates(sourceRate, targetRate);
    std::vector<float> result = reservedResult(sourceRate, targetRate, expectedInputFrames);
    // A maximum of 0 is raised to 1, so the input buffer always has room for a frame.
    const std::uint32_t inputCapacity = std::max<std::uint32_t>(1, maxChunkFrames);

    if (sourceRate == targetRate) {
        std::vector<float> chunk(inputCapacity);
        // A fill of 0 frames ends the input.
        while (const std::uint32_t frames = fill(chunk.data(), inputCapacity)) {
            reserveFor(result, frames);
            result.insert(result.end(), chunk.begin(), chunk.begin() + frames);
        }
        return result;
    }

    const auto sourceFormat = AVAudioFormat::standard(sourceRate, 1);
    const auto destinationFormat = AVAudioFormat::standard(targetRate, 1);
    if (!sourceFormat || !destinationFormat) throw AudioConverterError::failedToCreateSourceFormat();
    auto converter = AVAudioConverter::make(*sourceFormat, *destinationFormat);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    converter->setSampleRateConverterAlgorithm(platform::AVSampleRateConverterAlgorithm::mastering);
    converter->setSampleRateConverterQuality(platform::AVAudioQuality::max);

    // The output capacity is one input chunk's frames taken to the target rate, plus 4096; beyond
    // the 32-bit range no buffer is made and the call fails.
    const std::uint64_t outputCapacity = std::uint64_t{framesForRatio(targetRate / sourceRate, inputCapacity)} + 4096;
    auto output = outputCapacity > 0xFFFFFFFFull
                      ? nullptr
                      : AVAudioPCMBuffer::make(*destinationFormat, static_cast<std::uint32_t>(outputCapacity));
    if (!output) throw AudioConverterError::failedToCreateBuffer();
    // Three chunks keep the filler busy while the converter works through one. The prefetcher's thread is
    // joined when it goes, before this returns: the filler's state is the caller's again afterwards.
    std::unique_ptr<AVAudioPCMBuffer> input;
    std::unique_ptr<ChunkPrefetcher> ahead;
    if (fillAhead) {
        try {
            ahead = std::make_unique<ChunkPrefetcher>(fill, *sourceFormat, inputCapacity, 3);
        } catch (const std::system_error&) {
            // No thread to be had (a process at its limit): the filler runs on this thread, as it can.
        }
    }
    if (!ahead) {
        input = AVAudioPCMBuffer::make(*sourceFormat, inputCapacity);
        if (!input) throw AudioConverterError::failedToCreateBuffer();
    }

    // The converter asks for input on this thread, inside convert(), so these need no lock.
    bool finished = false;
    std::exception_ptr storedError;
    // The feed sets end of stream first, so every early return signals that no data is left; only
    // a delivered chunk switches the status to haveData.
    const platform::AVAudioConverterInputBlock feed = [&](std::uint32_t, AVAudioConverterInputStatus& status) {
        status = AVAudioConverterInputStatus::endOfStream;
        // Once finished, any further request from the converter gets end of stream again.
        if (finished) return static_cast<const AVAudioPCMBuffer*>(nullptr);
        if (ahead) {
            const AVAudioPCMBuffer* chunk = nullptr;
            try {
                // An exception from the prefetcher is stored, not thrown through the converter,
                // and the feed ends; the loop rethrows it once convert returns.
                chunk = ahead->next();
            } catch (...) {
                storedError = std::current_exception();
            }
            if (!chunk) {
                finished = true;
                return chunk;
            }
            status = AVAudioConverterInputStatus::haveData;
            return chunk;
        }
        std::uint32_t frames = 0;
        try {
            // The filler writes straight into channel 0 of the one input buffer, up to that
            // buffer's capacity.
            frames = fill(input->floatChannelData()[0], input->frameCapacity());
        } catch (...) {
            storedError = std::current_exception();
        }
        if (storedError || frames == 0) {
            finished = true;
            return static_cast<const AVAudioPCMBuffer*>(nullptr);
        }
        input->setFrameLength(frames);
        status = AVAudioConverterInputStatus::haveData;
        return static_cast<const AVAudioPCMBuffer*>(input.get());
    };

    for (;;) {
        output->setFrameLength(0);
        std::optional<platform::DomainError> error;
        const auto status = converter->convert(*output, error, feed);
        // A stored filler error goes before the converter's status, so the caller sees the
        // reader's exception.
        if (storedError) std::rethrow_exception(storedError);
        if (status == AVAudioConverterOutputStatus::error) throw AudioConverterError::conversionFailed(error);
        appendFirstChannel(*output, result);
        if (status == AVAudioConverterOutputStatus::endOfStream) break;
    }
    if (debug_) {
        // The ratio divides by the expected input frames, at least 1, not by the frames actually
        // read.
        const double ratio = static_cast<double>(result.size()) /
                             static_cast<double>(std::max<std::int64_t>(expectedInputFrames, 1));
        logger_.debug("Audio resample: " + std::to_string(expectedInputFrames) + " samples \u2192 " +
                      std::to_string(result.size()) + " samples, ratio: " + shortestDecimal(ratio));
    }
    return result;
}

std::vector<float> AudioConverter::extractMonoFloat32(const AVAudioPCMBuffer& buffer, MonoMixer& mixer) const {
    // An empty buffer gives an empty result without touching the mixer.
    if (buffer.frameLength() == 0) return {};
    const AVAudioFormat& format = buffer.format();
    // Mono, non-interleaved float32 is already the wanted layout and is copied out.
    if (format.channelCount() == 1 && format.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32 &&
        !format.isInterleaved()) {
        return extractFloatArray(buffer);
    }
    // The converter's default channel mapping folds the channels into one (their average).
    if (!mixer.converter || mixer.converter->inputFormat() != format ||
        mixer.output->frameCapacity() < buffer.frameCapacity()) {
        // The mixer's converter and output are rebuilt only when missing, when the input format
        // changes, or when the input can hold more frames than the output; otherwise they are
        // reused from chunk to chunk.
        const auto monoFormat = AVAudioFormat::standard(format.sampleRate(), 1);
        if (!monoFormat) throw AudioConverterError::failedToCreateSourceFormat();
        mixer.converter = AVAudioConverter::make(format, *monoFormat);
        if (!mixer.converter) throw AudioConverterError::failedToCreateConverter();
        // The mono output keeps the input's sample rate and frame capacity; only the channel count
        // changes.
        mixer.output = AVAudioPCMBuffer::make(*monoFormat, buffer.frameCapacity());
        if (!mixer.output) throw AudioConverterError::failedToCreateBuffer();
    }
    // The reset clears the converter's state from the previous chunk, so each call converts this
    // buffer alone.
    mixer.converter->reset();
    bool handedOver = false;
    std::optional<platform::DomainError> error;
    const auto status =
        mixer.converter->convert(*mixer.output, error, [&](std::uint32_t, AVAudioConverterInputStatus& inputStatus) {
            if (handedOver) {
                inputStatus = AVAudioConverterInputStatus::endOfStream;
                return static_cast<const AVAudioPCMBuffer*>(nullptr);
            }
            handedOver = true;
            inputStatus = AVAudioConverterInputStatus::haveData;
            return &buffer;
        });
    if (status == AVAudioConverterOutputStatus::error) throw AudioConverterError::conversionFailed(error);
    return extractFloatArray(*mixer.output);
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& url) const {
    platform::AVAudioFile file(url);
    // With no limit, the whole file is converted.
    return convertFile(file, std::nullopt);
}

AudioConverter::FileHead AudioConverter::resampleAudioFileHead(const std::filesystem::path& url, double seconds) const {
    platform::AVAudioFile file(url);
    const double rate = file.processingFormat().sampleRate();
    const double targetRate = targetFormat_.sampleRate();
    // The target samples kept: 2.5 seconds at 16000 Hz keeps at most 40000, and a negative
    // duration keeps none.
    const double wanted = std::floor(std::max(seconds, 0.0) * targetRate);
    // A tenth of a second of input past the cut, so that the rate converter's filter sees what follows the
    // last sample kept, as it does in a conversion of the whole file.
    const double limit = std::ceil((std::max(seconds, 0.0) + 0.1) * rate);
    // The limit is capped below the 64-bit range before the cast.
    const auto inputLimit = static_cast<std::int64_t>(std::min(limit, 9.0e18));
    FileHead head;
    head.samples = convertFile(file, inputLimit);
    // Output past the wanted count, which comes from the look-ahead input, is cut off.
    if (static_cast<double>(head.samples.size()) > wanted) head.samples.resize(static_cast<std::size_t>(wanted));
    // The file's length: where reading ended, or past the limit its declared or estimated length; when it
    // has none, the rest is read (not converted) to count it.
    std::int64_t frames = file.framePosition();
    // Reading stopped at the limit, so the read position can fall short of the file's length.
    if (frames >= inputLimit) {
        if (file.length() > 0) {
            // The declared or estimated length is taken, never less than what was read.
            frames = std::max(frames, file.length());
        } else {
            auto rest = AVAudioPCMBuffer::make(file.processingFormat(), 65536);
            if (!rest) throw AudioConverterError::failedToCreateBuffer();
            do {
                // Reads go on until one returns no frames.
                file.read(*rest);
            } while (rest->frameLength() > 0);
            frames = file.framePosition();
        }
    }
    // The file's length in seconds at its own processing rate.
    head.fileSeconds = static_cast<double>(frames) / rate;
    return head;
}

std::vector<float> AudioConverter::convertFile(platform::AVAudioFile& file, std::optional<std::int64_t> inputLimit) const {
    const AVAudioFormat& format = file.processingFormat();
    const double rate = format.sampleRate();
    // Each read chunk holds about one second at the file's rate, and at least 4096 frames: 44100
    // Hz reads 44100 frames, 8000 Hz reads 8000.
    const auto chunk = static_cast<std::uint32_t>(std::max(4096.0, std::min(std::floor(rate), 4294967295.0)));
    auto readBuffer = AVAudioPCMBuffer::make(format, chunk);
    if (!readBuffer) throw AudioConverterError::failedToCreateBuffer();

    // A declared length is read exactly (beyond it lies only codec padding); an estimated length (the
    // packets' timestamps, as Matroska and WebM give) may fall short of the audio, and a length of 0 is
    // unknown, so those files are read to their end. The result is sized from the length, with a little
    // room when that is an estimate, so that a close estimate costs no reallocation. A limit stops the
    // reading there whatever the file holds beyond it.
    std::int64_t length = file.length();
    bool bounded = !file.lengthIsEstimate() && length > 0;
    // An estimate gets 1/64 of extra room: an estimate of 64000 frames reserves for 65000.
    std::int64_t expected = bounded ? length : length + length / 64;
    // A limit applies when the length is unknown or estimated, or when it is shorter than a
    // declared length; reading is then bounded by the limit.
    if (inputLimit && (!bounded || *inputLimit < length)) {
        length = *inputLimit;
        bounded = true;
        // The reservation never exceeds the limit.
        expected = std::min(expected, length);
    }
    MonoMixer mixer;
    // A read error anywhere in what is read fails the whole conversion: the reader's error passes through
    // rather than a shortened result being reported as success.
    const ChunkFiller fill = [&](float* destination, std::uint32_t capacity) -> std::uint32_t {
        std::uint32_t frames = std::min(chunk, capacity);
        if (bounded) {
            // Bounded reads stop exactly at `length`, the last request being shrunk to the frames
            // left.
            const std::int64_t left = length - file.framePosition();
            if (left <= 0) return 0;
            frames = static_cast<std::uint32_t>(std::min<std::int64_t>(left, frames));
        }
        file.read(*readBuffer, frames);
        const std::uint32_t read = readBuffer->frameLength();
        // A read of zero frames ends the input, as does reaching the bound.
        if (read == 0) return 0;
        const AVAudioFormat& readFormat = readBuffer->format();
        const float* const* channels = readBuffer->floatChannelData();
        // A buffer without float channel data, or an interleaved one, goes through the mixer's
        // converter to become mono.
        if (!channels || readFormat.isInterleaved()) {
            const auto mono = extractMonoFloat32(*readBuffer, mixer);
            std::copy(mono.begin(), mono.end(), destination);
            return static_cast<std::uint32_t>(mono.size());
        }
        // The platform converter's down-mix (the channels' average), without a converter in between.
        const std::uint32_t count = readFormat.channelCount();
        if (count == 1) {
            std::copy_n(channels[0], read, destination);
        } else {
            platform::dsp::averageChannels(channels, count, destination, read);
        }
        return read;
    };
    // The reading runs a few chunks ahead on a thread of its own: decoding is most of a conversion's
    // time, and the rate converter's share overlaps it. `file`, `readBuffer` and `mixer` are the filler's
    // alone until resampleChunks returns.
    return resampleChunks(rate, targetFormat_.sampleRate(), expected, chunk, fill, true);
}

}  // namespace murmel
