#include "Platform/Net/CancellationToken.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

struct CancellationToken::Registration::State {
    std::mutex mutex;
    std::condition_variable idle;
    std::atomic<bool> cancelled{false};
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> handlers;
    std::uint64_t running = 0;  // id of the handler being run by cancel(), 0 for none
    std::thread::id runner;
};

CancellationToken::CancellationToken() : state_(std::make_shared<Registration::State>()) {}

void CancellationToken::cancel() const {
    std::unique_lock lock(state_->mutex);
    if (state_->cancelled.exchange(true)) return;
    state_->runner = std::this_thread::get_id();
    while (!state_->handlers.empty()) {
        auto node = state_->handlers.extract(state_->handlers.begin());
        state_->running = node.key();
        lock.unlock();
        node.mapped()();
        lock.lock();
        state_->running = 0;
        state_->idle.notify_all();
    }
}

bool CancellationToken::isCancelled() const noexcept { return state_->cancelled.load(); }

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) throw CancellationError();
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> handler) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load()) {
            const auto id = state_->nextId++;
            state_->handlers.emplace(id, std::move(handler));
            return Registration(state_, id);
        }
    }
    handler();
    return Registration();
}

CancellationToken::Registration::~Registration() { reset(); }

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
    other.id_ = 0;
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void CancellationToken::Registration::reset() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->handlers.erase(id_);
    // A handler running on another thread may still use what its owner is about to destroy.
    if (state_->runner != std::this_thread::get_id()) {
        state_->idle.wait(lock, [&] { return state_->running != id_; });
    }
    lock.unlock();
    state_.reset();
    id_ = 0;
}

}  // namespace platform
