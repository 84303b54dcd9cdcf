// One load shared by the callers that arrive while it runs: each waits with its own token and may give up
// at once; the last one to give up takes the load with it; cancel() forgets the load in flight, and the
// next load starts only once the cancelled one has ended. Values loaded on first use, one per key, share
// those loads and are kept until cleared. Every wait here is on a latch, never on time.
#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tts_shared_load_tests {

using murmel::TtsSharedLoad;

// A load that reports that it started and then waits until released or cancelled.
class HeldLoad {
public:
    TtsSharedLoad::Load load(const std::string& outcome = "") {
        return [this, outcome](const platform::CancellationToken& cancellation) {
            const auto wake = cancellation.onCancel([this] {
                std::lock_guard lock(mutex_);
                changed_.notify_all();
            });
            std::unique_lock lock(mutex_);
            ++started_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_ || cancellation.isCancelled(); });
            ++ended_;
            changed_.notify_all();
            if (cancellation.isCancelled()) throw std::runtime_error("stopped by its token");
            if (!outcome.empty()) throw std::runtime_error(outcome);
        };
    }
    void waitForStarts(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= count; });
    }
    void waitForEnds(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int ended_ = 0;
    bool released_ = false;
};

std::string sharedLoadOutcome(TtsSharedLoad& shared, const TtsSharedLoad::Load& load, const platform::CancellationToken& caller = {}) {
    try {
        shared.run(load, caller);
        return "(loaded)";
    } catch (const platform::CancellationError&) {
        return "(cancelled)";
    } catch (const std::exception& error) {
        return error.what();
    }
}

TEST(TtsSharedLoad, CallersThatArriveTogetherShareOneLoadAndItsOutcome) {
    TtsSharedLoad shared;
    HeldLoad held;
    auto first = std::async(std::launch::async, [&] { return sharedLoadOutcome(shared, held.load("no model")); });
    held.waitForStarts(1);
    EXPECT_TRUE(shared.isRunning());
    auto second = std::async(std::launch::async, [&] { return sharedLoadOutcome(shared, held.load("a second load")); });
    held.release();
    EXPECT_EQ(first.get(), "no model");
    // The second caller either joined the first load (its outcome) or came after it ended (a load of its own).
    const auto later = second.get();
    EXPECT_TRUE(later == "no model" || later == "a second load") << later;
    EXPECT_FALSE(shared.isRunning());
    // A failed load is not kept: the next caller starts anew.
    EXPECT_EQ(sharedLoadOutcome(shared, [](const platform::CancellationToken&) {}), "(loaded)");
}

TEST(TtsSharedLoad, AWaitingCallerGivesUpAtOnceAndTheLoadGoesOnForTheOthers) {
    TtsSharedLoad shared;
    HeldLoad held;
    auto patient = std::async(std::launch::async, [&] { return sharedLoadOutcome(shared, held.load()); });
    held.waitForStarts(1);
    const platform::CancellationToken impatient;
    auto waiting = std::async(std::launch::async, [&] { return sharedLoadOutcome(shared, held.load(), impatient); });
    impatient.cancel();
    EXPECT_EQ(waiting.get(), "(cancelled)");
    EXPECT_TRUE(shared.isRunning()) << "a caller giving up while another waits stops nothing";
    held.release();
    EXPECT_EQ(patient.get(), "(loaded)");
    EXPECT_EQ(held.started(), 1);
}

TEST(TtsSharedLoad, TheLastCallerToGiveUpTakesTheLoadWithIt) {
    TtsSharedLoad shared;
    HeldLoad held;
    const platform::CancellationToken caller;
    auto only = std::async(std::launch::async, [&] { return sharedLoadOutcome(shared, held.load(), caller); });
    held.waitForStarts(1);
    caller.cancel();
    EXPECT_EQ(only.get(), "(cancelled)");
    // Nobody waits for it any more: its own token stops it (the held load ends only when stopped).
    held.waitForEnds(1);
    // A caller already cancelled starts nothing.
    EXPECT_EQ(sharedLoadOutcome(shared, held.load(), caller), "(cancelled)");
    EXPECT_EQ(held.started(), 1);
}

