#pragma once
// The greedy transducer decoder of the end-of-utterance recogniser: keeps the prediction network's LSTM
// state and last emitted token across chunks, runs one encoder frame at a time through the decoder and
// joint models (or one fused model), emits at most two tokens a frame, skips blank frames and stops the
// moment the joint predicts the end-of-utterance token. Used by one recogniser, one call at a time.
#include "Murmel/ASR/Streaming/StreamingModelPredictor.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmel {

// A model output the decoder needs was absent or not a multi-array.
class RnntDecoderError : public platform::RuntimeError {
public:
    enum class Code { missingOutput };
    static RnntDecoderError missingOutput(std::string name) { return RnntDecoderError(std::move(name)); }
    Code code() const noexcept { return Code::missingOutput; }
    const std::string& outputName() const noexcept { return name_; }
    std::string errorDescription() const { return what(); }

private:
    explicit RnntDecoderError(std::string name)
        : platform::RuntimeError("RNNT decoder missing expected output: " + name), name_(std::move(name)) {}
    std::string name_;
};

class RnntDecoder {
public:
    struct DecodeResult {
        std::vector<std::int64_t> tokenIds;     // emitted non-blank tokens, in order
        std::vector<std::int64_t> tokenFrames;  // the encoder frame (from the output's start) of each
        bool eouDetected = false;               // stopped on the end-of-utterance token
    };
    // The carried prediction-network state; what a recogniser saves and puts back around a chunk.
    struct State {
        std::shared_ptr<platform::MLMultiArray> hState;
        std::shared_ptr<platform::MLMultiArray> cState;
        std::int32_t lastToken = 0;
    };

    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    // Zero states and the blank as last token. `fusedModel`, when given, replaces the two models.
    RnntDecoder(std::shared_ptr<platform::MLModel> decoderModel, std::shared_ptr<platform::MLModel> jointModel,
                std::shared_ptr<platform::MLModel> fusedModel = nullptr,
                StreamingModelPredictor predictor = directPrediction);

    // New zero states and the blank as last token.
    void resetState();

    // Greedy decoding of frames skipFrames ..< min(T, validOutLen) of an encoder output [1, H, T]
    // (float32). `timeOffset` is accepted and not used. Throws the models' errors, RnntDecoderError, and
    // ASRError::processingFailed for an encoder or decoder output of another type or rank; then the
    // state is that of the last completed step.
    DecodeResult decodeWithEOU(const platform::MLMultiArray& encoderOutput, std::int64_t timeOffset,
                               std::int64_t skipFrames, std::optional<std::int64_t> validOutLen);

    State state() const { return {hState_, cState_, lastToken_}; }
    void setState(State state);
    bool usesFusedModel() const noexcept { return fusedModel_ != nullptr; }

    // A float32 [layers, 1, hiddenSize] array of zeros.
    static std::shared_ptr<platform::MLMultiArray> makeZeroState(std::int64_t layers, std::int64_t hiddenSize);

private:
    struct Step {
        std::int32_t token = 0;
        std::shared_ptr<platform::MLMultiArray> h;
        std::shared_ptr<platform::MLMultiArray> c;
    };
    Step runReferenceStep(const std::shared_ptr<platform::MLMultiArray>& encoderStep);
    Step runFusedStep(const std::shared_ptr<platform::MLMultiArray>& encoderStep);
    // The last token as the int32 [1, 1] array the models read.
    const std::shared_ptr<platform::MLMultiArray>& tokenArray();

    std::shared_ptr<platform::MLModel> decoderModel_;
    std::shared_ptr<platform::MLModel> jointModel_;
    std::shared_ptr<platform::MLModel> fusedModel_;
    StreamingModelPredictor predictor_;
    std::shared_ptr<platform::MLMultiArray> hState_;
    std::shared_ptr<platform::MLMultiArray> cState_;
    std::int32_t lastToken_ = blankId;
    // Arrays written again for every step (see reusableArray).
    std::shared_ptr<platform::MLMultiArray> token_;         // int32 [1, 1]
    std::shared_ptr<platform::MLMultiArray> targetLength_;  // int32 [1] holding 1, never written
    std::shared_ptr<platform::MLMultiArray> frame_;         // float32 [1, H, 1]
};

// Frame `t` of a float32 encoder output [1, H, T] as a new [1, H, 1] array, read through its strides.
// Throws ASRError::processingFailed for an output of another type or rank, or a frame outside it.
std::shared_ptr<platform::MLMultiArray> encoderFrame(const platform::MLMultiArray& encoderOutput, std::int64_t t);
// The same written into `slot` (see reusableArray), which is returned.
const std::shared_ptr<platform::MLMultiArray>& encoderFrame(const platform::MLMultiArray& encoderOutput, std::int64_t t,
                                                            std::shared_ptr<platform::MLMultiArray>& slot);

}  // namespace murmel
