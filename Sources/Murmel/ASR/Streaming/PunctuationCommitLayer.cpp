/*
 * Turns partial transcripts into committed and ghost text: processPartialText commits up to the
 * last punctuation grapheme, end of utterance, manual commit and the debounce timer join the whole
 * ghost text, and reset clears both. Each text operation takes the mutex, cancels any pending
 * debounce timer, changes the texts, builds an update with reportLocked (which queues it with the
 * callback current at that moment) and calls deliver, which runs the queued callbacks with the
 * mutex released. A generation counter guards the timer: every cancel increments it, so a timer
 * that fires after being superseded sees a stale number and does nothing. ICU grapheme breaking
 * makes a mark or a space match only as a whole user-perceived character.
 */
#include "Murmel/ASR/Streaming/PunctuationCommitLayer.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Platform/Net/Clock.hpp"
#include "Platform/Net/TimerQueue.hpp"
#include "Platform/PrintableError.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace murmel {
namespace {

// The extended grapheme clusters of the text as byte ranges. The text is decoded here, one code point
// (or one ill-formed byte sequence, read as U+FFFD) at a time, so every UTF-16 boundary maps back to
// the byte where its code point starts even when the text holds bytes that are not UTF-8.
std::vector<std::pair<std::size_t, std::size_t>> graphemes(const std::string& text) {
    std::vector<std::pair<std::size_t, std::size_t>> clusters;
    // Empty text has no clusters.
    if (text.empty()) return clusters;
    icu::UnicodeString unicode;
    std::vector<std::size_t> byteAt;  // byte offset of every UTF-16 unit, then text.size()
    {
        const auto length = static_cast<int32_t>(text.size());
        for (int32_t i = 0; i < length;) {
            const auto start = static_cast<std::size_t>(i);
            UChar32 c = 0;
            U8_NEXT_OR_FFFD(text.data(), i, length, c);
            unicode.append(c);
            // A supplementary code point appends two UTF-16 units, and resize gives both the same
            // start byte: for "a😀", byteAt becomes [0, 1, 1], and then 5 after the loop.
            byteAt.resize(static_cast<std::size_t>(unicode.length()), start);
        }
        // The sentinel lets the break at the end of the UTF-16 text map to text.size().
        byteAt.push_back(text.size());
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        // Without an ICU iterator, each byte becomes its own cluster, so a multi-byte mark can no
        // longer match a single cluster.
        for (std::size_t i = 0; i < text.size(); ++i) clusters.emplace_back(i, 1);
        return clusters;
    }
    breaks->setText(unicode);
    int32_t start = breaks->first();
    // Each pair of consecutive boundaries bounds one cluster, [start, end).
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        const std::size_t from = byteAt[static_cast<std::size_t>(start)];
        const std::size_t to = byteAt[static_cast<std::size_t>(end)];
        clusters.emplace_back(from, to - from);
    }
    return clusters;
}

// Whether every code point of the cluster has the white-space property.
bool isWhitespaceRange(const std::string& text, std::size_t from, std::size_t length) {
    int32_t i = static_cast<int32_t>(from);
    const auto end = static_cast<int32_t>(from + length);
    while (i < end) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, end, c);
        // U8_NEXT yields a negative code point for an ill-formed sequence, which counts as not
        // whitespace.
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return length > 0;
}

bool endsWithWhitespace(const std::string& text) {
    const auto clusters = graphemes(text);
    // Only the last grapheme is tested: "Hi. " gives true and "Hi." gives false.
    return !clusters.empty() && isWhitespaceRange(text, clusters.back().first, clusters.back().second);
}

}  // namespace

std::shared_ptr<PunctuationCommitLayer> PunctuationCommitLayer::make(double debounceTimeout, std::set<std::string> punctuationMarks,
                                                                     bool commitOnTimeout) {
    return std::make_shared<PunctuationCommitLayer>(ConstructionKey{}, debounceTimeout, std::move(punctuationMarks), commitOnTimeout);
}

PunctuationCommitLayer::PunctuationCommitLayer(ConstructionKey, double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout)
    : debounceTimeout_(debounceTimeout), punctuationMarks_(std::move(punctuationMarks)), commitOnTimeout_(commitOnTimeout),
      lastUpdateTime_(platform::Clock::current()->now()) {
    // The delay becomes a whole number of nanoseconds: a negative, unbounded or NaN delay has none.
    if (!std::isfinite(debounceTimeout) || debounceTimeout < 0 || debounceTimeout > maximumDebounceTimeout) {
        // The throw comes before make() has produced any shared_ptr, so no layer or timer outlives
        // a bad delay.
        throw platform::InvalidArgument("debounceTimeout must be a finite number of seconds from 0 to 1.8e10, got " +
                                    shortestDecimal(debounceTimeout));
    }
}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    Lock lock(mutex_);
    // Cancels the timer and bumps the generation; a timer already firing also fails to lock its
    // weak pointer once the layer is gone.
    cancelTimerLocked();
}

std::chrono::system_clock::time_point PunctuationCommitLayer::lastUpdateTime() const {
    Lock lock(mutex_);
    return lastUpdateTime_;
}

platform::TimerQueue& PunctuationCommitLayer::queue() {
    // One timer queue shared by every layer, created on first use.
    static platform::TimerQueue timers("com.murmel.punctuation-commit");
    return timers;
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    // Built before taking the lock; an empty function is stored as null, so reportLocked queues
    // nothing for it. Queued updates keep the callback they were made with, so replacing it does
    // not redirect pending ones.
    auto shared = callback ? std::make_shared<const UpdateCallback>(std::move(callback)) : nullptr;
    Lock lock(mutex_);
    updateCallback_ = std::move(shared);
}

