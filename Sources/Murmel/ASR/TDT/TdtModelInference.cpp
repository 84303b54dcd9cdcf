/*
 * Runs the two models behind the greedy decoder: the prediction network on one token and the joint
 * on one encoder frame. Both use shared prediction options whose output backings are swapped in
 * per call, so the predictions write straight into caller arrays. For the prediction network these
 * are the state's hidden and cell arrays; for the joint, three one-element arrays. The bound
 * pointers remember which arrays each backing map holds, so the maps are rewritten only when a
 * caller passes new arrays. normalizeDecoderProjection moves a prediction output into the compact
 * step the joint reads, and jointDecision parses a joint output by name when top-K lists are
 * needed.
 */
#include "Murmel/ASR/TDT/TdtModelInference.hpp"

#include "Murmel/ASR/TDT/TdtDecoderState.hpp"
#include "Murmel/Shared/ANEMemoryUtils.hpp"
#include "Murmel/Shared/ASRError.hpp"

#include <cstring>
#include <limits>
#include <string>

namespace murmel {

using platform::MLFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// The decoder projection width the joint expects, equal to the decoder state's hidden size.
constexpr std::int64_t projectionWidth = TdtDecoderState::hiddenSize;

// Guards the two strides in normalizeDecoderProjection before any copy.
bool dimensionFitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// The prediction network's four inputs over arrays the caller keeps; lives on the stack for one run.
class DecoderInputProvider : public MLFeatureProvider {
public:
    // Keeps references to the caller's shared pointers, not copies, so it must not outlive them.
    // The model reads the arrays they point to when it runs.
    DecoderInputProvider(const std::shared_ptr<MLMultiArray>& targets, const std::shared_ptr<MLMultiArray>& targetLength,
                         const std::shared_ptr<MLMultiArray>& hidden, const std::shared_ptr<MLMultiArray>& cell)
        : targets_(targets), targetLength_(targetLength), hidden_(hidden), cell_(cell) {}

    std::set<std::string> featureNames() const override { return {"targets", "target_length", "h_in", "c_in"}; }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override {
        if (name == "targets") return MLFeatureValue(targets_);
        if (name == "target_length") return MLFeatureValue(targetLength_);
        if (name == "h_in") return MLFeatureValue(hidden_);
        if (name == "c_in") return MLFeatureValue(cell_);
        return std::nullopt;
    }

private:
    const std::shared_ptr<MLMultiArray>& targets_;
    const std::shared_ptr<MLMultiArray>& targetLength_;
    const std::shared_ptr<MLMultiArray>& hidden_;
    const std::shared_ptr<MLMultiArray>& cell_;
};

// The multi-array of `key`; null when the feature is missing or holds none.
std::shared_ptr<MLMultiArray> tdtFeatureArray(const MLFeatureProvider& provider, const std::string& key) {
    auto value = provider.featureValue(key);
    return value ? value->multiArrayValue() : nullptr;
}

// A top_k_ids array that is not Int32 throws with the raw type value. A contiguous one is copied
// as one range, a strided one element by element.
std::optional<std::vector<int>> extractInt32Array(const MLFeatureProvider& provider, const std::string& key) {
    auto array = tdtFeatureArray(provider, key);
    if (!array) return std::nullopt;
    if (array->dataType() != MLMultiArrayDataType::int32) {
        throw ASRError::processingFailed("Expected Int32 for " + key + ", got " +
                                         std::to_string(platform::rawValue(array->dataType())));
    }
    const auto* values = array->data<std::int32_t>();
    if (array->isContiguous()) return std::vector<int>(values, values + array->count());
    // A view into a larger output: each id is where the strides put it.
    std::vector<int> ids(static_cast<std::size_t>(array->count()));
    for (std::int64_t i = 0; i < array->count(); ++i) ids[static_cast<std::size_t>(i)] = values[array->elementOffset(i)];
    return ids;
}

std::optional<std::vector<float>> extractFloat32Array(const MLFeatureProvider& provider, const std::string& key) {
    auto array = tdtFeatureArray(provider, key);
    if (!array) return std::nullopt;
    if (array->dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Expected Float32 for " + key + ", got " +
                                         std::to_string(platform::rawValue(array->dataType())));
    }
    // A strided Float32 array is gathered through floatValues; a contiguous one is copied as one
    // range.
    if (!array->isContiguous()) return array->floatValues();
    const auto* values = array->data<float>();
    return std::vector<float>(values, values + array->count());
}

