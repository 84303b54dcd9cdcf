#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace platform::onnxengine {

namespace {

// How long an idle worker keeps looking for the next kernel before it sleeps: kernels follow each
// other within microseconds during a prediction, and waking a sleeping thread costs more than that.
constexpr auto spinTime = std::chrono::microseconds(200);

}  // namespace

ThreadPool::ThreadPool(int threads) {
    const int workers = std::max(threads, 1) - 1;
    workers_.reserve(static_cast<std::size_t>(workers));
    for (int index = 0; index < workers; ++index) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ++generation_;
        published_.store(generation_, std::memory_order_release);
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

int ThreadPool::defaultSize() {
    const unsigned hardware = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hardware, 1u, 8u));
}

std::shared_ptr<ThreadPool> ThreadPool::shared(int threads) {
    static std::mutex poolsMutex;
    static std::map<int, std::shared_ptr<ThreadPool>> pools;
    if (threads <= 0) threads = defaultSize();
    std::lock_guard lock(poolsMutex);
    static const bool blasSingle = [] {
        openblas_set_num_threads(1);
        return true;
    }();
    (void)blasSingle;
    auto& pool = pools[threads];
    if (!pool) pool = std::make_shared<ThreadPool>(threads);
    return pool;
}

void ThreadPool::drain() {
    for (;;) {
        const std::int64_t index = next_.fetch_add(1, std::memory_order_relaxed);
        if (index >= count_) return;
        try {
            task_(context_, index);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count_) {
            std::lock_guard lock(mutex_);
            finished_.notify_all();
        }
    }
}

void ThreadPool::work() {
    std::uint64_t seen = 0;
    for (;;) {
        // Spin a little for the next job, then sleep until one is published.
        const auto until = std::chrono::steady_clock::now() + spinTime;
        while (published_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (stopping_) return;
            active_.fetch_add(1, std::memory_order_acq_rel);
        }
        drain();
        {
            std::lock_guard lock(mutex_);
            active_.fetch_sub(1, std::memory_order_acq_rel);
            finished_.notify_all();
        }
    }
}

void ThreadPool::run(std::int64_t count, Task task, void* context) {
    std::unique_lock caller(callerMutex_, std::try_to_lock);
    if (!caller.owns_lock()) {
        // Busy with another caller's kernel (or this is a kernel inside one): run here.
        for (std::int64_t index = 0; index < count; ++index) task(context, index);
        return;
    }
    {
        // A worker that woke late for the previous job may still be looking at it: let it leave first.
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return active_.load(std::memory_order_acquire) == 0; });
        task_ = task;
        context_ = context;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        done_.store(0, std::memory_order_relaxed);
        failure_ = nullptr;
        ++generation_;
        published_.store(generation_, std::memory_order_release);
    }
    wake_.notify_all();
    drain();
    std::exception_ptr failure;
    {
        // Wait for every piece, and for every worker to leave this job before the next one is set up.
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] {
            return done_.load(std::memory_order_acquire) == count_ && active_.load(std::memory_order_acquire) == 0;
        });
        failure = failure_;
        failure_ = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace platform::onnxengine
