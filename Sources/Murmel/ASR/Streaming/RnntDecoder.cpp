/*
 * Greedy transducer decoding over a float32 encoder output. For each frame from skipFrames up to
 * the valid end, the frame is copied into a reusable [1, H, 1] array. The decoder then runs either
 * the fused model, or the decoder model followed by the joint model, using the last token and the
 * LSTM h/c state. A blank moves decoding to the next frame and the end-of-utterance token ends the
 * call. Only an emitted token commits the step's new h/c state and last token, so the carried
 * state always belongs to the last emitted token. The token, target-length and frame arrays are
 * owned by the decoder and overwritten on each step.
 */
#include "Murmel/ASR/Streaming/RnntDecoder.hpp"

#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/ASR/Streaming/StreamingModelInputs.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Platform/ML/MLFeatureValue.hpp"

#include <algorithm>
#include <array>

namespace murmel {
namespace {

using platform::MLMultiArray;

// The models' input and output names, made once.
const std::array<std::string, 4> kRnntDecoderInputs{"targets", "target_length", "h_in", "c_in"};
// Each name list is in the same order as the arrays passed with it in runReferenceStep and
// runFusedStep.
const std::array<std::string, 2> kRnntJointInputs{"encoder_step", "decoder_step"};
// The fused model takes the token, the h/c state and the encoder frame in one call, and has no
// target-length input.
const std::array<std::string, 4> kRnntFusedInputs{"targets", "h_in", "c_in", "encoder_step"};
const std::string kRnntDecoderOutput = "decoder";
const std::string kRnntTokenOutput = "token_id";
const std::string kRnntHiddenOutput = "h_out";
const std::string kRnntCellOutput = "c_out";

// Turns a null from outputArray into an RnntDecoderError that names the output, so callers can
// dereference the result without checking.
std::shared_ptr<MLMultiArray> requireOutput(const platform::MLFeatureProvider& output, const std::string& name) {
    auto array = outputArray(output, name);
    if (!array) throw RnntDecoderError::missingOutput(name);
    return array;
}

// The last time step of a rank-3 decoder output with two or more steps; otherwise the output itself.
std::shared_ptr<MLMultiArray> sliceDecoderStep(const std::shared_ptr<MLMultiArray>& decoderOutput) {
    const auto& shape = decoderOutput->shape();
    // Arrays of another rank, and single-step outputs such as [1, 640, 1], are passed to the joint
    // model unchanged and are not type-checked here.
    if (shape.size() != 3 || shape[2] < 2) return decoderOutput;
    if (decoderOutput->dataType() != platform::MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Decoder output: expected float32 [1, D, U], got " +
                                         std::string(platform::description(decoderOutput->dataType())) + " " +
                                         platform::shapeDescription(shape));
    }
    // Copies column `last` of the D x U plane into a new array. Element i is read at
    // strides[2]*last + strides[1]*i, so non-contiguous layouts are handled. For example, for [1,
    // 640, 3] with strides {1920, 3, 1}, i = 5 reads index 2 + 15 = 17.
    const std::int64_t d = shape[1];
    const std::int64_t last = shape[2] - 1;
    auto step = MLMultiArray::make({1, d, 1}, platform::MLMultiArrayDataType::float32);
    const float* source = decoderOutput->data<float>();
    float* target = step->data<float>();
    const auto& strides = decoderOutput->strides();
    for (std::int64_t i = 0; i < d; ++i) target[i] = source[strides[2] * last + strides[1] * i];
    return step;
}

// The output comes from a model folder: its type and rank are checked before it is read as float32
// through three strides.
void checkEncoderOutput(const MLMultiArray& encoderOutput) {
    if (encoderOutput.dataType() != platform::MLMultiArrayDataType::float32 || encoderOutput.shape().size() != 3) {
        throw ASRError::processingFailed("Encoder output: expected float32 [1, H, T], got " +
                                         std::string(platform::description(encoderOutput.dataType())) + " " +
                                         platform::shapeDescription(encoderOutput.shape()));
    }
}

}  // namespace

// Passes an empty slot to the overload below, so each call yields an array that no later call
// overwrites.
std::shared_ptr<MLMultiArray> encoderFrame(const MLMultiArray& encoderOutput, std::int64_t t) {
    std::shared_ptr<MLMultiArray> step;
    encoderFrame(encoderOutput, t, step);
    return step;
}

const std::shared_ptr<MLMultiArray>& encoderFrame(const MLMultiArray& encoderOutput, std::int64_t t,
                                                  std::shared_ptr<MLMultiArray>& slot) {
    checkEncoderOutput(encoderOutput);
    const auto& shape = encoderOutput.shape();
    // decodeWithEOU already clamps to T, so this check guards direct callers. With T = 10, t = 10
    // throws.
    if (t < 0 || t >= shape[2]) {
        throw ASRError::processingFailed("Encoder frame " + std::to_string(t) + " is outside the output's " +
                                         std::to_string(shape[2]) + " frames");
    }
    const std::int64_t h = shape[1];
    // The frame is written into the array reusableArray gives for `slot`. The returned reference
    // stays valid only until the next call with the same slot.
    float* target = reusableArray(slot, {1, h, 1}, platform::MLMultiArrayDataType::float32).data<float>();
    const float* source = encoderOutput.data<float>();
    const auto& strides = encoderOutput.strides();
    // Element (i, t) of the [1, H, T] output is read through its strides.
    for (std::int64_t i = 0; i < h; ++i) target[i] = source[strides[1] * i + strides[2] * t];
    return slot;
}

