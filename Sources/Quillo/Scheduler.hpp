#pragma once
// The application's sense of time and its main queue: the current date, one-shot delays and repeating
// timers on the main thread, posting from any thread to the main thread (in the order posted), and work
// run off the main thread. The controller, the trigger-key monitor and the text inserter read time only
// through it, so tests drive them with a scheduler whose time moves when told.
#include "Quillo/Date.hpp"

#include <functional>
#include <memory>

namespace quillo {

class Scheduler {
public:
    // A repeating timer; destroying the handle stops it.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    virtual ~Scheduler() = default;

    // The current date.
    virtual Date now() const = 0;
    // Runs `work` once on the main thread `seconds` (≥ 0) from now. Call on the main thread.
    virtual void after(double seconds, std::function<void()> work) = 0;
    // Runs `tick` on the main thread every `seconds` (> 0) until the handle is destroyed. Call on the main thread.
    virtual std::unique_ptr<Timer> every(double seconds, std::function<void()> tick) = 0;
    // Queues `work` for the main thread; callable from any thread; queued blocks run in the order posted.
    virtual void post(std::function<void()> work) = 0;
    // Runs `work` off the main thread (for calls that block: model loading, transcription).
    virtual void runInBackground(std::function<void()> work) = 0;
};

}  // namespace quillo