TEST(TtsSharedLoad, CancelForgetsTheLoadAndTheNextOneBeginsAfterIt) {
    TtsSharedLoad shared;
    HeldLoad cancelled;
    auto first = std::async(std::launch::async, [&] { return sharedLoadOutcome(shared, cancelled.load()); });
    cancelled.waitForStarts(1);
    shared.cancel();
    // Whatever the cancelled load ends with, its callers learn that it was cancelled.
    EXPECT_EQ(first.get(), "(cancelled)");
    EXPECT_FALSE(shared.isRunning());

    // A load cancelled while its thread is still busy: the next one waits for that thread to end.
    TtsSharedLoad busy;
    std::promise<void> leave;
    std::shared_future<void> mayLeave = leave.get_future().share();
    std::atomic<bool> oldEnded{false};
    std::atomic<bool> newBeganBeforeOldEnded{false};
    std::promise<void> oldStarted;
    auto old = std::async(std::launch::async, [&] {
        return sharedLoadOutcome(busy, [&](const platform::CancellationToken&) {
            oldStarted.set_value();
            mayLeave.wait();  // deaf to its token: it ends when the test lets it
            oldEnded = true;
        });
    });
    oldStarted.get_future().wait();
    busy.cancel();
    EXPECT_FALSE(busy.isRunning());
    auto next = std::async(std::launch::async, [&] {
        return sharedLoadOutcome(busy, [&](const platform::CancellationToken&) { newBeganBeforeOldEnded = !oldEnded; });
    });
    leave.set_value();
    // Its caller learns of the cancellation once the load has ended.
    EXPECT_EQ(old.get(), "(cancelled)");
    EXPECT_EQ(next.get(), "(loaded)");
    EXPECT_FALSE(newBeganBeforeOldEnded);
}

TEST(TtsLoadedOnFirstUse, AKeyLoadsOnceSharedByItsCallersAndClearDropsWhatIsStillLoading) {
    murmel::TtsLoadedOnFirstUse<int, std::string> buckets;
    HeldLoad held;
    std::atomic<int> loads{0};
    const auto load = [&, hold = held.load()](const platform::CancellationToken& token) {
        ++loads;
        hold(token);
        return std::string("model ") + std::to_string(loads.load());
    };
    const auto outcome = [&](int key, const platform::CancellationToken& caller) -> std::string {
        try {
            return buckets.get(key, load, caller).value_or("(nothing)");
        } catch (const platform::CancellationError&) {
            return "(cancelled)";
        } catch (const std::exception& error) {
            return error.what();
        }
    };
    // Two callers of one key share its load; one giving up leaves it to the other.
    const platform::CancellationToken impatient;
    auto first = std::async(std::launch::async, [&] { return outcome(128, {}); });
    held.waitForStarts(1);
    auto second = std::async(std::launch::async, [&] { return outcome(128, impatient); });
    impatient.cancel();
    EXPECT_EQ(second.get(), "(cancelled)");
    held.release();
    EXPECT_EQ(first.get(), "model 1");
    // Kept: the next caller of the key loads nothing.
    EXPECT_EQ(outcome(128, {}), "model 1");
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(buckets.keys(), std::vector<int>{128});

    // clear() while a key loads: its caller learns of the cancellation and nothing is kept behind its back.
    HeldLoad stuck;
    const auto stuckLoad = stuck.load();
    auto during = std::async(std::launch::async, [&] {
        try {
            return buckets.get(256, [&](const platform::CancellationToken& token) { stuckLoad(token); return std::string("late"); }, {})
                .value_or("(nothing)");
        } catch (const platform::CancellationError&) {
            return std::string("(cancelled)");
        }
    });
    stuck.waitForStarts(1);
    buckets.clear();
    EXPECT_EQ(during.get(), "(cancelled)");
    EXPECT_TRUE(buckets.keys().empty());
    EXPECT_FALSE(buckets.find(128).has_value());
    // After clear() a key loads afresh.
    EXPECT_EQ(outcome(128, {}), "model 2");
}

}  // namespace tts_shared_load_tests
