/*
 * Exercises ChunkTaskGroup, which runs started children on at most a given number of threads under
 * a parent cancellation token and hands their results back one at a time through next(). The first
 * test shows that a child's exception surfaces only when next() reaches it, that the other results
 * still arrive, and that next() is empty once all of them are taken. The second test shows that
 * destroying the group cancels a running child through its token and discards children that have
 * not begun.
 */
#include "Murmel/ASR/ChunkTaskGroup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>

using murmel::ChunkTaskGroup;

TEST(ChunkTaskGroup, ManyChildrenShareTheBoundedThreadsAndFailuresSurfaceWhenAwaited) {
    platform::CancellationToken parent;
    ChunkTaskGroup<int> group(parent, 3);
    std::mutex lock;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 30; ++i) {
        group.start([i, &lock, &threads](const platform::CancellationToken&) {
            std::lock_guard guard(lock);
            threads.insert(std::this_thread::get_id());
            if (i == 17) throw std::runtime_error("window 17 failed");
            return i;
        });
        EXPECT_LE(group.threadCount(), 3u);
    }
    std::set<int> results;
    int failures = 0;
    for (int k = 0; k < 30; ++k) {
        try {
            const auto value = group.next();
            ASSERT_TRUE(value);
            results.insert(*value);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "window 17 failed");
            ++failures;
        }
    }
    EXPECT_FALSE(group.next());
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(results.size(), 29u);
    EXPECT_LE(threads.size(), 3u);
}

TEST(ChunkTaskGroup, LeavingTheGroupCancelsRunningChildrenAndDropsQueuedOnes) {
    platform::CancellationToken parent;
    std::atomic<int> begun{0};
    std::atomic<bool> sawCancel{false};
    std::promise<void> running;
    {
        ChunkTaskGroup<int> group(parent, 1);
        group.start([&](const platform::CancellationToken& token) {
            ++begun;
            running.set_value();
            while (!token.isCancelled()) std::this_thread::yield();
            sawCancel = true;
            return 0;
        });
        for (int i = 0; i < 5; ++i) {
            group.start([&](const platform::CancellationToken&) {
                ++begun;
                return 1;
            });
        }
        // Waiting until the first child runs ensures the group is left while that child holds the
        // only thread and the other five are still queued.
        running.get_future().wait();
    }
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(begun, 1);  // the queued children never ran
}
