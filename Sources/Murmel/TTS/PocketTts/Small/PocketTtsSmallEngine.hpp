#pragma once
// Runs one loaded small pack for one session: prefills conditioning rows into the KV cache kept in the
// state model, makes one audio frame per step (flow language model, then Mimi decoding, fused or with
// the separate float32 decoder), and saves or restores the KV cache as half-precision snapshots. The
// session decides what to feed and when to stop: the engine draws no noise and makes no end-of-speech
// decision. Operations run one at a time (one lock held across the model calls, which share the state).
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsStateEngine.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallConstants.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallModels.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class MLFeatureValue;
class MLMultiArray;
class MLState;
}  // namespace platform

namespace murmel {

class PocketTtsSmallEngine {
public:
    using Fp16Snapshot = PocketTtsStateEngine::Fp16Snapshot;

    class EngineError : public platform::RuntimeError {
    public:
        enum class Code { missingOutput, stateBufferMismatch, unsupportedStateLayout, perFrameModelMissing, unexpectedInput,
                          outputShapeMismatch, phaseOutOfRange };
        // "PocketTTS small: model output '<name>' missing"
        static EngineError missingOutput(const std::string& name);
        // "PocketTTS small: state buffer '<name>' has <actual> elements, expected <expected>"
        static EngineError stateBufferMismatch(const std::string& name, std::int64_t expected, std::int64_t actual);
        // "PocketTTS small: state buffer '<name>' is not fp16"
        static EngineError unsupportedStateLayout(const std::string& name);
        // "PocketTTS small: the per-frame models for mimiPrecision .<case> are not loaded"
        static EngineError perFrameModelMissing(PocketTtsSmallMimiPrecision precision);
        // "PocketTTS small: mimi_decoder input '<name>' is not a multi-array"
        static EngineError unexpectedInput(const std::string& name);
        // "PocketTTS small: output '<name>' has <actual> elements, expected <expected>"
        static EngineError outputShapeMismatch(const std::string& name, std::int64_t expected, std::int64_t actual);
        // "PocketTTS small: Mimi phase <phase> outside [0, <phases>)"
        static EngineError phaseOutOfRange(std::int64_t phase, std::int64_t phases);

        Code code() const noexcept { return code_; }

    private:
        EngineError(Code code, const std::string& description) : platform::RuntimeError(description), code_(code) {}
        Code code_;
    };

    // One decoded step: the latent fed back as the next sequence (ldim values), the frame's audio
    // (frameSize samples) and element 0 of "is_eos".
    struct Frame {
        std::vector<float> latent;
        std::vector<float> audio;
        float eosScore = 0;
    };

    // Checks the set for its precision (perFrameModelMissing), with fp32 the decoder's description
    // ("latent" of ldim elements, "phase" of mimiPhases, "audio" of frameSize, every other input a
    // convolution state with a matching "<name>_out"), makes the shared state and zero convolution state.
    // Throws PocketTTSError.processingFailed when the KV buffer size overflows or is not positive.
    PocketTtsSmallEngine(PocketTtsSmallModels models, std::shared_ptr<const PocketTtsSmallConstants> constants);
    ~PocketTtsSmallEngine();
    PocketTtsSmallEngine(const PocketTtsSmallEngine&) = delete;
    PocketTtsSmallEngine& operator=(const PocketTtsSmallEngine&) = delete;

    float position() const;
    std::int64_t mimiFrame() const;
    PocketTtsSmallMimiPrecision mimiPrecision() const noexcept { return models_.mimiPrecision; }
    const PocketTtsSmallArch& arch() const noexcept { return constants_->arch; }
    const PocketTtsSmallConstants& constants() const noexcept { return *constants_; }
    // kvCacheLen x numKvHeads x headDim: the half-precision words of one layer's key or value buffer.
    std::int64_t kvBufferElementCount() const noexcept { return kvBufferElementCount_; }
    // The convolution-state names fed to the Mimi step, sorted, with their shapes.
    const std::vector<std::string>& convNames() const noexcept { return convNames_; }
    const std::map<std::string, std::vector<std::int64_t>>& convSpec() const noexcept { return convSpec_; }

    // Zeroes the Mimi streaming state (fp16Fused: the state buffers of "mimi_state"; both: the convolution
    // state) and the frame counter; the KV cache and position stay.
    void beginUtterance();
    // Writes every layer's buffers ("k_cache<i>", "v_cache<i>", ascending), then takes the position. A
    // snapshot with fewer layers than the model is refused (PocketTTSError.processingFailed) before any
    // write; a failing buffer stops the writes there with the position unchanged.
    void reset(const Fp16Snapshot& snapshot);
    // Zero key and value buffers in every layer and position 0.
    void resetToZero();
    // Every layer's buffers and the current position.
    Fp16Snapshot captureSnapshot();
    // Appends `tokenCount` rows of dModel floats from `flatConditioning` through "prefill" calls of up to
    // condPrefillTMax rows. Nothing for tokenCount < 1. Throws PocketTTSError.processingFailed before any
    // call when the rows do not fit the cache ("PocketTTS small: conditioning (p + n) exceeds the L-slot
    // KV cache") or `flatConditioning` holds fewer than tokenCount x dModel floats.
    void prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount);
    // The prefill's room check on its own, for a caller that would build the conditioning first:
    // PocketTTSError.processingFailed("PocketTTS small: conditioning (p + n) exceeds the L-slot KV cache").
    static void requirePrefillRoom(std::int64_t position, std::int64_t tokenCount, std::int64_t kvCacheLen);
    // One frame from the previous latent and ldim noise values (shorter lists padded with zeros, longer
    // ones cut). Throws PocketTTSError.processingFailed("PocketTTS small: KV cache exhausted at position p")
    // when the cache is full, phaseOutOfRange, and the EngineError output cases.
    Frame generateDecodeFrame(const std::vector<float>& sequence, const std::vector<float>& noise);
    // The same into `frame`, reusing its memory.
    void generateDecodeFrame(const float* sequence, std::size_t sequenceCount, const float* noise, std::size_t noiseCount,
                             Frame& frame);
    // A stored voice as half-precision buffers (its prompt in a prefix of each, zeros after) with the
    // position promptLength. Throws PocketTTSError.processingFailed when its key or value layers differ
    // in number from the model's layers or its prompt is longer than the cache.
    Fp16Snapshot fp16Snapshot(const PocketTtsSmallVoice& voice) const;

private:
    void writeStateBuffer(const std::vector<std::uint16_t>& words, const std::string& name);
    std::vector<std::uint16_t> readStateBuffer(const std::string& name);
    void zeroConvState();
    void setPhase(std::int64_t phase);

    PocketTtsSmallModels models_;
    std::shared_ptr<const PocketTtsSmallConstants> constants_;
    std::shared_ptr<platform::MLState> mlState_;
    std::int64_t kvBufferElementCount_ = 0;
    float position_ = 0;
    std::int64_t mimiFrame_ = 0;
    std::map<std::string, std::vector<std::int64_t>> convSpec_;
    std::vector<std::string> convNames_;
    std::vector<std::string> convOutputNames_;  // convNames_ + "_out", made once
    std::vector<std::string> keyNames_, valueNames_;
    mutable std::mutex mutex_;

    // Inputs reused by every frame: the conditioning window, the step's arrays, and the providers that
    // hand them (and the current convolution state) to the models.
    struct Inputs;
    std::unique_ptr<Inputs> inputs_;
};

}  // namespace murmel
