#pragma once
// The errors of a diarizer timeline: predictions that do not hold whole frames, and configurations,
// snapshots or chunks that do not fit the timeline.
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace murmel {

class DiarizerTimelineError : public platform::RuntimeError {
public:
    enum class Code {
        misalignedFinalizedPredictions,
        misalignedTentativePredictions,
        invalidConfiguration,
        incompatibleSnapshot,
        inconsistentChunk,
    };

    // "The number of finalized predictions (count) isn't a multiple of the speaker count (numSpeakers)."
    static DiarizerTimelineError misalignedFinalizedPredictions(std::int64_t count, std::int64_t numSpeakers);
    // The same with "tentative".
    static DiarizerTimelineError misalignedTentativePredictions(std::int64_t count, std::int64_t numSpeakers);
    // "Invalid diarizer timeline configuration: " + reason.
    static DiarizerTimelineError invalidConfiguration(const std::string& reason);
    // "The snapshot does not fit the timeline configuration: " + reason.
    static DiarizerTimelineError incompatibleSnapshot(const std::string& reason);
    // "Inconsistent diarizer chunk: " + reason.
    static DiarizerTimelineError inconsistentChunk(const std::string& reason);

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }
    // The offending value count and the speaker count of the two misalignment cases; 0 otherwise.
    std::int64_t count() const noexcept { return count_; }
    std::int64_t numSpeakers() const noexcept { return numSpeakers_; }

private:
    DiarizerTimelineError(Code code, std::int64_t count, std::int64_t numSpeakers, const std::string& description);

    Code code_;
    std::int64_t count_ = 0;
    std::int64_t numSpeakers_ = 0;
};

}  // namespace murmel
