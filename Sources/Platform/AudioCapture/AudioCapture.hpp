#pragma once
// The process-wide capture backend: the sound server unless tests put a synthetic one in its place.
#include "Platform/AudioCapture/AudioCaptureBackend.hpp"

#include <memory>

namespace platform {

class AudioCapture {
public:
    // The backend in force; the PulseAudio client (which also serves PipeWire desktops) by default.
    static std::shared_ptr<AudioCaptureBackend> backend();
    // Replaces the process-wide backend; null restores the default.
    static void setBackend(std::shared_ptr<AudioCaptureBackend> backend);
};

}  // namespace platform
