/*
 * Builds the named inputs for the encoder, decoder and joint decision networks. Each provider
 * constructor stores its arrays under fixed feature names through add(). A prediction then looks
 * each name up through featureValue().
 */
#include "Murmel/ASR/Streaming/UnifiedFeatureProviders.hpp"

#include "Platform/ML/MLFeatureValue.hpp"

namespace murmel {

std::optional<platform::MLFeatureValue> UnifiedInputs::featureValue(const std::string& name) const {
    const auto found = values_.find(name);
    // A name that was never added gives no value rather than an error.
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void UnifiedInputs::add(const std::string& name, std::shared_ptr<platform::MLMultiArray> array) {
    names_.insert(name);
    // Because of insert_or_assign, adding the same name twice keeps the later array.
    values_.insert_or_assign(name, platform::MLFeatureValue::withMultiArray(std::move(array)));
}

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(std::shared_ptr<platform::MLMultiArray> mel,
                                                             std::shared_ptr<platform::MLMultiArray> melLength,
                                                             std::shared_ptr<platform::MLMultiArray> promptId) {
    add("mel", std::move(mel));
    add("mel_length", std::move(melLength));
    // Without a prompt id (the English family) the input is left out entirely.
    if (promptId) add("prompt_id", std::move(promptId));
}

UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(std::shared_ptr<platform::MLMultiArray> targets,
                                                             std::shared_ptr<platform::MLMultiArray> targetLength,
                                                             std::shared_ptr<platform::MLMultiArray> hIn,
                                                             std::shared_ptr<platform::MLMultiArray> cIn) {
    // All four decoder inputs are always set: the targets, their length, and the incoming h and c
    // states.
    add("targets", std::move(targets));
    add("target_length", std::move(targetLength));
    add("h_in", std::move(hIn));
    add("c_in", std::move(cIn));
}

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(std::shared_ptr<platform::MLMultiArray> encoderStep,
                                                                         std::shared_ptr<platform::MLMultiArray> decoderStep) {
    // Both step inputs are always set, under the names the joint decision model reads.
    add("encoder_step", std::move(encoderStep));
    add("decoder_step", std::move(decoderStep));
}

}  // namespace murmel
