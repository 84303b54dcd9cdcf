/*
 * Builds each timeline error through one private constructor that every factory calls with a code,
 * two counts and a description. Only the two misalignment factories pass real counts and share one
 * message builder; the others pass 0 and 0 and put a fixed phrase in front of the caller's reason.
 */
#include "Murmel/Diarizer/DiarizerTimelineError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

namespace {

// Example: "finalized", count 7 and numSpeakers 4 give "The number of finalized predictions (7)
// isn't a multiple of the speaker count (4)."
std::string misaligned(const char* which, std::int64_t count, std::int64_t numSpeakers) {
    return std::string("The number of ") + which + " predictions (" + std::to_string(count) + ") isn't a " +
           "multiple of the speaker count (" + std::to_string(numSpeakers) + ").";
}

}  // namespace

// The description becomes the what() text of the platform::RuntimeError base, which
// errorDescription returns.
DiarizerTimelineError::DiarizerTimelineError(Code code, std::int64_t count, std::int64_t numSpeakers,
                                             const std::string& description)
    : platform::RuntimeError(description), code_(code), count_(count), numSpeakers_(numSpeakers) {}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(std::int64_t count, std::int64_t numSpeakers) {
    return {Code::misalignedFinalizedPredictions, count, numSpeakers, misaligned("finalized", count, numSpeakers)};
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(std::int64_t count, std::int64_t numSpeakers) {
    return {Code::misalignedTentativePredictions, count, numSpeakers, misaligned("tentative", count, numSpeakers)};
}

DiarizerTimelineError DiarizerTimelineError::invalidConfiguration(const std::string& reason) {
    return {Code::invalidConfiguration, 0, 0, "Invalid diarizer timeline configuration: " + reason};
}

DiarizerTimelineError DiarizerTimelineError::incompatibleSnapshot(const std::string& reason) {
    return {Code::incompatibleSnapshot, 0, 0, "The snapshot does not fit the timeline configuration: " + reason};
}

DiarizerTimelineError DiarizerTimelineError::inconsistentChunk(const std::string& reason) {
    return {Code::inconsistentChunk, 0, 0, "Inconsistent diarizer chunk: " + reason};
}

}  // namespace murmel