// Shape [1, 640, 1] gives 1x640x1; used in the prepared-step error text.
std::string dimensionsJoined(const MLMultiArray::Shape& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += "x";
        text += std::to_string(shape[i]);
    }
    return text;
}

}  // namespace

TdtModelInference::TdtModelInference(platform::MLPredictionOptions predictionOptions)
    : predictionOptions_(std::move(predictionOptions)) {}

// Lends `backings` to predictionOptions_.outputBackings for the length of body() and swaps them
// back on return or throw. Each map therefore keeps its arrays between calls, and the shared
// options carry one model's backings only while that model runs.
template <class Body>
auto TdtModelInference::withBackings(std::map<std::string, std::shared_ptr<MLMultiArray>>& backings, Body&& body) {
    predictionOptions_.outputBackings.swap(backings);
    struct SwapBack {
        platform::MLPredictionOptions& options;
        std::map<std::string, std::shared_ptr<MLMultiArray>>& backings;
        ~SwapBack() { options.outputBackings.swap(backings); }
    } swapBack{predictionOptions_, backings};
    return body();
}

std::pair<std::shared_ptr<MLFeatureProvider>, TdtDecoderState> TdtModelInference::runDecoder(
    int token, const TdtDecoderState& state, const platform::MLModel& model,
    const std::shared_ptr<MLMultiArray>& targetArray, const std::shared_ptr<MLMultiArray>& targetLengthArray) {
    targetArray->data<std::int32_t>()[0] = token;
    const DecoderInputProvider input(targetArray, targetLengthArray, state.hiddenState, state.cellState);
    // A stream feeds the same two arrays at every step: the backings are bound again only when they change.
    if (boundHidden_ != state.hiddenState.get() || boundCell_ != state.cellState.get()) {
        // Relies on decoderBackings_ already holding the h_out and c_out keys, since the lookup
        // result is used directly.
        decoderBackings_.find("h_out")->second = state.hiddenState;
        decoderBackings_.find("c_out")->second = state.cellState;
        boundHidden_ = state.hiddenState.get();
        boundCell_ = state.cellState.get();
    }
    auto output = withBackings(decoderBackings_, [&] { return model.prediction(input, predictionOptions_); });
    // The prediction returns its backings as "h_out" and "c_out", so the state's own arrays already hold
    // the new memory: reading them back by name would give the same arrays.
    return {std::move(output), state};
}

TdtJointDecision TdtModelInference::runJointPrepared(const EncoderFrameView& encoderFrames, int timeIndex,
                                                     const MLMultiArray& /*preparedDecoderStep*/,
                                                     const platform::MLModel& model, const MLMultiArray& /*encoderStep*/,
                                                     float* encoderDestPtr, std::int64_t encoderDestStride,
                                                     const MLFeatureProvider& inputProvider,
                                                     const std::shared_ptr<MLMultiArray>& tokenIdBacking,
                                                     const std::shared_ptr<MLMultiArray>& tokenProbBacking,
                                                     const std::shared_ptr<MLMultiArray>& durationBacking,
                                                     bool needsTopK) {
    // The frame is copied into the encoder step that inputProvider already exposes, so no input is
    // rebuilt per step.
    encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);
    // One decode call passes the same three backings at every step: they are bound again only when they change.
    if (boundTokenId_ != tokenIdBacking.get() || boundTokenProb_ != tokenProbBacking.get() ||
        boundDuration_ != durationBacking.get()) {
        // Relies on jointBackings_ already holding the token_id, token_prob and duration keys.
        jointBackings_.find("token_id")->second = tokenIdBacking;
        jointBackings_.find("token_prob")->second = tokenProbBacking;
        jointBackings_.find("duration")->second = durationBacking;
        boundTokenId_ = tokenIdBacking.get();
        boundTokenProb_ = tokenProbBacking.get();
        boundDuration_ = durationBacking.get();
    }
    auto output = withBackings(jointBackings_, [&] { return model.prediction(inputProvider, predictionOptions_); });
    // With top-K the output is parsed by name, which checks presence and shapes and reads the
    // top-K pair.
    if (needsTopK) return jointDecision(*output, true);
    // A successful prediction has written its three outputs into the backings, checked against their
    // one-element shapes, and returns the backings themselves as the values: read them directly
    // instead of finding each output by name.
    TdtJointDecision decision;
    decision.tokenId = tokenIdBacking->data<std::int32_t>()[0];
    decision.probability = tokenProbBacking->data<float>()[0];
    decision.durationBin = durationBacking->data<std::int32_t>()[0];
    return decision;
}

