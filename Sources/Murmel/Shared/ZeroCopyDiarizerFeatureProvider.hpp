#pragma once
// A feature provider over a dictionary of feature values, so one model's output array is handed to the
// next model as input without copying.
#include "Platform/ML/MLFeatureProvider.hpp"

#include <memory>
#include <vector>

namespace murmel {

class ZeroCopyDiarizerFeatureProvider : public platform::MLFeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(platform::MLFeatureDictionary features);

    std::set<std::string> featureNames() const override;
    std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;
    const platform::MLFeatureDictionary& features() const noexcept { return features_; }

    // A provider holding `additionalFeatures` plus `from`'s feature `outputName` under `inputName`
    // (replacing an entry of that name); the value is shared, not copied. Null when `from` has no
    // feature `outputName`.
    static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chain(const platform::MLFeatureProvider& from,
                                                                  const std::string& outputName,
                                                                  const std::string& inputName,
                                                                  platform::MLFeatureDictionary additionalFeatures = {});

    // One provider per (waveform, mask) pair, up to the shorter list, each with exactly the features
    // "waveform" and "mask".
    static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
        const std::vector<std::shared_ptr<platform::MLMultiArray>>& waveforms,
        const std::vector<std::shared_ptr<platform::MLMultiArray>>& masks);

private:
    platform::MLFeatureDictionary features_;
};

}  // namespace murmel
