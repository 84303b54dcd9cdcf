#pragma once
// A live English recogniser over the small cache-aware end-of-utterance transducer ("Parakeet EOU
// 120M"): audio is cut into fixed, possibly overlapping chunks; each chunk goes through a log-mel front
// end and one call of the streaming encoder, which carries its context in four state tensors, and the
// greedy decoder turns the chunk's valid frames into tokens and reports the end-of-utterance token. An end
// of utterance is confirmed after a quiet period without new tokens (the debounce).
//
// Calls are serialised: one mutex serialises the decoding operations (load, process, finish, reset,
// clean-up) and is held across their model calls; a second, short-held mutex guards what appendAudio,
// the reads and the callback setters touch, so they run at once even while a chunk is in the encoder.
// A chunk commits its encoder state, tokens and counters only when all of it succeeded: a failed chunk
// leaves its samples buffered and the stream exactly as before, so a retry decodes them once.
// Callbacks run synchronously inside the decoding call, with no lock of the state held; they must not
// call a decoding operation of the same recogniser.
#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/ASR/Streaming/RnntDecoder.hpp"
#include "Murmel/ASR/Streaming/StreamingAsrManager.hpp"
#include "Murmel/ASR/Streaming/Tokenizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

enum class StreamingChunkSize { ms160, ms320, ms1280 };

// The chunk geometry of an end-of-utterance model: samples at 16 kHz, mel and encoder frames.
struct StreamingChunkGeometry {
    std::int64_t chunkSamples;   // given to the encoder per chunk
    std::int64_t shiftSamples;   // the buffer advances by this after each chunk
    std::int64_t melFrames;      // mel frames of one chunk (informational)
    std::int64_t validOutputLen; // encoder frames of a chunk that are decoded
    std::int64_t preCacheSize;   // frames of the mel pre-cache tensor
    std::int64_t durationMs;     // chunkSamples / 16
    std::string_view modelSubdirectory;
};
const StreamingChunkGeometry& geometry(StreamingChunkSize size);

