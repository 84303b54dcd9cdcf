#pragma once
// The application's scheduler over Qt's event loop: timers on the thread that made it (the main thread),
// posts through the application object's event queue, background work on the global thread pool.
#include "Quillo/Scheduler.hpp"

namespace quillo {

class QtScheduler : public Scheduler {
public:
    // `clock` gives the current date; the system clock when empty. Make it on the main thread, after the
    // Qt application object exists.
    explicit QtScheduler(std::function<Date()> clock = {});
    ~QtScheduler() override;

    Date now() const override;
    void after(double seconds, std::function<void()> work) override;
    std::unique_ptr<Timer> every(double seconds, std::function<void()> tick) override;
    void post(std::function<void()> work) override;
    void runInBackground(std::function<void()> work) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillo
