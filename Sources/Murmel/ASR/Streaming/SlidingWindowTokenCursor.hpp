#pragma once
// Token-level updates of the sliding-window recogniser and the cursor that checks each against the
// lineage of its job before it is published. A subscriber applies an update by keeping the first
// `retainedTokenCount` tokens of its list and appending `tokens`; the first `stableTokenCount` tokens of
// the result never change again within the job.
#include "Murmel/Shared/TokenTiming.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace murmel {

// A job's identity: 128 random bits.
struct JobID {
    std::array<std::uint64_t, 2> bits{};
    static JobID random();
    std::string uuidString() const;
    bool operator==(const JobID&) const = default;
};

// A half-open range [lowerBound, upperBound) of stream positions; lowerBound ≤ upperBound.
struct SampleRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;
    bool operator==(const SampleRange&) const = default;
};

struct SlidingWindowTokenRevision {
    JobID jobID;
    std::int64_t ordinal = 0;             // 1 for a job's first update, then +1 each
    std::int64_t previousTokenCount = 0;  // the subscriber's list length before this update
    std::int64_t retainedTokenCount = 0;  // front tokens that stay; the rest are withdrawn
    std::int64_t stableTokenCount = 0;    // front tokens of the new list that are final
    SampleRange window;                   // audio decoded for this update, 16 kHz stream positions
    SampleRange center;                   // the part of `window` this update settles
    bool isTerminal = false;              // the job's last update
    bool operator==(const SlidingWindowTokenRevision&) const = default;
};

struct SlidingWindowTokenUpdate {
    std::vector<TokenTiming> tokens;      // the tokens after the retained prefix
    SlidingWindowTokenRevision revision;
    bool isConfirmed = false;             // the window's confirmation flag; not checked by the cursor
    bool operator==(const SlidingWindowTokenUpdate&) const = default;
};

class SlidingWindowTokenStreamError : public std::exception {
public:
    enum class Code { multipleSubscribers, unavailableJob, invalidNativeUpdate, invalidLineage };
    explicit SlidingWindowTokenStreamError(Code code) noexcept : code_(code) {}
    Code code() const noexcept { return code_; }
    // The case name.
    const char* what() const noexcept override;
    bool operator==(const SlidingWindowTokenStreamError& other) const noexcept { return code_ == other.code_; }

private:
    Code code_;
};

// The lineage of one job: a value owned by the recogniser.
class SlidingWindowTokenCursor {
public:
    // A fresh cursor of a new job.
    SlidingWindowTokenCursor() : jobID_(JobID::random()) {}

    // Checks the update against the last one and advances, or throws invalidLineage and stays unchanged.
    SlidingWindowTokenUpdate next(const std::vector<TokenTiming>& tokens, std::int64_t previous, std::int64_t retained,
                                  std::int64_t stable, SampleRange window, SampleRange center, bool terminal,
                                  bool isConfirmed);

    const JobID& jobID() const { return jobID_; }
    std::int64_t ordinal() const { return ordinal_; }
    std::int64_t count() const { return count_; }
    std::int64_t stable() const { return stable_; }
    bool isTerminal() const { return isTerminal_; }
    SampleRange window() const { return window_; }
    SampleRange center() const { return center_; }

private:
    JobID jobID_;
    std::int64_t ordinal_ = 0;
    std::int64_t count_ = 0;
    std::int64_t stable_ = 0;
    bool isTerminal_ = false;
    SampleRange window_;
    SampleRange center_;
};

}  // namespace murmel
