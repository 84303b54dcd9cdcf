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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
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

// Values an engine loads on first use, one for each key (a bucket's model). The callers that need a key
// while it loads share that load (a TtsSharedLoad: each may give up its wait while the load goes on for
// the others); a value is loaded once and kept until clear(). Safe from any thread.
template <class Key, class Value>
class TtsLoadedOnFirstUse {
public:
    using Load = std::function<Value(const platform::CancellationToken& cancellation)>;

    // The value of `key`: the one kept, or the one `load` returns now (run with the shared load's token;
    // it outlives a caller that gives up, so it holds copies of what it needs). Nothing when clear() came
    // while it loaded. Throws what the load threw, and platform::CancellationError when `caller` is
    // cancelled first.
    std::optional<Value> get(const Key& key, const Load& load, const platform::CancellationToken& caller) {
        TtsSharedLoad* loading = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (const auto found = values_.find(key); found != values_.end()) return found->second;
            loading = &loads_.try_emplace(key).first->second;  // map nodes stay where they are
        }
        loading->run(
            [this, key, load](const platform::CancellationToken& token) {
                {
                    std::lock_guard lock(mutex_);
                    if (values_.count(key) != 0) return;
                }
                Value value = load(token);
                std::lock_guard lock(mutex_);
                token.throwIfCancelled();  // cleared meanwhile: nothing is kept behind clear()'s back
                values_.insert_or_assign(key, std::move(value));
            },
            caller);
        return find(key);
    }

    std::optional<Value> find(const Key& key) const {
        std::lock_guard lock(mutex_);
        if (const auto found = values_.find(key); found != values_.end()) return found->second;
        return std::nullopt;
    }

    // The keys with a value, in order.
    std::vector<Key> keys() const {
        std::lock_guard lock(mutex_);
        std::vector<Key> result;
        for (const auto& entry : values_) result.push_back(entry.first);
        return result;
    }

    // Cancels the loads in flight and drops the values. Never fails.
    void clear() {
        std::lock_guard lock(mutex_);
        for (auto& entry : loads_) entry.second.cancel();
        values_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::map<Key, Value> values_;
    std::map<Key, TtsSharedLoad> loads_;  // last: their end stops the loads before the values they fill go
};

}  // namespace murmel
