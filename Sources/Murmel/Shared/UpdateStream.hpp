#pragma once
// A stream of values from one producer to one consumer, buffered without bound: the producer never
// blocks or drops a value. It ends normally or with an error; the consumer reads the values queued
// before the end, then the end. When the consumer stops reading (cancel() or dropping its end) before
// the producer ended the stream, the stream's termination handler runs once on the consumer's thread.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace murmel {

template <class T>
class UpdateStream {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<T> values;
        bool ended = false;
        std::exception_ptr failure;
        std::function<void()> onConsumerTermination;
    };

public:
    // The producer's end; copies share the stream.
    class Continuation {
    public:
        // Queues a value; nothing after the end. Returns whether it was queued.
        bool yield(T value) const {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->ended) return false;
                state_->values.push_back(std::move(value));
            }
            // Woken after the lock is released, the consumer does not wake only to wait for it.
            state_->changed.notify_all();
            return true;
        }
        // Ends the stream normally; nothing when it has ended.
        void finish() const { end(nullptr); }
        // Ends the stream with `error` after the values already queued.
        void fail(std::exception_ptr error) const { end(std::move(error)); }
        bool isEnded() const {
            std::lock_guard lock(state_->mutex);
            return state_->ended;
        }
        bool operator==(const Continuation& other) const { return state_ == other.state_; }

    private:
        friend class UpdateStream;
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void end(std::exception_ptr error) const {
            std::lock_guard lock(state_->mutex);
            if (state_->ended) return;
            state_->ended = true;
            state_->failure = std::move(error);
            state_->onConsumerTermination = nullptr;
            state_->changed.notify_all();
        }
        std::shared_ptr<State> state_;
    };

    // A new stream and its producer end; `onConsumerTermination` runs when the consumer gives up first.
    static std::pair<UpdateStream, Continuation> make(std::function<void()> onConsumerTermination = {}) {
        auto state = std::make_shared<State>();
        state->onConsumerTermination = std::move(onConsumerTermination);
        return {UpdateStream(state), Continuation(state)};
    }

    UpdateStream(UpdateStream&& other) noexcept = default;
    UpdateStream& operator=(UpdateStream&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    UpdateStream(const UpdateStream&) = delete;
    UpdateStream& operator=(const UpdateStream&) = delete;
    ~UpdateStream() { cancel(); }

    // The next value, waiting until one is queued or the stream ends. Nothing after a normal end;
    // rethrows the stream's error after the values queued before it.
    std::optional<T> next() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return !state_->values.empty() || state_->ended; });
        return take();
    }
    // The same without waiting: nothing when no value is queued yet.
    std::optional<T> tryNext() {
        std::unique_lock lock(state_->mutex);
        if (state_->values.empty() && !state_->ended) return std::nullopt;
        return take();
    }
    // Every value until the end (rethrows the error after them).
    std::vector<T> collect() {
        std::vector<T> all;
        while (auto value = next()) all.push_back(std::move(*value));
        return all;
    }
    bool isEnded() const {
        std::lock_guard lock(state_->mutex);
        return state_->ended && state_->values.empty();
    }
    // Stops reading: ends the stream and runs the termination handler when the producer had not ended it.
    void cancel() {
        if (!state_) return;
        std::function<void()> handler;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->ended) {
                state_->ended = true;
                handler = std::move(state_->onConsumerTermination);
                state_->onConsumerTermination = nullptr;
                state_->values.clear();
                state_->changed.notify_all();
            }
        }
        if (handler) handler();
    }

private:
    explicit UpdateStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::optional<T> take() {
        if (!state_->values.empty()) {
            T value = std::move(state_->values.front());
            state_->values.pop_front();
            return value;
        }
        if (state_->failure) std::rethrow_exception(state_->failure);
        return std::nullopt;
    }
    std::shared_ptr<State> state_;
};

}  // namespace murmel
