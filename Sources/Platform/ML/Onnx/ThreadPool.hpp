#pragma once
// The engine's intra-operator threads: a kernel splits its work into independent pieces and the pool
// runs them on its workers and on the calling thread. Every piece computes the same numbers whichever
// thread runs it, so results do not depend on the pool's size. One pool per size is shared by the
// process's models; a pool already running a kernel for one caller runs another caller's pieces on that
// caller's thread alone, so concurrent predictions and nested kernels never wait on each other.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::onnxengine {

class ThreadPool {
public:
    // A pool of `threads` threads counting the caller (threads - 1 workers); at least 1.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // The shared pool of `threads` threads (0: the hardware's default). Also keeps BLAS to one thread
    // of its own, so that its threads and ours do not compete for the cores.
    static std::shared_ptr<ThreadPool> shared(int threads);
    // The hardware's threads, at most 8.
    static int defaultSize();

    // Calls task(context, index) for every index in [0, count), spread over the threads; returns when
    // all are done. The first exception a piece throws is rethrown here once every piece has ended.
    using Task = void (*)(void* context, std::int64_t index);
    void run(std::int64_t count, Task task, void* context);

private:
    void work();
    void drain();

    std::vector<std::thread> workers_;
    std::mutex callerMutex_;  // held by the caller whose job the workers run
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::uint64_t generation_ = 0;  // guarded by mutex_
    bool stopping_ = false;         // guarded by mutex_
    std::atomic<std::uint64_t> published_{0};
    Task task_ = nullptr;
    void* context_ = nullptr;
    std::int64_t count_ = 0;
    std::atomic<std::int64_t> next_{0};
    std::atomic<std::int64_t> done_{0};
    std::atomic<int> active_{0};
    std::exception_ptr failure_;  // guarded by mutex_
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
