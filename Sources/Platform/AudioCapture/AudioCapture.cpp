/*
 * Holds one process-wide backend in a function-local static guarded by its own mutex, and creates
 * the PulseAudio backend on the first read after none, or null, has been set.
 */
#include "Platform/AudioCapture/AudioCapture.hpp"

#include "Platform/AudioCapture/PulseAudioCaptureBackend.hpp"

#include <mutex>

namespace platform {
namespace {

std::mutex& slotMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<AudioCaptureBackend>& slot() {
    static std::shared_ptr<AudioCaptureBackend> backend;
    return backend;
}

}  // namespace

std::shared_ptr<AudioCaptureBackend> AudioCapture::backend() {
    std::lock_guard lock(slotMutex());
    if (!slot()) slot() = std::make_shared<PulseAudioCaptureBackend>();
    return slot();
}

void AudioCapture::setBackend(std::shared_ptr<AudioCaptureBackend> backend) {
    std::lock_guard lock(slotMutex());
    slot() = std::move(backend);
}

}  // namespace platform