TdtJointDecision TdtModelInference::jointDecision(const MLFeatureProvider& output, bool needsTopK) {
    auto tokenId = tdtFeatureArray(output, "token_id");
    if (!tokenId) throw ASRError::processingFailed("Joint decision output missing token_id");
    auto tokenProb = tdtFeatureArray(output, "token_prob");
    if (!tokenProb) throw ASRError::processingFailed("Joint decision output missing token_prob");
    auto duration = tdtFeatureArray(output, "duration");
    if (!duration) throw ASRError::processingFailed("Joint decision output missing duration");
    // Each of the three outputs must hold exactly one element.
    if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1) {
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
    }

    TdtJointDecision decision;
    decision.tokenId = tokenId->data<std::int32_t>()[0];
    decision.probability = tokenProb->data<float>()[0];
    decision.durationBin = duration->data<std::int32_t>()[0];
    if (!needsTopK) return decision;

    auto ids = extractInt32Array(output, "top_k_ids");
    auto logits = extractFloat32Array(output, "top_k_logits");
    // Top-K is optional, but both lists must come together and be equally long: ids without
    // logits, or 5 ids with 4 logits, fail.
    if (ids.has_value() != logits.has_value()) {
        throw ASRError::processingFailed("Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    }
    if (ids && ids->size() != logits->size()) {
        throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) + " vs " +
                                         std::to_string(logits->size()));
    }
    decision.topKIds = std::move(ids);
    decision.topKLogits = std::move(logits);
    return decision;
}

std::shared_ptr<MLMultiArray> TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection,
                                                                             std::shared_ptr<MLMultiArray> destination) {
    const auto& shape = projection.shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Invalid decoder projection rank: " + platform::shapeDescription(shape));
    }
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         std::string(platform::description(projection.dataType())));
    }
    // The hidden axis is found by size, axis 2 first: [1, 1, 640] uses axis 2 and [1, 640, 1] uses
    // axis 1. [1, 640, 640] picks axis 2 and then fails the time-axis check.
    std::size_t hiddenAxis = 0;
    if (shape[2] == projectionWidth) {
        hiddenAxis = 2;
    } else if (shape[1] == projectionWidth) {
        hiddenAxis = 1;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + platform::shapeDescription(shape));
    }
    const std::size_t timeAxis = hiddenAxis == 2 ? 1 : 2;
    if (shape[timeAxis] != 1) {
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + platform::shapeDescription(shape));
    }
    // A given destination must be a Float32 [1, 640, 1] step; without one, a fresh aligned array
    // is made and returned.
    if (destination) {
        const auto& steps = destination->shape();
        if (destination->dataType() != MLMultiArrayDataType::float32 || steps.size() != 3 || steps[0] != 1 ||
            steps[1] != projectionWidth || steps[2] != 1) {
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + dimensionsJoined(destination->shape()));
        }
    } else {
        destination = ANEMemoryUtils::createAlignedArray({1, projectionWidth, 1}, MLMultiArrayDataType::float32, true);
    }
    // Only the hidden axis's stride matters, because every other axis has size 1.
    const std::int64_t sourceStride = projection.strides()[hiddenAxis];
    const std::int64_t destinationStride = destination->strides()[1];
    if (!dimensionFitsInt32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    if (!dimensionFitsInt32(destinationStride)) throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    const float* source = projection.data<float>();
    float* target = destination->data<float>();
    // The decoder's compact steps have stride 1 and take the single memmove; other layouts copy
    // one value per stride.
    if (sourceStride == 1 && destinationStride == 1) {
        // Skipped when the projection already is the destination; memmove also tolerates overlap.
        if (source != target) std::memmove(target, source, static_cast<std::size_t>(projectionWidth) * sizeof(float));
    } else {
        for (std::int64_t k = 0; k < projectionWidth; ++k) target[k * destinationStride] = source[k * sourceStride];
    }
    return destination;
}

}  // namespace murmel
