#pragma once
// Diarizes a whole recording at once with the offline Sortformer model: the log-mel spectrogram of the
// entire recording, windows of 384 output frames that overlap by `overlapOutputFrames`, each window's
// speaker order aligned with the speakers so far (SortformerSpeakerStitcher), the windows merged into
// one probability matrix, and a new DiarizerTimeline made from it. Nothing is kept between recordings.
//
// Thread safety: one lock guards the models and serialises whole-recording runs; loading runs outside it.
#include "Murmel/Diarizer/DiarizerTimeline.hpp"
#include "Murmel/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"
#include "Murmel/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace murmel {

class OfflineSortformerDiarizer final {
public:
    // No timeline configuration: DiarizerTimelineConfig::defaultConfig(numSpeakers, 0.08). Throws
    // SortformerError::configurationError for windows, subsampling or speakers below 1 or bands other
    // than 128, and the timeline configuration's validation error.
    explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    const OfflineSortformerConfig& config() const noexcept { return config_; }
    bool isAvailable() const;

    void initialize(OfflineSortformerModels models);
    // Loads, then installs; a loading error leaves the installed models in place.
    void initialize(const std::filesystem::path& modelPath, platform::MLComputeUnits computeUnits);
    void initializeFromHuggingFace(platform::MLComputeUnits computeUnits, ProgressHandler progressHandler = {});

    // A new timeline of the merged predictions, finalized. An empty recording (or one without a mel
    // frame) gives an empty timeline without running the model. Throws SortformerError::notInitialized
    // without models, SortformerError::inferenceFailed when a window's output is missing or shorter than
    // the frames it must cover, and the converter's and model's errors.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile);

private:
    AppLogger logger_{"OfflineSortformerDiarizer"};
    OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    AudioMelSpectrogram melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

}  // namespace murmel
