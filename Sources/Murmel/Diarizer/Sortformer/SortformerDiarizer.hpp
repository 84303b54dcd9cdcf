#pragma once
// The streaming Sortformer diarizer: 16 kHz mono audio in pieces of any size becomes 128-band log-mel
// frames, the frames become chunks with left and right context, and each chunk runs through the model
// together with the speaker cache and FIFO of earlier audio. The per-frame probabilities of 4 speakers
// (one frame per 80 ms) feed a DiarizerTimeline: a chunk's core frames are final, its right-context
// frames tentative until the next chunk. The same object diarizes whole recordings and enrols named
// speakers before a session.
//
// Thread safety: one lock, held for the whole of every operation (model inference included) except
// resampling and file decoding, which run before it is taken. The timeline has its own lock, always
// taken after this one. Progress callbacks run with the lock held and must not call back.
#include "Murmel/Diarizer/Diarizer.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerModels.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace murmel {

class SortformerDiarizer final : public Diarizer {
public:
    // The timeline takes `timelineConfig` with its speaker count replaced by the model's; pass one meant
    // for 80 ms frames. Throws SortformerError::configurationError for a configuration that cannot be
    // chunked, DiarizerTimelineError for a timeline configuration the timeline refuses.
    explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::defaultConfig(),
                                DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::sortformerDefault());

    // Loads the model at the path (SortformerModels::load) and installs it with a fresh state and an
    // empty timeline. Load errors pass unchanged and change nothing.
    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<platform::MLComputeUnits> computeUnits = std::nullopt);
    // Installs loaded models with a fresh state and an empty timeline. A model exported for another
    // geometry is installed all the same, after one error-level log line.
    void initialize(SortformerModels models);

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<int> targetSampleRate() const override { return config_.sampleRate; }
    std::optional<double> modelFrameHz() const override {
        return 1.0 / static_cast<double>(config_.frameDurationSeconds());
    }
    std::optional<int> numSpeakers() const override { return config_.numSpeakers; }
    std::shared_ptr<DiarizerTimeline> timeline() const override;
    const SortformerConfig& config() const noexcept { return config_; }
    // A copy of the speaker cache, FIFO and silence profile.
    SortformerStreamingState state() const;

    // Buffers the samples and computes every mel frame they complete; never runs the model. After
    // finalizeSession() the samples are dropped with one warning until the next reset. Throws the
    // converter's errors for a rate it cannot convert, with nothing appended.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    // Runs every chunk whose core and right context are buffered and hands the timeline one combined
    // result. Throws SortformerError::notInitialized without a model, the model's and the state
    // update's errors, and platform::CancellationError. On an error the chunks that completed are still
    // applied to the timeline and the failed chunk stays buffered, so the next call runs it again and
    // the timeline stays aligned with the audio.
    std::optional<DiarizerTimelineUpdate> process(const platform::CancellationToken& cancellation = {}) override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate,
                                                  const platform::CancellationToken& cancellation = {}) override;
    // The whole recording is cut by SortformerFeatureLoader and the timeline rebuilt from the result;
    // the progress is (samples covered, total samples, chunks run). Afterwards streaming can follow.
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
    // A fresh state and an empty timeline without speakers; the model stays.
    void reset() override;
    // Drops the model and empties the state; processing throws notInitialized until initialize().
    void cleanup() override;
    // Streams the sample (at least chunkLen + chunkRightContext model frames of it count), names the
    // slot with the most speech and keeps the speech in the speaker cache and FIFO. When no slot is
    // assigned (too little audio, no speech, a named slot without overwriting, an error) the cache and
    // FIFO are restored to what they held before. The timeline ends without predictions or segments.
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName,
                                                   const platform::CancellationToken& cancellation = {}) override;
    // Flushes the front end, runs the remaining chunks without waiting for right context, makes every
    // frame final and finalizes the timeline. A second call returns nothing. On an error the completed
    // chunks are applied and the session stays open, so a second call finishes it.
    std::optional<DiarizerTimelineUpdate> finalizeSession(const platform::CancellationToken& cancellation = {}) override;

private:
    struct Chunk {
        std::vector<float> mel;  // frame-major
        int melLength = 0;       // mel frames
        int leftOffset = 0;      // mel frames of left context
        int rightOffset = 0;     // mel frames of right context
        std::int64_t coreEnd = 0;  // index in featureBuffer_ after the core
    };
    struct ChunkRun {
        std::optional<DiarizerChunkResult> result;  // the chunks that completed
        std::exception_ptr error;                   // what stopped the run, if anything
    };

    std::vector<float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
    void validateConfigMatch(const SortformerModels& models) const;
    void resetBuffersLocked(bool keepingSpeakers);
    ChunkRun makeStreamingChunkLocked(bool isFinal, const platform::CancellationToken& cancellation);
    std::optional<DiarizerTimelineUpdate> processLocked(bool updateTimeline,
                                                        const platform::CancellationToken& cancellation);
    void appendSamplesLocked(std::span<const float> samples);

    // The streaming front end.
    void resetMelStreamLocked();
    void preprocessAudioToFeaturesLocked();
    void emitMelFramesLocked(std::int64_t count);
    void padAndEmitRemainingMelLocked();
    // The next chunk without consuming it; consumeChunkLocked moves past it once it has run.
    std::optional<Chunk> peekNextChunkLocked(bool isFinal) const;
    void consumeChunkLocked(std::int64_t coreEnd);

    mutable std::mutex lock_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    std::int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    SortformerConfig config_;
    AppLogger logger_{"SortformerDiarizerPipeline"};
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    AudioMelSpectrogram melSpectrogram_;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0.0f;
    std::int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    std::vector<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
    std::int64_t diarizerChunkIndex_ = 0;
};

}  // namespace murmel
