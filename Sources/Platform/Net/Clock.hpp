#pragma once
// The wall clock and waiting, read through one replaceable place so that tests run back-off waits and
// date arithmetic without real sleeping.
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/Net/TimerQueue.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;

    // The current time.
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Waits `seconds` (0 or less, or not a number: no wait). Throws CancellationError when
    // `cancellation` is or becomes cancelled first.
    virtual void sleep(double seconds, const CancellationToken& cancellation) = 0;
    // Runs `handler` once, `seconds` from now in this clock's time, unless the returned timer is
    // cancelled first. The real clock fires it on `queue`; a test clock fires it when its time is moved
    // past that moment.
    virtual std::shared_ptr<TimerQueue::Timer> schedule(TimerQueue& queue, double seconds,
                                                        std::function<void()> handler);

    // The clock in use: the real one unless a test installed another.
    static std::shared_ptr<Clock> current();
    // Installs `clock` (nullptr: the real clock) and returns the previous one.
    static std::shared_ptr<Clock> setCurrent(std::shared_ptr<Clock> clock);
    static std::shared_ptr<Clock> system();

    // Installs a clock for the lifetime of the object.
    class Scoped {
    public:
        explicit Scoped(std::shared_ptr<Clock> clock) : previous_(setCurrent(std::move(clock))) {}
        ~Scoped() { setCurrent(previous_); }
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        std::shared_ptr<Clock> previous_;
    };
};

}  // namespace platform
