#pragma once
// A small task group for the long-audio path: child tasks run on a bounded set of threads owned by the
// group and return their result by value; the coordinating thread awaits them in completion order. A
// failed child's error is raised when its result is awaited. At most `maxThreads` children run at once;
// further children wait in order for a free thread, and a thread serves one child after another, so a
// long recording needs no more threads than the pool has workers. Leaving the group (normally or by an
// exception) cancels the children's token, drops children not yet begun and waits for every running
// child to end, so no child outlives the group.
#include "Platform/Net/CancellationToken.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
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
    using Body = std::function<Result(const platform::CancellationToken&)>;

    // `parent` cancelled cancels the children's token too. `maxThreads` (at least 1) bounds the threads.
    ChunkTaskGroup(const platform::CancellationToken& parent, std::size_t maxThreads)
        : maxThreads_(std::max<std::size_t>(maxThreads, 1)),
          registration_(parent.onCancel([token = token_] { token.cancel(); })) {}

    ~ChunkTaskGroup() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            queued_.clear();
        }
        token_.cancel();
        wake_.notify_all();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

    ChunkTaskGroup(const ChunkTaskGroup&) = delete;
    ChunkTaskGroup& operator=(const ChunkTaskGroup&) = delete;

    // The token the children poll.
    const platform::CancellationToken& token() const noexcept { return token_; }
    // Threads started so far; never more than maxThreads.
    std::size_t threadCount() const {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

    // Queues `body`; it starts as soon as a thread is free. Call from the coordinating thread.
    // Throws std::system_error (and queues nothing) when a needed thread cannot be made.
    void start(Body body) {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(body));
        // Every idle thread takes one queued child; a thread is added only for a child none will take.
        if (queued_.size() > idle_ && threads_.size() < maxThreads_) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (...) {
                queued_.pop_back();
                throw;
            }
        } else {
            wake_.notify_one();
        }
        ++running_;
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

    // One thread of the group: runs queued children until the group closes.
    void serve() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            wake_.wait(lock, [this] { return closing_ || !queued_.empty(); });
            --idle_;
            if (closing_) return;
            Body body = std::move(queued_.front());
            queued_.pop_front();
            lock.unlock();
            Outcome outcome;
            try {
                outcome.value = body(token_);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            body = nullptr;  // what the child captured goes before its result is announced
            lock.lock();
            finished_.push_back(std::move(outcome));
            changed_.notify_all();
        }
    }

    const std::size_t maxThreads_;
    platform::CancellationToken token_;
    platform::CancellationToken::Registration registration_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;     // a child was queued, or the group closes
    std::condition_variable changed_;  // a child finished
    std::vector<std::thread> threads_;
    std::deque<Body> queued_;
    std::deque<Outcome> finished_;
    bool closing_ = false;
    std::size_t idle_ = 0;  // threads waiting for a child
    int running_ = 0;       // children started and not yet awaited (coordinating thread only)
};

}  // namespace murmel
