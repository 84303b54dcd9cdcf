#pragma once
// The thread that a PocketTts session or streaming synthesis generates on. Whoever reads the frames may
// let go of the owner's last reference on that very thread (a reader there, or code a model call runs):
// the owner's destructor then runs on the thread it would wait for. A thread cannot wait for itself, and
// destroying a thread that was neither joined nor detached ends the process, so there the thread is
// detached instead. The work must therefore hold what it touches by shared ownership, never through the
// owner: a detached thread goes on to its next cancellation check after its owner is gone.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace murmel {

class PocketTtsGenerationThread {
public:
    PocketTtsGenerationThread() = default;
    // Waits for the work to return; on the work's own thread, detaches it.
    ~PocketTtsGenerationThread() {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    PocketTtsGenerationThread(const PocketTtsGenerationThread&) = delete;
    PocketTtsGenerationThread& operator=(const PocketTtsGenerationThread&) = delete;

    // Runs `work` on a new thread; a later call leaves the running one as it is. Returns whether this call
    // started it. Throws std::system_error when no thread can be made.
    bool start(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (started_) return false;
        thread_ = std::thread(std::move(work));
        id_ = thread_.get_id();
        started_ = true;
        return true;
    }
    bool started() const noexcept { return started_; }

    // Returns once the work has returned; at once before start() and on the work's own thread. There it
    // takes no lock either: another thread may hold it while it waits for this one.
    void join() {
        if (id_.load() == std::this_thread::get_id()) return;
        std::lock_guard lock(mutex_);
        // The work may ask before start() has recorded its id.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<std::thread::id> id_{};
    std::atomic<bool> started_{false};
};

}  // namespace murmel
