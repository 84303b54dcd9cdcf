#pragma once
// One load of a synthesis engine's models shared by every caller that arrives while it runs. The load
// runs on a thread of its own with a token of its own; each caller waits for it with the caller's token:
// a caller that gives up is told so at once (platform::CancellationError) and the load goes on for the
// others, and when the last caller waiting gives up the load is cancelled. cancel() (an engine's
// cleanup()) cancels the load in flight and forgets it, so that the next caller starts a fresh one, which
// first waits for the cancelled one to end (two loads never fill the same folders at once). Whatever a
// cancelled load ends with, its callers learn that it was cancelled.
#include "Platform/Net/CancellationToken.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace murmel {

class TtsSharedLoad {
public:
    using Load = std::function<void(const platform::CancellationToken& cancellation)>;

    TtsSharedLoad() = default;
    // Cancels every load still running and waits for their threads.
    ~TtsSharedLoad();
    TtsSharedLoad(const TtsSharedLoad&) = delete;
    TtsSharedLoad& operator=(const TtsSharedLoad&) = delete;

    // Joins the load in flight, or starts `load` when none is, and waits for it to end. Throws what the
    // load threw (platform::CancellationError when it was cancelled), and platform::CancellationError when
    // `caller` is cancelled first (at once when it already is, starting nothing). Throws std::system_error
    // when no thread can be started.
    void run(const Load& load, const platform::CancellationToken& caller);
    // Cancels the load in flight, if any, and forgets it. Never fails.
    void cancel();
    // Whether a load is in flight.
    bool isRunning() const;

private:
    struct Task;
    void joinFinishedLocked();

    mutable std::mutex mutex_;
    std::shared_ptr<Task> current_;
    std::vector<std::shared_ptr<Task>> threads_;  // every load thread not yet joined
};

}  // namespace murmel
