#include "QuilloCore/AudioRecorder.hpp"

#include "Platform/AudioIO/AVAudioConverter.hpp"
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"
#include "QuilloCore/AudioDevices.hpp"
#include "QuilloCore/QuilloError.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sstream>

namespace quillo {

// The recorder's state that the capture thread reaches.
struct AudioRecorder::Core {
    mutable std::mutex lock;  // guards samples only
    std::vector<float> samples;
    // Written by start() only while no tap runs; used by the tap.
    std::unique_ptr<platform::AVAudioConverter> converter;
    std::unique_ptr<platform::AVAudioPCMBuffer> input;  // the tap buffer in the converter's input format
    const platform::AVAudioFormat targetFormat = platform::AVAudioFormat::standard(targetSampleRate, 1).value();
    std::atomic<std::shared_ptr<const LevelCallback>> onLevel;

    void convert(const platform::AudioCaptureBuffer& buffer);
    bool copyInput(const platform::AudioCaptureBuffer& buffer);
};

namespace {

// The platform's text for a capture format, also for one no converter can describe.
std::string describe(const platform::AudioCaptureFormat& format) {
    if (auto known = platform::AVAudioFormat::standard(format.sampleRate, format.channelCount)) {
        return known->description();
    }
    std::ostringstream text;
    text << format.channelCount << " ch, " << format.sampleRate << " Hz, Float32, deinterleaved";
    return text.str();
}

}  // namespace

AudioRecorder::AudioRecorder() : core_(std::make_shared<Core>()) {}

AudioRecorder::~AudioRecorder() = default;

AudioRecorder::LevelCallback AudioRecorder::onLevel() const {
    const auto callback = core_->onLevel.load();
    return callback ? *callback : LevelCallback{};
}

void AudioRecorder::setOnLevel(LevelCallback callback) {
    core_->onLevel.store(callback ? std::make_shared<const LevelCallback>(std::move(callback)) : nullptr);
}

std::uint32_t AudioRecorder::outputCapacity(double inputSampleRate, std::uint32_t inputFrames) {
    const double frames = std::floor(targetSampleRate / inputSampleRate * static_cast<double>(inputFrames));
    return static_cast<std::uint32_t>(frames) + 32;
}

float AudioRecorder::level(std::span<const float> samples) {
    if (samples.empty()) return 0;
    float sum = 0;
    for (const float sample : samples) sum += sample * sample;
    const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
    const float decibels = 20 * std::log10(std::max(rms, 0.000001f));
    return std::clamp((decibels + 50) / 50, 0.0f, 1.0f);
}

void AudioRecorder::selectInputDevice() {
    std::uint32_t id = 0;
    bool found = false;
    if (inputDeviceUID_) {
        for (const AudioInputDevice& device : AudioDevices::inputDevices()) {
            if (device.uid == *inputDeviceUID_) {
                id = device.id;
                found = true;
                break;
            }
        }
    }
    if (!found) id = engine_.defaultInputDevice();
    if (id == 0) return;  // no such device: the engine keeps its current input
    engine_.setCurrentDevice(id);
}

void AudioRecorder::start() {
    if (isRecording_) return;
    {
        std::lock_guard guard(core_->lock);
        core_->samples.clear();
    }
    selectInputDevice();

    const platform::AudioCaptureFormat format = engine_.inputFormat();
    if (!format.isUsable()) throw QuilloError::microphoneUnavailable();
    const auto inputFormat = platform::AVAudioFormat::standard(format.sampleRate, format.channelCount);
    auto converter = inputFormat ? platform::AVAudioConverter::make(*inputFormat, core_->targetFormat) : nullptr;
    if (!converter) throw QuilloError::audioFormat("нет конвертера " + describe(format) + " → 16 кГц");
    core_->converter = std::move(converter);
    core_->input.reset();

    engine_.removeTap();
    std::weak_ptr<Core> weak = core_;
    engine_.installTap(tapBufferFrames, [weak](const platform::AudioCaptureBuffer& buffer) {
        if (const auto core = weak.lock()) core->convert(buffer);
    });
    engine_.start();  // AudioCaptureError passes to the caller; the converter and tap stay for the next start
    isRecording_ = true;
}

std::vector<float> AudioRecorder::stop() {
    if (!isRecording_) return {};
    engine_.removeTap();
    engine_.stop();
    isRecording_ = false;
    std::vector<float> taken;
    std::lock_guard guard(core_->lock);
    taken.swap(core_->samples);
    return taken;
}

std::size_t AudioRecorder::collectedSampleCount() const {
    std::lock_guard guard(core_->lock);
    return core_->samples.size();
}

std::vector<float> AudioRecorder::currentSamples(std::optional<double> lastSeconds) const {
    std::lock_guard guard(core_->lock);
    const std::vector<float>& samples = core_->samples;
    if (!lastSeconds) return samples;
    if (!(*lastSeconds > 0)) return {};
    const double wanted = std::trunc(*lastSeconds * targetSampleRate);
    if (wanted >= static_cast<double>(samples.size())) return samples;
    return {samples.end() - static_cast<std::ptrdiff_t>(wanted), samples.end()};
}

// Copies the tap buffer into `input`, in the converter's input format; false when its format is not that one.
bool AudioRecorder::Core::copyInput(const platform::AudioCaptureBuffer& buffer) {
    const platform::AVAudioFormat& format = converter->inputFormat();
    if (buffer.format.sampleRate != format.sampleRate() || buffer.format.channelCount != format.channelCount() ||
        buffer.channels.size() != format.channelCount()) {
        return false;
    }
    if (!input || input->frameCapacity() < buffer.frameLength) {
        input = platform::AVAudioPCMBuffer::make(format, buffer.frameLength);
        if (!input) return false;
    }
    input->setFrameLength(buffer.frameLength);
    for (std::uint32_t c = 0; c < format.channelCount(); ++c) {
        if (buffer.channels[c].size() < buffer.frameLength) return false;
        std::copy_n(buffer.channels[c].data(), buffer.frameLength, input->floatChannelData()[c]);
    }
    return true;
}

// Runs on the capture thread for every tap buffer. A buffer that cannot be converted is dropped and the
// recording goes on.
void AudioRecorder::Core::convert(const platform::AudioCaptureBuffer& buffer) {
    if (!converter || buffer.frameLength == 0 || !copyInput(buffer)) return;
    auto output =
        platform::AVAudioPCMBuffer::make(targetFormat, outputCapacity(buffer.format.sampleRate, buffer.frameLength));
    if (!output) return;

    // The buffer is handed over once, then "no data for now": the stream never ends, so the resampler
    // carries its state into the next buffer.
    bool handedOver = false;
    std::optional<platform::DomainError> error;
    const auto status = converter->convert(
        *output, error, [&](std::uint32_t, platform::AVAudioConverterInputStatus& inputStatus) -> const platform::AVAudioPCMBuffer* {
            if (handedOver) {
                inputStatus = platform::AVAudioConverterInputStatus::noDataNow;
                return nullptr;
            }
            handedOver = true;
            inputStatus = platform::AVAudioConverterInputStatus::haveData;
            return input.get();
        });
    if (status == platform::AVAudioConverterOutputStatus::error) return;
    const float* const* channels = output->floatChannelData();
    if (!channels) return;
    const std::span<const float> converted(channels[0], output->frameLength());
    {
        std::lock_guard guard(lock);
        samples.insert(samples.end(), converted.begin(), converted.end());
    }
    const auto callback = onLevel.load();
    if (callback && *callback && !converted.empty()) (*callback)(level(converted));
}

}  // namespace quillo
