/*
 * Holds and refills the arrays of one LS-EEND model call. The constructor and setState() register
 * the state arrays, together with a "probs" array, as the prediction's output destinations, so
 * each model call writes its new state back into the arrays it reads. featureValue() serves the
 * mel features, the mask and the state arrays by name. loadInputs() fills the mask and features
 * and records how many leading output frames are warm-up.
 */
#include "Murmel/Diarizer/LSEEND/LSEENDInput.hpp"

#include "Murmel/Diarizer/LSEEND/LSEENDError.hpp"
#include "Murmel/Shared/ANEMemoryUtils.hpp"

#include <algorithm>
#include <string>

namespace murmel {

namespace {

constexpr const char* featuresName = "features";
constexpr const char* maskName = "valid_mask";

// The sizes must match exactly; nothing is copied on a mismatch.
void copyChecked(std::span<const float> values, platform::MLMultiArray& array) {
    if (static_cast<std::int64_t>(values.size()) != array.count()) {
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                            " expected=" + std::to_string(array.count()));
    }
    std::copy(values.begin(), values.end(), array.data<float>());
}

}  // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(metadata)),
      melFeatures_(platform::MLMultiArray::make({1, metadata.melFrames(), metadata.nMels},
                                                platform::MLMultiArrayDataType::float32)),
      decoderMask_(platform::MLMultiArray::make({metadata.chunkSize}, platform::MLMultiArrayDataType::float32)),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      platform::MLMultiArrayDataType::float32, false)) {
    // Registers output destinations from the start, so the very first model call already writes
    // its new state in place.
    refreshOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
    // The new state brings new arrays, so the destinations must be registered again. Otherwise
    // outputs would land in the replaced state's arrays.
    state_ = std::move(state);
    refreshOutputBackings();
}

std::set<std::string> LSEENDInput::featureNames() const {
    std::set<std::string> names{featuresName, maskName};
    for (const auto* name : LSEENDState::inputNames) names.insert(name);
    return names;
}

std::optional<platform::MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    if (name == featuresName) return platform::MLFeatureValue::withMultiArray(melFeatures_);
    if (name == maskName) return platform::MLFeatureValue::withMultiArray(decoderMask_);
    // State arrays pair with names by position: inputNames[i] names arrays()[i]. Any other name
    // gives nullopt.
    const auto arrays = state_.arrays();
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        if (name == LSEENDState::inputNames[i]) return platform::MLFeatureValue::withMultiArray(arrays[i]);
    }
    return std::nullopt;
}

void LSEENDInput::refreshOutputBackings() {
    // Clearing first leaves no destination from an earlier state behind.
    predictionOptions_.outputBackings.clear();
    predictionOptions_.outputBackings["probs"] = outputProbs_;
    const auto arrays = state_.arrays();
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        predictionOptions_.outputBackings[LSEENDState::outputNames[i]] = arrays[i];
    }
}

void LSEENDInput::resetState() { state_.reset(); }

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<int> warmupFrames) {
    copyChecked(decoderMask, *decoderMask_);
    copyChecked(melFeatures, *melFeatures_);
    // Without a given count, the zeros in the mask are counted. A mask [0, 0, 1, …] gives 2
    // warm-up frames.
    warmupFrames_ = warmupFrames.value_or(
        static_cast<int>(std::count_if(decoderMask.begin(), decoderMask.end(), [](float v) { return v == 0.0f; })));
}

}  // namespace murmel
