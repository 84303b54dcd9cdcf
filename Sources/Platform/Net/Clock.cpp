#include "Platform/Net/Clock.hpp"

#include <cmath>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }

    void sleep(double seconds, const CancellationToken& cancellation) override {
        cancellation.throwIfCancelled();
        if (!(seconds > 0)) return;
        // About 292 years fit into the nanosecond count; longer waits are cut there.
        const double capped = std::min(seconds, 9.0e9);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::nanoseconds(static_cast<std::int64_t>(capped * 1e9));
        std::mutex mutex;
        std::condition_variable woken;
        bool cancelled = false;
        auto registration = cancellation.onCancel([&] {
            std::lock_guard lock(mutex);
            cancelled = true;
            woken.notify_all();
        });
        std::unique_lock lock(mutex);
        woken.wait_until(lock, deadline, [&] { return cancelled; });
        lock.unlock();
        registration.reset();
        cancellation.throwIfCancelled();
    }
};

std::mutex& currentMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Clock>& currentClock() {
    static std::shared_ptr<Clock> clock = Clock::system();
    return clock;
}

}  // namespace

std::shared_ptr<TimerQueue::Timer> Clock::schedule(TimerQueue& queue, double seconds, std::function<void()> handler) {
    return queue.scheduleOnce(seconds, std::move(handler));
}

std::shared_ptr<Clock> Clock::system() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

std::shared_ptr<Clock> Clock::current() {
    std::lock_guard lock(currentMutex());
    return currentClock();
}

std::shared_ptr<Clock> Clock::setCurrent(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(currentMutex());
    auto previous = currentClock();
    currentClock() = clock ? std::move(clock) : system();
    return previous;
}

}  // namespace platform
