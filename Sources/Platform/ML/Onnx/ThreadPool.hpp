#pragma once
// The engine's intra-operator threads: a kernel splits its work into independent pieces and the pool
// runs them on its workers and on the calling thread. Every piece computes the same numbers whichever
// thread runs it, so results do not depend on the pool's size. One pool per size is shared by the
// process's models; a pool already running a kernel for one caller runs another caller's pieces on that
// caller's thread alone, so concurrent predictions and nested kernels never wait on each other.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::onnxengine {

class ThreadPool {
public:
    // A pool of `threads` threads counting the caller (threads - 1 workers); at least 1. Where the system
    // starts fewer workers (its limits on threads or memory), the pool has those it started.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return threads_.load(std::memory_order_relaxed); }

    // The shared pool of `threads` threads (0: the hardware's default). Also keeps BLAS to one thread
    // of its own, so that its threads and ours do not compete for the cores.
    static std::shared_ptr<ThreadPool> shared(int threads);
    // The processors the calling thread may run on, at most 8.
    static int defaultSize();

    // Calls task(context, index) for every index in [0, count), spread over the threads; returns when
    // all are done. The first exception a piece throws is rethrown here once every piece has ended.
    using Task = void (*)(void* context, std::int64_t index);
    void run(std::int64_t count, Task task, void* context);

    // Wakes sleeping workers ahead of work about to come (a prediction starting): they look for a
    // job for a short while before sleeping again.
    void wakeWorkers();

    // How many jobs the calling thread has handed to a pool's workers (of any pool; the kernels it ran
    // alone, on one thread or inside another job, do not count): whether a stretch of work used them.
    static std::uint64_t jobsHandedOutHere();

private:
    // Worker `self` (1 to size() - 1; the calling thread is 0).
    void work(int self);
    // Claims and runs pieces of the current job for thread `self` until none is left, then counts
    // them done at once.
    void drain(int self);
    // Runs piece `index` of the current job, keeping the first exception for the caller.
    void runPiece(std::int64_t index);

    static constexpr int indexBits = 32;
    // Jobs of at most this many pieces give each thread its own pieces first (see drain).
    static constexpr std::int64_t homedPieces = 32;

    // Set before any job is handed out (lowered while workers start, if the system starts fewer).
    std::atomic<int> threads_;
    std::vector<std::thread> workers_;
    std::mutex callerMutex_;  // held by the caller whose job the workers run
    // The fields the threads share sit on cache lines of their own by how they are used: the job
    // (read by every worker looking for work), the count of finished pieces (written as threads
    // finish, watched by the caller) and the sleep bookkeeping. On one line, every claim and every
    // finished piece took the line from the threads spinning on it, and handing out a job of eight
    // empty pieces on four threads took 4.5 us instead of 2.
    // The job's number (high bits) and, in the low bits, its next unclaimed piece or (for jobs of at
    // most homedPieces pieces) a mark per claimed piece, claimed by compare and swap: a worker that looks late at a finished job finds its number gone and leaves without
    // touching it, so the caller never waits for workers that did nothing.
    alignas(64) std::atomic<std::uint64_t> ticket_{0};
    std::atomic<Task> task_{nullptr};
    std::atomic<void*> context_{nullptr};
    std::atomic<std::int64_t> count_{0};
    alignas(64) std::atomic<int> done_{0};       // pieces of the job finished; the caller waits on it
    alignas(64) std::atomic<int> sleepers_{0};   // workers asleep (or about to be) on wake_
    std::atomic<std::uint32_t> wake_{0};
    std::atomic<bool> stopping_{false};
    std::mutex failureMutex_;
    std::exception_ptr failure_;  // guarded by failureMutex_
};

// Runs f(index) for index in [0, count) on `pool` (serially when the pool is null, has one thread, or
// there is a single piece).
template <class F>
void parallelFor(ThreadPool* pool, std::int64_t count, F&& f) {
    if (count <= 0) return;
    if (pool == nullptr || pool->size() == 1 || count == 1) {
        for (std::int64_t index = 0; index < count; ++index) f(index);
        return;
    }
    pool->run(count, [](void* context, std::int64_t index) { (*static_cast<F*>(context))(index); }, &f);
}

// Runs f(begin, end) over [0, count) cut into at most one range per thread, none shorter than `grain`
// (except the last); a count below two grains runs in one call on the caller.
template <class F>
void parallelRanges(ThreadPool* pool, std::int64_t count, std::int64_t grain, F&& f) {
    if (count <= 0) return;
    std::int64_t pieces = pool == nullptr ? 1 : std::min<std::int64_t>(pool->size(), count / std::max<std::int64_t>(grain, 1));
    if (pieces <= 1) {
        f(std::int64_t(0), count);
        return;
    }
    parallelFor(pool, pieces, [&](std::int64_t piece) { f(count * piece / pieces, count * (piece + 1) / pieces); });
}

}  // namespace platform::onnxengine
