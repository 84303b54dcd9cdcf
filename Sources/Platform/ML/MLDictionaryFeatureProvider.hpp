#pragma once
// A feature provider over a dictionary of values; what predictions return and the usual input.
#include "Platform/ML/MLFeatureProvider.hpp"

namespace platform {

class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(MLFeatureDictionary dictionary);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    const MLFeatureDictionary& dictionary() const noexcept { return dictionary_; }

private:
    MLFeatureDictionary dictionary_;
};

}  // namespace platform
