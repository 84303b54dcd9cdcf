#pragma once
// The joint model's input, made once per decode call over two arrays whose contents are rewritten
// before every joint call: "encoder_step" and "decoder_step" are the arrays themselves.
#include "Platform/ML/MLFeatureProvider.hpp"

#include <memory>

namespace murmel {

class ReusableJointInputProvider : public platform::MLFeatureProvider {
public:
    ReusableJointInputProvider(std::shared_ptr<platform::MLMultiArray> encoderStep,
                               std::shared_ptr<platform::MLMultiArray> decoderStep);

    // {"encoder_step", "decoder_step"}.
    std::set<std::string> featureNames() const override;
    // The array of either name; nothing for any other.
    std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

    const std::shared_ptr<platform::MLMultiArray>& encoderStep() const noexcept { return encoderStep_; }
    const std::shared_ptr<platform::MLMultiArray>& decoderStep() const noexcept { return decoderStep_; }

private:
    std::shared_ptr<platform::MLMultiArray> encoderStep_;
    std::shared_ptr<platform::MLMultiArray> decoderStep_;
};

}  // namespace murmel
