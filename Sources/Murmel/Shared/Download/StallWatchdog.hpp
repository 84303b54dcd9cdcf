#pragma once
// Cancels a transfer that stops making progress. Once started it judges one window after another, each
// `stallWindow` seconds long on the injectable clock (platform::Clock): when fewer than `minStallBytes`
// were counted in a window it logs a warning and calls `onStall` once. The next window is timed from
// the moment the previous one was judged, so a tick that came late never leaves a shorter window behind
// it, and ticks never pile up. Thread-safe; `onStall` and the log line run without the lock held.
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/Net/Clock.hpp"
#include "Platform/Net/TimerQueue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace murmel {

// Create it with std::make_shared: its timer holds it weakly.
class StallWatchdog : public std::enable_shared_from_this<StallWatchdog> {
public:
    // `path` names the transfer in the warning; `minStallBytes` below 1 or `stallWindow` (seconds) not
    // above 0 switch the watchdog off.
    StallWatchdog(std::string path, std::int64_t minStallBytes, double stallWindow, std::function<void()> onStall);
    ~StallWatchdog();
    StallWatchdog(const StallWatchdog&) = delete;
    StallWatchdog& operator=(const StallWatchdog&) = delete;

    static bool isEnabled(std::int64_t minStallBytes, double stallWindow) {
        return minStallBytes >= 1 && stallWindow > 0;
    }

    // Starts the first window (measured from 0 bytes) unless switched off or already stopped.
    void start();
    // The bytes counted so far (a resumed transfer counts the bytes it starts from).
    void setBytes(std::int64_t bytes);
    // One tick: judges the current window and starts the next one.
    void checkStall();
    // Stops for good; returns whether the watchdog had fired.
    bool stop();
    bool hasFired() const;

    // The serial queue "com.murmel.download.stall-watchdog" shared by the watchdogs of all transfers.
    static platform::TimerQueue& queue();

private:
    void scheduleLocked();

    const std::string path_;
    const std::int64_t minStallBytes_;
    const double stallWindow_;
    const std::function<void()> onStall_;

    mutable std::mutex mutex_;
    std::shared_ptr<platform::Clock> clock_;
    std::shared_ptr<platform::TimerQueue::Timer> timer_;
    std::int64_t bytes_ = 0;
    std::int64_t bytesAtWindowStart_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    bool fired_ = false;
};

}  // namespace murmel
