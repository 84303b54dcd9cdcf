/*
 * Fakes audio capture for tests around one shared State guarded by a single mutex. State holds the
 * devices, the signal settings, a pending start failure, the log of started device ids and the
 * list of live sessions. start() resolves a device and registers a SyntheticSession in State, and
 * the session removes itself on stop() or destruction. pump() copies the session list and signal
 * settings under the mutex, then calls deliver() on each session without holding it, so the state
 * mutex is not held while a tap runs.
 */
#include "Platform/AudioCapture/SyntheticAudioCaptureBackend.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

class SyntheticSession;

struct SyntheticAudioCaptureBackend::State {
    mutable std::mutex mutex;
    std::vector<Device> devices;
    std::uint32_t defaultDevice = 0;
    Signal signal = Signal::tone;
    double frequency = 440;
    float amplitude = 0.5f;
    std::optional<AudioCaptureError> nextStartFailure;
    std::vector<std::uint32_t> started;
    std::vector<SyntheticSession*> sessions;

    // The caller holds the mutex. Id 0 means the default device; the `id != 0` test makes a
    // default of 0 match nothing, even a device whose id is 0.
    const Device* findLocked(std::uint32_t id) const {
        if (id == 0) id = defaultDevice;
        for (const Device& d : devices) {
            if (d.info.id == id && id != 0) return &d;
        }
        return nullptr;
    }
};

class SyntheticSession final : public AudioCaptureSession {
public:
    // Buffers are sized once: for 256 frames of stereo, interleaved_ holds 512 floats and planar_
    // holds two runs of 256.
    SyntheticSession(std::shared_ptr<SyntheticAudioCaptureBackend::State> state, AudioCaptureFormat format,
                     std::uint32_t bufferFrames, AudioCaptureBackend::TapCallback tap)
        : state_(std::move(state)),
          format_(format),
          bufferFrames_(bufferFrames),
          tap_(std::move(tap)),
          interleaved_(static_cast<std::size_t>(bufferFrames) * format.channelCount),
          planar_(format.channelCount, std::vector<float>(bufferFrames)) {}

    ~SyntheticSession() override { stop(); }

    // The session leaves the backend's list first, so a later pump() no longer sees it. A second
    // call finds nothing to erase and only sets the flag again.
    void stop() override {
        {
            std::lock_guard lock(state_->mutex);
            std::erase(state_->sessions, this);
        }
        std::lock_guard delivering(deliverMutex_);  // a buffer being delivered finishes first
        stopped_ = true;
    }

    // frame_ keeps counting across buffers, so the sine picks up where the previous buffer ended.
    // t = frame_ / sampleRate, so frame 48000 at 48 kHz is t = 1 s. Every channel gets the same
    // value.
    void deliver(SyntheticAudioCaptureBackend::Signal signal, double frequency, float amplitude) {
        std::lock_guard lock(deliverMutex_);
        // Once stopped, deliveries are dropped without calling the tap.
        if (stopped_) return;
        const std::size_t channels = format_.channelCount;
        AudioCaptureBuffer buffer{format_, bufferFrames_, interleaved_, {}};
        for (std::uint32_t f = 0; f < bufferFrames_; ++f, ++frame_) {
            const double t = static_cast<double>(frame_) / format_.sampleRate;
            const float value = signal == SyntheticAudioCaptureBackend::Signal::tone
                                    ? amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * t))
                                    : 0.0f;
            for (std::size_t c = 0; c < channels; ++c) {
                interleaved_[f * channels + c] = value;
                planar_[c][f] = value;
            }
        }
        // The channel entries are built from planar_ only after every frame has been written.
        for (const auto& channel : planar_) buffer.channels.emplace_back(channel);
        tap_(buffer);
    }

private:
    std::shared_ptr<SyntheticAudioCaptureBackend::State> state_;
    AudioCaptureFormat format_;
    std::uint32_t bufferFrames_;
    AudioCaptureBackend::TapCallback tap_;
    std::vector<float> interleaved_;
    std::vector<std::vector<float>> planar_;
    std::uint64_t frame_ = 0;
    std::mutex deliverMutex_;
    bool stopped_ = false;
};

// The default device is id 1, with 48 kHz stereo.
SyntheticAudioCaptureBackend::SyntheticAudioCaptureBackend() : state_(std::make_shared<State>()) {
    state_->devices = {{{1, "synthetic-microphone", "Synthetic Microphone", 2}, {48000, 2}}};
    state_->defaultDevice = 1;
}

