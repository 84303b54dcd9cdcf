#pragma once
#include "Platform/Net/Clock.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace testsupport {

// A clock whose time moves only when asked: sleep() records the wait and advances the time at once, so
// back-off and date arithmetic run without real sleeping. Timers scheduled on it fire, in order of their
// moments, on the thread that moves the time past them (advance() or sleep()). Install it with
// platform::Clock::Scoped.
class ManualClock : public platform::Clock {
public:
    // 2024-01-01 00:00:00 UTC unless another start is given.
    explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::from_time_t(1704067200))
        : now_(start) {}

    std::chrono::system_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void sleep(double seconds, const platform::CancellationToken& cancellation) override {
        cancellation.throwIfCancelled();
        std::function<void(double)> hook;
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(seconds);
            hook = onSleep;
        }
        if (seconds > 0) advance(seconds);
        if (hook) hook(seconds);
        cancellation.throwIfCancelled();
    }

    std::shared_ptr<platform::TimerQueue::Timer> schedule(platform::TimerQueue&, double seconds,
                                                          std::function<void()> handler) override {
        auto timer = std::make_shared<Timer>();
        timer->handler = std::move(handler);
        std::lock_guard lock(mutex_);
        timer->due = now_ + duration(std::max(0.0, seconds));
        timers_.push_back(timer);
        return timer;
    }

    // Moves the time forward by `seconds`, firing every timer that falls due on the way at its moment.
    void advance(double seconds) {
        std::unique_lock lock(mutex_);
        const auto target = now_ + duration(seconds);
        for (;;) {
            std::erase_if(timers_, [](const auto& t) { return t->isCancelled(); });
            const auto next = std::min_element(timers_.begin(), timers_.end(),
                                               [](const auto& a, const auto& b) { return a->due < b->due; });
            if (next == timers_.end() || (*next)->due > target) break;
            auto timer = *next;
            timers_.erase(next);
            now_ = std::max(now_, timer->due);
            lock.unlock();
            if (!timer->isCancelled()) timer->handler();
            lock.lock();
        }
        now_ = std::max(now_, target);
    }

    // Timers scheduled and not yet fired nor cancelled.
    std::size_t pendingTimers() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(timers_.begin(), timers_.end(), [](const auto& t) { return !t->isCancelled(); }));
    }

    // Every wait asked for, in order.
    std::vector<double> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    // Called after each recorded wait (for example to cancel a token in the middle of a retry loop).
    std::function<void(double)> onSleep;

private:
    struct Timer : platform::TimerQueue::Timer {
        std::function<void()> handler;
        std::chrono::system_clock::time_point due;
        std::atomic<bool> cancelled{false};
        void cancel() override { cancelled = true; }
        bool isCancelled() const override { return cancelled; }
    };

    static std::chrono::system_clock::duration duration(double seconds) {
        return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    }

    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;
    std::vector<double> sleeps_;
    std::vector<std::shared_ptr<Timer>> timers_;
};

}  // namespace testsupport
