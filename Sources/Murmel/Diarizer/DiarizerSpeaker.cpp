/*
 * Implements a speaker slot whose name, slot index and two segment lists sit behind one mutex.
 * Each public method locks it once for its whole body, and the getters return copies, so a caller
 * never holds a list while it changes. Segments come in through the append methods, move from the
 * tentative to the finalized list in finalize(), and leave through the pop methods. takeSnapshot()
 * and rollback() copy all four values out and back in one locked step.
 */
#include "Murmel/Diarizer/DiarizerSpeaker.hpp"

namespace murmel {

namespace {

// Sums seconds segment by segment, so overlapping segments count twice. Callers already hold the
// lock, so this helper must not take it.
float durationOf(const std::vector<DiarizerSegment>& segments) {
    float total = 0.0f;
    for (const auto& segment : segments) total += segment.duration();
    return total;
}

// Counts frames the same way as durationOf, also under the caller's lock.
std::int64_t framesOf(const std::vector<DiarizerSegment>& segments) {
    std::int64_t total = 0;
    for (const auto& segment : segments) total += segment.length();
    return total;
}

// The last element is copied before pop_back destroys it. An empty list yields nullopt, so back()
// is never called on it.
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& segments) {
    if (segments.empty()) return std::nullopt;
    DiarizerSegment last = segments.back();
    segments.pop_back();
    return last;
}

}  // namespace

DiarizerSpeaker::DiarizerSpeaker(DiarizerID id, std::int64_t index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

// The snapshot carries no id, so the restored speaker gets a new random one instead of the source
// speaker's.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(DiarizerID::random()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalizedSegments_(snapshot.finalizedSegments),
      tentativeSegments_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    std::lock_guard guard(lock_);
    return name_;
}

// Both setters forward to rename() and reassign(), so each field is written in only one place.
void DiarizerSpeaker::setName(std::optional<std::string> name) { rename(std::move(name)); }

std::int64_t DiarizerSpeaker::index() const {
    std::lock_guard guard(lock_);
    return index_;
}

void DiarizerSpeaker::setIndex(std::int64_t index) { reassign(index); }

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    std::lock_guard guard(lock_);
    return finalizedSegments_;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard guard(lock_);
    finalizedSegments_ = std::move(segments);
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    std::lock_guard guard(lock_);
    return tentativeSegments_;
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard guard(lock_);
    tentativeSegments_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
    std::lock_guard guard(lock_);
    // An empty-string name still takes precedence; only a missing name gives "Speaker N".
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}

bool DiarizerSpeaker::hasSegments() const {
    std::lock_guard guard(lock_);
    return !finalizedSegments_.empty() || !tentativeSegments_.empty();
}

std::int64_t DiarizerSpeaker::segmentCount() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(tentativeSegments_.size() + finalizedSegments_.size());
}

std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(finalizedSegments_.size());
}

std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(tentativeSegments_.size());
}

// Checks the lists in the same order as popLast(), so this returns what popLast() would remove.
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    std::lock_guard guard(lock_);
    if (!tentativeSegments_.empty()) return tentativeSegments_.back();
    if (!finalizedSegments_.empty()) return finalizedSegments_.back();
    return std::nullopt;
}

float DiarizerSpeaker::speechDuration() const {
    std::lock_guard guard(lock_);
    return durationOf(finalizedSegments_) + durationOf(tentativeSegments_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    std::lock_guard guard(lock_);
    return durationOf(finalizedSegments_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    std::lock_guard guard(lock_);
    return durationOf(tentativeSegments_);
}

std::int64_t DiarizerSpeaker::numSpeechFrames() const {
    std::lock_guard guard(lock_);
    return framesOf(finalizedSegments_) + framesOf(tentativeSegments_);
}

std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    std::lock_guard guard(lock_);
    return framesOf(finalizedSegments_);
}

std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    std::lock_guard guard(lock_);
    return framesOf(tentativeSegments_);
}

void DiarizerSpeaker::rename(std::optional<std::string> name) {
    std::lock_guard guard(lock_);
    name_ = std::move(name);
}

void DiarizerSpeaker::reassign(std::int64_t slot) {
    std::lock_guard guard(lock_);
    index_ = slot;
}

void DiarizerSpeaker::finalize() {
    std::lock_guard guard(lock_);
    // Segments keep their order and are appended after the existing finalized ones. The flag is
    // set on the stored copy, so a segment that is later popped and passed to append() goes back
    // to the finalized list.
    for (auto& segment : tentativeSegments_) {
        segment.isFinalized = true;
        finalizedSegments_.push_back(segment);
    }
    // The list is cleared only after the loop, because the loop iterates over it.
    tentativeSegments_.clear();
}

void DiarizerSpeaker::reset() {
    std::lock_guard guard(lock_);
    finalizedSegments_.clear();
    tentativeSegments_.clear();
}

// Identity and lock stay the same and only values are restored. With keepingName, a rename made
// after the snapshot survives.
void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
    std::lock_guard guard(lock_);
    if (!keepingName) name_ = snapshot.name;
    index_ = snapshot.index;
    finalizedSegments_ = snapshot.finalizedSegments;
    tentativeSegments_ = snapshot.tentativeSegments;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{name_, index_, finalizedSegments_, tentativeSegments_};
}

// Passing true keeps the allocation for the next refill; false asks shrink_to_fit to release it.
void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    std::lock_guard guard(lock_);
    tentativeSegments_.clear();
    if (!keepingCapacity) tentativeSegments_.shrink_to_fit();
}

void DiarizerSpeaker::appendTentative(DiarizerSegment segment) {
    std::lock_guard guard(lock_);
    tentativeSegments_.push_back(std::move(segment));
}

void DiarizerSpeaker::appendFinalized(DiarizerSegment segment) {
    std::lock_guard guard(lock_);
    finalizedSegments_.push_back(std::move(segment));
}

void DiarizerSpeaker::append(DiarizerSegment segment) {
    std::lock_guard guard(lock_);
    if (segment.isFinalized) {
        finalizedSegments_.push_back(std::move(segment));
    } else {
        tentativeSegments_.push_back(std::move(segment));
    }
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    std::lock_guard guard(lock_);
    return popBack(tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    std::lock_guard guard(lock_);
    return popBack(finalizedSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    std::lock_guard guard(lock_);
    return popBack(fromFinalized ? finalizedSegments_ : tentativeSegments_);
}

// The test and the pop happen under one lock, so another thread cannot empty the tentative list
// between them.
std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    std::lock_guard guard(lock_);
    if (!tentativeSegments_.empty()) return popBack(tentativeSegments_);
    return popBack(finalizedSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate) {
    std::lock_guard guard(lock_);
    // Picks the list the way popLast() does: tentative when it is non-empty, else finalized.
    auto& list = tentativeSegments_.empty() ? finalizedSegments_ : tentativeSegments_;
    // If the predicate throws, nothing has been popped yet and the lock_guard releases the mutex
    // as the stack unwinds.
    if (list.empty() || !predicate(list.back())) return std::nullopt;
    return popBack(list);
}

}  // namespace murmel
