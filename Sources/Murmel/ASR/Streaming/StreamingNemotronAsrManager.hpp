#pragma once
// The live English recogniser over the cache-aware Nemotron streaming transducer ("Nemotron 0.6B"):
// 16 kHz samples are cut into fixed chunks; each chunk's mel frames, with the previous chunk's last
// frames in front, go through the encoder with the caches carried from the previous chunk, and the
// greedy transducer (decoder and joint, or one fused model) continues from the previous chunk's state.
//
// Calls are serialised as in the end-of-utterance recogniser: one mutex for the decoding operations,
// held across their model calls, and a short-held one for what appendAudio, the reads and the callback
// setter touch. A chunk commits its caches, tokens, timings and decoder state only when all of it
// succeeded, so a failed chunk stays buffered and a retry decodes it once.
#include "Murmel/ASR/Streaming/NemotronStreamingConfig.hpp"
#include "Murmel/ASR/Streaming/StreamingAsrManager.hpp"
#include "Murmel/ASR/Streaming/Tokenizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/Shared/TokenTiming.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmel {

class StreamingNemotronAsrManager : public StreamingAsrManager {
public:
    struct TextWithTimings {
        std::string text;
        std::vector<TokenTiming> timings;
    };

    // Loads nothing. Without a configuration: CPU and Neural Engine, low-precision GPU accumulation
    // allowed. `requestedChunkSize` picks the repository (absent: 2240 ms).
    explicit StreamingNemotronAsrManager(std::optional<platform::MLModelConfiguration> configuration = std::nullopt,
                                         std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);

    // "Nemotron 0.6B (" + config().chunkMs + "ms)".
    std::string displayName() const override;
    NemotronStreamingConfig config() const;
    platform::MLModelConfiguration mlConfiguration() const;

    void loadModels() override;
    // Fetches the chunk size's repository into `to` (absent: application support / Murmel / Models)
    // and loads it. Throws the hub's and loader's errors.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                    ProgressHandler progressHandler = {});
    // Reads "metadata.json" when present, loads the encoder, decoder, joint (and "decoder_joint.mlmodelc"
    // when present), the tokenizer, and probes the encoder. Throws ASRError::encoderInstantiationFailed
    // when the probe sees only zeros (the models are released then), ASRError::processingFailed for a
    // geometry the pipeline cannot run, and the loaders' errors.
    void loadModels(const std::filesystem::path& from);

    void appendAudio(const platform::AVAudioPCMBuffer& buffer) override;
    // Checks the models, appends, decodes every complete chunk; returns "".
    std::string process(const platform::AVAudioPCMBuffer& buffer);
    void processBufferedAudio() override;
    // Decodes every pending sample (the tail zero-padded to a chunk) and returns the transcript since the
    // last finish or reset; the stream's caches and clock go on.
    std::string finish() override;
    TextWithTimings finishWithTokenTimings();
    void reset() override;
    void cleanup() override;
    void setPartialCallback(PartialTranscriptCallback callback);
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override { setPartialCallback(std::move(callback)); }
    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> getTokenTimings() const;
    std::int64_t processedChunks() const;

protected:
    // Every model prediction runs here (a seam for tests).
    virtual std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model,
                                                                 const platform::MLFeatureProvider& input);
    // The log-mel frames of every chunk are computed here (a seam for measurements).
    virtual std::shared_ptr<platform::MLMultiArray> melSpectrogram(std::span<const float> chunk);

private:
    struct StreamState {
        std::shared_ptr<platform::MLMultiArray> cacheChannel, cacheTime, cacheLen, melCache, hState, cState;
        std::int32_t lastToken = 0;
    };
    using Lock = std::unique_lock<std::mutex>;

    StreamState freshState(const NemotronStreamingConfig& config) const;
    void resetStatesLocked();
    void releaseModelsLocked();
    bool encoderProducesNonZeroOutput();
    bool modelsLoaded() const;
    void runChunkLoop(bool flushTail);
    void processChunk(const std::vector<float>& chunk);

    AppLogger logger_{"NemotronStreaming"};
    AudioConverter audioConverter_{16000.0, false};
    const std::optional<NemotronChunkSize> requestedChunkSize_;

    std::mutex operationMutex_;
    // Operation state (operationMutex_).
    std::optional<NemotronMelExtractor> melExtractor_;
    std::shared_ptr<platform::MLModel> encoder_, decoder_, joint_, decoderJoint_;
    StreamState stream_;
    // Buffers of every chunk and step, kept from one to the next: the chunk's samples, and the input
    // arrays written again while no model call holds them (see reusableArray).
    std::vector<float> chunk_;
    std::shared_ptr<platform::MLMultiArray> encoderMel_, melLength_, token_, tokenLength_, frame_, decoderStep_;
    std::shared_ptr<platform::MLMultiArray> spareMelCache_;  // the mel frames array not in stream_, written by the next chunk

    mutable std::mutex stateMutex_;
    NemotronStreamingConfig config_;
    platform::MLModelConfiguration mlConfiguration_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::int64_t processedChunks_ = 0;
    PartialTranscriptCallback partialCallback_;
};

}  // namespace murmel
