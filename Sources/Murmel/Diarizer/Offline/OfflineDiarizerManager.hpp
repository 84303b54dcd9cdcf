#pragma once
// The public entry of whole-recording diarization. Preparation segments the recording in overlapping
// windows and extracts one embedding per window and local speaker, in two concurrent workers joined by
// an unbounded stream; clustering (agglomerative warm start, VBx, speaker-count constraints, one-to-one
// assignment per window) then rebuilds timed segments frame by frame. A prepared recording can be
// clustered more than once. The installed models are guarded by a lock, so `initialize` may race with
// a running diarization; every run takes the models once at its start.
#include "Murmel/Diarizer/DiarizationResult.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "Murmel/Diarizer/Offline/PreparedDiarization.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace murmel {

class OfflineSpanEmbedder;

class OfflineDiarizerManager {
public:
    // (window index + 1, estimated number of windows), called from the segmentation worker's thread.
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config = {});
    ~OfflineDiarizerManager();
    OfflineDiarizerManager(const OfflineDiarizerManager&) = delete;
    OfflineDiarizerManager& operator=(const OfflineDiarizerManager&) = delete;

    const OfflineDiarizerConfig& config() const noexcept { return config_; }
    std::optional<OfflineDiarizerModels> models() const;

    // Installs loaded models (and a new span embedder).
    void initialize(OfflineDiarizerModels models);

    // Loads the models (downloading what is missing) from `directory` (the models root by default),
    // installs and pre-warms them; nothing when models are installed and `forceRedownload` is false.
    // A failed first load is retried once; the cached offline model files are removed before the retry
    // only when the failure points at damaged files (not for network, offline or cancellation errors),
    // and the online diarizer's files beside them are never touched. `forceRedownload` removes the
    // offline files first. Throws the second load's error.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false);

    // Preparation then clustering of 32-bit samples at the configured rate.
    DiarizationResult process(const std::vector<float>& audio, const ProgressCallback& progressCallback = {},
                              const platform::CancellationToken& cancellation = {});
    DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progressCallback = {},
                              const platform::CancellationToken& cancellation = {});
    // Converts the file into a disk-backed source at the configured rate first; its temporary file is
    // removed whether the run succeeds or throws.
    DiarizationResult process(const std::filesystem::path& file, const ProgressCallback& progressCallback = {},
                              const platform::CancellationToken& cancellation = {});

    // Validates the configuration, loads models when none are installed, and runs the two workers.
    // Throws the validation error, the model loading error, modelNotLoaded("offline-diarizer"), or the
    // error of the worker that failed first (the other one is cancelled).
    PreparedDiarization prepare(const std::vector<float>& audio, const ProgressCallback& progressCallback = {},
                                const platform::CancellationToken& cancellation = {});
    PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                                const ProgressCallback& progressCallback = {},
                                const platform::CancellationToken& cancellation = {});

    // Clusters a prepared recording into a result with segments labelled S1, S2, … by cluster, the speaker
    // database, the timings and, when configured, the chunk embeddings; writes the optional JSON export
    // (a failure to write it is logged, never fatal). Throws modelNotLoaded("offline-diarizer") without
    // models and noSpeechDetected without embeddings. Changes neither the manager nor `prepared`.
    DiarizationResult cluster(const PreparedDiarization& prepared) const;

    // One embedding (not PLDA-projected) per half-open span [start, end) of seconds.
    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource,
                                               const std::vector<std::pair<double, double>>& spans);

private:
    std::shared_ptr<OfflineSpanEmbedder> spanEmbedder() const;
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
    void purgeOfflineModelFiles(const std::filesystem::path& baseDirectory) const;

    AppLogger logger_;
    const OfflineDiarizerConfig config_;
    mutable std::mutex mutex_;
    std::optional<OfflineDiarizerModels> models_;
    std::shared_ptr<OfflineSpanEmbedder> spanEmbedder_;
};

}  // namespace murmel
