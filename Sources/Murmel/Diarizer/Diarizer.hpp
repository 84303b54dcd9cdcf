#pragma once
// What every streaming end-to-end diarizer offers: audio in pieces of any size (resampled to the
// model's rate), per-frame speaker probabilities fed chunk by chunk into a DiarizerTimeline that turns
// them into segments, whole-recording runs, named speaker enrolment and session finalization.
//
// Implementations are shared objects; each says how it serialises calls. Every call is synchronous;
// the long ones take a cancellation token, checked before every model call.
#include "Murmel/Diarizer/DiarizerSpeaker.hpp"
#include "Murmel/Diarizer/DiarizerTimeline.hpp"
#include "Murmel/Diarizer/DiarizerTimelineUpdate.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace murmel {

class Diarizer {
public:
    // (amount processed so far, total amount, chunks processed so far); the units are the
    // implementation's.
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

    virtual ~Diarizer() = default;

    // The models are loaded and audio can be processed.
    virtual bool isAvailable() const = 0;
    // Output frames produced in the current session.
    virtual std::int64_t numFramesProcessed() const = 0;
    // The sample rate the model consumes (Hz); other rates are resampled to it.
    virtual std::optional<int> targetSampleRate() const = 0;
    // Output frames per second.
    virtual std::optional<double> modelFrameHz() const = 0;
    // Speaker slots per frame.
    virtual std::optional<int> numSpeakers() const = 0;
    // The timeline that collects this diarizer's predictions and segments.
    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    // Appends mono samples (resampled first when `sourceSampleRate` differs from the model's rate).
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) = 0;
    // Runs the model over the buffered audio that is ready and feeds the timeline; nothing when no new
    // frame was produced.
    virtual std::optional<DiarizerTimelineUpdate> process(const platform::CancellationToken& cancellation = {}) = 0;
    // addAudio, then process().
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate,
                                                          const platform::CancellationToken& cancellation = {}) = 0;
    // Diarizes a whole recording in one call and returns the timeline. `keepingEnrolledSpeakers`: whether
    // enrolled slots survive the reset that starts the run (none: only when the session has produced
    // nothing yet); `finalizeOnCompletion` finalizes the timeline at the end.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                              bool finalizeOnCompletion = true,
                                                              ProgressCallback progressCallback = {},
                                                              const platform::CancellationToken& cancellation = {}) = 0;
    // The same for an audio file of any supported format.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                              std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                              bool finalizeOnCompletion = true,
                                                              ProgressCallback progressCallback = {},
                                                              const platform::CancellationToken& cancellation = {}) = 0;
    // Clears the streaming state and the timeline for a new session.
    virtual void reset() = 0;
    // Releases the models and all state.
    virtual void cleanup() = 0;
    // Runs a sample of one person's speech through the model and names the slot it activates; the
    // Boolean allows overwriting a slot's existing name. Nothing when no slot could be assigned.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> name,
                                                           bool overwritingAssignedSpeakerName,
                                                           const platform::CancellationToken& cancellation = {}) = 0;
    // Processes the remaining buffered audio, finalizes the timeline and ends the session.
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession(const platform::CancellationToken& cancellation = {}) = 0;
};

}  // namespace murmel
