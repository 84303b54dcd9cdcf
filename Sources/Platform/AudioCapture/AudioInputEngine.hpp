#pragma once
// The microphone side of an audio engine: a current input device, its format, one tap that receives every
// captured buffer, and start and stop. The recorder keeps one for the life of the application.
#include "Platform/AudioCapture/AudioCaptureBackend.hpp"

#include <memory>
#include <mutex>

namespace platform {

class AudioInputEngine {
public:
    // `backend`: where audio comes from; null means AudioCapture::backend() as it is at first use.
    explicit AudioInputEngine(std::shared_ptr<AudioCaptureBackend> backend = nullptr);
    ~AudioInputEngine();
    AudioInputEngine(const AudioInputEngine&) = delete;
    AudioInputEngine& operator=(const AudioInputEngine&) = delete;

    // The device to record from, by its id; 0 (the initial value) means the system's default input.
    // Takes effect at the next start().
    void setCurrentDevice(std::uint32_t id);
    std::uint32_t currentDevice() const;
    // The system's default input device id; 0 when there is none.
    std::uint32_t defaultInputDevice() const;
    // The format of the current device as it would be captured; unusable (zeros) when unknown.
    AudioCaptureFormat inputFormat() const;

    // Installs the one tap (replacing any other): buffers of `bufferFrames` frames in the device's format.
    // The tap is called on the capture thread.
    void installTap(std::uint32_t bufferFrames, AudioCaptureBackend::TapCallback tap);
    // Removes the tap; once this returns it is not called again. Capture, if running, goes on unheard.
    void removeTap();

    // Starts capturing from the current device; does nothing when running. Throws AudioCaptureError (the
    // engine then stays stopped).
    void start();
    // Stops capturing; once this returns no tap is called. Does nothing when stopped.
    void stop();
    bool isRunning() const;

private:
    struct TapSlot;
    AudioCaptureBackend& backend() const;

    mutable std::shared_ptr<AudioCaptureBackend> backend_;  // resolved on first use when not given
    std::shared_ptr<TapSlot> tap_;
    std::unique_ptr<AudioCaptureSession> session_;
    std::uint32_t device_ = 0;
    std::uint32_t bufferFrames_ = 4096;
};

}  // namespace platform
