#pragma once
// What the application controller needs of the microphone recorder: one dictation at a time, 16 kHz mono
// 32-bit float samples. The recorder implements it; tests drive the controller with a fake.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillo {

class AudioRecording {
public:
    virtual ~AudioRecording() = default;

    // The UID of the input device to record from; nothing means the system's default input. Set before start().
    virtual std::optional<std::string> inputDeviceUID() const = 0;
    virtual void setInputDeviceUID(std::optional<std::string> uid) = 0;
    // Receives the level (0 to 1) of every converted buffer, on the audio thread; set once, before any start().
    virtual void setOnLevel(std::function<void(float)> onLevel) = 0;
    // True between a successful start() and the next stop().
    virtual bool isRecording() const = 0;

    // Begins a recording; does nothing when already recording. Throws the recorder's or the platform's
    // error (for example "Microphone unavailable") and stays idle.
    virtual void start() = 0;
    // Ends the recording and hands over all of its samples; empty when not recording.
    virtual std::vector<float> stop() = 0;
    // A copy of the last `lastSeconds` (≥ 0) × 16000 samples collected so far, all of them when absent or
    // longer than the recording; the recording goes on.
    virtual std::vector<float> currentSamples(std::optional<double> lastSeconds) const = 0;
    // How many samples the current recording has collected so far (0 when idle); copies nothing. The live
    // preview uses it to skip an attempt when no new audio arrived.
    virtual std::size_t collectedSampleCount() const = 0;
};

}  // namespace quillo
