#pragma once
// The progress of one transcription as a stream of fractions a listener can wait on. A session opens
// with 0.0, carries the reported fractions (clamped to 0...1) and ends with 1.0 and a normal end, or
// with a failure. The stream buffers without limit, so reporting never blocks or drops a value.
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace murmel {

class ProgressEmitter {
public:
    // The listener's end of one session's stream; copies share it. One listener reads at a time.
    class Stream {
    public:
        // The next fraction, waiting until one is queued or the stream ends. Returns nothing after a
        // normal end; rethrows the session's failure after the values queued before it.
        std::optional<double> next();
        // The next fraction when one is queued; nothing when none is (yet) or after a normal end;
        // rethrows the failure as next() does.
        std::optional<double> tryNext();
        bool operator==(const Stream& other) const { return state_ == other.state_; }

    private:
        friend class ProgressEmitter;
        struct State {
            std::mutex mutex;
            std::condition_variable changed;
            std::deque<double> values;
            bool finished = false;
            std::exception_ptr failure;
        };
        explicit Stream(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::optional<double> take(std::unique_lock<std::mutex>& lock);
        std::shared_ptr<State> state_;
    };

    ProgressEmitter() = default;
    ProgressEmitter(const ProgressEmitter&) = delete;
    ProgressEmitter& operator=(const ProgressEmitter&) = delete;

    // The open session's stream; otherwise opens a session, sends 0.0 and returns its new stream.
    Stream startSession();
    // The same: the stored stream when there is one, else a new session.
    Stream ensureSession();
    // Sends `progress` clamped to 0...1 while a session is open; otherwise nothing.
    void report(double progress);
    // Sends 1.0 and ends the open session normally; nothing when none is open.
    void finishSession();
    // Ends the stream with `error` (when one is stored) and closes the session, open or not.
    void failSession(std::exception_ptr error);

    bool isActive() const;

private:
    static void send(Stream::State& state, double value);
    static void end(Stream::State& state, std::exception_ptr failure);

    mutable std::mutex mutex_;
    std::shared_ptr<Stream::State> continuation_;
    std::optional<Stream> streamStorage_;
    bool isActive_ = false;
};

}  // namespace murmel
