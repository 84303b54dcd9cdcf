/*
 * Lets many callers share one model load that runs on its own thread. current_ is the load a new
 * caller joins, and threads_ holds every load thread until it is joined. Each caller counts itself
 * in task->waiting under mutex_ and waits on the task's condition variable. The load thread
 * publishes done and error under the task's mutex. cancel(), and the last caller to give up,
 * detach current_ and cancel the task's token, so the next run() starts a fresh task that waits
 * for the older one to end.
 */
#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"

#include <condition_variable>
#include <exception>
#include <thread>

namespace murmel {

struct TtsSharedLoad::Task {
    platform::CancellationToken cancellation;  // cancel(), the last caller giving up and the end cancel it
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
    int waiting = 0;  // callers waiting for it; guarded by the owner's mutex
    std::thread thread;
};

// Takes the tasks out under the lock and joins them only after it is released. Each load thread
// locks mutex_ before it ends, so joining while holding the lock would deadlock.
TtsSharedLoad::~TtsSharedLoad() {
    std::vector<std::shared_ptr<Task>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(threads_);
        current_.reset();
    }
    for (const auto& task : tasks) task->cancellation.cancel();
    for (const auto& task : tasks) {
        if (task->thread.joinable()) task->thread.join();
    }
}

void TtsSharedLoad::joinFinishedLocked() {
    // Runs with mutex_ held. A task's thread locks mutex_ before it sets done, so once done is
    // seen the join cannot block on this lock.
    std::erase_if(threads_, [](const std::shared_ptr<Task>& task) {
        {
            std::lock_guard lock(task->mutex);
            if (!task->done) return false;
        }
        // Done: the thread only has to return.
        if (task->thread.joinable()) task->thread.join();
        return true;
    });
}

void TtsSharedLoad::run(const Load& load, const platform::CancellationToken& caller) {
    caller.throwIfCancelled();
    std::shared_ptr<Task> task;
    {
        std::lock_guard lock(mutex_);
        task = current_;
        if (!task) {
            joinFinishedLocked();
            // A load cancelled by cancel() may still be ending; the new one waits for it.
            std::shared_ptr<Task> previous = threads_.empty() ? nullptr : threads_.back();
            task = std::make_shared<Task>();
            current_ = task;
            threads_.push_back(task);
            try {
                // Captures this, which the destructor keeps valid by joining every thread still in
                // threads_.
                task->thread = std::thread([this, task, previous, load] {
                    std::exception_ptr error;
                    try {
                        if (previous) {
                            std::unique_lock wait(previous->mutex);
                            previous->finished.wait(wait, [&] { return previous->done; });
                        }
                        task->cancellation.throwIfCancelled();
                        load(task->cancellation);
                        task->cancellation.throwIfCancelled();
                    } catch (...) {
                        // A load whose token was cancelled always reports CancellationError,
                        // whatever it actually threw.
                        error = task->cancellation.isCancelled() ? std::make_exception_ptr(platform::CancellationError())
                                                                 : std::current_exception();
                    }
                    {
                        std::lock_guard lock(mutex_);
                        // Cleared before done is set, so a caller that arrives after this point
                        // starts a new load instead of joining a finished one.
                        if (current_ == task) current_.reset();
                    }
                    std::lock_guard lock(task->mutex);
                    task->error = error;
                    task->done = true;
                    task->finished.notify_all();
                });
            } catch (...) {
                // No thread was started: the task is taken back out while mutex_ is still held, so
                // no caller ever saw it.
                current_.reset();
                threads_.pop_back();
                throw;
            }
        }
        ++task->waiting;
    }
    bool done = false;
    std::exception_ptr error;
    {
        // The handler takes the task's mutex before notifying, so a cancellation cannot fall
        // between the predicate check and the wait.
        const auto wake = caller.onCancel([&task] {
            std::lock_guard lock(task->mutex);
            task->finished.notify_all();
        });
        std::unique_lock lock(task->mutex);
        task->finished.wait(lock, [&] { return task->done || caller.isCancelled(); });
        done = task->done;
        error = task->error;
    }
    if (done) {
        {
            std::lock_guard owner(mutex_);
            --task->waiting;
        }
        if (error) std::rethrow_exception(error);
        return;
    }
    // This caller gives up; the last one to do so takes the load with it.
    {
        std::lock_guard owner(mutex_);
        // For example, with two waiters the first to give up only lowers the count to 1. The
        // second brings it to 0 and cancels the load. current_ is reset only if no newer task has
        // replaced it.
        if (--task->waiting == 0) {
            if (current_ == task) current_.reset();
            task->cancellation.cancel();
        }
    }
    throw platform::CancellationError();
}

void TtsSharedLoad::cancel() {
    std::shared_ptr<Task> cancelled;
    {
        std::lock_guard lock(mutex_);
        cancelled = std::move(current_);
        current_.reset();
    }
    if (cancelled) cancelled->cancellation.cancel();
}

bool TtsSharedLoad::isRunning() const {
    std::lock_guard lock(mutex_);
    return current_ != nullptr;
}

}  // namespace murmel
