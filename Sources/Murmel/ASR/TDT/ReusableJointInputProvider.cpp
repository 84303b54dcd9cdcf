/*
 * Exposes its two arrays under the joint model's input names, and every featureValue call returns
 * the same two arrays.
 */
#include "Murmel/ASR/TDT/ReusableJointInputProvider.hpp"

namespace murmel {

ReusableJointInputProvider::ReusableJointInputProvider(std::shared_ptr<platform::MLMultiArray> encoderStep,
                                                       std::shared_ptr<platform::MLMultiArray> decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

// A new set is built on each call.
std::set<std::string> ReusableJointInputProvider::featureNames() const { return {"encoder_step", "decoder_step"}; }

std::optional<platform::MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& name) const {
    if (name == "encoder_step") return platform::MLFeatureValue(encoderStep_);
    if (name == "decoder_step") return platform::MLFeatureValue(decoderStep_);
    // An unknown name gives nothing rather than throwing.
    return std::nullopt;
}

}  // namespace murmel
