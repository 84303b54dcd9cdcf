#pragma once
// The streaming diarizer over an LS-EEND model: audio in pieces of any size (resampled to the model's
// rate) becomes normalised log-mel chunks, each chunk runs through the stateful model, and every output
// frame goes to the DiarizerTimeline as final at once (the tentative part of an update is always
// empty). The first convDelay output frames of a stream are the model's warm-up and are dropped. It
// also diarizes whole recordings and enrols named speakers from a sample of their voice.
//
// Thread safety: none of its own. The feature provider, the model and the timeline each serialise their
// own work, but the diarizer's fields are unguarded: drive one diarizer from one caller at a time. The
// timeline may be read from other threads.
#include "Murmel/Diarizer/Diarizer.hpp"
#include "Murmel/Diarizer/LSEEND/LSEENDFeatureProvider.hpp"
#include "Murmel/Diarizer/LSEEND/LSEENDModel.hpp"
#include "Murmel/Shared/AppLogger.hpp"

#include <memory>
#include <optional>

namespace murmel {

class LSEENDDiarizer final : public Diarizer {
public:
    // An unloaded diarizer whose timeline uses `timelineConfig` (default: one speaker, 0.1 s frames)
    // until a model is installed.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // A loaded diarizer; the timeline takes `timelineConfig` (default: the timeline default) with the
    // model's frame duration and speaker count. Throws the provider's allocation errors and
    // DiarizerTimelineError.
    explicit LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                            std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // Downloads (or finds in the default models folder) the variant at the step size, for the CPU.
    static std::unique_ptr<LSEENDDiarizer> load(ModelNames::LSEEND::Variant variant,
                                                ModelNames::LSEEND::StepSize stepSize,
                                                std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    // Installs a model with a new timeline (the current configuration with the model's frame duration
    // and speaker count) and starts a new stream. A failure leaves the diarizer as it was.
    void initialize(std::shared_ptr<LSEENDModel> model);
    // LSEENDModel::loadFromHuggingFace, then initialize(model).
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                    platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuOnly,
                    ProgressHandler progressHandler = {});

    bool isAvailable() const override { return model_ != nullptr; }
    std::int64_t numFramesProcessed() const override;
    std::optional<int> targetSampleRate() const override;
    std::optional<double> modelFrameHz() const override;
    std::optional<int> numSpeakers() const override;
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
    const DiarizerTimelineConfig& timelineConfig() const noexcept { return timelineConfig_; }
    const std::shared_ptr<LSEENDModel>& model() const noexcept { return model_; }
    // Output frames of the stream that went through the model (warm-up included).
    std::int64_t framesFedToModel() const noexcept { return framesFedToModel_; }
    bool finalized() const noexcept { return finalized_; }
    // The model memory of the stream (LSEENDState::values()); empty when unloaded.
    std::vector<float> memory() const;

    // Queues the samples and computes their features. Nothing for an empty collection; throws
    // LSEENDError::notInitialized without a model, and the converter's errors. After finalizeSession()
    // audio is ignored (one warning) until reset() or a whole-recording run.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    // Runs every ready chunk and hands the timeline their frames as final. Throws notInitialized, the
    // model's errors and platform::CancellationError (checked before every chunk). On an error the
    // chunks that completed are on the timeline and the failed chunk stays queued, so the next call runs
    // it again and the timeline stays aligned with the audio.
    std::optional<DiarizerTimelineUpdate> process(const platform::CancellationToken& cancellation = {}) override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate,
                                                  const platform::CancellationToken& cancellation = {}) override;
    // A fresh stream over the recording. Enrolled speakers are kept when `keepingEnrolledSpeakers` says
    // so (default: when the timeline has no segments), and with them the model memory their enrolment
    // left; otherwise names and memory start afresh together. Progress: (samples run through the model,
    // samples ready at the start, chunks).
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                      bool finalizeOnCompletion = true,
                                                      ProgressCallback progressCallback = {},
                                                      const platform::CancellationToken& cancellation = {}) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                      bool finalizeOnCompletion = true,
                                                      ProgressCallback progressCallback = {},
                                                      const platform::CancellationToken& cancellation = {}) override;
    // A fresh stream and an empty timeline without speakers; the model stays.
    void reset() override;
    // Drops the model and the stream; the timeline and its contents stay.
    void cleanup() override;
    // Runs the sample through the model after the queued audio and names the slot it activates most
    // (preferring slots without a name, or without a speaker when no name is given). On success the
    // timeline keeps its speakers but no frames, and the model memory keeps the voice. When no slot is
    // assigned, or on an error, the stream, the timeline and the memory are as before the call.
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName,
                                                   const platform::CancellationToken& cancellation = {}) override;
    // Ends the stream with silence, runs what is left and finalizes the timeline. Nothing after a
    // finalization, and no frames for a stream that received no audio. On an error the completed chunks
    // are on the timeline and the session stays open: a second call finishes it.
    std::optional<DiarizerTimelineUpdate> finalizeSession(const platform::CancellationToken& cancellation = {}) override;

private:
    void install(std::shared_ptr<LSEENDModel> model, bool fromInitializer);
    void restartStream();
    std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const ProgressCallback& progressCallback,
                                                const platform::CancellationToken& cancellation);
    void runComplete(bool finalizeOnCompletion, const ProgressCallback& progressCallback,
                     const platform::CancellationToken& cancellation);
    void startComplete(std::optional<bool> keepingEnrolledSpeakers);

    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    DiarizerTimelineConfig timelineConfig_;
    std::int64_t framesFedToModel_ = 0;
    bool finalized_ = false;
    AppLogger logger_{"LSEENDDiarizer"};
    // Samples queued in this stream, and whether finalizeSession() already ended it with silence.
    std::int64_t samplesReceived_ = 0;
    bool drained_ = false;
    bool warnedDroppedAudio_ = false;
    // The stream as the last successful enrolment left it, so that a whole-recording run that keeps the
    // enrolled names also keeps the memory that holds their voices.
    std::optional<LSEENDFeatureProvider::Snapshot> enrolled_;
};

}  // namespace murmel
