#include "Platform/Net/TimerQueue.hpp"

#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::duration secondsToDuration(double seconds) {
    if (!(seconds > 0)) return SteadyClock::duration::zero();
    return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(std::min(seconds, 9.0e9)));
}

}  // namespace

struct TimerQueue::Impl {
    struct Entry : Timer {
        std::weak_ptr<Impl> queue;
        std::function<void()> handler;
        SteadyClock::duration interval;  // zero: fires once
        SteadyClock::time_point due;
        std::atomic<bool> cancelled{false};

        void cancel() override {
            cancelled = true;
            if (auto q = queue.lock()) q->remove(this);
        }
        bool isCancelled() const override { return cancelled; }
    };

    explicit Impl(std::string l) : label(std::move(l)) {}

    std::string label;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Entry>> entries;
    std::thread thread;
    bool stopping = false;

    void remove(Entry* entry) {
        std::lock_guard lock(mutex);
        std::erase_if(entries, [&](const std::shared_ptr<Entry>& e) { return e.get() == entry; });
        changed.notify_all();
    }

    void loop() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (entries.empty()) {
                changed.wait(lock);
                continue;
            }
            auto next = std::min_element(entries.begin(), entries.end(),
                                         [](const auto& a, const auto& b) { return a->due < b->due; });
            const auto due = (*next)->due;  // the entry may go away while we wait
            if (SteadyClock::now() < due) {
                changed.wait_until(lock, due);
                continue;
            }
            auto entry = *next;
            if (entry->interval == SteadyClock::duration::zero()) entries.erase(next);
            else entry->due += entry->interval;
            lock.unlock();
            if (!entry->cancelled) {
                try {
                    entry->handler();
                } catch (...) {
                    // A failing handler must not end the queue's thread; the timer keeps its schedule.
                }
            }
            lock.lock();
        }
    }
};

TimerQueue::TimerQueue(std::string label) : impl_(std::make_shared<Impl>(std::move(label))) {}

TimerQueue::~TimerQueue() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        for (auto& e : impl_->entries) e->cancelled = true;
        impl_->entries.clear();
        impl_->changed.notify_all();
    }
    if (impl_->thread.joinable()) {
        if (impl_->thread.get_id() == std::this_thread::get_id()) impl_->thread.detach();
        else impl_->thread.join();
    }
}

const std::string& TimerQueue::label() const noexcept { return impl_->label; }

std::shared_ptr<TimerQueue::Timer> TimerQueue::scheduleRepeating(double firstDelay, double interval,
                                                                 std::function<void()> handler) {
    if (!(interval > 0)) throw InvalidArgument("TimerQueue: the interval must be above 0 seconds");
    return schedule(firstDelay, std::max(secondsToDuration(interval), SteadyClock::duration(1)), std::move(handler));
}

std::shared_ptr<TimerQueue::Timer> TimerQueue::scheduleOnce(double delay, std::function<void()> handler) {
    return schedule(delay, SteadyClock::duration::zero(), std::move(handler));
}

std::shared_ptr<TimerQueue::Timer> TimerQueue::schedule(double firstDelay, std::chrono::steady_clock::duration interval,
                                                        std::function<void()> handler) {
    auto entry = std::make_shared<Impl::Entry>();
    entry->queue = impl_;
    entry->handler = std::move(handler);
    entry->interval = interval;
    entry->due = SteadyClock::now() + secondsToDuration(firstDelay);
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) {
        entry->cancelled = true;
        return entry;
    }
    impl_->entries.push_back(entry);
    if (!impl_->thread.joinable()) impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
    impl_->changed.notify_all();
    return entry;
}

}  // namespace platform