void PunctuationCommitLayer::deliver(Lock& lock) {
    // A nested or concurrent call leaves its queued update to the call already delivering, whose
    // loop rechecks the queue after each callback.
    if (delivering_) return;
    delivering_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }  // runs with the lock held again, also when a callback throws
    };
    const Done done{delivering_};
    while (!deliveries_.empty()) {
        auto next = std::move(deliveries_.front());
        deliveries_.pop_front();
        lock.unlock();
        struct Relock {
            Lock& lock;
            ~Relock() { lock.lock(); }
        } relock{lock};
        (*next.second)(next.first);
    }
}

void PunctuationCommitLayer::cancelTimerLocked() {
    if (debounceTask_) std::static_pointer_cast<platform::TimerQueue::Timer>(debounceTask_)->cancel();
    debounceTask_.reset();
    // The bump makes a timer that is already running past cancel() see a stale generation in
    // onTimer.
    debounceGeneration_ += 1;
}

void PunctuationCommitLayer::startDebounceTimerLocked() {
    cancelTimerLocked();
    // Taken after the bump, so only the timer scheduled below matches it.
    const std::uint64_t generation = debounceGeneration_;
    // With commits on timeout off, the old timer is still cancelled but none is started.
    if (!commitOnTimeout_) return;
    std::weak_ptr<PunctuationCommitLayer> weak = weak_from_this();
    // Expired only when no shared_ptr owns the layer; no timer is scheduled then.
    if (weak.expired()) return;
    debounceTask_ = platform::Clock::current()->schedule(queue(), debounceTimeout_, [weak, generation] {
        if (auto layer = weak.lock()) layer->onTimer(generation);
    });
}

void PunctuationCommitLayer::onTimer(std::uint64_t generation) {
    Lock lock(mutex_);
    if (generation != debounceGeneration_) return;
    debounceTask_.reset();
    // With no ghost text, nothing is joined and no update is reported.
    if (joinGhostLocked()) reportLocked(CommitReason::debounceTimeout());
    deliver(lock);
}

bool PunctuationCommitLayer::joinGhostLocked() {
    if (ghostText_.empty()) return false;
    // Committed "Hello." plus ghost "world" becomes "Hello. world"; committed "Hello. " needs no
    // extra space.
    if (!committedText_.empty() && !endsWithWhitespace(committedText_)) committedText_ += ' ';
    committedText_ += ghostText_;
    ghostText_.clear();
    return true;
}

CommitLayerUpdate PunctuationCommitLayer::reportLocked(std::optional<CommitReason> reason) {
    CommitLayerUpdate update{committedText_, ghostText_, committedText_ + ghostText_, std::move(reason),
                             platform::Clock::current()->now()};
    lastUpdateTime_ = update.timestamp;
    // With no callback set, the update is only returned, not queued.
    if (updateCallback_) deliveries_.emplace_back(update, updateCallback_);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& text) {
    Lock lock(mutex_);
    cancelTimerLocked();
    const auto clusters = graphemes(text);
    std::optional<std::size_t> markIndex;
    // Scans backwards for the last cluster that equals one of the marks exactly.
    for (std::size_t i = clusters.size(); i-- > 0;) {
        if (punctuationMarks_.count(text.substr(clusters[i].first, clusters[i].second))) {
            markIndex = i;
            break;
        }
    }
    if (!markIndex) {
        ghostText_ = text;
        // Without a mark the whole text stays provisional and the quiet period starts again.
        startDebounceTimerLocked();
        auto update = reportLocked(std::nullopt);
        deliver(lock);
        return update;
    }
    const auto [markAt, markLength] = clusters[*markIndex];
    const std::size_t q = markAt + markLength;
    std::size_t r = q;
    // Extends the commit over whitespace clusters that directly follow the mark.
    for (std::size_t i = *markIndex + 1; i < clusters.size() && isWhitespaceRange(text, clusters[i].first, clusters[i].second); ++i) {
        r = clusters[i].first + clusters[i].second;
    }
    // With marks {"."}: "Hi. there" gives q = 3 and r = 4, so "Hi. " is committed and "there"
    // stays ghost; "Hi.there" gives r = q, the separator falls back to " " and the result is the
    // same. No timer is restarted after a punctuation commit, even when ghost text remains.
    const std::string separator = r > q ? text.substr(q, r - q) : " ";
    // Text committed earlier by an end of utterance, a manual commit or a quiet period ends without
    // whitespace; joining the next sentence straight onto it would glue two words together.
    if (!committedText_.empty() && !endsWithWhitespace(committedText_)) committedText_ += ' ';
    committedText_ += text.substr(0, q) + separator;
    ghostText_ = text.substr(r);
    auto update = reportLocked(CommitReason::punctuation(text.substr(markAt, markLength)));
    deliver(lock);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() {
    Lock lock(mutex_);
    cancelTimerLocked();
    // The update is reported even when there was no ghost text to join.
    joinGhostLocked();
    auto update = reportLocked(CommitReason::endOfUtterance());
    deliver(lock);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::manualCommit() {
    Lock lock(mutex_);
    cancelTimerLocked();
    joinGhostLocked();
    auto update = reportLocked(CommitReason::manualCommit());
    deliver(lock);
    return update;
}

void PunctuationCommitLayer::reset() {
    Lock lock(mutex_);
    cancelTimerLocked();
    committedText_.clear();
    ghostText_.clear();
    // The update has no reason but still moves lastUpdateTime.
    reportLocked(std::nullopt);
    deliver(lock);
}

}  // namespace murmel
