/*
 * Carries progress fractions from the reporting side to one listener through a mutex-guarded queue
 * that each session has of its own. startSession creates that queue state, keeps one handle to it
 * for reporting and one stored Stream to hand out, and queues 0.0. report and finishSession push
 * values into it, and finishSession or failSession mark it finished and drop both handles. A
 * listener that still holds its Stream copy keeps the state alive and can drain values queued
 * before the end. Emitter methods take the emitter's mutex before a stream's mutex, and Stream
 * methods take only the stream's mutex.
 */
#include "Murmel/ASR/ProgressEmitter.hpp"

namespace murmel {

// The caller must hold the state's mutex through `lock`. Queued values come out first. The stored
// failure is never cleared, so every call after a failed end rethrows it again. An empty queue
// that is unfinished, or that ended normally, gives nothing.
std::optional<double> ProgressEmitter::Stream::take(std::unique_lock<std::mutex>&) {
    if (!state_->values.empty()) {
        const double value = state_->values.front();
        state_->values.pop_front();
        return value;
    }
    if (state_->finished && state_->failure) std::rethrow_exception(state_->failure);
    return std::nullopt;
}

std::optional<double> ProgressEmitter::Stream::next() {
    std::unique_lock lock(state_->mutex);
    // The predicate guards against spurious wakeups; an ended stream with an empty queue wakes for
    // good.
    state_->changed.wait(lock, [&] { return !state_->values.empty() || state_->finished; });
    return take(lock);
}

std::optional<double> ProgressEmitter::Stream::tryNext() {
    std::unique_lock lock(state_->mutex);
    return take(lock);
}

void ProgressEmitter::send(Stream::State& state, double value) {
    {
        std::lock_guard lock(state.mutex);
        // Once the stream has ended, values still sent are dropped, so a late report cannot follow
        // the final 1.0.
        if (state.finished) return;
        state.values.push_back(value);
    }
    // Notifying after the guard is released lets the woken reader take the mutex at once.
    state.changed.notify_all();
}

void ProgressEmitter::end(Stream::State& state, std::exception_ptr failure) {
    {
        std::lock_guard lock(state.mutex);
        // Only the first end counts: a later end keeps the first outcome and its failure.
        if (state.finished) return;
        state.finished = true;
        state.failure = std::move(failure);
    }
    state.changed.notify_all();
}

ProgressEmitter::Stream ProgressEmitter::startSession() {
    std::lock_guard lock(mutex_);
    // A second start while a session is stored returns the same stream and queues no second 0.0.
    if (streamStorage_) return *streamStorage_;
    auto state = std::make_shared<Stream::State>();
    continuation_ = state;
    streamStorage_ = Stream(state);
    isActive_ = true;
    send(*state, 0.0);
    return *streamStorage_;
}

ProgressEmitter::Stream ProgressEmitter::ensureSession() {
    // startSession already returns a stored stream unchanged.
    return startSession();
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    // Without an open session, reports are ignored rather than starting one.
    if (!isActive_ || !continuation_) return;
    // Values at or below 0 (and NaN) become 0, values above 1 become 1.
    const double clamped = progress > 1.0 ? 1.0 : (progress > 0.0 ? progress : 0.0);
    send(*continuation_, clamped);
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    // Finishing twice, or after failSession, does nothing, because isActive_ is already false.
    if (!isActive_) return;
    if (continuation_) {
        send(*continuation_, 1.0);
        end(*continuation_, nullptr);
    }
    continuation_.reset();
    streamStorage_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    // Unlike finishSession, this runs with or without an open session and queues no 1.0 first.
    if (continuation_) end(*continuation_, std::move(error));
    continuation_.reset();
    streamStorage_.reset();
    isActive_ = false;
}

bool ProgressEmitter::isActive() const {
    std::lock_guard lock(mutex_);
    return isActive_;
}

}  // namespace murmel
