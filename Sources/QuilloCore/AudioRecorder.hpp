#pragma once
// Captures the microphone for one dictation at a time: every tap buffer of the input is converted to
// 16 kHz mono 32-bit float samples by one resampler that keeps its state across buffers, appended to one
// growing buffer under a lock, and measured for the overlay's level meter.
#include "Platform/AudioCapture/AudioInputEngine.hpp"
#include "QuilloCore/AudioRecording.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillo {

class AudioRecorder final : public AudioRecording {
public:
    // Receives the level (0 to 1) of each converted buffer, on the capture thread.
    using LevelCallback = std::function<void(float level)>;

    static constexpr double targetSampleRate = 16000;  // Hz, of every sample the recorder returns
    static constexpr std::uint32_t tapBufferFrames = 4096;

    // A recorder over the process-wide capture backend (platform::AudioCapture::backend() at first use).
    AudioRecorder();
    // Ends a running capture: the engine is released with the recorder.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Begins a recording from the chosen input device; does nothing while recording. Throws
    // QuilloError::microphoneUnavailable when the input has no usable format, QuilloError::audioFormat when
    // no converter can be made for it, and platform::AudioCaptureError when capture does not start; the
    // recorder then stays idle with an empty buffer.
    void start() override;
    // Ends the recording and hands over all its samples (16 kHz mono); empty when not recording.
    std::vector<float> stop() override;
    // A copy of the last `lastSeconds` seconds of samples collected so far (all when absent or longer than
    // the recording; none for a negative or NaN value). Does not end the recording.
    std::vector<float> currentSamples(std::optional<double> lastSeconds = std::nullopt) const override;
    // How many samples the current recording holds so far; copies nothing.
    std::size_t collectedSampleCount() const override;

    // True between a successful start() and the next stop(); may be read from any thread.
    bool isRecording() const override { return isRecording_.load(); }
    // The UID of the device to record from; none means the system default input. Read at each start().
    std::optional<std::string> inputDeviceUID() const override { return inputDeviceUID_; }
    void setInputDeviceUID(std::optional<std::string> uid) override { inputDeviceUID_ = std::move(uid); }
    // Called after every converted buffer on the capture thread; it must be safe there and move its work
    // to the main thread itself. Set it before starting.
    LevelCallback onLevel() const;
    void setOnLevel(LevelCallback callback) override;

    // Output frames made room for when converting `inputFrames` frames at `inputSampleRate` Hz:
    // the whole part of 16000 ÷ rate × frames, plus 32 spare frames.
    static std::uint32_t outputCapacity(double inputSampleRate, std::uint32_t inputFrames);
    // The meter's level of `samples`: (20·log10(max(rms, 0.000001)) + 50) ÷ 50 limited to 0…1, so −50 dBFS
    // and below give 0 and full scale gives 1. 0 for no samples.
    static float level(std::span<const float> samples);

private:
    struct Core;

    void selectInputDevice();

    std::shared_ptr<Core> core_;  // what the tap reaches, held by it weakly
    std::atomic<bool> isRecording_{false};
    std::optional<std::string> inputDeviceUID_;
    // Declared last so that it goes first: the capture stops before the rest of the recorder is released.
    platform::AudioInputEngine engine_;
};

}  // namespace quillo