// targetLength_ is built once as an int32 [1] array holding 1; every reference-path decoder call
// reads it.
RnntDecoder::RnntDecoder(std::shared_ptr<platform::MLModel> decoderModel, std::shared_ptr<platform::MLModel> jointModel,
                         std::shared_ptr<platform::MLModel> fusedModel, StreamingModelPredictor predictor)
    : decoderModel_(std::move(decoderModel)),
      jointModel_(std::move(jointModel)),
      fusedModel_(std::move(fusedModel)),
      predictor_(std::move(predictor)),
      targetLength_(int32Array({1}, 1)) {
    resetState();
}

std::shared_ptr<MLMultiArray> RnntDecoder::makeZeroState(std::int64_t layerCount, std::int64_t hidden) {
    return EncoderCacheManager::createZeroArray({layerCount, 1, hidden}, platform::MLMultiArrayDataType::float32);
}

void RnntDecoder::resetState() {
    // Fresh arrays are made instead of zeroing in place, because state() hands out these shared
    // pointers. A saved State therefore keeps its own values across a reset.
    hState_ = makeZeroState(layers, hiddenSize);
    cState_ = makeZeroState(layers, hiddenSize);
    lastToken_ = blankId;
}

// The arrays are adopted as given. Later steps replace hState_ and cState_ with model outputs
// rather than writing into them.
void RnntDecoder::setState(State state) {
    hState_ = std::move(state.hState);
    cState_ = std::move(state.cState);
    lastToken_ = state.lastToken;
}

// Writes lastToken_ into the one token_ array that every model call of a step reads.
const std::shared_ptr<MLMultiArray>& RnntDecoder::tokenArray() {
    reusableArray(token_, {1, 1}, platform::MLMultiArrayDataType::int32).data<std::int32_t>()[0] = lastToken_;
    return token_;
}

// Runs the two-model path. The decoder turns the last token and the h/c state into a prediction
// output and new h/c. Its last step, together with the encoder frame, goes to the joint model,
// which yields token_id. The step is returned without being committed; decodeWithEOU decides
// whether to keep it.
RnntDecoder::Step RnntDecoder::runReferenceStep(const std::shared_ptr<MLMultiArray>& encoderStep) {
    const auto decoderOutput =
        predictor_(*decoderModel_, StreamingModelInputs(kRnntDecoderInputs, {tokenArray(), targetLength_, hState_, cState_}));
    const auto decoded = requireOutput(*decoderOutput, kRnntDecoderOutput);
    const auto jointOutput =
        predictor_(*jointModel_, StreamingModelInputs(kRnntJointInputs, {encoderStep, sliceDecoderStep(decoded)}));
    const auto token = requireOutput(*jointOutput, kRnntTokenOutput);
    Step step;
    // h and c are read only after the joint call succeeds. A missing output throws before any
    // state changes.
    step.h = requireOutput(*decoderOutput, kRnntHiddenOutput);
    step.c = requireOutput(*decoderOutput, kRnntCellOutput);
    // The first element of token_id is read as a number and narrowed to int32.
    step.token = static_cast<std::int32_t>(token->value(0));
    return step;
}

RnntDecoder::Step RnntDecoder::runFusedStep(const std::shared_ptr<MLMultiArray>& encoderStep) {
    const auto output = predictor_(*fusedModel_, StreamingModelInputs(kRnntFusedInputs, {tokenArray(), hState_, cState_, encoderStep}));
    const auto token = requireOutput(*output, kRnntTokenOutput);
    Step step;
    step.h = requireOutput(*output, kRnntHiddenOutput);
    step.c = requireOutput(*output, kRnntCellOutput);
    step.token = static_cast<std::int32_t>(token->value(0));
    return step;
}

// `end` clamps to the output's frame count. For example, with T = 20, validOutLen 15 gives 15,
// validOutLen 30 gives 20, and none gives 20. A negative skipFrames starts at 0.
RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, std::int64_t /*timeOffset*/,
                                                     std::int64_t skipFrames, std::optional<std::int64_t> validOutLen) {
    checkEncoderOutput(encoderOutput);
    const std::int64_t frames = encoderOutput.shape()[2];
    const std::int64_t end = validOutLen ? std::min(frames, *validOutLen) : frames;
    DecodeResult result;
    for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
        // frame_ is overwritten for each frame, so `step` is only read within this iteration.
        const auto step = encoderFrame(encoderOutput, t, frame_);
        // At most two predictions are made per frame. The second uses the token and state just
        // committed, and after two emissions the loop moves to the next frame even without a
        // blank.
        for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            Step predicted = fusedModel_ ? runFusedStep(step) : runReferenceStep(step);
            // The tokens found so far are returned. The end-of-utterance step's h/c and token are
            // not committed, and later frames are not decoded.
            if (predicted.token == eouId) {
                result.eouDetected = true;
                return result;
            }
            // A blank ends the frame without committing its state, so the next frame starts from
            // the last emitted token's state.
            if (predicted.token == blankId) break;
            result.tokenIds.push_back(predicted.token);
            // Frames count from the start of this encoder output; timeOffset is not added.
            result.tokenFrames.push_back(t);
            lastToken_ = predicted.token;
            hState_ = std::move(predicted.h);
            cState_ = std::move(predicted.c);
        }
    }
    return result;
}

}  // namespace murmel