SyntheticAudioCaptureBackend::~SyntheticAudioCaptureBackend() = default;

// Running sessions keep the format they copied at start; only later lookups and starts see the new
// devices.
void SyntheticAudioCaptureBackend::setDevices(std::vector<Device> devices, std::uint32_t defaultDevice) {
    std::lock_guard lock(state_->mutex);
    state_->devices = std::move(devices);
    state_->defaultDevice = defaultDevice;
}

// Takes effect at the next pump(), which reads the settings once per call.
void SyntheticAudioCaptureBackend::setSignal(Signal signal, double frequency, float amplitude) {
    std::lock_guard lock(state_->mutex);
    state_->signal = signal;
    state_->frequency = frequency;
    state_->amplitude = amplitude;
}

// Only one failure can be pending; a second call replaces the first.
void SyntheticAudioCaptureBackend::failNextStart(AudioCaptureError error) {
    std::lock_guard lock(state_->mutex);
    state_->nextStartFailure = std::move(error);
}

// In each of `count` rounds, every session in the snapshot gets one buffer, in list order. The
// return value is the number of sessions, not sessions × count.
std::size_t SyntheticAudioCaptureBackend::pump(std::size_t count) {
    std::vector<SyntheticSession*> sessions;
    Signal signal;
    double frequency;
    float amplitude;
    {
        std::lock_guard lock(state_->mutex);
        sessions = state_->sessions;
        signal = state_->signal;
        frequency = state_->frequency;
        amplitude = state_->amplitude;
    }
    // Sessions are owned by the test, which does not stop them while it pumps.
    for (std::size_t i = 0; i < count; ++i) {
        for (SyntheticSession* session : sessions) session->deliver(signal, frequency, amplitude);
    }
    return sessions.size();
}

std::vector<std::uint32_t> SyntheticAudioCaptureBackend::startedDevices() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

// Counts the sessions that were started and not yet stopped or destroyed.
std::size_t SyntheticAudioCaptureBackend::runningSessions() const {
    std::lock_guard lock(state_->mutex);
    return state_->sessions.size();
}

std::vector<AudioCaptureDevice> SyntheticAudioCaptureBackend::devices() {
    std::lock_guard lock(state_->mutex);
    std::vector<AudioCaptureDevice> out;
    for (const Device& d : state_->devices) out.push_back(d.info);
    return out;
}

std::uint32_t SyntheticAudioCaptureBackend::defaultInputDevice() {
    std::lock_guard lock(state_->mutex);
    return state_->defaultDevice;
}

// An unknown id, or 0 with no default device, gives a default-constructed format.
AudioCaptureFormat SyntheticAudioCaptureBackend::format(std::uint32_t id) {
    std::lock_guard lock(state_->mutex);
    const Device* device = state_->findLocked(id);
    return device ? device->format : AudioCaptureFormat{};
}

// The checks run in order. A pending failure is consumed first, even when the device would be
// missing; then the device is looked up; then the format and bufferFrames are checked.
std::unique_ptr<AudioCaptureSession> SyntheticAudioCaptureBackend::start(std::uint32_t id, std::uint32_t bufferFrames,
                                                                         TapCallback tap) {
    std::lock_guard lock(state_->mutex);
    if (state_->nextStartFailure) {
        const AudioCaptureError error = *state_->nextStartFailure;
        state_->nextStartFailure.reset();
        throw error;
    }
    const Device* device = state_->findLocked(id);
    if (device == nullptr) {
        // The message depends on whether the default device was asked for or an explicit id.
        throw AudioCaptureError::deviceUnavailable(id == 0 ? "no default input" : "no input with id " + std::to_string(id));
    }
    if (!device->format.isUsable() || bufferFrames == 0) {
        throw AudioCaptureError::deviceUnavailable("the input reports no usable format");
    }
    auto session = std::make_unique<SyntheticSession>(state_, device->format, bufferFrames, std::move(tap));
    // The backend keeps only a raw pointer; the session's stop(), called from its destructor,
    // removes it.
    state_->sessions.push_back(session.get());
    // The resolved id is recorded, so a start with id 0 logs the default device's id.
    state_->started.push_back(device->info.id);
    return session;
}

}  // namespace platform
