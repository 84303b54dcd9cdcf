#include "Platform/Net/TimerQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(NetTimerQueue, RepeatsUntilCancelled) {
    platform::TimerQueue queue("test.timers");
    EXPECT_EQ(queue.label(), "test.timers");
    std::atomic<int> fired{0};
    auto timer = queue.scheduleRepeating(0.01, 0.01, [&] { ++fired; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fired < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(fired.load(), 3);
    timer->cancel();
    EXPECT_TRUE(timer->isCancelled());
    const int atCancel = fired.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_LE(fired.load(), atCancel + 1);  // at most a firing that was already under way
    EXPECT_THROW(queue.scheduleRepeating(1, 0, [] {}), std::invalid_argument);
}

TEST(NetTimerQueue, AOneShotTimerFiresOnceUnlessCancelledFirst) {
    platform::TimerQueue queue("test.once");
    std::atomic<int> fired{0};
    std::atomic<int> cancelledFired{0};
    // The cancelled timer falls due before the last one that fires, so waiting for that one shows it
    // stayed silent; its delay leaves a loaded machine ample time between scheduling and cancelling.
    auto cancelled = queue.scheduleOnce(0.25, [&] { ++cancelledFired; });
    cancelled->cancel();
    queue.scheduleOnce(0, [&] { ++fired; });
    auto later = queue.scheduleOnce(0.3, [&] { ++fired; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fired < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(fired.load(), 2);
    EXPECT_EQ(cancelledFired.load(), 0);
}
