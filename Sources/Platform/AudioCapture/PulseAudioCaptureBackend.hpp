#pragma once
// Capture through the PulseAudio client library, which serves PulseAudio and PipeWire desktops alike.
// Devices are the server's sources (monitors of outputs left out): uid is the source name, name its
// description, id the source index plus one.
#include "Platform/AudioCapture/AudioCaptureBackend.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class PulseAudioCaptureBackend final : public AudioCaptureBackend {
public:
    // `server`: the server to reach ("unix:/run/user/1000/pulse/native", "tcp:host"); none lets the client
    // library find the user's own. `timeout`: the longest a query or the set-up of a stream may take.
    // Queries (devices, defaultInputDevice, format, and the look-up before a capture starts) share one
    // connection to the server, made by the first and kept; one the server dropped is made again.
    explicit PulseAudioCaptureBackend(std::optional<std::string> server = std::nullopt,
                                      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    ~PulseAudioCaptureBackend() override;

    std::vector<AudioCaptureDevice> devices() override;
    std::uint32_t defaultInputDevice() override;
    AudioCaptureFormat format(std::uint32_t id) override;
    // The tap runs on the client library's loop thread; stopping the session from inside the tap is not allowed.
    std::unique_ptr<AudioCaptureSession> start(std::uint32_t id, std::uint32_t bufferFrames, TapCallback tap) override;

private:
    struct Queries;
    // Runs `ask` on the shared connection (a new one when the kept one turns out dropped).
    template <typename Ask>
    auto query(Ask ask);

    std::optional<std::string> server_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<Queries> queries_;
};

}  // namespace platform
