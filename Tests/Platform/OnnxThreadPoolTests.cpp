// The engine's intra-operator thread pool: every piece runs exactly once, a piece's exception reaches
// the caller after the rest have ended, and callers on several threads (and kernels inside kernels)
// share one pool without waiting on each other. Run under ThreadSanitizer with the rest of the tests.
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using platform::onnxengine::parallelFor;
using platform::onnxengine::parallelRanges;
using platform::onnxengine::ThreadPool;

TEST(OnnxThreadPool, EveryPieceRunsOnceOverManyJobs) {
    ThreadPool pool(4);
    for (int job = 0; job < 500; ++job) {
        const std::int64_t count = 1 + job % 37;
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        parallelFor(&pool, count, [&](std::int64_t index) { runs[static_cast<std::size_t>(index)]++; });
        for (const auto& run : runs) ASSERT_EQ(run.load(), 1) << "job " << job;
    }
}

TEST(OnnxThreadPool, RangesCoverTheCountWithoutOverlap) {
    ThreadPool pool(3);
    for (std::int64_t count : {0, 1, 5, 100, 100000}) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
        parallelRanges(&pool, count, 16, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) seen[static_cast<std::size_t>(i)]++;
        });
        for (const auto& value : seen) ASSERT_EQ(value.load(), 1);
    }
}

TEST(OnnxThreadPool, ExceptionOfAPieceReachesTheCallerAfterTheOthers) {
    ThreadPool pool(4);
    std::atomic<int> finished{0};
    EXPECT_THROW(parallelFor(&pool, 64,
                             [&](std::int64_t index) {
                                 if (index == 7) throw std::runtime_error("piece 7");
                                 finished++;
                             }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 63);
    // The pool still works afterwards.
    std::atomic<int> again{0};
    parallelFor(&pool, 10, [&](std::int64_t) { again++; });
    EXPECT_EQ(again.load(), 10);
}

TEST(OnnxThreadPool, EveryPieceHasFinishedWhenRunReturns) {
    // Threads count the pieces they ran only when they find none left; a caller that returned on a
    // count short of the job would read results still being written (ThreadSanitizer reports the race,
    // the sums come out short). Pieces other than the caller's first one take a while, so that the
    // workers are still busy when the caller runs out of pieces.
    ThreadPool pool(4);
    for (std::int64_t count : {2, 5, 8, 32, 33, 100}) {
        for (int job = 0; job < 20; ++job) {
            std::vector<double> results(static_cast<std::size_t>(count), 0.0);
            parallelFor(&pool, count, [&](std::int64_t index) {
                double sum = 0;
                const int terms = index == 0 ? 1 : 20000;
                for (int term = 1; term <= terms; ++term) sum += 1.0 / term;
                results[static_cast<std::size_t>(index)] = sum;
            });
            for (std::int64_t index = 0; index < count; ++index) {
                ASSERT_GT(results[static_cast<std::size_t>(index)], index == 0 ? 0.5 : 10.0) << count << " pieces, piece " << index;
            }
        }
    }
}

TEST(OnnxThreadPool, CountsOnlyJobsHandedToWorkers) {
    ThreadPool pool(4);
    ThreadPool single(1);
    struct Case {
        const char* what;
        ThreadPool* pool;
        std::int64_t count;
        bool nested;
        std::uint64_t handedOut;
    };
    const Case cases[] = {
        {"eight pieces on four threads", &pool, 8, false, 1},
        {"one piece", &pool, 1, false, 0},
        {"no pieces", &pool, 0, false, 0},
        {"a pool of one thread", &single, 8, false, 0},
        {"no pool", nullptr, 8, false, 0},
        {"a job with a kernel inside each piece", &pool, 4, true, 1},
    };
    for (const Case& test : cases) {
        const std::uint64_t before = ThreadPool::jobsHandedOutHere();
        std::atomic<int> runs{0};
        parallelFor(test.pool, test.count, [&](std::int64_t) {
            if (test.nested) parallelFor(test.pool, 4, [&](std::int64_t) { runs++; });
            else runs++;
        });
        EXPECT_EQ(runs.load(), test.count * (test.nested ? 4 : 1)) << test.what;
        EXPECT_EQ(ThreadPool::jobsHandedOutHere() - before, test.handedOut) << test.what;
    }
}

TEST(OnnxThreadPool, ConcurrentAndNestedCallersEachGetAllTheirPieces) {
    ThreadPool pool(4);
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int caller = 0; caller < 4; ++caller) {
        callers.emplace_back([&] {
            for (int job = 0; job < 100; ++job) {
                std::atomic<int> total{0};
                parallelFor(&pool, 8, [&](std::int64_t) {
                    // A kernel inside a kernel: runs on its caller's thread.
                    parallelFor(&pool, 4, [&](std::int64_t) { total++; });
                });
                if (total.load() != 32) failures++;
            }
        });
    }
    for (auto& thread : callers) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// A process confined to some processors (taskset, a container) gets a pool of that many threads, not one
// per processor of the machine: the others would only spin on the same processors.
TEST(OnnxThreadPool, DefaultSizeIsTheProcessorsTheCallerMayRunOn) {
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> usable;
    for (int cpu = 0; cpu < CPU_SETSIZE && usable.size() < 3; ++cpu)
        if (CPU_ISSET(cpu, &original)) usable.push_back(cpu);
    for (std::size_t count = 1; count <= usable.size(); ++count) {
        int size = 0;
        // Its own thread: the affinity set here must not outlive the check.
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < count; ++i) CPU_SET(usable[i], &some);
            if (::sched_setaffinity(0, sizeof some, &some) == 0) size = ThreadPool::defaultSize();
        }).join();
        EXPECT_EQ(size, static_cast<int>(count));
    }
    EXPECT_GE(ThreadPool::defaultSize(), 1);
    EXPECT_LE(ThreadPool::defaultSize(), 8);
}

}  // namespace
