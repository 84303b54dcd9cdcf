#pragma once
// The flow language model of the state placement: one multi-function model whose "prefill" and
// "generate" functions share a key/value cache kept in the model's state (16-bit buffers "k_cache<i>" and
// "v_cache<i>" of 512 x 16 x 64 elements). "generate" also runs the flow decoder, so one prediction turns
// the previous latent and a noise vector into the next latent and the end-of-speech logit. The engine
// keeps the position beside the state and saves or restores a voice prefix by copying the buffers.
// Operations run one at a time (one lock), held across the model calls since they use the one state.
#include "Murmel/TTS/PocketTts/PocketTtsConstants.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsVoiceData.hpp"
#include "Platform/PrintableError.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class MLFeatureProvider;
class MLModel;
class MLMultiArray;
class MLState;
}  // namespace platform

namespace murmel {

// The two functions of "pocket_state.mlmodelc", loaded with the same compute units.
struct PocketTtsStateModels {
    std::shared_ptr<const platform::MLModel> prefill;
    std::shared_ptr<const platform::MLModel> generate;
};

class PocketTtsStateEngine {
public:
    // A saved key/value state: per layer, the key and value buffers as IEEE half-precision bits.
    struct Fp16Snapshot {
        std::vector<std::vector<std::uint16_t>> kBuffers;
        std::vector<std::vector<std::uint16_t>> vBuffers;
        float position = 0;  // cache slots filled
    };

    class StateError : public platform::RuntimeError {
    public:
        enum class Code { stateBufferMismatch, unsupportedStateLayout, missingOutput };
        // A buffer of `expected` elements for the state `name`, which holds `actual`.
        static StateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
        // The state `name` is not 16-bit float (or not a layout the copies walk).
        static StateError unsupportedStateLayout(std::string name);
        // A required output of the generate function is absent (or unusable).
        static StateError missingOutput(std::string name);

        Code code() const noexcept { return code_; }
        const std::string& name() const noexcept { return name_; }
        std::int64_t expected() const noexcept { return expected_; }
        std::int64_t actual() const noexcept { return actual_; }

    private:
        StateError(Code code, std::string name, std::int64_t expected, std::int64_t actual, const std::string& description);
        Code code_;
        std::string name_;
        std::int64_t expected_ = 0;
        std::int64_t actual_ = 0;
    };

    struct Frame {
        std::array<float, PocketTtsConstants::latentDim> latent{};
        float eosLogit = 0;
    };

    // Elements of one key or value state buffer (512 positions x 16 heads x 64).
    static constexpr std::int64_t stateBufferElements =
        static_cast<std::int64_t>(PocketTtsConstants::kvCacheMaxLen) * PocketTtsConstants::transformerDim;

    // Position 0; the state object is made from `models.generate`. `layers` is the pack's transformer
    // layer count (6 or 24; fewer in tests).
    PocketTtsStateEngine(PocketTtsStateModels models, int layers);
    ~PocketTtsStateEngine();

    int layers() const noexcept { return layers_; }
    float position() const;
    void setPosition(float position);

    // Writes every layer's key and value buffers, then takes over the snapshot's position; a failure
    // stops at that buffer and leaves the position as it was.
    void reset(const Fp16Snapshot& snapshot);
    // Zero buffers in every layer and position 0.
    void resetToZero();
    // Every layer's buffers and the current position.
    Fp16Snapshot captureSnapshot();
    // Appends `tokenCount` rows of 1024 floats (end to end in `flatConditioning`) through "prefill"
    // predictions of up to 256 rows; nothing for tokenCount < 1; the capacity error before any
    // prediction when they do not fit.
    void prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount);
    // One "generate" prediction on the previous latent and 32 noise values (the first 32 of each).
    Frame generateFrame(const float* sequence, std::size_t sequenceCount, const float* noise, std::size_t noiseCount);
    Frame generateFrame(const std::vector<float>& sequence, const std::vector<float>& noise);

    // A stored voice snapshot as 16-bit buffers of the state's size, its position the first layer's
    // offset. Throws PocketTTSError.processingFailed on mismatched layouts.
    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers);

    // The state must be Float16 (else unsupportedStateLayout) and hold `expectedCount` elements (else
    // stateBufferMismatch with expected = expectedCount, actual = its count).
    static void validateBuffer(const platform::MLMultiArray& state, const std::string& name, std::int64_t expectedCount);
    // True when the strides are the row-major strides of the shape (an empty shape counts as contiguous).
    static bool isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);
    // Calls `visit(k, offset)` for every element of a four-dimensional strided layout in row-major
    // order, k counting from 0 and offset the element's offset through the strides.
    template <class Visit>
    static void stridedVisit(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides, Visit&& visit) {
        std::int64_t k = 0;
        for (std::int64_t a = 0; a < shape[0]; ++a)
            for (std::int64_t b = 0; b < shape[1]; ++b)
                for (std::int64_t c = 0; c < shape[2]; ++c)
                    for (std::int64_t d = 0; d < shape[3]; ++d)
                        visit(k++, a * strides[0] + b * strides[1] + c * strides[2] + d * strides[3]);
    }

private:
    void writeStateBuffer(const std::vector<std::uint16_t>& buffer, const std::string& name);
    std::vector<std::uint16_t> readStateBuffer(const std::string& name);
    Frame generateFrameLocked(const float* sequence, std::size_t sequenceCount, const float* noise, std::size_t noiseCount);

    PocketTtsStateModels models_;
    std::shared_ptr<platform::MLState> mlState_;
    int layers_;
    float position_ = 0;
    mutable std::mutex mutex_;
    // Inputs reused by every frame, so a frame allocates nothing of its own outside the model call.
    std::shared_ptr<platform::MLMultiArray> sequenceInput_;
    std::shared_ptr<platform::MLMultiArray> noiseInput_;
    std::shared_ptr<platform::MLMultiArray> positionInput_;
    std::shared_ptr<const platform::MLFeatureProvider> generateInputs_;
};

}  // namespace murmel
