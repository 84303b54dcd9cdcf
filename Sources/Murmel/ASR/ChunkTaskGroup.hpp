#pragma once
// A small task group for the long-audio path: child tasks run on their own threads and return their
// result by value; the coordinating thread awaits them in completion order. A failed child's error is
// raised when its result is awaited. Leaving the group (normally or by an exception) cancels the
// children's token and waits for every child to end, so no child outlives the group.
#include "Platform/Net/CancellationToken.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace murmel {

template <class Result>
class ChunkTaskGroup {
public:
    // `parent` cancelled cancels the children's token too.
    explicit ChunkTaskGroup(const platform::CancellationToken& parent)
        : registration_(parent.onCancel([token = token_] { token.cancel(); })) {}

    ~ChunkTaskGroup() {
        token_.cancel();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

    ChunkTaskGroup(const ChunkTaskGroup&) = delete;
    ChunkTaskGroup& operator=(const ChunkTaskGroup&) = delete;

    // The token the children poll.
    const platform::CancellationToken& token() const noexcept { return token_; }

    // Starts `body` on a new thread.
    void start(std::function<Result(const platform::CancellationToken&)> body) {
        ++running_;
        threads_.emplace_back([this, body = std::move(body)] {
            Outcome outcome;
            try {
                outcome.value = body(token_);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            finished_.push_back(std::move(outcome));
            changed_.notify_all();
        });
    }

    // The next finished child's result; absent when no child is left. Rethrows a child's failure.
    std::optional<Result> next() {
        if (running_ == 0) return std::nullopt;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !finished_.empty(); });
        Outcome outcome = std::move(finished_.front());
        finished_.pop_front();
        --running_;
        lock.unlock();
        if (outcome.error) std::rethrow_exception(outcome.error);
        return std::move(outcome.value);
    }

private:
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    platform::CancellationToken token_;
    platform::CancellationToken::Registration registration_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Outcome> finished_;
    int running_ = 0;
};

}  // namespace murmel
