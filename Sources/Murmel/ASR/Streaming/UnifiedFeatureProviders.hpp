#pragma once
// The inputs of the unified encoder, prediction network and joint decision models, by input name.
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace murmel {

// Named inputs over a fixed set of arrays.
class UnifiedInputs : public platform::MLFeatureProvider {
public:
    std::set<std::string> featureNames() const override { return names_; }
    std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

protected:
    void add(const std::string& name, std::shared_ptr<platform::MLMultiArray> array);

private:
    std::set<std::string> names_;
    std::map<std::string, platform::MLFeatureValue> values_;
};

// "mel", "mel_length", and "prompt_id" when a prompt array is given.
class UnifiedEncoderFeatureProvider : public UnifiedInputs {
public:
    UnifiedEncoderFeatureProvider(std::shared_ptr<platform::MLMultiArray> mel, std::shared_ptr<platform::MLMultiArray> melLength,
                                  std::shared_ptr<platform::MLMultiArray> promptId = nullptr);
};

// "targets", "target_length", "h_in", "c_in".
class UnifiedDecoderFeatureProvider : public UnifiedInputs {
public:
    UnifiedDecoderFeatureProvider(std::shared_ptr<platform::MLMultiArray> targets, std::shared_ptr<platform::MLMultiArray> targetLength,
                                  std::shared_ptr<platform::MLMultiArray> hIn, std::shared_ptr<platform::MLMultiArray> cIn);
};

// "encoder_step", "decoder_step".
class UnifiedJointDecisionFeatureProvider : public UnifiedInputs {
public:
    UnifiedJointDecisionFeatureProvider(std::shared_ptr<platform::MLMultiArray> encoderStep,
                                        std::shared_ptr<platform::MLMultiArray> decoderStep);
};

}  // namespace murmel
