#pragma once
// A named serial queue of timers: one thread, started on first use, runs every handler of the queue one
// at a time. Repeating timers fire first after a delay and then at a fixed interval until cancelled.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class TimerQueue {
public:
    explicit TimerQueue(std::string label);
    // Cancels every timer and stops the thread (waiting for a running handler).
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    const std::string& label() const noexcept;

    class Timer {
    public:
        virtual ~Timer() = default;
        // Stops the timer; at most one firing already under way may still run its handler.
        virtual void cancel() = 0;
        virtual bool isCancelled() const = 0;
    };

    // Fires `handler` on the queue `firstDelay` seconds from now and then every `interval` seconds
    // (`interval` must be above 0; a delay of 0 or less fires at once). Dropping the returned timer
    // does not cancel it.
    std::shared_ptr<Timer> scheduleRepeating(double firstDelay, double interval, std::function<void()> handler);
    // Fires `handler` once on the queue `delay` seconds from now (0 or less: at once), unless cancelled
    // first.
    std::shared_ptr<Timer> scheduleOnce(double delay, std::function<void()> handler);

private:
    std::shared_ptr<Timer> schedule(double firstDelay, std::chrono::steady_clock::duration interval,
                                    std::function<void()> handler);

    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
