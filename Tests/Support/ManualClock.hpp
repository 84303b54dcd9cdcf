#pragma once
#include "Platform/Net/Clock.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace testsupport {

// A clock whose time moves only when asked: sleep() records the wait and advances the time at once, so
// back-off and date arithmetic run without real sleeping. Install it with platform::Clock::Scoped.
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
            if (seconds > 0) now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double>(seconds));
            hook = onSleep;
        }
        if (hook) hook(seconds);
        cancellation.throwIfCancelled();
    }

    void advance(double seconds) {
        std::lock_guard lock(mutex_);
        now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    }

    // Every wait asked for, in order.
    std::vector<double> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    // Called after each recorded wait (for example to cancel a token in the middle of a retry loop).
    std::function<void(double)> onSleep;

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;
    std::vector<double> sleeps_;
};

}  // namespace testsupport
