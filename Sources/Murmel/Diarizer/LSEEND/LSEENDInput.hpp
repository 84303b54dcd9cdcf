#pragma once
// The inputs and output destinations of one LS-EEND model call, refilled for every chunk of a stream:
// the chunk's normalised log-mel frames ("features"), the decoder mask ("valid_mask": 0 marks a warm-up
// output frame), the six state arrays, and the prediction options that send "probs" into `outputProbs`
// and the six new state tensors back into the state arrays, so a call updates the memory in place.
#include "Murmel/Diarizer/LSEEND/LSEENDMetadata.hpp"
#include "Murmel/Diarizer/LSEEND/LSEENDState.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLPredictionOptions.hpp"

#include <memory>
#include <optional>
#include <span>

namespace murmel {

class LSEENDInput final : public platform::MLFeatureProvider {
public:
    // `state` or, without one, a zero state. Throws the allocator's errors.
    LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

    const LSEENDState& state() const noexcept { return state_; }
    // Installs another state and registers its arrays as the output destinations.
    void setState(LSEENDState state);
    int warmupFrames() const noexcept { return warmupFrames_; }
    void setWarmupFrames(int frames) noexcept { warmupFrames_ = frames; }
    const std::shared_ptr<platform::MLMultiArray>& melFeatures() const noexcept { return melFeatures_; }  // [1, melFrames, nMels]
    const std::shared_ptr<platform::MLMultiArray>& decoderMask() const noexcept { return decoderMask_; }  // [chunkSize]
    const std::shared_ptr<platform::MLMultiArray>& outputProbs() const noexcept { return outputProbs_; }  // [1, chunkSize, maxSpeakers]
    const platform::MLPredictionOptions& predictionOptions() const noexcept { return predictionOptions_; }

    std::set<std::string> featureNames() const override;
    std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

    void refreshOutputBackings();
    // Zeros into the state arrays.
    void resetState();
    // Copies the mask, then the features. `warmupFrames`: the given value, or the mask's zero entries.
    // Throws LSEENDError::invalidInputSize ("Input size mismatch: new=N expected=M") for a buffer of
    // another size (a mask copied before a failing feature check stays copied).
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<int> warmupFrames = std::nullopt);

private:
    LSEENDState state_;
    std::shared_ptr<platform::MLMultiArray> melFeatures_;
    std::shared_ptr<platform::MLMultiArray> decoderMask_;
    std::shared_ptr<platform::MLMultiArray> outputProbs_;
    platform::MLPredictionOptions predictionOptions_;
    int warmupFrames_ = 0;
};

}  // namespace murmel
