/*
 * Watches one transfer for stalls. After start, a timer on a shared queue fires every stallWindow
 * seconds and compares the byte count given through setBytes with the count at the window's start.
 * Too little progress marks the watchdog fired, logs a warning and calls onStall once. stop or
 * destruction cancels the pending timer.
 */
#include "Murmel/Shared/Download/StallWatchdog.hpp"

#include <cmath>

namespace murmel {
namespace {

std::string wholeSecondsText(double window) {
    // Guards the integer cast: a non-finite window, or one beyond the 64-bit range, prints 0,
    // while 30.7 prints 30.
    if (!std::isfinite(window) || std::fabs(window) >= 9.2e18) return "0";
    return std::to_string(static_cast<std::int64_t>(window));
}

const AppLogger& watchdogLogger() {
    static const AppLogger log("DownloadUtils");
    return log;
}

}  // namespace

StallWatchdog::StallWatchdog(std::string path, std::int64_t minStallBytes, double stallWindow,
                             std::function<void()> onStall)
    : path_(std::move(path)), minStallBytes_(minStallBytes), stallWindow_(stallWindow), onStall_(std::move(onStall)) {}

StallWatchdog::~StallWatchdog() {
    if (timer_) timer_->cancel();
}

platform::TimerQueue& StallWatchdog::queue() {
    static platform::TimerQueue queue("com.murmel.download.stall-watchdog");
    return queue;
}

void StallWatchdog::start() {
    if (!isEnabled(minStallBytes_, stallWindow_)) return;
    std::lock_guard lock(mutex_);
    if (started_ || stopped_) return;
    started_ = true;
    clock_ = platform::Clock::current();
    bytesAtWindowStart_ = 0;
    scheduleLocked();
}

void StallWatchdog::scheduleLocked() {
    // The timer holds only a weak pointer, so a pending check never keeps the watchdog alive and
    // the check for a destroyed watchdog is skipped.
    std::weak_ptr<StallWatchdog> weak = weak_from_this();
    timer_ = clock_->schedule(queue(), stallWindow_, [weak] {
        if (auto self = weak.lock()) self->checkStall();
    });
}

void StallWatchdog::setBytes(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    bytes_ = bytes;
}

void StallWatchdog::checkStall() {
    {
        std::lock_guard lock(mutex_);
        if (!started_ || stopped_ || fired_) return;
        // Example: with minStallBytes 1000, 0 bytes at window start and 400 now give a delta of
        // 400, so the stall fires.
        const std::int64_t delta = bytes_ - bytesAtWindowStart_;
        bytesAtWindowStart_ = bytes_;
        if (delta >= minStallBytes_) {
            scheduleLocked();
            return;
        }
        fired_ = true;
        timer_.reset();
    }
    // Logging and onStall run after the lock is released, so the callback may call stop or
    // hasFired, which take the same mutex.
    watchdogLogger().warning("Download of " + path_ + " stalled (<" + std::to_string(minStallBytes_) + " bytes in " +
                             wholeSecondsText(stallWindow_) + "s); cancelling for retry.");
    if (onStall_) onStall_();
}

bool StallWatchdog::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    return fired_;
}

bool StallWatchdog::hasFired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

}  // namespace murmel
