/*
 * Wraps one capture backend together with a chosen device, a buffer size and a tap that can be
 * replaced. start() asks the backend for a session whose callback locks a shared TapSlot and
 * forwards each buffer to whatever tap is installed at that moment. installTap and removeTap
 * therefore work whether or not capture is running.
 */
#include "Platform/AudioCapture/AudioInputEngine.hpp"

#include "Platform/AudioCapture/AudioCapture.hpp"

namespace platform {

// The tap as the capture thread sees it: replaced and removed under its lock, so that a removal waits for
// a buffer in delivery and nothing is delivered afterwards.
struct AudioInputEngine::TapSlot {
    std::mutex mutex;
    AudioCaptureBackend::TapCallback tap;
};

AudioInputEngine::AudioInputEngine(std::shared_ptr<AudioCaptureBackend> backend)
    : backend_(std::move(backend)), tap_(std::make_shared<TapSlot>()) {}

AudioInputEngine::~AudioInputEngine() { stop(); }

AudioCaptureBackend& AudioInputEngine::backend() const {
    // Once resolved, the backend is kept, so a later AudioCapture::setBackend does not reach this
    // engine.
    if (!backend_) backend_ = AudioCapture::backend();
    return *backend_;
}

void AudioInputEngine::setCurrentDevice(std::uint32_t id) { device_ = id; }

std::uint32_t AudioInputEngine::currentDevice() const { return device_; }

std::uint32_t AudioInputEngine::defaultInputDevice() const { return backend().defaultInputDevice(); }

AudioCaptureFormat AudioInputEngine::inputFormat() const { return backend().format(device_); }

void AudioInputEngine::installTap(std::uint32_t bufferFrames, AudioCaptureBackend::TapCallback tap) {
    std::lock_guard lock(tap_->mutex);
    // The frame count reaches the backend only at the next start(). A running session keeps the
    // size it was started with.
    bufferFrames_ = bufferFrames;
    tap_->tap = std::move(tap);
}

void AudioInputEngine::removeTap() {
    std::lock_guard lock(tap_->mutex);
    tap_->tap = nullptr;
}

void AudioInputEngine::start() {
    if (session_) return;
    // The callback captures a copy of the shared_ptr rather than `this`, so the slot it locks
    // lives as long as the callback does.
    std::shared_ptr<TapSlot> slot = tap_;
    session_ = backend().start(device_, bufferFrames_, [slot](const AudioCaptureBuffer& buffer) {
        std::lock_guard lock(slot->mutex);
        if (slot->tap) slot->tap(buffer);
    });
}

void AudioInputEngine::stop() {
    if (!session_) return;
    session_->stop();
    session_.reset();
}

bool AudioInputEngine::isRunning() const { return session_ != nullptr; }

}  // namespace platform
