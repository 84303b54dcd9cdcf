#pragma once
// A capture backend without a sound server, for tests: configurable devices, and buffers of a tone or of
// silence handed to the running sessions only when the test pumps them, on the test's own thread.
#include "Platform/AudioCapture/AudioCaptureBackend.hpp"
#include "Platform/AudioCapture/AudioCaptureError.hpp"

#include <mutex>

namespace platform {

class SyntheticAudioCaptureBackend final : public AudioCaptureBackend {
public:
    struct Device {
        AudioCaptureDevice info;
        AudioCaptureFormat format;  // what format() reports and start() captures in
    };

    enum class Signal { tone, silence };

    // One default device: id 1, uid "synthetic-microphone", name "Synthetic Microphone", 48 kHz stereo.
    SyntheticAudioCaptureBackend();
    ~SyntheticAudioCaptureBackend() override;

    // Replaces the devices; `defaultDevice` is the id defaultInputDevice() reports (0: none).
    void setDevices(std::vector<Device> devices, std::uint32_t defaultDevice);
    // A sine of `frequency` Hz and peak `amplitude` on every channel, or zeros. Default: 440 Hz at 0.5.
    void setSignal(Signal signal, double frequency = 440, float amplitude = 0.5f);
    // Makes the next start() throw `error` instead of capturing.
    void failNextStart(AudioCaptureError error);

    // Hands `count` buffers to every running session, in order, on the caller's thread; returns the
    // number of sessions served.
    std::size_t pump(std::size_t count = 1);
    // The device id (resolved: never 0) of every successful start, in order.
    std::vector<std::uint32_t> startedDevices() const;
    std::size_t runningSessions() const;

    std::vector<AudioCaptureDevice> devices() override;
    std::uint32_t defaultInputDevice() override;
    AudioCaptureFormat format(std::uint32_t id) override;
    std::unique_ptr<AudioCaptureSession> start(std::uint32_t id, std::uint32_t bufferFrames, TapCallback tap) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform
