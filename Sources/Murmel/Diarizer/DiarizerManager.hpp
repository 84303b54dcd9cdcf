#pragma once
// The online (chunked) diarizer: who spoke when in 16 kHz float samples. It cuts the samples into
// chunks (10 s by default), finds up to three local speakers per chunk with the segmentation model,
// embeds each with the embedding model, matches the embeddings against a speaker database that lives as
// long as the manager (so speakers keep their ids across chunks and calls) and turns each speaker's runs
// of active frames into timed segments.
//
// No lock: a call runs synchronously on the caller's thread and changes the speaker database in place,
// so calls on one manager must not overlap.
#include "Murmel/Shared/Audio/AudioValidationResult.hpp"
#include "Murmel/Diarizer/DiarizationResult.hpp"
#include "Murmel/Diarizer/DiarizerConfig.hpp"
#include "Murmel/Diarizer/DiarizerModels.hpp"
#include "Murmel/Diarizer/EmbeddingExtractor.hpp"
#include "Murmel/Diarizer/SegmentationProcessor.hpp"
#include "Murmel/Shared/ANEMemoryOptimizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioValidation.hpp"
#include "Murmel/Speaker/SpeakerManager.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace murmel {

class DiarizerManager {
public:
    // Seconds between segmentation frames (270 samples at 16 kHz).
    static constexpr double frameStepSeconds = 0.016875;
    // Samples the segmentation model sees per chunk (10 s at 16 kHz).
    static constexpr std::int64_t modelChunkSamples = 160000;

    // A fresh speaker database with speaker threshold 1.2 × and embedding threshold 0.8 × the
    // clustering threshold, and the configuration's two durations.
    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());
    DiarizerManager(const DiarizerManager&) = delete;
    DiarizerManager& operator=(const DiarizerManager&) = delete;

    const DiarizerConfig& config() const noexcept { return config_; }
    bool isAvailable() const noexcept { return models_.has_value(); }
    std::shared_ptr<platform::MLModel> segmentationModel() const;
    const std::optional<DiarizerModels>& models() const noexcept { return models_; }
    SegmentationProcessor& segmentationProcessor() noexcept { return segmentationProcessor_; }
    const std::shared_ptr<EmbeddingExtractor>& embeddingExtractor() const noexcept { return embeddingExtractor_; }
    void setEmbeddingExtractor(std::shared_ptr<EmbeddingExtractor> extractor) { embeddingExtractor_ = std::move(extractor); }
    SpeakerManager& speakerManager() noexcept { return speakerManager_; }
    const SpeakerManager& speakerManager() const noexcept { return speakerManager_; }
    void setSpeakerManager(SpeakerManager manager) { speakerManager_ = std::move(manager); }

    // Installs the models and builds the embedding extractor over their embedding model.
    void initialize(DiarizerModels models);
    // Releases the models; the extractor and the speaker database stay.
    void cleanup();

    bool validateEmbedding(std::span<const float> embedding) const { return audioValidation_.validateEmbedding(embedding); }
    AudioValidationResult validateAudio(std::span<const float> samples) const { return audioValidation_.validateAudio(samples); }
    // Seeds the speaker database (mode skip, permanent records preserved).
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    // One embedding of a whole 16 kHz clip (all frames weighted alike). A clip longer than 10 s is
    // embedded 10 s at a time and the window embeddings averaged, weighted by their sample counts.
    // Throws DiarizerError::notInitialized without models; processingFailed ("Cannot determine
    // segmentation frame count from model output shape") when the segmentation model does not declare
    // its frame count; embeddingExtractionFailed when no embedding comes back; the models' errors.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

    // Diarizes the samples chunk by chunk. `sampleRate` in Hz (other rates than 16000 are converted
    // first); `atTime` seconds added to every reported time; `progressHandler` receives the fraction
    // done after each chunk and 1.0 at the end. Throws DiarizerError::notInitialized without models;
    // processingFailed for a time offset that is not finite, a sample rate that is not positive, a chunk
    // duration that does not round to 1 ... 10 s, or an overlap that does not round to 0 or more and less
    // than the chunk duration; the errors of the models, the segmentation processor, the extractor and the rate conversion.
    DiarizationResult performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate = 16000,
                                                 double atTime = 0,
                                                 const std::function<void(double)>& progressHandler = {});

private:
    struct ChunkTimings {
        double segmentationSeconds = 0;
        double embeddingSeconds = 0;
        double clusteringSeconds = 0;
    };
    struct SlidingWindow {
        double start;  // seconds
        double step;   // seconds per frame
    };
    struct ChunkResult {
        std::vector<TimedSpeakerSegment> segments;
        std::vector<ChunkEmbedding> chunkEmbeddings;
        ChunkTimings timings;
    };
    using Flags = std::vector<std::vector<float>>;  // [frame][slot]

    ChunkResult processChunkWithSpeakerTracking(std::span<const float> chunk, std::int64_t chunkIndex,
                                                double chunkOffset, const DiarizerModels& models,
                                                std::int64_t chunkSize, std::vector<float>& chunkBuffer);
    static std::vector<float> calculateSpeakerActivities(const Flags& flags);
    std::vector<TimedSpeakerSegment> createTimedSegments(const Flags& flags, const SlidingWindow& window,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<std::string>& speakerIds,
                                                         const std::vector<float>& activities) const;
    std::optional<TimedSpeakerSegment> createSegmentIfValid(std::size_t slot, std::int64_t startFrame,
                                                            std::int64_t endFrame, const SlidingWindow& window,
                                                            const std::vector<std::vector<float>>& embeddings,
                                                            const std::vector<std::string>& speakerIds,
                                                            const std::vector<float>& activities) const;
    static std::vector<ChunkEmbedding> buildChunkEmbeddings(std::int64_t chunkIndex,
                                                            const std::vector<std::string>& speakerIds,
                                                            const std::vector<std::vector<float>>& embeddings,
                                                            const Flags& flags, const SlidingWindow& window);

    AppLogger logger_{"Diarizer"};
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor_;
    AudioValidation audioValidation_;
    ANEMemoryOptimizer memoryOptimizer_;
    SpeakerManager speakerManager_;
};

}  // namespace murmel
