#pragma once
// Splits a live recogniser's changing partial transcripts into committed text, which no longer
// changes, and ghost text, the provisional tail. Text is committed up to the last sentence mark of a
// partial text, at an end of utterance, on request, or (when enabled) once no new partial text has
// arrived for the debounce interval. Every change is reported as a CommitLayerUpdate.
//
// One mutex serialises the calls. The update callback runs without it, so it may call back into the
// layer; updates reach it one at a time and in the order the layer made them: a call made while another
// thread (or the callback itself, one level up) is handing updates over leaves its update to that thread,
// which hands it over next, so such a call may return before its callback has run. The debounce timer
// runs on the platform clock (platform::Clock::current()), so tests move its time by hand. A layer exists
// only inside a shared_ptr (make()): pending timers hold it weakly and do nothing once it is gone.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace platform {
class TimerQueue;
}

namespace murmel {

struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
    Kind kind = Kind::manualCommit;
    std::string mark;  // the punctuation mark (one character) for `punctuation`; empty otherwise

    static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }
    bool operator==(const CommitReason&) const = default;
};

struct CommitLayerUpdate {
    std::string committedText;                    // all committed text so far
    std::string ghostText;                        // the provisional tail
    std::string totalText;                        // committedText + ghostText, no separator
    std::optional<CommitReason> lastCommitReason; // why this operation committed; absent otherwise
    std::chrono::system_clock::time_point timestamp;  // the clock's time when the update was built
};

class PunctuationCommitLayer : public std::enable_shared_from_this<PunctuationCommitLayer> {
    // Only make() can name it: a layer built any other way would have no owner for its timers to reach.
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // `debounceTimeout`: seconds, finite, 0 ... 1.8e10 (what a 64-bit count of nanoseconds holds);
    // anything else throws std::invalid_argument. `punctuationMarks`: the characters (each one
    // grapheme, UTF-8) that commit text.
    static std::shared_ptr<PunctuationCommitLayer> make(double debounceTimeout, std::set<std::string> punctuationMarks,
                                                        bool commitOnTimeout);
    PunctuationCommitLayer(ConstructionKey, double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout);
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    // The recogniser's newest partial text for the part not yet committed.
    CommitLayerUpdate processPartialText(const std::string& text);
    // End of utterance: commits the ghost text.
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    // Clears both texts and reports one update with three empty texts and no reason.
    void reset();
    void setUpdateCallback(UpdateCallback callback);

    double debounceTimeout() const { return debounceTimeout_; }
    // When the layer last reported an update; its creation time before the first.
    std::chrono::system_clock::time_point lastUpdateTime() const;
    bool commitOnTimeout() const { return commitOnTimeout_; }

    // The largest debounce interval accepted, in seconds.
    static constexpr double maximumDebounceTimeout = 1.8e10;

private:
    using Lock = std::unique_lock<std::mutex>;
    void cancelTimerLocked();
    void startDebounceTimerLocked();
    void onTimer(std::uint64_t generation);
    // Joins the ghost text to the committed text; false when there was none.
    bool joinGhostLocked();
    // Builds the update and queues it for the callback.
    CommitLayerUpdate reportLocked(std::optional<CommitReason> reason);
    // Hands the queued updates to their callbacks with the mutex released, unless another call is doing
    // so already (it hands them over in turn). Returns with `lock` held.
    void deliver(Lock& lock);
    static platform::TimerQueue& queue();

    const double debounceTimeout_;
    const std::set<std::string> punctuationMarks_;
    const bool commitOnTimeout_;
    mutable std::mutex mutex_;
    std::string committedText_;
    std::string ghostText_;
    std::shared_ptr<void> debounceTask_;  // the pending timer (platform::TimerQueue::Timer)
    std::uint64_t debounceGeneration_ = 0;
    std::chrono::system_clock::time_point lastUpdateTime_;
    std::shared_ptr<const UpdateCallback> updateCallback_;
    // Updates waiting for their callback (the one set when the update was made), oldest first.
    std::deque<std::pair<CommitLayerUpdate, std::shared_ptr<const UpdateCallback>>> deliveries_;
    bool delivering_ = false;
};

}  // namespace murmel