class StreamingEouAsrManager : public StreamingAsrManager,
                               public StreamingAsrTokenTimestampProvider,
                               public StreamingAsrRawTokenProvider,
                               public StreamingAsrEouProvider {
public:
    using Callback = std::function<void(const std::string&)>;
    struct EouDebounceDecision {
        std::optional<std::int64_t> anchorSamples;
        bool confirmed = false;
        bool operator==(const EouDebounceDecision&) const = default;
    };
    // The fixed shapes of the encoder's state tensors.
    static constexpr std::int64_t melBands = 128;
    static inline const std::vector<std::int64_t> channelCacheShape{17, 1, 70, 512};
    static inline const std::vector<std::int64_t> timeCacheShape{17, 1, 512, 8};

    // Loads nothing. `eouDebounceMs`: quiet milliseconds before an end of utterance is confirmed.
    explicit StreamingEouAsrManager(platform::MLModelConfiguration configuration = {},
                                    StreamingChunkSize chunkSize = StreamingChunkSize::ms160,
                                    std::int64_t eouDebounceMs = 1280, bool debugFeatures = false);

    // "Parakeet EOU 120M (" + durationMs + "ms)".
    std::string displayName() const override;
    void loadModels() override;
    // Fetches the variant's repository into `to` (absent: defaultCacheDirectory()) through the model
    // hub and loads it; a given configuration replaces configuration(). Throws the hub's and loader's errors.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                    ProgressHandler progressHandler = {});
    // Loads the folder's three models and "vocab.json" (and the fused model when MURML_EOU_FUSED is "1"
    // and the folder has it) and zeroes the encoder state. Audio already buffered stays buffered.
    void loadModels(const std::filesystem::path& from);

    void appendAudio(const platform::AVAudioPCMBuffer& buffer) override;
    // appendAudio, then the chunk loop; always returns "".
    std::string process(const platform::AVAudioPCMBuffer& buffer);
    // Decodes every complete chunk; fewer than chunkSamples samples stay pending. Throws
    // ASRError::notInitialized once a chunk is due without models, and the models' errors.
    void processBufferedAudio() override;
    // Decodes every pending sample (the tail in zero-padded chunks), then returns the transcript and
    // empties the token, time, piece and end-of-utterance lists; "" without a tokenizer.
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    // Appends seconds × 16000 zeros (whole part); decodes nothing. Throws std::invalid_argument for a
    // negative or non-finite duration.
    void injectSilence(double seconds);

    void setEouCallback(Callback callback);
    void setPartialCallback(Callback callback);
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override { setPartialCallback(std::move(callback)); }
    std::string getPartialTranscript() const override;
    std::vector<std::int64_t> getTokenTimestampsMs() const override;
    std::vector<std::string> getRawTokenStrings() const override;
    std::vector<std::int64_t> getEouTimestampsMs() const override;
    // Writes {"mel_features": [...], "count": n} (pretty-printed). Throws the file's errors.
    void saveDebugFeatures(const std::filesystem::path& url) const;

    StreamingChunkSize chunkSize() const noexcept { return chunkSize_; }
    bool eouDetected() const;
    std::int64_t eouDebounceMs() const;
    void setEouDebounceMs(std::int64_t milliseconds);
    platform::MLModelConfiguration configuration() const;
    bool debugFeatures() const noexcept { return debugFeatures_; }
    std::int64_t processedChunks() const;

    // Application support / "Murmel" / "Models" / "parakeet-eou-streaming".
    static std::filesystem::path defaultCacheDirectory();
    // (baseFrame + frame) × frameDurationMs for each frame.
    static std::vector<std::int64_t> computeTokenTimestampsMs(std::int64_t baseFrame,
                                                              const std::vector<std::int64_t>& tokenFrames,
                                                              std::int64_t frameDurationMs);
    static EouDebounceDecision evaluateEouDebounce(bool hasNewTokens, bool eouSignal, std::int64_t totalSamplesProcessed,
                                                   std::optional<std::int64_t> anchorSamples, bool alreadyConfirmed,
                                                   std::int64_t debounceMs, std::int64_t sampleRate);

protected:
    // Every model prediction of the recogniser runs here (a seam for tests).
    virtual std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model,
                                                                 const platform::MLFeatureProvider& input);
    // The log-mel frames of every chunk are computed here (a seam for measurements).
    virtual AudioMelSpectrogram::FlatResult melSpectrogram(std::span<const float> chunk);

private:
    struct EncoderState {
        std::shared_ptr<platform::MLMultiArray> preCache, channel, time, len;
    };
    using Lock = std::unique_lock<std::mutex>;

    EncoderState zeroEncoderState() const;
    void resetStatesLocked();
    void runChunkLoop(bool flushTail);
    void processChunkAndDecode(const std::vector<float>& chunk);

    AppLogger logger_{"StreamingEOU"};
    AudioConverter audioConverter_{16000.0, false};
    const StreamingChunkSize chunkSize_;
    const std::int64_t hopLength_ = 160;
    const bool debugFeatures_;

    // Held by the decoding operations, across their model calls.
    std::mutex operationMutex_;
    // Everything below the operation state, guarded by stateMutex_ (taken after operationMutex_).
    std::unique_ptr<AudioMelSpectrogram> melProcessor_;  // operation state
    std::shared_ptr<platform::MLModel> streamingEncoder_, decoder_, joint_;
    std::unique_ptr<RnntDecoder> rnntDecoder_;
    EncoderState encoderState_;
    // Buffers of every chunk, kept from chunk to chunk: its samples, and the encoder's signal and length
    // arrays (written again while no model call holds them, see reusableArray).
    std::vector<float> chunk_;
    std::shared_ptr<platform::MLMultiArray> signal_, signalLength_;

    mutable std::mutex stateMutex_;
    platform::MLModelConfiguration configuration_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    Callback eouCallback_;
    Callback partialCallback_;
    std::int64_t eouDebounceMs_ = 1280;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    std::int64_t processedChunks_ = 0;
    std::vector<float> debugFeatureBuffer_;
};

}  // namespace murmel
