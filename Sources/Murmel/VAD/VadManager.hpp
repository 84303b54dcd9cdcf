#pragma once
// Finds speech in 16 kHz mono audio with the Silero voice activity model in its 256 ms form: the signal
// is cut into windows of 4096 samples, the model runs once per window with the recurrent state and the
// last 64 samples of the previous window carried along, and each window gets one speech probability.
// On top of that: speech segmentation (segments in seconds, or their audio) and a streaming form that
// reports speech start and end events piece by piece.
//
// One call at a time runs a model: the manager's input arrays are shared by its calls, so a lock is
// held across each model call. The per-signal state travels in values owned by the caller, so one
// manager can serve several streams.
#include "Murmel/Shared/ANEMemoryOptimizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/VAD/VadTypes.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace platform {
class MLModel;
class MLFeatureProvider;
class MLMultiArray;
}  // namespace platform

namespace murmel {

class VadManager {
public:
    static constexpr int sampleRate = 16000;  // samples per second of every input
    static constexpr int chunkSize = 4096;    // samples per model call (256 ms)

    struct SkipModelLoading {};
    struct SampleRange {
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool operator==(const SampleRange&) const = default;
    };

    // Loads the model from the default models folder (application support, "Murmel/Models"),
    // downloading it when missing. Throws the model hub's errors, or VadError::modelLoadingFailed when
    // the load returns no entry for the model.
    explicit VadManager(VadConfig config = {}, ProgressHandler progressHandler = {});
    // The same below `modelDirectory` (its "Models" folder holds the repository folder "silero-vad").
    VadManager(VadConfig config, std::filesystem::path modelDirectory, ProgressHandler progressHandler = {});
    // Around a model already loaded; cannot fail.
    VadManager(VadConfig config, std::shared_ptr<platform::MLModel> vadModel);
    // No model: every model call throws VadError::notInitialized; segmentation of given results works.
    VadManager(SkipModelLoading, VadConfig config = {});

    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    bool isAvailable() const { return vadModel_ != nullptr; }
    const VadConfig& config() const { return config_; }
    const VadConfig& currentConfig() const { return config_; }

    // One result per 4096-sample window, in order. Samples must already be 16 kHz mono.
    std::vector<VadResult> process(std::span<const float> samples) const;
    // The file converted to 16 kHz mono first; the converter's error before any model call.
    std::vector<VadResult> process(const std::filesystem::path& audioFile) const;
    // The buffer converted to 16 kHz mono first (copied out unchanged when already in that format).
    std::vector<VadResult> process(const platform::AVAudioPCMBuffer& buffer) const;
    // Empty input gives no results and no model call; the last window holds the remainder. An error of
    // any window ends the call with no partial result.
    std::vector<VadResult> processAudioSamples(std::span<const float> samples) const;
    // One window: a longer chunk is cut to its first 4096 samples, a shorter one extended by repeating
    // its last sample (zeros when empty). Throws VadError::notInitialized without a model and
    // VadError::modelProcessingFailed when the model call fails.
    VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt) const;

    // --- Speech segmentation; every operation throws std::invalid_argument for a configuration that
    // breaks its limits (VadSegmentationConfig::validate), before any model call.

    // Segments in seconds of the samples; detector errors reach the caller.
    std::vector<VadSegment> segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config = {}) const;
    // Segments from results already computed for a signal of `totalSamples` samples.
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config = {}) const;
    // The samples of each segment, in order.
    std::vector<std::vector<float>> segmentSpeechAudio(std::span<const float> samples,
                                                       const VadSegmentationConfig& config = {}) const;
    // Padded speech ranges in samples of per-window probabilities, with `threshold` as the speech
    // threshold.
    static std::vector<SampleRange> detectSpeechSampleRanges(std::span<const float> probabilities,
                                                             std::int64_t audioLengthSamples, float threshold,
                                                             const VadSegmentationConfig& config);

    // --- Streaming events.

    // A fresh stream: initial model state, outside speech, nothing processed.
    static VadStreamState makeStreamState() { return VadStreamState::initial(); }
    // Takes the next piece of a stream (any length) with the previous result's state. Pieces are
    // gathered into whole 4096-sample windows, so the model sees exactly what the whole-signal call
    // sees; each completed window runs the state machine once. Event times in seconds, rounded to
    // `timeResolution` decimal places, when `returnSeconds`. A model error leaves the caller's state
    // as it was, so the same piece can be offered again.
    VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                          const VadSegmentationConfig& config = {}, bool returnSeconds = false,
                                          int timeResolution = 1) const;
    // The transition of one model window of `chunkSampleCount` samples whose probability is
    // `probability`; `state.processedSamples` counts the samples before the window. `modelState` is the
    // model state after the window. Returns the state after the window and its event, if any.
    std::pair<VadStreamState, std::optional<VadStreamEvent>> streamingStateMachine(
        float probability, std::int64_t chunkSampleCount, const VadState& modelState, const VadStreamState& state,
        const VadSegmentationConfig& config, bool returnSeconds, int timeResolution) const;

private:
    struct ModelOutput {
        float probability = 0;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };

    void loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory, ProgressHandler progressHandler);
    static std::filesystem::path getDefaultBaseDirectory();
    ModelOutput processUnifiedModel(std::span<const float> chunk, const VadState& inputState,
                                    const platform::MLModel& model) const;
    static std::shared_ptr<platform::MLMultiArray> featureValue(const platform::MLFeatureProvider& provider,
                                                                const std::vector<std::string>& matchingSubstrings);

    AppLogger logger_{"VadManager"};
    VadConfig config_;
    AudioConverter audioConverter_{16000.0, false};
    mutable ANEMemoryOptimizer memoryOptimizer_;
    std::shared_ptr<platform::MLModel> vadModel_;
    // Held across a model call: the pooled input arrays are shared by all calls of this manager.
    mutable std::mutex modelLock_;
};

}  // namespace murmel
