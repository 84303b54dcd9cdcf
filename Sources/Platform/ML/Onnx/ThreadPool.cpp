#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <cblas.h>
#include <sched.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <map>
#include <system_error>

namespace platform::onnxengine {

namespace {

// How long an idle worker keeps looking for the next job, and a caller for its last pieces, before
// sleeping. Within a prediction the threaded nodes follow each other after gaps of tens to hundreds of
// microseconds (the nodes run on the caller alone in between), and a sleeping thread takes 10-20 us to
// wake: with a 50 us spin the workers slept through most gaps, so that a threaded node of 40 us took
// 90. A millisecond spans the gaps of a prediction; an idle model's workers still sleep a millisecond
// after its last call.
constexpr auto spinTime = std::chrono::microseconds(1000);

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until ready() or spinTime has passed; whether ready() held. Between rounds the thread offers its
// processor to any other thread waiting for it: the scheduler may put a woken worker on the caller's
// processor, and a worker spinning there kept the caller (who has the work) off it for most of a
// scheduling slice. A keyword net's prediction of 0.3 ms took 1.5 ms after loading and 2.5 ms after a
// pause of 50 ms on four threads (its workers woken from sleep), 0.4 ms with the yield; a thread
// alone on its processor returns from the yield at once.
template <class F>
bool spinUntil(F&& ready) {
    const auto until = std::chrono::steady_clock::now() + spinTime;
    for (int round = 0;; ++round) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            pause();
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
        sched_yield();
    }
}

thread_local std::uint64_t jobsHandedOut = 0;

}  // namespace

std::uint64_t ThreadPool::jobsHandedOutHere() { return jobsHandedOut; }

ThreadPool::ThreadPool(int threads) : threads_(std::max(threads, 1)) {
    const int workers = threads_.load() - 1;
    workers_.reserve(static_cast<std::size_t>(workers));
    try {
        for (int index = 0; index < workers; ++index) workers_.emplace_back([this, index] { work(index + 1); });
    } catch (const std::system_error&) {
        // No more threads now (a process near its address-space or thread limit): fewer threads compute
        // the same results, more slowly, where failing would lose the model.
        threads_.store(static_cast<int>(workers_.size()) + 1);
    }
}

ThreadPool::~ThreadPool() {
    stopping_.store(true);
    wake_.fetch_add(1);
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

int ThreadPool::defaultSize() {
    // The processors this thread may run on (taskset, a container's cpuset), not all the machine's: workers
    // beyond those only take turns with each other and, spinning while they wait, with the caller.
    unsigned usable = 0;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) usable = static_cast<unsigned>(CPU_COUNT(&allowed));
    if (usable == 0) usable = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(usable, 1u, 8u));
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

void ThreadPool::runPiece(std::int64_t index) {
    try {
        task_.load()(context_.load(), index);
    } catch (...) {
        std::lock_guard lock(failureMutex_);
        if (!failure_) failure_ = std::current_exception();
    }
}

void ThreadPool::drain(int self) {
    constexpr std::uint64_t lowMask = (std::uint64_t(1) << indexBits) - 1;
    const auto threads = static_cast<std::int64_t>(size());
    std::uint64_t ticket = ticket_.load();
    // The pieces this thread ran, counted done in one step when it finds none left (one write to the
    // shared count per thread rather than per piece), and the job's piece count, read at a claim.
    int ran = 0;
    std::int64_t total = 0;
    const auto finish = [&] {
        if (ran > 0 && done_.fetch_add(ran) + ran == total) done_.notify_one();
    };
    for (;;) {
        // The count read here belongs to the ticket's job whenever the claim below succeeds: a later
        // job's count is only written after every piece of this one was claimed.
        const std::int64_t count = count_.load();
        const std::uint64_t low = ticket & lowMask;
        std::int64_t index;
        std::uint64_t claimed;
        if (count <= homedPieces) {
            // The low bits mark the pieces claimed. A thread takes its own pieces first (self, self +
            // threads, ...), so that a kernel cut the same way on every call has each thread work on
            // the same part of its data each time, which then stays in that core's caches; then any
            // piece still open, so that a thread that is late (or busy) holds nobody up.
            const std::uint64_t open = ~low & ((std::uint64_t(1) << count) - 1);
            if (open == 0) return finish();
            index = -1;
            for (std::int64_t own = self; own < count; own += threads) {
                if (open & (std::uint64_t(1) << own)) {
                    index = own;
                    break;
                }
            }
            if (index < 0) index = std::countr_zero(open);
            claimed = ticket | (std::uint64_t(1) << index);
        } else {
            // The low bits count the pieces claimed, handed out in order.
            index = static_cast<std::int64_t>(low);
            if (index >= count) return finish();
            claimed = ticket + 1;
        }
        if (ticket_.compare_exchange_weak(ticket, claimed)) {
            // The job cannot end before this piece is counted, so a later claim in this loop belongs
            // to the same job and reads the same count.
            total = count;
            runPiece(index);
            ++ran;
            ticket = ticket_.load();
        }
    }
}

void ThreadPool::work(int self) {
    for (;;) {
        drain(self);
        // Spin a little for the next job, then sleep until one is published.
        const std::uint64_t seen = ticket_.load();
        auto published = [&] { return ticket_.load() != seen || stopping_.load(); };
        if (!spinUntil(published)) {
            sleepers_.fetch_add(1);
            const std::uint32_t epoch = wake_.load();
            if (!published()) wake_.wait(epoch);
            sleepers_.fetch_sub(1);
        }
        if (stopping_.load()) return;
    }
}

void ThreadPool::wakeWorkers() {
    if (sleepers_.load() == 0) return;
    wake_.fetch_add(1);
    wake_.notify_all();
}

void ThreadPool::run(std::int64_t count, Task task, void* context) {
    std::unique_lock caller(callerMutex_, std::try_to_lock);
    if (!caller.owns_lock() || count >= (std::int64_t(1) << 30)) {
        // Busy with another caller's kernel (or this is a kernel inside one): run here.
        for (std::int64_t index = 0; index < count; ++index) task(context, index);
        return;
    }
    // Every piece of the previous job was claimed and finished, so no worker reads these until the
    // new job number below is published.
    task_.store(task);
    context_.store(context);
    done_.store(0);
    // Publishing the number with index 0 before the count: a late worker of the previous job whose
    // index is beyond the old count sees either that count or this number, never a claim to make.
    const std::uint64_t job = (ticket_.load() >> indexBits) + 1;
    count_.store(0);
    ticket_.store(job << indexBits);
    count_.store(count);
    ++jobsHandedOut;
    wakeWorkers();
    drain(0);
    // Wait for the pieces that workers claimed.
    const int total = static_cast<int>(count);
    auto finished = [&] { return done_.load() == total; };
    if (!spinUntil(finished)) {
        for (int seen = done_.load(); seen != total; seen = done_.load()) done_.wait(seen);
    }
    std::exception_ptr failure;
    {
        std::lock_guard lock(failureMutex_);
        std::swap(failure, failure_);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace platform::onnxengine
