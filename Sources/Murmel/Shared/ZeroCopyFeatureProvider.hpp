#pragma once
// A feature provider over a map of feature values, so one model's outputs pass to the next model
// without copying their contents (the values share their arrays).
#include "Platform/ML/MLFeatureProvider.hpp"

#include <memory>

namespace murmel {

class ZeroCopyFeatureProvider : public platform::MLFeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(platform::MLFeatureDictionary features);

    std::set<std::string> featureNames() const override;
    // The value stored under `name`, or nothing.
    std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;
    const platform::MLFeatureDictionary& features() const noexcept { return features_; }

    // A provider offering `from`'s output `outputName` under `newName` only; null when `from` has no
    // such output.
    static std::shared_ptr<ZeroCopyFeatureProvider> chain(const platform::MLFeatureProvider& from, const std::string& outputName,
                                                          const std::string& newName);

private:
    platform::MLFeatureDictionary features_;
};

}  // namespace murmel
