#pragma once
// The source of live microphone audio: the capture devices of the machine, the default input, and capture
// streams that hand every buffer to a tap callback in the device's own format.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// One device that can record, as the sound server reports it.
struct AudioCaptureDevice {
    std::uint32_t id = 0;             // the server's index of the device plus one; 0 never names a device
    std::optional<std::string> uid;   // persistent identifier (the server's device name); none if unreadable
    std::optional<std::string> name;  // human-readable name; none if unreadable
    std::uint32_t inputChannels = 0;  // recording channels; 0 for a device that cannot record
};

struct AudioCaptureFormat {
    double sampleRate = 0;          // frames per second; 0 when unknown
    std::uint32_t channelCount = 0;  // 0 when unknown

    bool isUsable() const { return sampleRate > 0 && channelCount > 0; }
    friend bool operator==(const AudioCaptureFormat&, const AudioCaptureFormat&) = default;
};

// One buffer of captured 32-bit float audio, valid only during the tap call.
struct AudioCaptureBuffer {
    AudioCaptureFormat format;
    std::uint32_t frameLength = 0;
    std::span<const float> interleaved;            // frameLength × channelCount samples, frame after frame
    std::vector<std::span<const float>> channels;  // one span of frameLength samples per channel
};

// A running capture stream; it stops when stopped or destroyed.
class AudioCaptureSession {
public:
    virtual ~AudioCaptureSession() = default;
    // Stops delivering buffers; once it returns the tap is not called again. Safe to call twice.
    virtual void stop() = 0;
};

class AudioCaptureBackend {
public:
    // Called on the capture thread for every buffer, which it must not keep.
    using TapCallback = std::function<void(const AudioCaptureBuffer&)>;

    virtual ~AudioCaptureBackend() = default;

    // The devices that can record, in the server's order, monitors of outputs left out. Empty when no
    // sound server answers. Never throws.
    virtual std::vector<AudioCaptureDevice> devices() = 0;
    // The id of the system's default input device; 0 when there is none or it cannot be read. Never throws.
    virtual std::uint32_t defaultInputDevice() = 0;
    // The native format of device `id` (0: the default input); unusable (zeros) when unknown. Never throws.
    virtual AudioCaptureFormat format(std::uint32_t id) = 0;
    // Starts capturing from device `id` (0: the default input) in its native format, handing buffers of
    // `bufferFrames` frames (> 0) to `tap` on the capture thread. Throws AudioCaptureError.
    virtual std::unique_ptr<AudioCaptureSession> start(std::uint32_t id, std::uint32_t bufferFrames,
                                                       TapCallback tap) = 0;
};

}  // namespace platform
